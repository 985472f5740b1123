// Values fixed between bootwrap, the boot loader and the platform's cvrtbin tool.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bootwrap {

inline constexpr char kBootMagic[] = "TORVENBOOTBLOCK";
inline constexpr std::uint32_t kDefaultExecAdr = 0x1000;

// Marker words the loader recognises in rwMarker and xMarker.
inline constexpr std::uint16_t kWriteMarker = 0x5752;    // "-w"
inline constexpr std::uint16_t kReadMarker = 0x5244;     // "-r"
inline constexpr std::uint16_t kXFileMarker = 0x5846;    // "-x"

// debugMode values that bootwrap sets itself.
inline constexpr std::uint16_t kRamImageDebugMode = 0;
inline constexpr std::uint16_t kRomImageDebugMode = 3;  // image will be burnt to flash
// A mode whose low five bits are 6 or 7 comes with a parameter file; mode 7
// also takes the load address as the segment base unchanged.
inline constexpr std::uint16_t kModeFieldMask = 0x1F;
inline constexpr std::uint16_t kParamModeLow = 6;
inline constexpr std::uint16_t kParamModeHigh = 7;
inline constexpr std::uint16_t kLoadAtBaseDebugMode = 7;

// Segment 0 in the RAM and ROM image forms.
inline constexpr std::uint32_t kRawImageSegmentFlags = 1;
inline constexpr std::uint32_t kFinalHeaderClearedFlag = 2;  // cleared in the final header
inline constexpr std::uint32_t kUnsetBaseAdr = 0xFFFFFFFF;

// WINCE form: the segment starts 0x200 past the load address; the final
// header, standing another header further in front, starts 0x400 lower.
inline constexpr std::uint32_t kWinceLoadOffset = 0x200;
inline constexpr std::uint32_t kWinceFinalShift = 0x400;

// Load addresses given to cvrtbin.
inline constexpr std::uint32_t kRawImageLoadAddress = 0x80000000;  // RAM and ROM forms
inline constexpr std::uint32_t kImageFormLoadAddress = 0x80001000;  // "image" form

// Signature at the start of a .bin image, and where its image length sits.
inline constexpr char kBinSignature[] = "B000FF\n";
inline constexpr unsigned kBinSignatureLength = 7;
inline constexpr unsigned kBinLengthOffset = 11;
inline constexpr unsigned kRawLengthOffset = 4;
inline constexpr unsigned kBinHeadBytes = 16;

// The longest .bin path that still leaves room for the ".nb0" name.
inline constexpr std::size_t kMaxNb0Path = 1024;

// Environment variable that names the cvrtbin program to start.
inline constexpr char kCvrtbinEnvironment[] = "PXA_CVRTBIN";

}  // namespace bootwrap
