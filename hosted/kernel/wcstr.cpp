// UTF-16 string functions for WCHAR, the platform's case folding and UTF-8 conversion.
#include <wcstr.h>

#include <hosted/text.h>

#include <cerrno>
#include <cstdint>

// ---------------------------------------------------------------------------
// Case and character classes (ASCII and Latin-1)
// ---------------------------------------------------------------------------

namespace {

// A–Z plus Latin-1 U+00C0–U+00DE except U+00D7; each lies exactly 0x20 below its lower-case
// partner.
bool IsUpperLetter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}

// a–z plus U+00DF–U+00FF except U+00F7; U+00DF and U+00FF have no partner, so UpperCase skips
// them.
bool IsLowerLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7);
}

} // namespace

namespace hosted {

// Adds 0x20 to upper-case letters only, so U+00C9 becomes U+00E9; every other unit passes through
// unchanged.
char16_t FoldCase(char16_t c)
{
    return IsUpperLetter(c) ? static_cast<char16_t>(c + 0x20) : c;
}

char16_t UpperCase(char16_t c)
{
    // U+00DF and U+00FF have no upper-case form in Latin-1.
    if (IsLowerLetter(c) && c != 0xDF && c != 0xFF)
        return static_cast<char16_t>(c - 0x20);
    return c;
}

std::u16string FoldCase(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t &c : out)
        c = FoldCase(c);
    return out;
}

