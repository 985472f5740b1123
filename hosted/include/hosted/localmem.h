// Test and benchmark view of the local heap (LocalAlloc and its family).
#pragma once

#include <cstddef>

namespace hosted {

// Live LocalAlloc blocks of every process.
size_t LocalBlockCount();

} // namespace hosted
