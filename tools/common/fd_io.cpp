// Whole-buffer reads and writes on POSIX file descriptors, retried after signals.
#include "fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace toolcommon {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

namespace {

// Repeats one read or write call until `size` bytes have moved, the call
// returns 0 (end of file, or a device that takes nothing more) or an error
// other than an interrupting signal.
template <typename Transfer>
ssize_t TransferAll(std::size_t size, Transfer transfer) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t moved = transfer(done);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) return -1;
    if (moved == 0) break;
    done += static_cast<std::size_t>(moved);
  }
  return static_cast<ssize_t>(done);
}

bool WroteAll(ssize_t moved, std::size_t size) {
  if (moved == static_cast<ssize_t>(size)) return true;
  if (moved >= 0) errno = ENOSPC;  // the device accepted no more bytes
  return false;
}

}  // namespace

ssize_t ReadFull(int fd, void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  return TransferAll(size, [&](std::size_t done) { return ::read(fd, bytes + done, size - done); });
}

ssize_t PReadFull(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  return TransferAll(size, [&](std::size_t done) {
    return ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
  });
}

bool WriteFull(int fd, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  return WroteAll(
      TransferAll(size, [&](std::size_t done) { return ::write(fd, bytes + done, size - done); }), size);
}

bool PWriteFull(int fd, const void* buffer, std::size_t size, std::uint64_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  return WroteAll(TransferAll(size, [&](std::size_t done) {
                    return ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
                  }),
                  size);
}

}  // namespace toolcommon
