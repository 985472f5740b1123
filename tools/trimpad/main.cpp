// trimpad: copies a file with a run of bytes cut out of it, or padded to a length with a fill byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "fd_io.h"
#include "number_scan.h"
#include "trimpad.h"
#include "usage_text.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr char kPatternPrefix[] = "-p0x";

// Waits for a key before the window of a console started for this run closes;
// without a terminal there is nobody to wait for.
void PauseIfInteractive() {
  if (!::isatty(STDIN_FILENO)) return;
  std::printf("Press Enter to continue . . .\n");
  std::fflush(stdout);
  int c;
  while ((c = std::getchar()) != '\n' && c != EOF) {
  }
}

int Fail(const char* message, int error = 0) {
  if (error != 0) {
    std::printf("%s: %s\n", message, std::strerror(error));
  } else {
    std::printf("%s\n", message);
  }
  PauseIfInteractive();
  return kExitFailed;
}

int BadNumber(const char* what, const char* text) {
  std::printf("%s out of range: %s\n", what, text);
  return kExitUsage;
}

bool SameFile(int sourceFd, const char* destPath) {
  struct stat source {};
  struct stat dest {};
  return ::fstat(sourceFd, &source) == 0 && ::stat(destPath, &dest) == 0 && source.st_dev == dest.st_dev &&
         source.st_ino == dest.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  using toolcommon::NumberScan;
  using toolcommon::ScanNumber;
  if (argc < 5) {
    for (const char* line : trimpad::kUsageLines) std::printf("%s", line);
    return kExitUsage;
  }

  // A value whose argument does not match its format keeps its default 0.
  // OFFSET has no effect in the pad form, so only a cut checks it.
  const bool pad = argc >= 6;
  std::uint64_t offset = 0;
  const NumberScan offsetScan = ScanNumber(argv[3], 16);
  if (!pad && offsetScan.digits) {
    if (!toolcommon::FitsUnsigned(offsetScan, std::numeric_limits<std::uint64_t>::max())) {
      return BadNumber("OFFSET", argv[3]);
    }
    offset = offsetScan.magnitude;
  }
  std::int64_t length = 0;
  const NumberScan lengthScan = ScanNumber(argv[4], 10);
  if (lengthScan.digits && !toolcommon::FitsSigned(lengthScan, std::numeric_limits<std::int64_t>::min(),
                                                   std::numeric_limits<std::int64_t>::max(), length)) {
    return BadNumber("LENGTH", argv[4]);
  }
  std::uint8_t fill = 0;
  if (pad && std::string_view(argv[5]).starts_with(kPatternPrefix)) {
    const NumberScan patternScan = ScanNumber(argv[5] + sizeof kPatternPrefix - 1, 16);
    if (patternScan.overflow) return BadNumber("pattern", argv[5]);
    // The low byte of the value, of its two's complement when negative.
    const std::uint64_t value = patternScan.negative ? 0u - patternScan.magnitude : patternScan.magnitude;
    fill = static_cast<std::uint8_t>(value);
  }

  toolcommon::UniqueFd source(::open(argv[1], O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return Fail("Error opening src file");
  if (SameFile(source.get(), argv[2])) return Fail("Error: SRC_FILE and DEST_FILE are the same file");
  toolcommon::UniqueFd dest(::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!dest.valid()) return Fail("Error opening dest file");

  trimpad::CopyFailure failure;
  std::uint64_t copied = 0;
  const bool copiedAll = pad ? trimpad::CopyPad(source.get(), dest.get(), length, fill, copied, failure)
                             : trimpad::CopyCut(source.get(), dest.get(), offset, length, failure);
  if (!copiedAll) {
    return Fail(failure.reading ? "Error reading src file" : "Error writing dest file", failure.error);
  }
  if (!dest.Close()) return Fail("Error writing dest file", errno);
  const bool sourceLonger = length < 0 || copied > static_cast<std::uint64_t>(length);
  if (pad && sourceLonger) {
    std::printf("No need to padding. The expect length(%lld) is smaller than file size(%llu)! \n",
                static_cast<long long>(length), static_cast<unsigned long long>(copied));
  }
  std::printf("Done.\n");
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}
