// UTF-16 text helpers of the hosted layer: UTF-8 conversion, case-insensitive comparison, formatting.
#pragma once

#include <wintypes.h>

#include <cstdarg>
#include <string>
#include <string_view>

namespace hosted {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string FromUtf8(std::string_view text);

// Case folding used by every case-insensitive name in the platform
// (registry, loader, object and device names): ASCII and Latin-1 letters.
char16_t FoldCase(char16_t c);
char16_t UpperCase(char16_t c);
std::u16string FoldCase(std::u16string_view text);
// <0, 0, >0 comparing the folded texts unit by unit.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

// The value of one hexadecimal digit (either case), or -1.
int HexDigit(char16_t c);

// Wide printf with the conventions of <wcstr.h> (%s wide, %S narrow, ...).
std::u16string Format(const char16_t *format, ...);
std::u16string FormatV(const char16_t *format, va_list args);

// Transparent case-insensitive ordering for std::map/std::set keys.
struct LessNoCase {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const
    {
        return CompareNoCase(a, b) < 0;
    }
};

} // namespace hosted
