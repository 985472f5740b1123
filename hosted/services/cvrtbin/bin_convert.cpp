// Conversion of a .bin image into the raw image of a memory window.
#include "bin_convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bin_format.h"

namespace cvrtbin {

namespace {

// Record data is copied through one reused buffer of at most 1 MiB, so a large record never needs
// a buffer of its own size.
constexpr std::size_t kDataBlock = 1024 * 1024;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf truncates anything past 1023 characters, so very long paths shorten the message but
// never overflow it.
std::string Format(const char* format, ...) {
  char text[1024];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Little-endian assembly: bytes 01 02 03 04 give 0x04030201.
std::uint32_t Little32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Loops over short writes at a growing offset and retries EINTR; any other error, or a write of
// zero bytes, returns false with errno left for the caller's message.
bool WriteAt(int fd, const unsigned char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

// Reads the .bin file from an open stream; the raw image goes to `out`.
class Converter {
 public:
  Converter(std::FILE* in, int out, const std::string& binPath, std::uint32_t address, std::uint32_t length)
      : in_(in), out_(out), binPath_(binPath), window_(address), windowLength_(length) {}

  // Reads the 15-byte signature and image head, then records until one whose address is 0; bytes
  // after that end record are never read.
  bool Run(std::string& error) {
    unsigned char head[kSignatureLength + kImageHeadLength];
    if (!ReadExactly(head, sizeof head)) {
      error = Format("%s: too short for a .bin image header", binPath_.c_str());
      return false;
    }
    if (std::memcmp(head, kSignature, kSignatureLength) != 0) {
      error = Format("%s: not a .bin image (no \"B000FF\" signature)", binPath_.c_str());
      return false;
    }
    // The declared image start and length serve only as one of the two bounds every record is
    // checked against.
    imageStart_ = Little32(head + kSignatureLength);
    imageLength_ = Little32(head + kSignatureLength + 4);
    for (;;) {
      unsigned char record[kRecordHeadLength];
      if (!ReadExactly(record, sizeof record)) {
        error = Format("%s: record head cut off at byte %llu (no end record)", binPath_.c_str(), Position());
        return false;
      }
      const std::uint32_t recordAddress = Little32(record);
      // The end record's length and checksum words are not data and are ignored.
      if (recordAddress == 0) return true;
      if (!CopyRecord(recordAddress, Little32(record + 4), Little32(record + 8), error)) return false;
    }
  }

 private:
  unsigned long long Position() const { return position_; }

  // position_ counts what was actually read, even on a short read, so messages report the byte
  // where the file ran out.
  bool ReadExactly(unsigned char* buffer, std::size_t size) {
    const std::size_t got = std::fread(buffer, 1, size, in_);
    position_ += got;
    return got == size;
  }

  struct Range {
    const char* name;
    std::uint32_t start;
    std::uint32_t length;
    // Computed in 64 bits so first + size cannot wrap: with start 0x80000000 and length 0x1000, a
    // 0x20-byte record at 0x80000FF0 ends at 0x80001010 and is rejected.
    bool Holds(std::uint64_t first, std::uint64_t size) const {
      return first >= start && first + size <= static_cast<std::uint64_t>(start) + length;
    }
  };

  bool CopyRecord(std::uint32_t recordAddress, std::uint32_t recordLength, std::uint32_t storedSum,
                  std::string& error) {
    // A record must lie within the image the file declares and within the output.
    const Range ranges[] = {{"image", imageStart_, imageLength_}, {"output", window_, windowLength_}};
    for (const Range& range : ranges) {
      if (!range.Holds(recordAddress, recordLength)) {
        error = Format("%s: record at 0x%08x (0x%x bytes) lies outside the %s 0x%08x..0x%08llx",
                       binPath_.c_str(), recordAddress, recordLength, range.name, range.start,
                       static_cast<unsigned long long>(range.start) + range.length);
        return false;
      }
    }
    std::uint32_t sum = 0;
    // Cannot underflow, since the output range check above proved recordAddress >= window_; a
    // record at 0x80001000 in a window at 0x80000000 lands at file offset 0x1000.
    std::uint64_t offset = recordAddress - window_;
    for (std::uint32_t left = recordLength; left > 0;) {
      const std::size_t chunk = left < kDataBlock ? left : kDataBlock;
      if (!ReadExactly(block_.data(), chunk)) {
        error = Format("%s: data of the record at 0x%08x cut off at byte %llu", binPath_.c_str(),
                       recordAddress, Position());
        return false;
      }
      // The checksum is the plain byte sum, wrapping modulo 2^32.
      for (std::size_t i = 0; i < chunk; ++i) sum += block_[i];
      // Data is written before the checksum is compared; a mismatch still fails, and the caller
      // then deletes the whole temporary file.
      if (!WriteAt(out_, block_.data(), chunk, offset)) {
        error = Format("cannot write the raw image: %s", std::strerror(errno));
        return false;
      }
      offset += chunk;
      left -= static_cast<std::uint32_t>(chunk);
    }
    if (sum != storedSum) {
      error = Format("%s: checksum of the record at 0x%08x is 0x%08x, the file says 0x%08x",
                     binPath_.c_str(), recordAddress, sum, storedSum);
      return false;
    }
    return true;
  }

  std::FILE* in_;
  int out_;
  // Held by reference: the Converter must not outlive the path string it was given.
  const std::string& binPath_;
  std::uint32_t window_;
  std::uint32_t windowLength_;
  std::uint32_t imageStart_ = 0;
  std::uint32_t imageLength_ = 0;
  unsigned long long position_ = 0;
  std::vector<unsigned char> block_ = std::vector<unsigned char>(kDataBlock);
};

}  // namespace

// "nk.bin" becomes "nk.nb0"; the match is case-sensitive, so "NK.BIN" becomes "NK.BIN.nb0", and a
// bare ".bin" becomes ".bin.nb0".
std::string RawImageName(const std::string& binPath) {
  static constexpr char kBin[] = ".bin";
  const std::size_t suffix = sizeof kBin - 1;
  std::string name = binPath;
  if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kBin) == 0) {
    name.erase(name.size() - suffix);
  }
  return name + ".nb0";
}

bool ConvertBinToRaw(const std::string& binPath, const std::string& rawPath, std::uint32_t address,
                     std::uint32_t length, std::string& error) {
  std::FILE* in = std::fopen(binPath.c_str(), "rb");
  if (in == nullptr) {
    error = Format("cannot open %s: %s", binPath.c_str(), std::strerror(errno));
    return false;
  }
  // The raw image is built under a temporary name beside its final one, so a
  // failure leaves nothing behind and a success replaces the file at once.
  std::string temporary = rawPath + ".XXXXXX";
  // mkstemp replaces the XXXXXX in place, so temporary holds the real name for the later rename or
  // unlink.
  const int out = ::mkstemp(temporary.data());
  if (out < 0) {
    error = Format("cannot create %s: %s", temporary.c_str(), std::strerror(errno));
    std::fclose(in);
    return false;
  }
  // Sizing the file to the window first makes every byte no record covers read back as zero.
  bool ok = ::ftruncate(out, static_cast<off_t>(length)) == 0;
  if (!ok) error = Format("cannot size the raw image: %s", std::strerror(errno));
  // Short-circuits, so no conversion runs after a failed truncate.
  ok = ok && Converter(in, out, binPath, address, length).Run(error);
  // Checked only after Run succeeded, so a message Run already set is not replaced.
  if (ok && std::ferror(in)) {
    error = Format("cannot read %s", binPath.c_str());
    ok = false;
  }
  std::fclose(in);
  if (ok) {
    // umask can only be read by setting it, so it is restored at once; with umask 022 the image
    // gets 0644 instead of mkstemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ok = ::fchmod(out, 0666 & ~mask) == 0;
  }
  // A failing close is reported only when nothing failed before, keeping the first cause in error.
  if (::close(out) != 0 && ok) {
    error = Format("cannot write the raw image: %s", std::strerror(errno));
    ok = false;
  }
  // rename replaces any older raw image in one step, since the temporary sits in the same
  // directory.
  if (ok && std::rename(temporary.c_str(), rawPath.c_str()) != 0) {
    error = Format("cannot name the raw image %s: %s", rawPath.c_str(), std::strerror(errno));
    ok = false;
  }
  // Every failure path ends here, so the temporary file is never left behind.
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace cvrtbin
