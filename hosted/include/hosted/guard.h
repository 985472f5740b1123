// Guarded access: probes and copies that report an unreadable or unwritable address instead of faulting.
#pragma once

#include <cstddef>

namespace hosted {

// Could n bytes at p be read / written without a fault?  A probe asks the
// host kernel (a read of our own memory through the process-memory calls,
// or the process's memory map), so unmapped and no-access pages, I/O
// windows included, answer false.
// n == 0 is always true.  CanWrite reads the pages' access rights and
// touches none of the bytes.
bool CanRead(const void *p, size_t n);
bool CanWrite(void *p, size_t n);

// Copies n bytes from src to dst; false when either side would fault (dst
// may then be partly written).  Not for overlapping ranges.
bool SafeCopy(void *dst, const void *src, size_t n);

} // namespace hosted
