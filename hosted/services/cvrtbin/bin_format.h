// Layout of the platform's .bin image records, as cvrtbin reads them.
#pragma once

#include <cstddef>

namespace cvrtbin {

// "B000FF\n", then the image start address and the image length (u32 each,
// little-endian), then records of address, length and checksum (u32 each)
// followed by `length` data bytes. A record with address 0 ends the image;
// its other two words (the entry point and 0) are not data.
inline constexpr char kSignature[] = "B000FF\n";
inline constexpr std::size_t kSignatureLength = 7;
inline constexpr std::size_t kImageHeadLength = 8;     // start and length
inline constexpr std::size_t kRecordHeadLength = 12;   // address, length, checksum
inline constexpr unsigned kSupportedWordWidth = 32;    // "-w": bits per word of the raw image

}  // namespace cvrtbin
