// Conformance tests of the .reg reader: every value form, deletions, refusal of malformed files, and the dump.
#include <windows.h>

#include <hosted/registry.h>
#include <hosted/text.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Splits each UTF-16 unit into two bytes, low byte first, which is how the registry stores
// strings; 'A' (0x0041) becomes 0x41, 0x00. It adds no terminator, so callers append u'\0'
// themselves where the stored value has one.
std::vector<BYTE> Utf16(std::u16string_view text)
{
    std::vector<BYTE> out;
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xff));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
}

// Type and bytes of HKLM\<key> <value>, or type 0xdeadbeef when absent.
struct Read {
    // Starts at the marker so that a failed open or query leaves it in place, and the tests
    // compare against 0xdeadbeef to mean the value is absent.
    DWORD type = 0xdeadbeef;
    std::vector<BYTE> data;
};

// Opens the key with an access mask of 0 and reads into a fixed 256-byte buffer. A larger value
// makes the query fail, and it then reads as absent. Every value in these tests fits.
Read Query(const WCHAR *key, const WCHAR *value, HKEY root = HKEY_LOCAL_MACHINE)
{
    Read r;
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key, 0, 0, &k) != ERROR_SUCCESS)
        return r;
    BYTE buffer[256];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    if (RegQueryValueExW(k, value, nullptr, &type, buffer, &size) == ERROR_SUCCESS) {
        r.type = type;
        // The query has already replaced size with the number of bytes written, so data holds
        // exactly the stored value and nothing from the rest of the buffer.
        r.data.assign(buffer, buffer + size);
    }
    // The key is closed whether or not the query succeeded, so a missing value opens no extra
    // handle.
    RegCloseKey(k);
    return r;
}

bool KeyExists(const WCHAR *key, HKEY root = HKEY_LOCAL_MACHINE)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key, 0, 0, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

// When the caller passes no error pointer, a local string takes its place, so LoadText always has
// somewhere to write. "test.reg" is the name that prefixes every error, as in "test.reg:2: bad
// dword".
bool Load(const std::string &text, std::string *error = nullptr)
{
    std::string ignored;
    return hosted::registry::LoadText(text, "test.reg", error ? error : &ignored);
}

class RegFile : public ::testing::Test {
protected:
    // Every test starts from an empty registry. The refusal tests rely on this when they check
    // that keys such as Good and A are absent.
    void SetUp() override { hosted::registry::Reset(); }
};