// Orders by folded values, so 'A' against '[' compares 0x61 with 0x5B and returns 1; a string that
// is a prefix of the other sorts first.
int CompareNoCase(std::u16string_view a, std::u16string_view b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = FoldCase(a[i]);
        char16_t y = FoldCase(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

// Returns 0–15 for a hex digit of either case and -1 for anything else.
int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// ---------------------------------------------------------------------------
// UTF-8 conversion
// ---------------------------------------------------------------------------

namespace {

// The lead byte holds the length in its high bits, and each trailing byte carries six bits under
// 10xxxxxx, so U+00E9 becomes 0xC3 0xA9.
void AppendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Above 0xFFFF, cp - 0x10000 is split into its high and low 10 bits, so U+1F600 gives 0xD83D
// 0xDE00.
void AppendUtf16(std::u16string &out, char32_t cp)
{
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

} // namespace

std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate followed by a low one forms one code point, and both units are
        // consumed.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Example: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string FromUtf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        int extra;
        char32_t cp;
        char32_t least;
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            // least is the smallest code point this length may carry; anything below it is an
            // overlong form and is rejected.
            extra = 1, cp = b & 0x1F, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, cp = b & 0x0F, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, cp = b & 0x07, least = 0x10000;
        } else {
            // A stray continuation byte, or a lead byte from 0xF8 up, yields one U+FFFD for that
            // byte alone.
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        for (; j < text.size() && j <= i + extra; ++j) {
            auto t = static_cast<unsigned char>(text[j]);
            if ((t & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Rejects a truncated sequence, an overlong form such as 0xC0 0x80, a value beyond
        // U+10FFFF and an encoded surrogate.
        if (j != i + 1 + extra || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += static_cast<char16_t>(kReplacement);
            // One U+FFFD covers the bytes read so far, and the byte that stopped the scan is
            // decoded afresh, so 0xE2 0x82 0x41 gives U+FFFD then 'A'.
            i = j > i + 1 ? j : i + 1;
            continue;
        }
        AppendUtf16(out, cp);
        i = j;
    }
    return out;
}

} // namespace hosted

// ---------------------------------------------------------------------------
// Lengths, copies and comparisons
// ---------------------------------------------------------------------------

size_t wcslen(const WCHAR *s)
{
    const WCHAR *p = s;
    while (*p)
        ++p;
    return static_cast<size_t>(p - s);
}

size_t wcsnlen(const WCHAR *s, size_t maxCount)
{
    size_t n = 0;
    while (n < maxCount && s[n])
        ++n;
    return n;
}

WCHAR *wcscpy(WCHAR *dst, const WCHAR *src)
{
    WCHAR *d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

// When src is shorter than count the rest is zero-filled; when it is count units or longer, no
// terminator is written.
WCHAR *wcsncpy(WCHAR *dst, const WCHAR *src, size_t count)
{
    size_t i = 0;
    for (; i < count && src[i]; ++i)
        dst[i] = src[i];
    for (; i < count; ++i)
        dst[i] = 0;
    return dst;
}

WCHAR *wcscat(WCHAR *dst, const WCHAR *src)
{
    wcscpy(dst + wcslen(dst), src);
    return dst;
}

// Appends at most count units and always terminates, so dst needs room for wcslen(dst) + count + 1
// units.
WCHAR *wcsncat(WCHAR *dst, const WCHAR *src, size_t count)
{
    WCHAR *d = dst + wcslen(dst);
    size_t i = 0;
    for (; i < count && src[i]; ++i)
        d[i] = src[i];
    d[i] = 0;
    return dst;
}

int wcscmp(const WCHAR *a, const WCHAR *b)
{
    return wcsncmp(a, b, SIZE_MAX);
}

// Stops at the first difference or at a terminator both strings share; a count of 0 returns 0.
int wcsncmp(const WCHAR *a, const WCHAR *b, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
        if (!a[i])
            break;
    }
    return 0;
}

int _wcsicmp(const WCHAR *a, const WCHAR *b)
{
    return _wcsnicmp(a, b, SIZE_MAX);
}

// Folds both units before comparing, so the order is that of lower-cased text.
int _wcsnicmp(const WCHAR *a, const WCHAR *b, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        WCHAR x = hosted::FoldCase(a[i]);
        WCHAR y = hosted::FoldCase(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            break;
    }
    return 0;
}

// Searching for 0 returns the address of the terminator.
const WCHAR *wcschr(const WCHAR *s, WCHAR c)
{
    for (;; ++s) {
        if (*s == c)
            return s;
        if (!*s)
            return nullptr;
    }
}

WCHAR *wcschr(WCHAR *s, WCHAR c)
{
    return const_cast<WCHAR *>(wcschr(static_cast<const WCHAR *>(s), c));
}

// Keeps the last match; searching for 0 returns the terminator.
const WCHAR *wcsrchr(const WCHAR *s, WCHAR c)
{
    const WCHAR *found = nullptr;
    for (;; ++s) {
        if (*s == c)
            found = s;
        if (!*s)
            return found;
    }
}

WCHAR *wcsrchr(WCHAR *s, WCHAR c)
{
    return const_cast<WCHAR *>(wcsrchr(static_cast<const WCHAR *>(s), c));
}

// An empty find matches at once: at the first unit, or at the end when s is empty.
const WCHAR *wcsstr(const WCHAR *s, const WCHAR *find)
{
    size_t n = wcslen(find);
    for (; *s; ++s) {
        if (wcsncmp(s, find, n) == 0)
            return s;
    }
    return n == 0 ? s : nullptr;
}

WCHAR *wcsstr(WCHAR *s, const WCHAR *find)
{
    return const_cast<WCHAR *>(wcsstr(static_cast<const WCHAR *>(s), find));
}

WCHAR *_wcslwr(WCHAR *s)
{
    for (WCHAR *p = s; *p; ++p)
        *p = towlower(*p);
    return s;
}

WCHAR *_wcsupr(WCHAR *s)
{
    for (WCHAR *p = s; *p; ++p)
        *p = towupper(*p);
    return s;
}

// ---------------------------------------------------------------------------
// Number parsing
// ---------------------------------------------------------------------------

namespace {

// Letters count as 10–35 in either case, and 99 marks a non-digit, so DigitValue(c) < base fails
// for any base up to 36.
int DigitValue(WCHAR c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + 10;
    return 99;
}

// Parses the magnitude as strtoul does; *overflow when it exceeds 32 bits.
uint64_t ParseNumber(const WCHAR *s, WCHAR **end, int base, bool *negative, bool *overflow)
{
    const WCHAR *p = s;
    *negative = false;
    *overflow = false;
    while (iswspace(*p))
        ++p;
    if (*p == u'+' || *p == u'-') {
        *negative = *p == u'-';
        ++p;
    }
    // The prefix is skipped only if a hex digit follows it, so "0xg" with base 0 parses "0" and
    // *end points at the x.
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') &&
        DigitValue(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        // Base 0 chooses octal after a leading 0, so "012" gives 10.
        base = p[0] == u'0' ? 8 : 10;
    }
    if (base < 2 || base > 36) {
        if (end)
            *end = const_cast<WCHAR *>(s);
        return 0;
    }
    const WCHAR *digits = p;
    uint64_t value = 0;
    for (; DigitValue(*p) < base; ++p) {
        value = value * base + DigitValue(*p);
        // The value is held at 2^32 once it passes 32 bits, so value * 36 + 35 cannot wrap 64 bits
        // however many digits follow.
        if (value > 0xFFFFFFFFull) {
            *overflow = true;
            value = 0x100000000ull;
        }
    }
    if (end)
        *end = const_cast<WCHAR *>(p == digits ? s : p);
    return value;
}

} // namespace

LONG wcstol(const WCHAR *s, WCHAR **end, int base)
{
    bool negative;
    bool overflow;
    uint64_t value = ParseNumber(s, end, base, &negative, &overflow);
    // Out-of-range values saturate and set ERANGE; errno is untouched otherwise. "-2147483648"
    // still fits and returns INT32_MIN.
    if (!negative && (overflow || value > 0x7FFFFFFFull)) {
        errno = ERANGE;
        return INT32_MAX;
    }
    if (negative && (overflow || value > 0x80000000ull)) {
        errno = ERANGE;
        return INT32_MIN;
    }
    return negative ? static_cast<LONG>(-static_cast<int64_t>(value)) : static_cast<LONG>(value);
}

ULONG wcstoul(const WCHAR *s, WCHAR **end, int base)
{
    bool negative;
    bool overflow;
    uint64_t value = ParseNumber(s, end, base, &negative, &overflow);
    if (overflow) {
        errno = ERANGE;
        return UINT32_MAX;
    }
    // As strtoul: a minus sign negates the value modulo 2^32.
    return negative ? static_cast<ULONG>(0u - static_cast<uint32_t>(value))
                    : static_cast<ULONG>(value);
}

// Parses in base 10 only, so "0x10" gives 0.
int _wtoi(const WCHAR *s)
{
    return wcstol(s, nullptr, 10);
}

LONG _wtol(const WCHAR *s)
{
    return wcstol(s, nullptr, 10);
}

WCHAR towlower(WCHAR c)
{
    return hosted::FoldCase(c);
}

WCHAR towupper(WCHAR c)
{
    return hosted::UpperCase(c);
}

int iswspace(WCHAR c)
{
    // Space and the control characters 0x09–0x0D.
    return c == u' ' || (c >= 0x09 && c <= 0x0D);
}

int iswdigit(WCHAR c)
{
    return c >= u'0' && c <= u'9';
}

int iswxdigit(WCHAR c)
{
    return DigitValue(c) < 16;
}

int iswupper(WCHAR c)
{
    return IsUpperLetter(c);
}

int iswlower(WCHAR c)
{
    // Also counts U+00AA, U+00B5 and U+00BA, which towupper leaves unchanged.
    return IsLowerLetter(c) || c == 0xAA || c == 0xB5 || c == 0xBA;
}

int iswalpha(WCHAR c)
{
    return iswupper(c) || iswlower(c);
}

int iswalnum(WCHAR c)
{
    return iswalpha(c) || iswdigit(c);
}
