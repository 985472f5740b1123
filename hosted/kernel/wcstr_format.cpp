// Wide printf of the platform (CE conventions) and the swprintf family built on it.
#include <wcstr.h>

#include <hosted/text.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// One conversion's flags, width and precision.
struct Conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alt = false;
    int width = 0;
    // -1 means no precision was given, while 0 is a real precision.
    int precision = -1;
};

// Pointer stands for every 64-bit integer size (z, t, j and a bare I), and Wide marks the w
// modifier.
enum class Size { Default, Char, Short, Long, LongLong, Pointer, LongDouble, Wide };

void Pad(std::u16string &out, size_t count, char16_t fill)
{
    out.append(count, fill);
}

// Places body (with its sign/prefix) in the field, as printf does.
void EmitField(std::u16string &out, const Conversion &how, std::u16string_view prefix,
               std::u16string_view body, bool zeroPadAllowed)
{
    size_t len = prefix.size() + body.size();
    // The padding is only the amount by which the width exceeds the prefix and body together.
    size_t pad = how.width > 0 && static_cast<size_t>(how.width) > len ? how.width - len : 0;
    if (how.left) {
        out += prefix;
        out += body;
        Pad(out, pad, u' ');
    } else if (how.zero && zeroPadAllowed) {
        out += prefix;
        Pad(out, pad, u'0');
        out += body;
    } else {
        Pad(out, pad, u' ');
        out += prefix;
        out += body;
    }
}

void EmitInteger(std::u16string &out, const Conversion &how, char conv, uint64_t magnitude,
                 bool negative)
{
    unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : 10;
    const char *digits = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    char buffer[32];
    size_t n = 0;
    // Digits come out least significant first and are reversed below; 64 bits take at most 22
    // octal digits, well under the 32-byte buffer.
    for (uint64_t v = magnitude; v; v /= base)
        buffer[n++] = digits[v % base];
    std::u16string body;
    // Precision is a minimum digit count: "%.3d" of 7 gives "007", and precision 0 with value 0
    // gives no digits at all.
    int minDigits = how.precision < 0 ? 1 : how.precision;
    for (int i = static_cast<int>(n); i < minDigits; ++i)
        body += u'0';
    while (n)
        body += static_cast<char16_t>(buffer[--n]);

    std::u16string prefix;
    if (conv == 'd' || conv == 'i') {
        if (negative)
            prefix = u"-";
        else if (how.plus)
            prefix = u"+";
        else if (how.space)
            prefix = u" ";
    } else if (how.alt && magnitude != 0 && (conv == 'x' || conv == 'X')) {
        prefix = conv == 'x' ? u"0x" : u"0X";
    } else if (how.alt && conv == 'o' && (body.empty() || body[0] != u'0')) {
        body.insert(body.begin(), u'0');
    }
    // A given precision turns off zero padding, as in printf.
    EmitField(out, how, prefix, body, how.precision < 0);
}

void EmitWideString(std::u16string &out, const Conversion &how, const char16_t *s)
{
    if (!s)
        s = u"(null)";
    size_t len = 0;
    // Precision caps the units read, so the string need not be terminated within that limit; a
    // null pointer prints "(null)".
    while ((how.precision < 0 || len < static_cast<size_t>(how.precision)) && s[len])
        ++len;
    EmitField(out, how, u"", std::u16string_view(s, len), false);
}

void EmitNarrowString(std::u16string &out, const Conversion &how, const char *s)
{
    if (!s)
        s = "(null)";
    // Narrow strings are decoded as UTF-8; precision counts bytes, so it can split a sequence into
    // U+FFFD, and the width then counts UTF-16 units.
    size_t len = how.precision < 0 ? std::strlen(s) : strnlen(s, how.precision);
    EmitField(out, how, u"", hosted::FromUtf8(std::string_view(s, len)), false);
}

