// Number reading in the manner of the C runtime's strtoul, atol and scanf, done in 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace toolcommon {

// What one scan found. A scan never fails: a text without digits gives
// digits == false and end == 0, as strtoul leaves its end pointer at the start.
struct NumberScan {
  std::uint64_t magnitude = 0;  // the value without its sign
  bool negative = false;        // a '-' came before the digits
  bool overflow = false;        // the digits do not fit in 64 bits
  bool digits = false;          // at least one digit was read
  std::size_t end = 0;          // index of the first character not read
};

// Reads leading white space, an optional sign and the digits of `base`.
// Base 0 takes "0x" as hexadecimal, a leading 0 as octal, else decimal;
// base 16 accepts an optional "0x". Reading stops at the first other character.
NumberScan ScanNumber(std::string_view text, int base);

// True when the scan read a value 0..limit with no minus sign before a nonzero value.
bool FitsUnsigned(const NumberScan& scan, std::uint64_t limit);

// The scan as a signed value, when it lies in [minimum, maximum].
bool FitsSigned(const NumberScan& scan, std::int64_t minimum, std::int64_t maximum,
                std::int64_t& value);

}  // namespace toolcommon
