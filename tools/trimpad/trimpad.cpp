// The two copies trimpad makes: with a run of bytes cut out, or padded to a length.
#include "trimpad.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "fd_io.h"

namespace trimpad {

namespace {

constexpr std::size_t kBlock = 1024 * 1024;
constexpr std::size_t kKernelCopyChunk = 1u << 30;
constexpr std::uint64_t kToEnd = std::numeric_limits<std::uint64_t>::max();

bool Failed(CopyFailure& failure, bool reading) {
  failure.reading = reading;
  failure.error = errno;
  return false;
}

// Copies up to `limit` bytes from the source's position through one buffer.
bool CopyThroughBuffer(int source, int dest, std::uint64_t limit, std::uint64_t& copied,
                       CopyFailure& failure) {
  std::vector<std::uint8_t> block(kBlock);
  while (copied < limit) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), limit - copied));
    const ssize_t got = toolcommon::ReadFull(source, block.data(), want);
    if (got < 0) return Failed(failure, true);
    if (got == 0) break;
    if (!toolcommon::WriteFull(dest, block.data(), static_cast<std::size_t>(got))) {
      return Failed(failure, false);
    }
    copied += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Copies up to `limit` bytes, or to the end of the source, from the source's
// file position to the destination's. The kernel copies between files where
// it can; anything it refuses (a device, a pipe, another file system), and a
// first answer of "nothing left", goes through the buffer, which also names
// the side that failed.
bool CopyRun(int source, int dest, std::uint64_t limit, std::uint64_t& copied, CopyFailure& failure) {
  copied = 0;
  while (copied < limit) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(limit - copied, kKernelCopyChunk));
    const ssize_t moved = ::copy_file_range(source, nullptr, dest, nullptr, want, 0);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) break;
    copied += static_cast<std::uint64_t>(moved);
  }
  return CopyThroughBuffer(source, dest, limit, copied, failure);
}

}  // namespace

bool CopyCut(int source, int dest, std::uint64_t offset, std::int64_t length, CopyFailure& failure) {
  std::uint64_t copied = 0;
  if (length <= 0) return CopyRun(source, dest, kToEnd, copied, failure);
  if (!CopyRun(source, dest, offset, copied, failure)) return false;
  // Past the cut. A cut that ends at or past the end of a file leaves nothing
  // after it; there is no seeking there, since a file system refuses a
  // position beyond the largest file it can hold.
  const std::uint64_t cutLength = static_cast<std::uint64_t>(length);
  const std::uint64_t cutEnd = cutLength > kToEnd - offset ? kToEnd : offset + cutLength;
  if (cutEnd > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return true;
  struct stat info {};
  if (::fstat(source, &info) != 0) return Failed(failure, true);
  if (S_ISREG(info.st_mode) && cutEnd >= static_cast<std::uint64_t>(info.st_size)) return true;
  if (::lseek(source, static_cast<off_t>(cutEnd), SEEK_SET) < 0) return Failed(failure, true);
  return CopyRun(source, dest, kToEnd, copied, failure);
}

bool CopyPad(int source, int dest, std::int64_t length, std::uint8_t fill, std::uint64_t& copied,
             CopyFailure& failure) {
  if (!CopyRun(source, dest, kToEnd, copied, failure)) return false;
  if (length <= 0 || copied >= static_cast<std::uint64_t>(length)) return true;
  const std::vector<std::uint8_t> block(kBlock, fill);
  for (std::uint64_t left = static_cast<std::uint64_t>(length) - copied; left > 0;) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    if (!toolcommon::WriteFull(dest, block.data(), chunk)) return Failed(failure, false);
    left -= chunk;
  }
  return true;
}

}  // namespace trimpad
