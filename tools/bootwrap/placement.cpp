// First placement of the boot header, over the start of the image or on standard output.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "boot_constants.h"
#include "console.h"
#include "image_io.h"
#include "stages.h"

namespace bootwrap {

namespace {

// Writes the header over the first 512 bytes of an open file and closes it;
// with a stamp, the checksum covers what follows those 512 bytes.
void PatchFileHeader(RunState& run, toolcommon::UniqueFd& file, const std::string& path) {
  // With a stamp, the checksum is the header's own sum plus the bytes from offset 512 to the end,
  // which is the image body under the header. Without a stamp the field keeps its earlier value.
  BootBlock& header = run.header;
  Print("[bootwrap] Patching %s with bootheader", path.c_str());
  if (run.stampGiven) {
    StoreChecksum(header, BootHeaderSum(header) + FileByteSum(file.get(), path, kBootBlockSize));
    Print(" (checksum: 0x%08x)\r\n", header.checksum);
  } else {
    Print("\r\n");
  }
  const BootBlockBytes bytes = EncodeBootBlock(header);
  // The write at offset 0 replaces the first 512 bytes in place, so the file's size stays the
  // same. Close is checked too, since a failed write may only show up there.
  if (!toolcommon::PWriteFull(file.get(), bytes.data(), bytes.size(), 0) || !file.Close()) {
    Fatal("cannot write %s: %s.", path.c_str(), std::strerror(errno));
  }
}

void PlaceInRawImage(RunState& run) {
  toolcommon::UniqueFd file(::open(run.nb0Name.c_str(), O_RDWR | O_CLOEXEC));
  if (!file.valid()) {
    Print("Cannot open file: %s\r\n", run.nb0Name.c_str());
    Exit(kExitFatal);
  }
  // Only a regular file is patched; a device or pipe is refused as a fatal error.
  RequireRegularFile(file.get(), run.nb0Name);
  PatchFileHeader(run, file, run.nb0Name);
  // The flag is cleared only in the in-memory header after the first header is written. The final
  // header that FinalStage puts in front therefore differs from this one in that bit.
  run.header.segments[0].flags &= ~kFinalHeaderClearedFlag;
}

void PlaceInWinceFile(RunState& run) {
  const std::string& path = run.outFile;
  toolcommon::UniqueFd file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!file.valid()) {
    Print("Cannot open file %s.\n", path.c_str());
    Exit(kExitFatal);
  }
  RequireRegularFile(file.get(), path);
  const std::uint64_t size = FileSize(file.get(), path);
  // The file must already include its 512-byte header area, and the load length is what follows
  // it. For example, a 1049088-byte file gives 0x00100000.
  if (size < kBootBlockSize) {
    Fatal("image %s has %llu bytes, fewer than its %zu-byte boot header.", path.c_str(),
          static_cast<unsigned long long>(size), kBootBlockSize);
  }
  const std::uint64_t length = size - kBootBlockSize;
  if (length > 0xFFFFFFFFu) Fatal("image %s is too large for the boot header.", path.c_str());
  run.header.segments[0].length = static_cast<std::uint32_t>(length);
  Print("%20s: 0x%08x=%u\n\r\n\r", "Load Len", static_cast<unsigned>(length), static_cast<unsigned>(length));
  Print("Using WinCE image %s (%lluBytes).\n", path.c_str(), static_cast<unsigned long long>(size));
  PatchFileHeader(run, file, path);
  // The base address is lowered only after the first header is on disk, so only the final header
  // carries the shifted address.
  run.header.segments[0].baseAdr -= kWinceFinalShift;
}

void PlaceOnStandardOutput(RunState& run) {
  BootBlock& header = run.header;
  // There is no file name to show, since the header goes to standard output.
  Print("[bootwrap] Patching %s with bootheader", "");
  if (run.stampGiven) {
    // Nothing that follows the header on standard output can be read back.
    StoreChecksum(header, BootHeaderSum(header));
    Print(" (checksum: 0x%08x)\r\n", header.checksum);
  } else {
    Print("\r\n");
  }
  // Once these bytes are written, standard output is closed and marked closed, so Exit will not
  // close or check it again.
  const BootBlockBytes bytes = EncodeBootBlock(header);
  WriteStandardOutputAndClose(bytes.data(), bytes.size());
}

}  // namespace

void FirstPlacement(RunState& run) {
  switch (run.placement) {
    case Placement::RawImage:
      PlaceInRawImage(run);
      break;
    case Placement::WinceFile:
      PlaceInWinceFile(run);
      break;
    case Placement::SegmentFile:
      // The segment list's FILE was opened while the arguments were read. PatchFileHeader closes
      // it through this reference.
      PatchFileHeader(run, run.segmentFile, run.outFile);
      break;
    case Placement::StandardOutput:
      PlaceOnStandardOutput(run);
      break;
  }
}

}  // namespace bootwrap