TEST_F(RegFile, EveryValueForm)
{
    std::string error;
    // The C escapes hide the file text. Path ends with a space after its closing quote. The
    // semicolon in Quote sits inside quotes, so it is not a comment. Order uses an uppercase type
    // and a single digit. Blob mixes letter cases. Empty and None have no bytes. Unicode holds the
    // UTF-8 bytes of an accented letter.
    ASSERT_TRUE(Load("REGEDIT4\n"
                     "\n"
                     "; a driver key\n"
                     "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\Timer]\n"
                     "\"Dll\"=\"timer.dll\"\n"
                     "\"Prefix\"=\"TMR\"   ; trailing comment\n"
                     "\"Path\"=\"C:\\\\dir\\\\\" \n"
                     "\"Quote\"=\"say \\\"hi\\\"; not a comment\"\n"
                     "@=\"default text\"\n"
                     "\"Index\"=dword:0000000a\n"
                     "\"Order\"=DWORD:1\n"
                     "\"Blob\"=hex:01,ff,0A\n"
                     "\"Empty\"=hex:\n"
                     "\"Expand\"=hex(2):25,00,41,00,00,00\n"
                     "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
                     "\"None\"=hex(0):\n"
                     "\"List\"=multi_sz:\"one\", \"two\"\n"
                     "\"Unicode\"=\"caf\xc3\xa9\"\n"
                     "[HKEY_CURRENT_USER\\ControlPanel]\n"
                     "\"X\"=dword:ffffffff\n",
                     &error))
        << error;

    // The path is relative to HKEY_LOCAL_MACHINE because Query uses that root by default.
    const WCHAR *key = u"Drivers\\BuiltIn\\Timer";
    struct Case {
        const WCHAR *value;
        DWORD type;
        std::vector<BYTE> data;
    };
    // Each quoted string is stored as UTF-16 with its terminator. A multi_sz list ends every
    // string with a terminator and adds one more: "one\0two\0\0" is 9 units, 18 bytes. A hex(N)
    // value keeps its bytes exactly as written.
    const Case cases[] = {
        {u"Dll", REG_SZ, Utf16(std::u16string(u"timer.dll") + u'\0')},
        {u"Prefix", REG_SZ, Utf16(std::u16string(u"TMR") + u'\0')},
        {u"Path", REG_SZ, Utf16(std::u16string(u"C:\\dir\\") + u'\0')},
        {u"Quote", REG_SZ, Utf16(std::u16string(u"say \"hi\"; not a comment") + u'\0')},
        {u"", REG_SZ, Utf16(std::u16string(u"default text") + u'\0')},
        {u"Index", REG_DWORD, {0x0a, 0, 0, 0}},
        {u"Order", REG_DWORD, {1, 0, 0, 0}},
        {u"Blob", REG_BINARY, {0x01, 0xff, 0x0a}},
        {u"Empty", REG_BINARY, {}},
        {u"Expand", REG_EXPAND_SZ, {0x25, 0, 0x41, 0, 0, 0}},
        {u"Multi", REG_MULTI_SZ, {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}},
        {u"None", REG_NONE, {}},
        {u"List", REG_MULTI_SZ, Utf16(std::u16string(u"one\0two\0\0", 9))},
        {u"Unicode", REG_SZ, Utf16(std::u16string(u"caf\u00e9") + u'\0')},
    };
    for (const auto &c : cases) {
        Read r = Query(key, c.value);
        // The value name, converted to UTF-8, labels the failing case in the message.
        EXPECT_EQ(r.type, c.type) << hosted::ToUtf8(c.value);
        EXPECT_EQ(r.data, c.data) << hosted::ToUtf8(c.value);
    }
    // A second root is also loaded from the same file. ffffffff is stored as four 0xff bytes; a
    // little-endian DWORD would give the same bytes for any value with all digits equal.
    Read x = Query(u"ControlPanel", u"X", HKEY_CURRENT_USER);
    EXPECT_EQ(x.data, (std::vector<BYTE>{0xff, 0xff, 0xff, 0xff}));
}

// A trailing backslash joins the next line to the statement. The indent of the next line is
// skipped, and a comment after the final part is dropped. A CR before the LF is accepted on a
// continued line too.
TEST_F(RegFile, ContinuedLines)
{
    std::string error;
    ASSERT_TRUE(Load("[HKEY_LOCAL_MACHINE\\K]\n"
                     "\"Bin\"=hex:01,02,\\\n"
                     "    03,04 ; comment after the last part\n"
                     "\"Multi\"=multi_sz:\"a\",\\\r\n"
                     "  \"b\"\n",
                     &error))
        << error;
    EXPECT_EQ(Query(u"K", u"Bin").data, (std::vector<BYTE>{1, 2, 3, 4}));
    // The list "a","b" becomes five UTF-16 units: both strings with their terminators, plus the
    // final empty one.
    EXPECT_EQ(Query(u"K", u"Multi").data, Utf16(std::u16string(u"a\0b\0\0", 5)));
}

TEST_F(RegFile, LineEndingsAndByteOrderMarks)
{
    // A UTF-8 byte order mark (ef bb bf) and CRLF line ends are both accepted.
    EXPECT_TRUE(Load("\xef\xbb\xbfREGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Bom]\r\n\"V\"=\"x\"\r\n"));
    EXPECT_EQ(Query(u"Bom", u"V").type, static_cast<DWORD>(REG_SZ));

    // UTF-16LE, as a desktop editor may save it.
    std::string wide = "\xff\xfe";
    // Builds UTF-16LE by hand: after the ff fe mark, each character is followed by a zero byte.
    // This works only because the text is plain ASCII.
    for (char c : std::string("[HKEY_LOCAL_MACHINE\\Wide]\n\"V\"=dword:2\n")) {
        wide += c;
        wide += '\0';
    }
    std::string error;
    EXPECT_TRUE(hosted::registry::LoadText(wide, "wide.reg", &error)) << error;
    EXPECT_EQ(Query(u"Wide", u"V").data, (std::vector<BYTE>{2, 0, 0, 0}));
}

