// Conformance tests of the UTF-16 string, formatting and StringCch helpers.
#include <windows.h>
#include <strsafe.h>

#include <hosted/text.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using hosted::Format;

// Buffers are filled with kMarker so that any unit a call writes stands out, including a zero.
constexpr WCHAR kMarker = 0xbdbd;

// A buffer of marker units with one spare unit past the end.
template <size_t N>
struct Buffer {
    // The extra unit past N catches a write one unit beyond the size passed to the call under
    // test.
    WCHAR units[N + 1];
    Buffer() { Fill(); }
    void Fill()
    {
        for (auto &u : units)
            u = kMarker;
    }
    size_t size() const { return N; }
    // Text reads units up to the first zero, so it is only meaningful after a call has terminated
    // the buffer.
    std::u16string Text() const { return units; }
};

std::string Show(std::u16string_view text)
{
    // Converting to UTF-8 lets gtest failure messages print readable text.
    return hosted::ToUtf8(text);
}

// ---------------------------------------------------------------------------
// String functions
// ---------------------------------------------------------------------------

TEST(Wcstr, LengthsAndComparisons)
{
    EXPECT_EQ(wcslen(u""), 0u);
    EXPECT_EQ(wcslen(u"abc"), 3u);
    // wcsnlen stops at the count even when the terminator lies further on.
    EXPECT_EQ(wcsnlen(u"abc", 2), 2u);
    EXPECT_EQ(wcsnlen(u"abc", 10), 3u);

    EXPECT_EQ(wcscmp(u"abc", u"abc"), 0);
    EXPECT_LT(wcscmp(u"abc", u"abd"), 0);
    EXPECT_GT(wcscmp(u"abc", u"ab"), 0);
    // Code units compare unsigned: U+FFFF sorts after ASCII.
    EXPECT_GT(wcscmp(u"\uffff", u"a"), 0);
    EXPECT_EQ(wcsncmp(u"abcX", u"abcY", 3), 0);
    EXPECT_NE(wcsncmp(u"abcX", u"abcY", 4), 0);

    EXPECT_EQ(_wcsicmp(u"Drivers\\BuiltIn", u"DRIVERS\\builtin"), 0);
    // Raw 'a' (0x61) sorts after 'B' (0x42). Only after folding to lower case does "apple" come
    // before "banana".
    EXPECT_LT(_wcsicmp(u"apple", u"BANANA"), 0) << "folds before comparing";
    EXPECT_EQ(_wcsicmp(u"\u00c9T\u00c9", u"\u00e9t\u00e9"), 0) << "Latin-1 letters fold";
    // The first three units match without regard to case, and the fourth ('1' against '2')
    // differs.
    EXPECT_EQ(_wcsnicmp(u"COM1:", u"com2:", 3), 0);
    EXPECT_NE(_wcsnicmp(u"COM1:", u"com2:", 4), 0);
}

TEST(Wcstr, CopiesAndAppends)
{
    Buffer<8> b;
    EXPECT_EQ(wcscpy(b.units, u"abc"), b.units);
    EXPECT_EQ(b.Text(), u"abc");
    // wcscpy writes "abc" and its terminator into units 0..3 and leaves unit 4 unwritten.
    EXPECT_EQ(b.units[4], kMarker) << "nothing past the terminator";

    b.Fill();
    // wcsncpy copies "ab", then writes zeros into units 2..4 so that exactly 5 units are written.
    // Unit 5 keeps the marker.
    wcsncpy(b.units, u"ab", 5);
    EXPECT_EQ(b.units[2], 0);
    EXPECT_EQ(b.units[4], 0) << "wcsncpy pads with zeros up to count";
    EXPECT_EQ(b.units[5], kMarker);

    b.Fill();
    wcsncpy(b.units, u"abcdef", 3);
    // As in C: a source of count units or more leaves the copy unterminated.
    EXPECT_EQ(b.units[2], u'c');
    EXPECT_EQ(b.units[3], kMarker);

    b.Fill();
    wcscpy(b.units, u"ab");
    wcscat(b.units, u"cd");
    EXPECT_EQ(b.Text(), u"abcd");
    // wcsncat appends at most 2 units ("ef") after "abcd" and then a terminator at unit 6.
    wcsncat(b.units, u"efgh", 2);
    EXPECT_EQ(b.Text(), u"abcdef") << "wcsncat always terminates";
    EXPECT_EQ(b.units[7], kMarker);
}

