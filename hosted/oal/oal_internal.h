// Shared between the adaptation-layer files: the handlers registered from the start.
#pragma once

#include <wintypes.h>

namespace hosted::oal {

BOOL RequestSysIntrIoctl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                         LPDWORD returned);
BOOL ReleaseSysIntrIoctl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                         LPDWORD returned);

} // namespace hosted::oal
