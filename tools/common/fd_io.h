// Whole-buffer reads and writes on POSIX file descriptors, retried after signals.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace toolcommon {

// Owns one file descriptor; Close() reports the result of close(2).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor; false (errno set) when close(2) reports an error.
  bool Close();

 private:
  int fd_ = -1;
};

// Reads until `size` bytes or end of file; returns the count, or -1 (errno set).
ssize_t ReadFull(int fd, void* buffer, std::size_t size);
ssize_t PReadFull(int fd, void* buffer, std::size_t size, std::uint64_t offset);

// Writes all `size` bytes; false (errno set) on any failure.
bool WriteFull(int fd, const void* buffer, std::size_t size);
bool PWriteFull(int fd, const void* buffer, std::size_t size, std::uint64_t offset);

}  // namespace toolcommon