TEST_F(RegFile, DeletionsOfKeysAndValues)
{
    // This first load sets up the keys. The second Load adds to the same tree, because only SetUp
    // resets it.
    ASSERT_TRUE(Load("[HKEY_LOCAL_MACHINE\\Gone\\Sub]\n\"V\"=dword:1\n"
                     "[HKEY_LOCAL_MACHINE\\Stay]\n\"Keep\"=dword:1\n\"Drop\"=dword:2\n"));
    std::string error;
    ASSERT_TRUE(Load("[-HKEY_LOCAL_MACHINE\\Gone]\n"
                     "[-HKEY_LOCAL_MACHINE\\NeverWas]\n" // deleting what is absent is fine
                     "[HKEY_LOCAL_MACHINE\\Stay]\n\"Drop\"=-\n\"Absent\"=-\n",
                     &error))
        << error;
    // Deleting Gone also removed its subkey Sub.
    EXPECT_FALSE(KeyExists(u"Gone"));
    EXPECT_FALSE(KeyExists(u"Gone\\Sub"));
    EXPECT_EQ(Query(u"Stay", u"Keep").type, static_cast<DWORD>(REG_DWORD));
    // Drop was removed, so Query leaves the marker type. The deletion of Absent left the load
    // successful.
    EXPECT_EQ(Query(u"Stay", u"Drop").type, 0xdeadbeef);
}

TEST_F(RegFile, LaterLinesWinAndKeysReopen)
{
    // Root, key and value names all ignore case. The third header reopens A, and "v" overwrites
    // "V" instead of adding a second value.
    ASSERT_TRUE(Load("[HKEY_LOCAL_MACHINE\\A]\n\"V\"=dword:1\n"
                     "[HKEY_LOCAL_MACHINE\\B]\n"
                     "[hkey_local_machine\\a]\n\"v\"=dword:2\n"));
    EXPECT_EQ(Query(u"A", u"V").data, (std::vector<BYTE>{2, 0, 0, 0}));
    EXPECT_TRUE(KeyExists(u"B")) << "a header alone creates the key";
}

