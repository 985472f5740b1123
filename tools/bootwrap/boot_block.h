// The 512-byte boot header that the module's boot loader finds in front of an image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace bootwrap {

inline constexpr std::size_t kBootBlockSize = 512;
inline constexpr std::size_t kMaxSegments = 16;
inline constexpr std::size_t kMaxParams = 40;
inline constexpr std::size_t kMagicSize = 16;
inline constexpr std::size_t kXFileSize = 20;
inline constexpr std::size_t kStampFieldSize = 24;
inline constexpr std::size_t kMaxStampLength = kStampFieldSize - 1;  // room for the zero byte

// One memory segment that the loader places; 16 bytes.
struct BootSegment {
  std::uint32_t baseAdr;      // load address
  std::uint32_t length;       // bytes of the segment
  std::uint32_t imageLength;  // raw image length less the header (RAM and ROM images only)
  std::uint32_t flags;        // segment flags; only entry 0 carries any
};

// The header with every field at the offset the loader reads it from. All
// multi-byte fields are little-endian on disk; EncodeBootBlock() lays them out.
struct BootBlock {
  char magic[kMagicSize];  // "TORVENBOOTBLOCK" and a zero byte
  std::uint32_t execAdr;
  std::uint32_t segmentCount;
  BootSegment segments[kMaxSegments];
  std::uint8_t reserved0[4];
  std::uint16_t debugMode;
  std::uint16_t rwMarker;
  std::uint16_t xMarker;
  char xFile[kXFileSize];  // no terminator when the name has 20 bytes or more
  std::uint8_t reserved1[10];
  std::uint32_t checksum;
  char stamp[kStampFieldSize];
  std::uint32_t paramCount;
  std::uint32_t params[kMaxParams];
};

static_assert(sizeof(BootSegment) == 16);
static_assert(sizeof(BootBlock) == kBootBlockSize);
static_assert(offsetof(BootBlock, execAdr) == 16);
static_assert(offsetof(BootBlock, segmentCount) == 20);
static_assert(offsetof(BootBlock, segments) == 24);
static_assert(offsetof(BootBlock, reserved0) == 280);
static_assert(offsetof(BootBlock, debugMode) == 284);
static_assert(offsetof(BootBlock, rwMarker) == 286);
static_assert(offsetof(BootBlock, xMarker) == 288);
static_assert(offsetof(BootBlock, xFile) == 290);
static_assert(offsetof(BootBlock, reserved1) == 310);
static_assert(offsetof(BootBlock, checksum) == 320);
static_assert(offsetof(BootBlock, stamp) == 324);
static_assert(offsetof(BootBlock, paramCount) == 348);
static_assert(offsetof(BootBlock, params) == 352);

inline constexpr std::size_t kChecksumOffset = offsetof(BootBlock, checksum);

using BootBlockBytes = std::array<std::uint8_t, kBootBlockSize>;

// A header with all bytes 0 but the signature, execAdr 0x1000 and one segment.
BootBlock MakeInitialBootBlock();

// The header as the loader reads it from disk.
BootBlockBytes EncodeBootBlock(const BootBlock& header);

// Byte sum of the 512 header bytes, each taken as 0..255, with the checksum
// field counted as zero; modulo 2^32.
std::uint32_t BootHeaderSum(const BootBlock& header);

// Sets the checksum field (written least significant byte first).
void StoreChecksum(BootBlock& header, std::uint32_t checksum);

}  // namespace bootwrap
