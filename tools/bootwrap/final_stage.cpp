// Final stage of bootwrap: the header inserted in front of the result, or in front of its gzip stream.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <vector>

#include "console.h"
#include "image_io.h"
#include "stages.h"

namespace bootwrap {

namespace {

// Bytes read from the source for each gzwrite call.
constexpr std::size_t kCompressBlock = 16 * 1024;
constexpr char kGzipMode[] = "wb9 ";  // write, compression level 9
constexpr char kGzipSuffix[] = ".gz";

// Prints the size of what will follow the final header ("Image" or "Zipped"
// file) and makes it segment 0 length.
std::uint64_t TakeFollowingSize(BootBlock& header, int fd, const std::string& path, const char* kind) {
  // The whole following file becomes segment 0's length. The size is printed before the check, and
  // anything above 0xFFFFFFFF is refused because the field is 32 bits.
  const std::uint64_t size = FileSize(fd, path);
  Print("[bootwrap] %s file has a size of ", kind);
  PrintByteCount(static_cast<long long>(size));
  if (size > 0xFFFFFFFFu) Fatal("%s is too large for the boot header.", path.c_str());
  header.segments[0].length = static_cast<std::uint32_t>(size);
  return size;
}

void StampWholeFile(RunState& run, int fd, const std::string& path) {
  // Without a stamp the checksum field stays as it already was.
  if (!run.stampGiven) return;
  // The sum covers the header itself plus every byte of the file from offset 0, that is,
  // everything that will follow the header. Segment 0's length is set before this call, so it is
  // included in the sum.
  StoreChecksum(run.header, BootHeaderSum(run.header) + FileByteSum(fd, path, 0));
  Print(" (Checksum zipped file: 0x%08x)\r\n", run.header.checksum);
}

toolcommon::UniqueFd OpenOrEnd(const std::string& path, int flags) {
  toolcommon::UniqueFd file(::open(path.c_str(), flags | O_CLOEXEC, 0666));
  if (!file.valid()) {
    Print("Cannot open file: %s\r\n", path.c_str());
    // A file that does not open ends the run with code 2 after a plain message, not a "Fatal
    // Error" line.
    Exit(kExitFatal);
  }
  return file;
}

void InsertInPlace(RunState& run) {
  const std::string& path = ResultPath(run);
  toolcommon::UniqueFd file = OpenOrEnd(path, O_RDWR);
  RequireRegularFile(file.get(), path);
  // The size is taken before stamping so the length is covered by the checksum. InsertHeader then
  // grows the file by 512 bytes, with the header at the front.
  const std::uint64_t size = TakeFollowingSize(run.header, file.get(), path, "Image");
  StampWholeFile(run, file.get(), path);
  InsertHeader(file.get(), path, size, EncodeBootBlock(run.header));
  // The close is checked because it can be the first place a failed write is reported.
  if (!file.Close()) Fatal("cannot write %s: %s.", path.c_str(), std::strerror(errno));
}

void WriteZipped(RunState& run) {
  const std::string& path = ResultPath(run);
  const std::string gzipPath = path + kGzipSuffix;
  Print("[bootwrap] ZIP-option selected: zipping %s -> %s\r\n", path.c_str(), gzipPath.c_str());
  // The compressed copy is written beside the source as path.gz. A failure there ends the run with
  // code 1.
  GzipImage(path, gzipPath);

  toolcommon::UniqueFd zipped = OpenOrEnd(gzipPath, O_RDONLY);
  // The length stored in the header is the compressed size, not the size of the image.
  TakeFollowingSize(run.header, zipped.get(), gzipPath, "Zipped");

  // O_TRUNC clears the uncompressed image only after the gzip file is complete and its size is
  // known. The result then becomes the header followed by the gzip stream.
  toolcommon::UniqueFd result = OpenOrEnd(path, O_WRONLY | O_CREAT | O_TRUNC);
  StampWholeFile(run, zipped.get(), gzipPath);
  WriteHeaderAndCopy(result.get(), path, EncodeBootBlock(run.header), zipped.get(), gzipPath);
  if (!result.Close()) Fatal("cannot write %s: %s.", path.c_str(), std::strerror(errno));
}

// With the header on standard output, the final stage's file gets one too
// only when it exists; without it the run has done its work.
void EndUnlessResultExists(const RunState& run) {
  const std::string& path = ResultPath(run);
  // This returns when the file exists, or when access fails for any reason other than ENOENT; the
  // later open then reports the problem. Only a missing file ends the run, with code 0, since the
  // header has already gone to standard output.
  if (::access(path.c_str(), F_OK) == 0 || errno != ENOENT) return;
  Print("Cannot open file: %s\r\n", path.c_str());
  Exit(kExitOk);
}

}  // namespace

void FinalStage(RunState& run) {
  if (run.placement == Placement::StandardOutput) EndUnlessResultExists(run);
  if (run.zip) {
    WriteZipped(run);
  } else {
    InsertInPlace(run);
  }
}

void GzipImage(const std::string& source, const std::string& gzipPath) {
  std::FILE* input = std::fopen(source.c_str(), "rb");
  if (input == nullptr) {
    std::perror(source.c_str());
    Exit(kExitCompressFailed);
  }
  RequireRegularFile(fileno(input), source);
  gzFile output = gzopen(gzipPath.c_str(), kGzipMode);
  if (output == nullptr) {
    Print("%s: can't gzopen %s\n", "bootwrap", gzipPath.c_str());
    Exit(kExitCompressFailed);
  }
  std::vector<char> block(kCompressBlock);
  for (;;) {
    // fread returns a short count only at the end of the file or on an error. ferror tells the two
    // apart, and a count of 0 ends the loop.
    const std::size_t got = std::fread(block.data(), 1, block.size(), input);
    if (std::ferror(input)) {
      std::perror("fread");
      Exit(kExitCompressFailed);
    }
    if (got == 0) break;
    // gzwrite returns the number of uncompressed bytes it took. Any other value, including 0,
    // counts as failure. A 16 KiB block fits both unsigned and int.
    if (gzwrite(output, block.data(), static_cast<unsigned>(got)) != static_cast<int>(got)) {
      Print("Error compressing image\r\n");
      Exit(kExitCompressFailed);
    }
  }
  std::fclose(input);
  // gzclose writes the last compressed data and the gzip trailer, so its result decides whether
  // the file is complete.
  if (gzclose(output) != Z_OK) {
    Print("Error: could not close file\r\n");
    Exit(kExitCompressFailed);
  }
}

// Thousands are grouped with dots, for example 999 gives "999 Bytes", 12345 gives "12.345 Bytes"
// and 1234567 gives "1.234.567 Bytes". %03lld keeps inner groups padded, so 1000005 gives
// "1.000.005 Bytes".
void PrintByteCount(long long size) {
  if (size < 1000) {
    Print("%lld Bytes\r\n", size);
  } else if (size < 1000000) {
    Print("%lld.%03lld Bytes\r\n", size / 1000, size % 1000);
  } else {
    Print("%lld.%03lld.%03lld Bytes\r\n", size / 1000000, size / 1000 % 1000, size % 1000);
  }
}

}  // namespace bootwrap