// Floating conversions go through the C library's formatting.
void EmitFloat(std::u16string &out, const Conversion &how, char conv, Size size, va_list &args)
{
    char format[32];
    size_t n = 0;
    format[n++] = '%';
    if (how.left)
        format[n++] = '-';
    if (how.plus)
        format[n++] = '+';
    if (how.space)
        format[n++] = ' ';
    if (how.zero)
        format[n++] = '0';
    if (how.alt)
        format[n++] = '#';
    // Width and precision go to snprintf as * arguments, so the field is padded there and
    // EmitField is not used.
    format[n++] = '*';
    format[n++] = '.';
    format[n++] = '*';
    if (size == Size::LongDouble)
        format[n++] = 'L';
    format[n++] = conv;
    format[n] = 0;
    // No precision means 6, as in printf.
    int precision = how.precision < 0 ? 6 : how.precision;
    char text[512];
    int len;
    if (size == Size::LongDouble)
        len = std::snprintf(text, sizeof text, format, how.width, precision,
                            va_arg(args, long double));
    else
        len = std::snprintf(text, sizeof text, format, how.width, precision,
                            va_arg(args, double));
    if (len < 0)
        return;
    // snprintf returns the untruncated length, so the output is cut at 511 characters and widened
    // byte by byte.
    size_t used = static_cast<size_t>(len) < sizeof text ? len : sizeof text - 1;
    for (size_t i = 0; i < used; ++i)
        out += static_cast<char16_t>(static_cast<unsigned char>(text[i]));
}

int ReadCount(const char16_t *&p, va_list &args)
{
    // '*' takes the count from the next int argument.
    if (*p == u'*') {
        ++p;
        return va_arg(args, int);
    }
    int value = 0;
    while (*p >= u'0' && *p <= u'9') {
        // Digits past 100000 are consumed but no longer added, so "%1234567d" gets width 123456
        // and the int never overflows.
        if (value < 100000)
            value = value * 10 + (*p - u'0');
        ++p;
    }
    return value;
}

Size ReadSize(const char16_t *&p)
{
    switch (*p) {
    case u'h':
        ++p;
        if (*p == u'h') {
            ++p;
            return Size::Char;
        }
        return Size::Short;
    case u'l':
        ++p;
        if (*p == u'l') {
            ++p;
            return Size::LongLong;
        }
        return Size::Long;
    case u'w':
        ++p;
        return Size::Wide;
    case u'L':
        ++p;
        return Size::LongDouble;
    case u'z':
    case u't':
    case u'j':
        ++p;
        return Size::Pointer;
    case u'I':
        if (p[1] == u'6' && p[2] == u'4') {
            p += 3;
            return Size::LongLong;
        }
        if (p[1] == u'3' && p[2] == u'2') {
            p += 3;
            return Size::Long;
        }
        ++p;
        return Size::Pointer;
    default:
        return Size::Default;
    }
}

