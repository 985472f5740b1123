// Conversion of a .bin image into the raw image of a memory window.
#pragma once

#include <cstdint>
#include <string>

namespace cvrtbin {

// The raw image's name: ".bin" at the end becomes ".nb0", else ".nb0" is appended.
std::string RawImageName(const std::string& binPath);

// Lays the records of `binPath` out over [address, address + length), gaps
// filled with zero, and writes the result to `rawPath`. Every record's
// checksum and bounds are checked first; on any failure `error` says why and
// no output is left behind (an older raw image stays as it was).
bool ConvertBinToRaw(const std::string& binPath, const std::string& rawPath, std::uint32_t address,
                     std::uint32_t length, std::string& error);

}  // namespace cvrtbin