TEST_F(RegFile, MalformedFilesAreRefusedWhole)
{
    struct Case {
        const char *text;
        const char *error;
    };
    // Each expected error has the form "name:line: message". The line is that of the statement
    // where the fault is found.
    const Case cases[] = {
        {"[HKEY_LOCAL_MACHINE\\A]\n[HKEY_LOCAL_MACHINE\\B\n", "test.reg:2: key line without closing ']'"},
        {"[HKEY_LOCAL_MACHINE\\A]\n[HKEY_LOCAL_MACHINE\\B] x\n", "test.reg:2: unexpected text after the key"},
        {"[HKEY_NOWHERE\\A]\n", "test.reg:1: unknown root key 'HKEY_NOWHERE'"},
        {"\"V\"=dword:1\n", "test.reg:1: value outside a key"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"V\"=dword:123456789\n", "test.reg:2: too many digits in dword"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"V\"=dword:xyz\n", "test.reg:2: bad dword"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"V\"=hex:01,2g\n", "test.reg:2: bad hex byte list"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"V\"=hex:01,,02\n", "test.reg:2: bad hex byte"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"V\"=hex:100\n", "test.reg:2: too many digits in hex byte"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"V\"=\"a\\tb\"\n",
         "test.reg:2: bad escape in string (only \\\\ and \\\" are known)"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"V\"=\"open\n", "test.reg:2: unterminated string"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"V\"=qword:1\n", "test.reg:2: unknown value type"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"V\"=\"x\" y\n", "test.reg:2: unexpected text after the value"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"V\" dword:1\n", "test.reg:2: expected '=' after the value name"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"V\"=hex(2:00\n", "test.reg:2: expected '):' after the hex type"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"V\"=multi_sz:a\n", "test.reg:2: multi_sz expects quoted strings"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"V\"=multi_sz:\"a\",\"\"\n", "test.reg:2: empty string in multi_sz"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"V\"=hex:01,\\\n", "test.reg:2: continuation at the end of the file"},
        {"[-HKEY_LOCAL_MACHINE\\A]\n\"V\"=dword:1\n", "test.reg:2: value under a deleted key"},
        {"[-HKEY_LOCAL_MACHINE]\n", "test.reg:1: a root key cannot be deleted"},
        {"[HKEY_LOCAL_MACHINE\\A]\nDll=x\n", "test.reg:2: unrecognised line"},
        {"[HKEY_LOCAL_MACHINE\\A]\nREGEDIT4\n", "test.reg:2: unrecognised line"},
        // The line of a continued statement is its first line.
        {"[HKEY_LOCAL_MACHINE\\A]\n\"V\"=hex:01,\\\n 02,zz\n", "test.reg:2: bad hex byte"},
    };
    // These two good lines come first in the second run of each case, so every reported line moves
    // down by 2.
    const std::string good = "[HKEY_LOCAL_MACHINE\\Good]\n\"B\"=dword:1\n";
    for (const auto &c : cases) {
        // The preset text shows that Load really overwrote the error when the comparison passes.
        std::string error = "untouched";
        EXPECT_FALSE(Load(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // With good statements before the fault, still nothing is applied.
        std::string expected = c.error;
        // Takes the line number between the first two colons. For "test.reg:2: bad dword", colon
        // is 8, colon2 is 10 and line is 2.
        size_t colon = expected.find(':');
        size_t colon2 = expected.find(':', colon + 1);
        int line = std::stoi(expected.substr(colon + 1, colon2 - colon - 1));
        if (line > 1) {
            // Rebuilds the message with the shifted line, for example "test.reg:2: bad dword"
            // becomes "test.reg:4: bad dword".
            expected = expected.substr(0, colon + 1) + std::to_string(line + 2) +
                       expected.substr(colon2);
            EXPECT_FALSE(Load(good + c.text, &error)) << c.text;
            EXPECT_EQ(error, expected) << c.text;
        }
        // Good is absent even though its statements came before the fault, and A is absent even
        // where its header came first. Loading is all or nothing.
        EXPECT_FALSE(KeyExists(u"Good")) << c.text;
        EXPECT_FALSE(KeyExists(u"A")) << c.text;
    }
}

TEST_F(RegFile, LoadFileNamesThePathInErrors)
{
    // The process id in the folder name keeps runs from sharing files.
    auto dir = std::filesystem::temp_directory_path() / ("regfile-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto good = (dir / "good.reg").string();
    auto bad = (dir / "bad.reg").string();
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before LoadFile reads it.
    std::ofstream(good) << "[HKEY_LOCAL_MACHINE\\FromFile]\n\"V\"=\"yes\"\n";
    std::ofstream(bad) << "[HKEY_LOCAL_MACHINE\\FromFile]\n\"W\"=nonsense\n";

    std::string error;
    EXPECT_TRUE(hosted::registry::LoadFile(good, &error)) << error;
    EXPECT_EQ(Query(u"FromFile", u"V").type, static_cast<DWORD>(REG_SZ));
    EXPECT_FALSE(hosted::registry::LoadFile(bad, &error));
    // The error is prefixed with the path exactly as passed, in place of the "test.reg" name.
    EXPECT_EQ(error, bad + ":2: unknown value type");
    EXPECT_FALSE(hosted::registry::LoadFile((dir / "missing.reg").string(), &error));
    // A file that cannot be read gives a message without a line number.
    EXPECT_EQ(error, (dir / "missing.reg").string() + ": cannot read file");
    EXPECT_FALSE(hosted::registry::LoadFile(dir.string(), &error)) << "a folder is no file";
    // The double negation expects success. A null error pointer is accepted, and good.reg is
    // simply loaded again.
    EXPECT_FALSE(hosted::registry::LoadFile(good, nullptr) == false) << "the error is optional";
    // Only EXPECT checks come before this, so the folder is removed even when some of them fail.
    std::filesystem::remove_all(dir);
}

TEST_F(RegFile, DumpWritesWhatLoadReads)
{
    // This text is exactly the dump format. Each key is a header, then its values, then a blank
    // line, and a key with no values is a header and a blank line. Odd holds one byte, which is
    // not a whole UTF-16 unit. Short holds two bytes, not a full DWORD.
    const std::string text = "[HKEY_LOCAL_MACHINE\\Drivers]\n"
                             "\n"
                             "[HKEY_LOCAL_MACHINE\\Drivers\\Timer]\n"
                             "@=\"default\"\n"
                             "\"Dll\"=\"C:\\\\timer \\\"x\\\".dll\"\n"
                             "\"Index\"=dword:0000000a\n"
                             "\"List\"=multi_sz:\"a\",\"b\"\n"
                             "\"NoList\"=multi_sz:\n"
                             "\"Blob\"=hex:00,ff\n"
                             "\"Expand\"=hex(2):41,00,00,00\n"
                             "\"Odd\"=hex(1):41\n"
                             "\"Short\"=hex(4):01,02\n"
                             "\n"
                             "[HKEY_LOCAL_MACHINE\\Drivers\\Timer\\Child]\n"
                             "\n";
    std::string error;
    ASSERT_TRUE(Load(text, &error)) << error;
    // Strings, dwords and lists that fit the text forms use them; anything
    // else (odd-length strings, short dwords) falls back to hex(N).
    EXPECT_EQ(hosted::registry::Dump(HKEY_LOCAL_MACHINE, u"drivers"), text)
        << "names keep their created case";

    // The round trip dumps the whole root, resets the tree, loads the dump and dumps again. Both
    // texts must match exactly.
    std::string dumped = hosted::registry::Dump(HKEY_LOCAL_MACHINE);
    hosted::registry::Reset();
    ASSERT_TRUE(Load(dumped, &error)) << error;
    EXPECT_EQ(hosted::registry::Dump(HKEY_LOCAL_MACHINE), dumped);
    // A key that does not exist dumps as an empty string.
    EXPECT_EQ(hosted::registry::Dump(HKEY_LOCAL_MACHINE, u"Absent"), "");
}

// Key names may hold what the text form uses elsewhere (quotes, semicolons,
// brackets), and strings may hold what UTF-8 cannot carry: the dump still
// reads back to the same registry.  A name the text cannot carry is left
// out and reported, never changed into another name.
TEST_F(RegFile, DumpReadsBackAnyNameAndString)
{
    std::string error;
    // In the first header, the backslashes split the path, so a"b and c"d are nested keys under T.
    // The second header is read to its last ']', so its key is named "p]q] ; a comment", and its
    // semicolon does not start a comment.
    ASSERT_TRUE(Load("[HKEY_LOCAL_MACHINE\\T\\a\"b\\c\"d]\n"
                     "[HKEY_LOCAL_MACHINE\\T\\p]q] ; a comment]\n"
                     "\"V\"=dword:1\n",
                     &error))
        << error;
    EXPECT_TRUE(KeyExists(u"T\\a\"b\\c\"d"));
    EXPECT_EQ(Query(u"T\\p]q] ; a comment", u"V").type, static_cast<DWORD>(REG_DWORD))
        << "the key line is read up to its last ']'";

    HKEY t = nullptr;
    // 0 is ERROR_SUCCESS. These keys are made through the API because their names and strings go
    // beyond what the earlier loads set up.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"T", 0, nullptr, 0, 0, nullptr, &t, nullptr), 0);
    HKEY semi = nullptr;
    ASSERT_EQ(RegCreateKeyExW(t, u"x;y", 0, nullptr, 0, 0, nullptr, &semi, nullptr), 0);
    // Strings with unpaired surrogates, of each string type.
    const std::u16string lone = u"a\xD800" u"b";
    const std::vector<BYTE> sz = Utf16(lone + u'\0');
    // The second string holds a lone low surrogate. The list ends with both terminators, as
    // REG_MULTI_SZ is laid out.
    const std::vector<BYTE> multi = Utf16(lone + u'\0' + u"c\xDC00" + u'\0' + u'\0');
    ASSERT_EQ(RegSetValueExW(semi, u"Sz", 0, REG_SZ, sz.data(), DWORD(sz.size())), 0);
    ASSERT_EQ(RegSetValueExW(semi, u"Expand", 0, REG_EXPAND_SZ, sz.data(), DWORD(sz.size())), 0);
    ASSERT_EQ(RegSetValueExW(semi, u"Multi", 0, REG_MULTI_SZ, multi.data(), DWORD(multi.size())), 0);
    // A valid high/low pair is one code point, and the dump must show it as the four UTF-8 bytes
    // checked below.
    const std::vector<BYTE> pair = Utf16(std::u16string(u"\xD83D\xDE00") + u'\0');
    ASSERT_EQ(RegSetValueExW(semi, u"Pair", 0, REG_SZ, pair.data(), DWORD(pair.size())), 0);
    RegCloseKey(semi);

    // An empty subkey dumps the whole root. An empty error shows that strings with lone surrogates
    // are still written. The checks after the reload prove they come back byte for byte.
    std::string dumped = hosted::registry::Dump(HKEY_LOCAL_MACHINE, u"", &error);
    EXPECT_EQ(error, "");
    EXPECT_NE(dumped.find("\"Pair\"=\"\xF0\x9F\x98\x80\"\n"), std::string::npos)
        << "a surrogate pair is one character of UTF-8\n" << dumped;
    hosted::registry::Reset();
    ASSERT_TRUE(Load(dumped, &error)) << error << "\n" << dumped;
    // The second dump must equal the first, including the key names that contain ", ] and ;.
    EXPECT_EQ(hosted::registry::Dump(HKEY_LOCAL_MACHINE), dumped);
    EXPECT_EQ(Query(u"T\\x;y", u"Sz").data, sz);
    EXPECT_EQ(Query(u"T\\x;y", u"Expand").data, sz);
    EXPECT_EQ(Query(u"T\\x;y", u"Multi").data, multi);
    EXPECT_EQ(Query(u"T\\x;y", u"Multi").type, static_cast<DWORD>(REG_MULTI_SZ));

    // Two names that differ only in an unpaired surrogate, a line break in a
    // key name and an unpaired surrogate in a value name.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"U", 0, nullptr, 0, 0, nullptr, &t, nullptr), 0);
    // The first two names differ only in an unpaired surrogate, so both would print the same and
    // could not be told apart on reading. A line break cannot sit inside a header line.
    for (const char16_t *name : {u"k\xD800", u"k\xD801", u"line\nbreak"}) {
        HKEY child = nullptr;
        ASSERT_EQ(RegCreateKeyExW(t, name, 0, nullptr, 0, 0, nullptr, &child, nullptr), 0);
        RegCloseKey(child);
    }
    DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(t, u"v\xDC00", 0, REG_DWORD, reinterpret_cast<BYTE *>(&one), 4), 0);
    ASSERT_EQ(RegSetValueExW(t, u"ok", 0, REG_DWORD, reinterpret_cast<BYTE *>(&one), 4), 0);
    RegCloseKey(t);
    // Only the valid value is written. The rejected names are left out together with anything
    // below them.
    EXPECT_EQ(hosted::registry::Dump(HKEY_LOCAL_MACHINE, u"U", &error),
              "[HKEY_LOCAL_MACHINE\\U]\n\"ok\"=dword:00000001\n\n");
    // There is one report per rejected name, separated by newlines with no final newline. The
    // value comes first. The unwritable unit is shown as the UTF-8 replacement character, and the
    // line break as \n.
    EXPECT_EQ(error, "HKEY_LOCAL_MACHINE\\U: value name cannot be written: v\xEF\xBF\xBD\n"
                     "HKEY_LOCAL_MACHINE\\U: key name cannot be written: k\xEF\xBF\xBD\n"
                     "HKEY_LOCAL_MACHINE\\U: key name cannot be written: k\xEF\xBF\xBD\n"
                     "HKEY_LOCAL_MACHINE\\U: key name cannot be written: line\\nbreak");
    // Dumping a key whose own name cannot be written gives nothing, and the error names that key
    // under its parent path.
    EXPECT_EQ(hosted::registry::Dump(HKEY_LOCAL_MACHINE, u"U\\k\xD800", &error), "");
    EXPECT_EQ(error, "HKEY_LOCAL_MACHINE\\U: key name cannot be written: k\xEF\xBF\xBD");
}

} // namespace