TEST(Wcstr, Searches)
{
    const WCHAR *s = u"\\Windows\\socbase.dll";
    EXPECT_EQ(wcschr(s, u'\\'), s);
    // "\Windows" is 8 units long, so the second backslash sits at index 8 and "soc" starts at 9.
    EXPECT_EQ(wcsrchr(s, u'\\'), s + 8);
    EXPECT_EQ(wcschr(s, u'#'), nullptr);
    EXPECT_EQ(wcschr(s, u'\0'), s + wcslen(s)) << "the terminator is part of the string";
    EXPECT_EQ(wcsstr(s, u"soc"), s + 9);
    EXPECT_EQ(wcsstr(s, u"SOC"), nullptr);
    // An empty needle matches at the start of the haystack.
    EXPECT_EQ(wcsstr(s, u""), s);

    WCHAR mixed[] = u"MiXeD \u00c0\u00e0";
    // _wcslwr works in place and returns its buffer, lowering U+00C0 to U+00E0. _wcsupr then
    // raises both accented letters in the same buffer.
    EXPECT_EQ(std::u16string(_wcslwr(mixed)), u"mixed \u00e0\u00e0");
    EXPECT_EQ(std::u16string(_wcsupr(mixed)), u"MIXED \u00c0\u00c0");
}

TEST(Wcstr, NumberParsing)
{
    struct Case {
        const char16_t *text;
        int base;
        LONG asLong;
        ULONG asUlong;
        size_t consumed;
    };
    // Each text is parsed both as LONG and as ULONG. consumed counts the units before the end
    // pointer: "  -42xyz" uses two spaces, the sign and two digits, which is 5. With base 0, a
    // leading 0 selects octal, so "012" is 10, and "0x" selects hex.
    const Case cases[] = {
        {u"42", 10, 42, 42, 2},
        {u"  -42xyz", 10, -42, static_cast<ULONG>(-42), 5},
        {u"+7", 10, 7, 7, 2},
        {u"0x1A", 0, 26, 26, 4},
        {u"0x1A", 16, 26, 26, 4},
        {u"012", 0, 10, 10, 3},
        {u"ff", 16, 255, 255, 2},
        {u"zz", 10, 0, 0, 0},            // no number: end is the start
        {u"0xg", 0, 0, 0, 1},            // "0" parsed, the x is not a prefix
        {u"2147483647", 10, 2147483647, 2147483647u, 10},
        {u"2147483648", 10, 2147483647, 2147483648u, 10}, // LONG clamps at 32 bits
        {u"-2147483649", 10, INT32_MIN, static_cast<ULONG>(-2147483649LL), 11},
        {u"4294967296", 10, 2147483647, 0xFFFFFFFFu, 10}, // ULONG clamps
        {u"-1", 10, -1, 0xFFFFFFFFu, 2},  // strtoul negates modulo 2^32
    };
    // wcstol and wcstoul run on the same text and must stop at the same place, even when their
    // results differ.
    for (const auto &c : cases) {
        WCHAR *end = nullptr;
        EXPECT_EQ(wcstol(c.text, &end, c.base), c.asLong) << Show(c.text);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << Show(c.text);
        EXPECT_EQ(wcstoul(c.text, &end, c.base), c.asUlong) << Show(c.text);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << Show(c.text);
    }
    EXPECT_EQ(_wtoi(u" 123abc"), 123);
    EXPECT_EQ(_wtoi(u"abc"), 0);
    EXPECT_EQ(_wtol(u"-0012"), -12) << "decimal even with a leading 0";
}