void FormatTo(std::u16string &out, const char16_t *p, va_list &args)
{
    while (*p) {
        if (*p != u'%') {
            out += *p++;
            continue;
        }
        ++p;
        Conversion how;
        for (;; ++p) {
            if (*p == u'-')
                how.left = true;
            else if (*p == u'+')
                how.plus = true;
            else if (*p == u' ')
                how.space = true;
            else if (*p == u'0')
                how.zero = true;
            else if (*p == u'#')
                how.alt = true;
            else
                break;
        }
        how.width = ReadCount(p, args);
        // A negative '*' width means left-justify, using its absolute value.
        if (how.width < 0) {
            how.left = true;
            how.width = -how.width;
        }
        if (*p == u'.') {
            ++p;
            how.precision = ReadCount(p, args);
            // A negative '*' precision counts as none.
            if (how.precision < 0)
                how.precision = -1;
        }
        Size size = ReadSize(p);
        char16_t conv = *p;
        // A format that ends right after '%' ends the output there.
        if (!conv)
            break;
        ++p;
        switch (conv) {
        case u'd':
        case u'i': {
            int64_t v;
            if (size == Size::LongLong || size == Size::Pointer)
                v = va_arg(args, int64_t);
            else if (size == Size::Short)
                v = static_cast<int16_t>(va_arg(args, int));
            else if (size == Size::Char)
                v = static_cast<int8_t>(va_arg(args, int));
            else
                v = va_arg(args, int32_t);
            // Negating in uint64_t keeps INT64_MIN defined, giving it a magnitude of
            // 0x8000000000000000.
            uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            EmitInteger(out, how, static_cast<char>(conv), magnitude, v < 0);
            break;
        }
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            uint64_t v;
            if (size == Size::LongLong || size == Size::Pointer)
                v = va_arg(args, uint64_t);
            else if (size == Size::Short)
                v = static_cast<uint16_t>(va_arg(args, unsigned));
            else if (size == Size::Char)
                v = static_cast<uint8_t>(va_arg(args, unsigned));
            else
                v = va_arg(args, uint32_t);
            EmitInteger(out, how, static_cast<char>(conv), v, false);
            break;
        }
        case u'p': {
            auto v = reinterpret_cast<uintptr_t>(va_arg(args, void *));
            Conversion pointer = how;
            if (pointer.precision < 0)
                pointer.precision = v > 0xFFFFFFFFu ? 16 : 8;
            EmitInteger(out, pointer, 'X', v, false);
            break;
        }
        case u'c':
        case u'C': {
            // In this wide printf, %c and %s are wide unless h is given, and %C and %S are narrow
            // unless l or w is given.
            bool narrow = conv == u'C' ? size != Size::Long && size != Size::Wide
                                       : size == Size::Short;
            int v = va_arg(args, int);
            // A narrow character keeps only the low byte of the int.
            char16_t c = narrow ? static_cast<char16_t>(static_cast<unsigned char>(v))
                                : static_cast<char16_t>(v);
            EmitField(out, how, u"", std::u16string_view(&c, 1), false);
            break;
        }
        case u's':
        case u'S': {
            bool narrow = conv == u'S' ? size != Size::Long && size != Size::Wide
                                       : size == Size::Short;
            if (narrow)
                EmitNarrowString(out, how, va_arg(args, const char *));
            else
                EmitWideString(out, how, va_arg(args, const char16_t *));
            break;
        }
        case u'e':
        case u'E':
        case u'f':
        case u'F':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            EmitFloat(out, how, static_cast<char>(conv), size, args);
            break;
        case u'n':
            (void)va_arg(args, void *);
            break;
        default:
            // '%' itself, and any letter printf does not know, print as is.
            out += conv;
            break;
        }
    }
}

// Copies text into a counted buffer with the _snwprintf rules.
int CopyCounted(WCHAR *buffer, size_t count, const std::u16string &text)
{
    // With room for text and terminator, the text is copied and terminated. With exactly count
    // units it is copied without a terminator and count is returned. Longer text is cut to count
    // units with no terminator, and -1 is returned.
    if (text.size() < count) {
        std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
        buffer[text.size()] = 0;
        return static_cast<int>(text.size());
    }
    std::memcpy(buffer, text.data(), count * sizeof(WCHAR));
    return text.size() == count ? static_cast<int>(count) : -1;
}

int CopyUnbounded(WCHAR *buffer, const std::u16string &text)
{
    // Copies the terminator too, so the buffer must hold text.size() + 1 units.
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return static_cast<int>(text.size());
}

} // namespace

namespace hosted {

std::u16string FormatV(const char16_t *format, va_list args)
{
    std::u16string out;
    // A null format yields an empty string.
    if (!format)
        return out;
    va_list copy;
    // FormatTo reads from a copy, which leaves args itself unread.
    va_copy(copy, args);
    FormatTo(out, format, copy);
    va_end(copy);
    return out;
}

std::u16string Format(const char16_t *format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string out = FormatV(format, args);
    va_end(args);
    return out;
}

} // namespace hosted

int vswprintf(WCHAR *buffer, const WCHAR *format, va_list args)
{
    // No bound applies: the whole result and its terminator are written.
    return CopyUnbounded(buffer, hosted::FormatV(format, args));
}

int swprintf(WCHAR *buffer, const WCHAR *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vswprintf(buffer, format, args);
    va_end(args);
    return n;
}

int wvsprintfW(WCHAR *buffer, const WCHAR *format, va_list args)
{
    return vswprintf(buffer, format, args);
}

int wsprintfW(WCHAR *buffer, const WCHAR *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vswprintf(buffer, format, args);
    va_end(args);
    return n;
}

int _vsnwprintf(WCHAR *buffer, size_t count, const WCHAR *format, va_list args)
{
    // Formats in full, then applies CopyCounted's truncation rules.
    return CopyCounted(buffer, count, hosted::FormatV(format, args));
}

int _snwprintf(WCHAR *buffer, size_t count, const WCHAR *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = _vsnwprintf(buffer, count, format, args);
    va_end(args);
    return n;
}
