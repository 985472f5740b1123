// Building, encoding and summing the boot header.
#include "boot_block.h"

#include <cstring>

#include "boot_constants.h"

namespace bootwrap {

namespace {

// Writes least significant byte first whatever the host's byte order; for example 0x5752 becomes
// 0x52 0x57.
void Put16(BootBlockBytes& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(BootBlockBytes& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutText(BootBlockBytes& bytes, std::size_t offset, const char* text, std::size_t size) {
  // Copies exactly size bytes and adds no terminator, so a full xFile name fills its 20 bytes.
  std::memcpy(bytes.data() + offset, text, size);
}

}  // namespace

BootBlock MakeInitialBootBlock() {
  BootBlock header;
  // Clearing the whole struct also zeroes reserved0, reserved1 and the padding.
  std::memset(&header, 0, sizeof header);
  static_assert(sizeof kBootMagic == kMagicSize);
  std::memcpy(header.magic, kBootMagic, kMagicSize);
  header.execAdr = kDefaultExecAdr;
  header.segmentCount = 1;
  return header;
}

BootBlockBytes EncodeBootBlock(const BootBlock& header) {
  // Starting from zero keeps the reserved bytes zero whatever the struct holds there.
  BootBlockBytes bytes{};
  PutText(bytes, offsetof(BootBlock, magic), header.magic, kMagicSize);
  Put32(bytes, offsetof(BootBlock, execAdr), header.execAdr);
  Put32(bytes, offsetof(BootBlock, segmentCount), header.segmentCount);
  for (std::size_t i = 0; i < kMaxSegments; ++i) {
    // Segment i starts at 24 + 16·i; for example segment 2 starts at 56, with its length at 60.
    const std::size_t base = offsetof(BootBlock, segments) + i * sizeof(BootSegment);
    const BootSegment& segment = header.segments[i];
    Put32(bytes, base + offsetof(BootSegment, baseAdr), segment.baseAdr);
    Put32(bytes, base + offsetof(BootSegment, length), segment.length);
    Put32(bytes, base + offsetof(BootSegment, imageLength), segment.imageLength);
    Put32(bytes, base + offsetof(BootSegment, flags), segment.flags);
  }
  Put16(bytes, offsetof(BootBlock, debugMode), header.debugMode);
  Put16(bytes, offsetof(BootBlock, rwMarker), header.rwMarker);
  Put16(bytes, offsetof(BootBlock, xMarker), header.xMarker);
  PutText(bytes, offsetof(BootBlock, xFile), header.xFile, kXFileSize);
  Put32(bytes, offsetof(BootBlock, checksum), header.checksum);
  PutText(bytes, offsetof(BootBlock, stamp), header.stamp, kStampFieldSize);
  Put32(bytes, offsetof(BootBlock, paramCount), header.paramCount);
  for (std::size_t i = 0; i < kMaxParams; ++i) {
    // Parameter i sits at 352 + 4·i; the 40 parameters end exactly at byte 512.
    Put32(bytes, offsetof(BootBlock, params) + 4 * i, header.params[i]);
  }
  return bytes;
}

std::uint32_t BootHeaderSum(const BootBlock& header) {
  const BootBlockBytes bytes = EncodeBootBlock(header);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kBootBlockSize; ++i) {
    // Bytes 320 to 323 are skipped, so the sum does not depend on the checksum already stored.
    if (i >= kChecksumOffset && i < kChecksumOffset + 4) continue;
    // 508 bytes of at most 255 each sum to at most 129540, so the total never wraps.
    sum += bytes[i];
  }
  return sum;
}

// Only sets the field; its bytes appear once the header is encoded again.
void StoreChecksum(BootBlock& header, std::uint32_t checksum) { header.checksum = checksum; }

}  // namespace bootwrap
