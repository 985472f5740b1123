// Number reading in the manner of the C runtime's strtoul, atol and scanf, done in 64 bits.
#include "number_scan.h"

#include <limits>

namespace toolcommon {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is larger than any base a letter can reach (36), so every character that is not a letter or
  // digit stops the digit loop.
  return 99;
}

// The prefix counts only when a hex digit follows it. For "0xg" in base 16 only the "0" is read
// and end is 1, as with strtoul.
bool HasHexPrefix(std::string_view text, std::size_t pos) {
  return pos + 2 < text.size() && text[pos] == '0' &&
         (text[pos + 1] == 'x' || text[pos + 1] == 'X') && DigitValue(text[pos + 2]) < 16;
}

}  // namespace

NumberScan ScanNumber(std::string_view text, int base) {
  NumberScan scan;
  std::size_t pos = 0;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    scan.negative = text[pos] == '-';
    ++pos;
  }
  if ((base == 0 || base == 16) && HasHexPrefix(text, pos)) {
    base = 16;
    pos += 2;
  } else if (base == 0) {
    // With base 0, "089" is octal: the 8 stops the loop, giving 0 with end 1.
    base = (pos < text.size() && text[pos] == '0') ? 8 : 10;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; pos < text.size(); ++pos) {
    const int digit = DigitValue(text[pos]);
    if (digit >= base) break;
    scan.digits = true;
    // magnitude*base+digit fits exactly when magnitude <= (kMax-digit)/base. After an overflow the
    // magnitude stops growing, but digits are still consumed so end lands after all of them.
    if (scan.magnitude > (kMax - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
      scan.overflow = true;
    } else {
      scan.magnitude = scan.magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
  }
  // Text without digits gives end 0 even past white space or a sign: " -x" gives 0.
  scan.end = scan.digits ? pos : 0;
  return scan;
}

bool FitsUnsigned(const NumberScan& scan, std::uint64_t limit) {
  if (scan.overflow || scan.magnitude > limit) return false;
  // "-0" is accepted as zero.
  return !(scan.negative && scan.magnitude != 0);
}

bool FitsSigned(const NumberScan& scan, std::int64_t minimum, std::int64_t maximum,
                std::int64_t& value) {
  if (scan.overflow) return false;
  if (scan.negative && scan.magnitude != 0) {
    if (minimum >= 0) return false;
    // The magnitude of the most negative value is one more than the largest positive one.
    const std::uint64_t limit = static_cast<std::uint64_t>(-(minimum + 1)) + 1;
    if (scan.magnitude > limit) return false;
    // Subtracting one before negating avoids negating 2^63, which int64 cannot hold. A magnitude
    // of 2^63 gives -(2^63-1)-1, the int64 minimum.
    value = -static_cast<std::int64_t>(scan.magnitude - 1) - 1;
  } else {
    // Checking before the cast keeps magnitudes above the int64 maximum from wrapping to negative
    // values.
    if (scan.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    value = static_cast<std::int64_t>(scan.magnitude);
  }
  return value >= minimum && value <= maximum;
}

}  // namespace toolcommon
