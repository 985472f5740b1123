// File work under the image stages: sizes, byte sums, header insertion and copies.
#include "image_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "console.h"
#include "fd_io.h"

namespace bootwrap {

namespace {

constexpr std::size_t kSumBlock = 128 * 1024;
constexpr std::size_t kMoveBlock = 1024 * 1024;
constexpr std::size_t kCopyBlock = 128 * 1024;

[[noreturn]] void ReadFailed(const std::string& path, int error) {
  Fatal("cannot read %s: %s.", path.c_str(), std::strerror(error));
}

[[noreturn]] void WriteFailed(const std::string& path, int error) {
  Fatal("cannot write %s: %s.", path.c_str(), std::strerror(error));
}

// Moves the shifted part [end + 512, size + 512) back down to [end, size),
// front first, and cuts the file back to `size` bytes.
bool UndoShift(int fd, std::uint64_t end, std::uint64_t size, std::vector<std::uint8_t>& buffer) {
  for (std::uint64_t pos = end; pos < size;) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - pos));
    if (toolcommon::PReadFull(fd, buffer.data(), length, pos + kBootBlockSize) !=
        static_cast<ssize_t>(length)) {
      return false;
    }
    if (!toolcommon::PWriteFull(fd, buffer.data(), length, pos)) return false;
    pos += length;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  if (static_cast<std::uint64_t>(info.st_size) > size) return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  return true;
}

// Moves [0, size) up by 512 bytes, last block first. The invariant: [end, size)
// already stands at [end + 512, size + 512) and [0, end + 512) is untouched, so
// after a failure every byte is still in the file and UndoShift() restores it.
bool ShiftUp(int fd, std::uint64_t size, std::vector<std::uint8_t>& buffer, int& error, bool& restored) {
  std::uint64_t end = size;
  while (end > 0) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end));
    const std::uint64_t start = end - length;
    const ssize_t got = toolcommon::PReadFull(fd, buffer.data(), length, start);
    if (got != static_cast<ssize_t>(length)) {
      error = got < 0 ? errno : EIO;
      restored = UndoShift(fd, end, size, buffer);
      return false;
    }
    if (!toolcommon::PWriteFull(fd, buffer.data(), length, start + kBootBlockSize)) {
      error = errno;
      // A partial write may have covered the upper part of this block's
      // source; the block is still in memory, so it goes back first.
      restored = toolcommon::PWriteFull(fd, buffer.data(), length, start) && UndoShift(fd, end, size, buffer);
      return false;
    }
    end = start;
  }
  return true;
}

}  // namespace

void RequireRegularFile(int fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) ReadFailed(path, errno);
  if (!S_ISREG(info.st_mode)) Fatal("%s is not a regular file.", path.c_str());
}

std::uint64_t FileSize(int fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) ReadFailed(path, errno);
  return static_cast<std::uint64_t>(info.st_size);
}

std::uint32_t FileByteSum(int fd, const std::string& path, std::uint64_t offset) {
  std::vector<std::uint8_t> block(kSumBlock);
  std::uint32_t sum = 0;
  for (;;) {
    const ssize_t got = toolcommon::PReadFull(fd, block.data(), block.size(), offset);
    if (got < 0) ReadFailed(path, errno);
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) sum += block[static_cast<std::size_t>(i)];
    offset += static_cast<std::uint64_t>(got);
  }
  return sum;
}

void InsertHeader(int fd, const std::string& path, std::uint64_t size, const BootBlockBytes& header) {
  const std::uint64_t bufferSize = std::min<std::uint64_t>(kMoveBlock, std::max<std::uint64_t>(size, 1));
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bufferSize));
  int error = 0;
  bool restored = false;
  bool moved = ShiftUp(fd, size, buffer, error, restored);
  if (moved && !toolcommon::PWriteFull(fd, header.data(), header.size(), 0)) {
    error = errno;
    moved = false;
    restored = UndoShift(fd, 0, size, buffer);
  }
  if (!moved) {
    Fatal("cannot insert the header into %s: %s; %s.", path.c_str(), std::strerror(error),
          restored ? "the file is unchanged" : "the file could not be restored");
  }
}

void WriteHeaderAndCopy(int targetFd, const std::string& targetPath, const BootBlockBytes& header,
                        int sourceFd, const std::string& sourcePath) {
  if (!toolcommon::WriteFull(targetFd, header.data(), header.size())) WriteFailed(targetPath, errno);
  std::vector<std::uint8_t> block(kCopyBlock);
  std::uint64_t offset = 0;
  for (;;) {
    const ssize_t got = toolcommon::PReadFull(sourceFd, block.data(), block.size(), offset);
    if (got < 0) ReadFailed(sourcePath, errno);
    if (got == 0) break;
    if (!toolcommon::WriteFull(targetFd, block.data(), static_cast<std::size_t>(got))) {
      WriteFailed(targetPath, errno);
    }
    offset += static_cast<std::uint64_t>(got);
  }
}

}  // namespace bootwrap