TEST(Wcstr, CharacterClasses)
{
    EXPECT_EQ(towlower(u'A'), u'a');
    EXPECT_EQ(towlower(u'a'), u'a');
    EXPECT_EQ(towupper(u'z'), u'Z');
    EXPECT_EQ(towupper(u'1'), u'1');
    // Latin-1 letters change case too: 0xE9 uppercases to 0xC9.
    EXPECT_EQ(towupper(static_cast<WCHAR>(0xE9)), 0xC9);
    EXPECT_EQ(towlower(static_cast<WCHAR>(0xD7)), 0xD7) << "the multiplication sign is no letter";
    for (WCHAR c : {u' ', u'\t', u'\n', u'\r', u'\v', u'\f'})
        EXPECT_TRUE(iswspace(c)) << static_cast<int>(c);
    EXPECT_FALSE(iswspace(u'x'));
    EXPECT_TRUE(iswdigit(u'0'));
    EXPECT_TRUE(iswdigit(u'9'));
    EXPECT_FALSE(iswdigit(u'a'));
    EXPECT_TRUE(iswxdigit(u'F'));
    EXPECT_TRUE(iswalpha(u'q'));
    EXPECT_FALSE(iswalpha(u'_'));
}

// ---------------------------------------------------------------------------
// Formatting
// ---------------------------------------------------------------------------

TEST(WideFormat, Conversions)
{
    // big needs more than 32 bits, so it shows whether ll and I64 consume all 64 bits: in decimal
    // it is 4886718345.
    int64_t big = 0x123456789LL;
    struct Case {
        std::u16string actual;
        std::u16string expected;
    };
    // Each case formats with Format and names the expected text. %c takes a wide unit, while %C
    // and %hc take a narrow char. A precision sets the minimum number of digits, so 7 with %5.3d
    // becomes "  007", and %.0d prints nothing for 0. The 0 flag has no effect with '-' or with a
    // precision. A negative * width, as in -3, left-justifies. %hd truncates 65537 to 16 bits,
    // giving 1. %p prints uppercase hex: 8 digits for a value that fits in 32 bits, 16 otherwise.
    const Case cases[] = {
        {Format(u"plain"), u"plain"},
        {Format(u"%s|%ls", u"wide", u"also"), u"wide|also"},
        {Format(u"%S|%hs", "narrow", "also"), u"narrow|also"},
        {Format(u"%s|%S", static_cast<const WCHAR *>(nullptr), static_cast<const char *>(nullptr)),
         u"(null)|(null)"},
        {Format(u"%c%c%C%hc", u'W', 0x263A, 'n', 'h'), u"W\u263Anh"},
        {Format(u"%d %i %d", 42, -7, INT32_MIN), u"42 -7 -2147483648"},
        {Format(u"%u %u", 3000000000u, 0xFFFFFFFFu), u"3000000000 4294967295"},
        {Format(u"%x %X %o", 0xbeefu, 0xbeefu, 8u), u"beef BEEF 10"},
        {Format(u"%08x|%8x|%-8x|", 0x1fu, 0x1fu, 0x1fu), u"0000001f|      1f|1f      |"},
        {Format(u"%+d % d %+d", 5, 5, -5), u"+5  5 -5"},
        {Format(u"%#x %#X %#o %#x", 255u, 255u, 8u, 0u), u"0xff 0XFF 010 0"},
        {Format(u"%5.3d|%-6.2d|%.0d|", 7, -3, 0), u"  007|-03   ||"},
        {Format(u"%05d|%-05d|%05.2d", -42, 42, 1), u"-0042|42   |   01"},
        {Format(u"%*d|%-*d|%*d", 4, 1, 4, 2, -3, 3), u"   1|2   |3  "},
        {Format(u"%.*s|%.2S|%5s|%-5s|", 3, u"abcdef", "xyz", u"ab", u"ab"),
         u"abc|xy|   ab|ab   |"},
        // As on CE, l is 32 bits; 64-bit values take ll or I64.
        {Format(u"%ld %lu %lx", static_cast<LONG>(-1), static_cast<DWORD>(7), 0xABCDu),
         u"-1 7 abcd"},
        {Format(u"%lld %I64x %I64X %llu", big, big, big, static_cast<uint64_t>(-1)),
         u"4886718345 123456789 123456789 18446744073709551615"},
        {Format(u"%hd %hu %hhu", 65537, 65537, 258), u"1 1 2"},
        {Format(u"%Iu %zu", static_cast<size_t>(1) << 40, static_cast<size_t>(9)),
         u"1099511627776 9"},
        {Format(u"%p", reinterpret_cast<void *>(0x1234abcd)), u"1234ABCD"},
        {Format(u"%p", reinterpret_cast<void *>(0x12345678abcdULL)), u"000012345678ABCD"},
        {Format(u"%.2f|%6.1f|%e|%g", 3.14159, -2.26, 1500.0, 0.5), u"3.14|  -2.3|1.500000e+03|0.5"},
        {Format(u"100%% %y"), u"100% y"}, // an unknown conversion prints its letter
        {Format(u"end %"), u"end "},
        {Format(u"%S", "caf\xc3\xa9"), u"caf\u00e9"}, // narrow text is UTF-8
    };
    // The comparison is done in UTF-8 so that a mismatch prints readable text.
    for (const auto &c : cases)
        EXPECT_EQ(Show(c.actual), Show(c.expected));
}

