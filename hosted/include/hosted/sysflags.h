// System flags of the core library as tests and the virtual module set them: the answers CeGetSystemFlag gives.
#pragma once

#include <wintypes.h>

namespace hosted {

// Every flag reads 0 until set.  Flag 83 lets the keypad's power-off key
// through when nonzero.
void SetSystemFlag(DWORD flag, DWORD value);

} // namespace hosted