TEST(WideFormat, UncountedForms)
{
    Buffer<32> b;
    // This swprintf takes no count. It returns the units written, not counting the terminator: 7
    // for "Index=3". The terminator lands at unit 7, and unit 8 is untouched.
    int n = swprintf(b.units, u"%s=%d", u"Index", 3);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(b.Text(), u"Index=3");
    EXPECT_EQ(b.units[8], kMarker);

    b.Fill();
    EXPECT_EQ(wsprintfW(b.units, u"COM%u:", 2u), 5);
    EXPECT_EQ(b.Text(), u"COM2:");

    b.Fill();
    // An empty format writes only the terminator and returns 0.
    EXPECT_EQ(swprintf(b.units, u""), 0);
    EXPECT_EQ(b.units[0], 0);
    EXPECT_EQ(b.units[1], kMarker);
}

TEST(WideFormat, CountedFormWritesAtMostCount)
{
    Buffer<8> b;
    // "1234" fits within 8 units, so the terminator is written at unit 4 and unit 5 is untouched.
    EXPECT_EQ(_snwprintf(b.units, 8, u"%d", 1234), 4);
    EXPECT_EQ(b.Text(), u"1234");
    EXPECT_EQ(b.units[5], kMarker);

    // Exactly count units: all written, no terminator, count returned.
    b.Fill();
    EXPECT_EQ(_snwprintf(b.units, 4, u"%d", 1234), 4);
    EXPECT_EQ(std::u16string(b.units, 4), u"1234");
    EXPECT_EQ(b.units[4], kMarker);

    // Longer than count: count units written, no terminator, -1 returned.
    b.Fill();
    EXPECT_EQ(_snwprintf(b.units, 3, u"%d", 1234), -1);
    EXPECT_EQ(std::u16string(b.units, 3), u"123");
    EXPECT_EQ(b.units[3], kMarker);

    b.Fill();
    // A count of 0 writes nothing and returns -1.
    EXPECT_EQ(_snwprintf(b.units, 0, u"x"), -1);
    EXPECT_EQ(b.units[0], kMarker);
}

// ---------------------------------------------------------------------------
// StringCch / StringCb
// ---------------------------------------------------------------------------

TEST(StrSafe, Copy)
{
    Buffer<6> b;
    // "abc" fits in 6 units. The terminator is at unit 3 and unit 4 keeps the marker, so the copy
    // does not pad the rest of the buffer.
    EXPECT_EQ(StringCchCopyW(b.units, 6, u"abc"), S_OK);
    EXPECT_EQ(b.Text(), u"abc");
    EXPECT_EQ(b.units[4], kMarker);

    b.Fill();
    // Six source units plus a terminator need 7 units, but only 6 are given.
    EXPECT_EQ(StringCchCopyW(b.units, 6, u"abcdef"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(b.Text(), u"abcde") << "cut to cchDest - 1 and terminated";
    EXPECT_EQ(b.units[6], kMarker);

    b.Fill();
    EXPECT_EQ(StringCchCopyW(b.units, 0, u"a"), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(b.units[0], kMarker) << "nothing written for a zero count";
    // A count above STRSAFE_MAX_CCH is refused just like zero, and nothing is written.
    EXPECT_EQ(StringCchCopyW(b.units, static_cast<size_t>(STRSAFE_MAX_CCH) + 1, u"a"),
              STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(b.units[0], kMarker);

    EXPECT_EQ(StringCchCopyW(b.units, 6, nullptr), S_OK) << "a NULL source is empty";
    EXPECT_EQ(b.units[0], 0);

    b.Fill();
    // CopyN takes at most 2 source units, even though the source is longer.
    EXPECT_EQ(StringCchCopyNW(b.units, 6, u"abcdef", 2), S_OK);
    EXPECT_EQ(b.Text(), u"ab");
    // cchDest 3 leaves room for two units and a terminator, so the buffer reads "ab" and the cut
    // is reported.
    EXPECT_EQ(StringCchCopyNW(b.units, 3, u"abcdef", 5), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(b.Text(), u"ab");

    // Byte counts: an odd byte is unused.
    b.Fill();
    // 7 bytes hold 3 whole WCHARs, so two units plus a terminator fit: "ab".
    EXPECT_EQ(StringCbCopyW(b.units, 7, u"abcdef"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(b.Text(), u"ab");
    // One byte holds no whole unit, so it is treated like a zero count.
    EXPECT_EQ(StringCbCopyW(b.units, 1, u"a"), STRSAFE_E_INVALID_PARAMETER);
}

TEST(StrSafe, Cat)
{
    Buffer<6> b;
    StringCchCopyW(b.units, 6, u"ab");
    // "ab" plus "cd" is 4 units, and with the terminator that fits in 6.
    EXPECT_EQ(StringCchCatW(b.units, 6, u"cd"), S_OK);
    EXPECT_EQ(b.Text(), u"abcd");
    // Appending "ef" would need 7 units, so only "e" fits before the terminator at unit 5.
    EXPECT_EQ(StringCchCatW(b.units, 6, u"ef"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(b.Text(), u"abcde");
    EXPECT_EQ(b.units[6], kMarker);

    // A destination not terminated within cchDest is refused untouched.
    b.Fill();
    // After Fill, none of the first 6 units is zero, so there is no end to append to.
    EXPECT_EQ(StringCchCatW(b.units, 6, u"x"), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(b.units[0], kMarker);

    StringCchCopyW(b.units, 6, u"a");
    // CatN appends at most 2 units, here "bc".
    EXPECT_EQ(StringCchCatNW(b.units, 6, u"bcdef", 2), S_OK);
    EXPECT_EQ(b.Text(), u"abc");
    // 12 bytes give the same 6 units as before, so "abc" plus "de" fits exactly, with the
    // terminator at unit 5.
    EXPECT_EQ(StringCbCatW(b.units, 12, u"de"), S_OK);
    EXPECT_EQ(b.Text(), u"abcde");
}

TEST(StrSafe, Printf)
{
    Buffer<8> b;
    EXPECT_EQ(StringCchPrintfW(b.units, 8, u"%s%u:", u"COM", 1u), S_OK);
    EXPECT_EQ(b.Text(), u"COM1:");

    b.Fill();
    // %08x gives "000000ab" (8 units) before "tail". With 8 units only 7 characters and the
    // terminator fit, which leaves "000000a".
    EXPECT_EQ(StringCchPrintfW(b.units, 8, u"%08x%s", 0xabu, u"tail"),
              STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(b.Text(), u"000000a");
    EXPECT_EQ(b.units[8], kMarker);

    b.Fill();
    // 8 bytes are 4 units, so "12345" is cut to "123" plus a terminator.
    EXPECT_EQ(StringCbPrintfW(b.units, 8, u"%d", 12345), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(b.Text(), u"123");

    b.Fill();
    EXPECT_EQ(StringCchPrintfW(b.units, 0, u"x"), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(b.units[0], kMarker);
}

TEST(StrSafe, Length)
{
    size_t n = 0xbd;
    // cchMax counts the terminator, so 4 is the smallest value that accepts "abc".
    EXPECT_EQ(StringCchLengthW(u"abc", 4, &n), S_OK);
    EXPECT_EQ(n, 3u);
    n = 0xbd;
    // The terminator must lie within cchMax.
    EXPECT_EQ(StringCchLengthW(u"abc", 3, &n), STRSAFE_E_INVALID_PARAMETER);
    // On failure the length out parameter is set to 0 instead of being left alone.
    EXPECT_EQ(n, 0u);
    n = 0xbd;
    EXPECT_EQ(StringCchLengthW(nullptr, 10, &n), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(n, 0u);
    // A null length out pointer is allowed when only the status is needed.
    EXPECT_EQ(StringCchLengthW(u"abc", 10, nullptr), S_OK);
    EXPECT_EQ(StringCbLengthW(u"abc", 8, &n), S_OK);
    EXPECT_EQ(n, 6u) << "bytes, terminator excluded";
}

// ---------------------------------------------------------------------------
// hosted text helpers
// ---------------------------------------------------------------------------

TEST(HostedText, Utf8RoundTrip)
{
    // The text exercises the 1-, 2-, 3- and 4-byte UTF-8 forms. U+1F600 is a surrogate pair in
    // UTF-16.
    const std::u16string text = u"A\u00e9\u263a\U0001F600z";
    const std::string utf8 = "A\xc3\xa9\xe2\x98\xba\xf0\x9f\x98\x80z";
    EXPECT_EQ(hosted::ToUtf8(text), utf8);
    EXPECT_EQ(hosted::FromUtf8(utf8), text);
    // Malformed input becomes U+FFFD rather than failing.
    EXPECT_EQ(hosted::FromUtf8("a\xff" "b\xc3"), u"a\ufffdb\ufffd");
    EXPECT_EQ(hosted::FromUtf8("\xc0\xaf"), u"\ufffd") << "overlong form";
    // A lone high surrogate has no UTF-8 form, so it is written as U+FFFD in three bytes.
    EXPECT_EQ(hosted::ToUtf8(std::u16string(1, static_cast<char16_t>(0xD800))), "\xef\xbf\xbd");
}

TEST(HostedText, CaseInsensitiveHelpers)
{
    EXPECT_TRUE(hosted::EqualNoCase(u"SocBase.DLL", u"socbase.dll"));
    EXPECT_FALSE(hosted::EqualNoCase(u"socbase", u"socbase.dll"));
    // CompareNoCase returns exactly -1, 0 or 1, not just any value with the right sign.
    EXPECT_EQ(hosted::CompareNoCase(u"abc", u"ABD"), -1);
    EXPECT_EQ(hosted::CompareNoCase(u"ab", u"AB"), 0);
    // When one string is a prefix of the other, the longer one sorts after it.
    EXPECT_EQ(hosted::CompareNoCase(u"abc", u"AB"), 1);
    EXPECT_EQ(hosted::FoldCase(u"PREFIX"), u"prefix");
    // LessNoCase is a function object, so it can serve as the comparator of an ordered container.
    // "alpha" sorts before "BETA" once both are folded.
    EXPECT_TRUE(hosted::LessNoCase{}(u"alpha", u"BETA"));
}

} // namespace
