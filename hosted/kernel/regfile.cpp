// The .reg file reader (the text form platform images carry their registry in) and the matching dump.
#include <hosted/registry.h>
#include <hosted/text.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "registry_tree.h"

namespace hosted::registry {

using namespace detail;

namespace {

// ---------------------------------------------------------------------------
// Parsed operations, applied only when the whole file is good
// ---------------------------------------------------------------------------

struct Operation {
    // Key operations use only root and path; DeleteValue adds valueName; SetValue also carries
    // type and the raw value bytes.
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind = CreateKey;
    HKEY root = nullptr;
    Path path;
    std::u16string valueName;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// line is the physical line, counted from 1, on which the failing statement starts.
struct ParseError {
    size_t line;
    std::string reason;
};

// ---------------------------------------------------------------------------
// Text decoding and logical lines
// ---------------------------------------------------------------------------

std::u16string Decode(std::string_view bytes)
{
    // A leading FF FE pair marks little-endian UTF-16: each pair after it becomes one unit (low
    // byte first), and an odd trailing byte is dropped.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
        return text;
    }
    // A UTF-8 byte order mark is dropped; text without either mark is read as UTF-8.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    return FromUtf8(bytes);
}

struct PhysicalLine {
    size_t number;
    std::u16string_view text;
};

std::vector<PhysicalLine> SplitLines(std::u16string_view text)
{
    std::vector<PhysicalLine> lines;
    size_t number = 1;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(u"\r\n", start);
        if (end == std::u16string_view::npos)
            end = text.size();
        lines.push_back({number++, text.substr(start, end - start)});
        // A CR followed by LF is consumed as one break, so it counts as one line.
        if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() &&
            text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

std::u16string_view Trim(std::u16string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The line without a trailing comment (';' outside quotes), trimmed; sets
// *openQuote when a quoted string runs past the end.
std::u16string_view StripComment(std::u16string_view line, bool *openQuote)
{
    // Inside quotes a backslash skips the next character, so \" does not end the string; outside
    // quotes a backslash is kept, which leaves a trailing one for continuation.
    bool quoted = false;
    size_t i = 0;
    for (; i < line.size(); ++i) {
        char16_t c = line[i];
        if (quoted && c == u'\\' && i + 1 < line.size())
            ++i;
        else if (c == u'"')
            quoted = !quoted;
        else if (!quoted && c == u';')
            break;
    }
    *openQuote = quoted;
    return Trim(line.substr(0, i));
}

// A key line as it stands up to its last ']': a key name may hold quotes,
// semicolons and brackets, so only a comment may follow.
std::u16string_view KeyLine(std::u16string_view line, size_t number)
{
    // The last ']' is used so brackets inside the key name stay part of it.
    size_t close = line.rfind(u']');
    if (close == std::u16string_view::npos)
        throw ParseError{number, "key line without closing ']'"};
    std::u16string_view rest = Trim(line.substr(close + 1));
    if (!rest.empty() && rest.front() != u';')
        throw ParseError{number, "unexpected text after the key"};
    // The result keeps its ']', which KeyHeader checks for and strips.
    return line.substr(0, close + 1);
}

// ---------------------------------------------------------------------------
// Statement parsing
// ---------------------------------------------------------------------------

class Parser {
public:
    explicit Parser(std::vector<Operation> &ops) : ops_(ops) {}

    // One logical line (continuations joined, comment removed, trimmed).
    void Statement(std::u16string_view s, size_t line, bool first)
    {
        line_ = line;
        if (s.empty())
            return;
        // Header lines are accepted only as the first non-empty statement; anywhere else they fail
        // as unrecognised.
        if (first && (s == u"REGEDIT4" || s == u"Windows Registry Editor Version 5.00"))
            return;
        if (s.front() == u'[')
            KeyHeader(s);
        else if (s.front() == u'"' || s.front() == u'@')
            ValueLine(s);
        else
            Fail("unrecognised line");
    }

private:
    [[noreturn]] void Fail(std::string reason) { throw ParseError{line_, std::move(reason)}; }

    // A leading '-' makes the key a deletion; the root is matched without regard to case against
    // the names of four roots, and the text after the first backslash becomes the path.
    void KeyHeader(std::u16string_view s)
    {
        if (s.back() != u']')
            Fail("key line without closing ']'");
        // s starts with '[' and ends with ']', so "[]" leaves an empty name, which then fails as
        // an unknown root.
        s = s.substr(1, s.size() - 2);
        bool remove = !s.empty() && s.front() == u'-';
        if (remove)
            s.remove_prefix(1);
        size_t slash = s.find(u'\\');
        std::u16string_view rootName = s.substr(0, slash);
        HKEY root = nullptr;
        for (HKEY candidate : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS})
            if (EqualNoCase(rootName, FromUtf8(RootName(candidate))))
                root = candidate;
        if (!root)
            Fail("unknown root key '" + ToUtf8(rootName) + "'");
        // With no backslash the path is empty and names the root key itself.
        Path path = slash == std::u16string_view::npos ? Path{} : SplitPath(s.substr(slash + 1));
        for (const auto &part : path)
            if (part.size() > MAX_KEY_NAME_CCH)
                Fail("key name longer than 255 characters");
        if (remove && path.empty())
            Fail("a root key cannot be deleted");
        Operation op;
        op.kind = remove ? Operation::DeleteKey : Operation::CreateKey;
        op.root = root;
        op.path = path;
        ops_.push_back(std::move(op));
        // Later value lines go to this key; after a deletion they are rejected until the next key
        // line.
        haveKey_ = !remove;
        deletedKey_ = remove;
        root_ = root;
        path_ = std::move(path);
    }

    // A quoted string at s[pos] ('"' there); pos ends after the closing quote.
    std::u16string QuotedString(std::u16string_view s, size_t &pos)
    {
        std::u16string out;
        for (++pos; pos < s.size(); ++pos) {
            char16_t c = s[pos];
            if (c == u'"') {
                ++pos;
                return out;
            }
            if (c == u'\\') {
                if (pos + 1 >= s.size() || (s[pos + 1] != u'\\' && s[pos + 1] != u'"'))
                    Fail("bad escape in string (only \\\\ and \\\" are known)");
                c = s[++pos];
            }
            out += c;
        }
        Fail("unterminated string");
    }

    static void SkipBlanks(std::u16string_view s, size_t &pos)
    {
        while (pos < s.size() && IsBlank(s[pos]))
            ++pos;
    }

    static bool TakePrefix(std::u16string_view s, size_t &pos, std::u16string_view prefix)
    {
        // The match ignores case, so "DWORD:" is taken as well; on a mismatch pos is left
        // unchanged.
        if (s.size() - pos < prefix.size() || !EqualNoCase(s.substr(pos, prefix.size()), prefix))
            return false;
        pos += prefix.size();
        return true;
    }

    // Up to maxDigits hex digits (at least one) as a number.
    uint32_t HexNumber(std::u16string_view s, size_t &pos, size_t maxDigits, const char *what)
    {
        // The error comes at the first digit beyond maxDigits, so "dword:123456789" fails at the
        // ninth; at most 8 digits fit 32 bits, so the shift cannot overflow.
        uint32_t value = 0;
        size_t digits = 0;
        for (; pos < s.size() && HexDigit(s[pos]) >= 0; ++pos, ++digits) {
            if (digits == maxDigits)
                Fail(std::string("too many digits in ") + what);
            value = value << 4 | HexDigit(s[pos]);
        }
        if (digits == 0)
            Fail(std::string("bad ") + what);
        return value;
    }

    // Items separated by commas (blanks around them allowed) up to the end
    // of the statement; item() parses one at pos.
    template <class Item>
    void CommaList(std::u16string_view s, size_t &pos, const char *separatorError, Item item)
    {
        // An empty list yields no items, and a trailing comma is accepted because the loop ends
        // once only blanks follow it.
        SkipBlanks(s, pos);
        while (pos < s.size()) {
            item();
            SkipBlanks(s, pos);
            if (pos == s.size())
                break;
            if (s[pos] != u',')
                Fail(separatorError);
            ++pos;
            SkipBlanks(s, pos);
        }
    }

    std::vector<BYTE> HexBytes(std::u16string_view s, size_t &pos)
    {
        std::vector<BYTE> bytes;
        // Each byte takes one or two digits: "hex:1,ab" gives 01 AB, "hex:abc" fails with too many
        // digits, and a leading comma fails as a bad hex byte.
        CommaList(s, pos, "bad hex byte list", [&] {
            bytes.push_back(static_cast<BYTE>(HexNumber(s, pos, 2, "hex byte")));
        });
        return bytes;
    }

    // Writes each unit low byte first, then one NUL unit as terminator.
    static void AppendUtf16(std::vector<BYTE> &out, std::u16string_view text)
    {
        for (char16_t c : text) {
            out.push_back(static_cast<BYTE>(c & 0xFF));
            out.push_back(static_cast<BYTE>(c >> 8));
        }
        out.push_back(0);
        out.push_back(0);
    }

    // Each string is NUL-terminated and one more NUL unit ends the list, so "multi_sz:" alone
    // gives just two zero bytes; empty strings are refused because they would read as the end of
    // the list.
    std::vector<BYTE> MultiString(std::u16string_view s, size_t &pos)
    {
        std::vector<BYTE> data;
        CommaList(s, pos, "multi_sz strings must be separated by ','", [&] {
            if (s[pos] != u'"')
                Fail("multi_sz expects quoted strings");
            std::u16string item = QuotedString(s, pos);
            if (item.empty())
                Fail("empty string in multi_sz");
            AppendUtf16(data, item);
        });
        data.push_back(0);
        data.push_back(0);
        return data;
    }

    void ValueLine(std::u16string_view s)
    {
        // Checked before haveKey_, because after a deletion haveKey_ is also false.
        if (deletedKey_)
            Fail("value under a deleted key");
        if (!haveKey_)
            Fail("value outside a key");
        size_t pos = 0;
        std::u16string name;
        // '@' is the key's default value, stored with an empty name.
        if (s[0] == u'@')
            pos = 1;
        else
            name = QuotedString(s, pos);
        if (name.size() > MAX_VALUE_NAME_CCH)
            Fail("value name too long");
        SkipBlanks(s, pos);
        if (pos == s.size() || s[pos] != u'=')
            Fail("expected '=' after the value name");
        ++pos;
        SkipBlanks(s, pos);

        Operation op;
        op.kind = Operation::SetValue;
        op.root = root_;
        op.path = path_;
        op.valueName = name;
        // A quoted string is REG_SZ; '-' turns the operation into a deletion of the named value.
        if (pos < s.size() && s[pos] == u'"') {
            op.type = REG_SZ;
            AppendUtf16(op.data, QuotedString(s, pos));
        } else if (pos < s.size() && s[pos] == u'-') {
            op.kind = Operation::DeleteValue;
            ++pos;
        } else if (TakePrefix(s, pos, u"dword:")) {
            uint32_t v = HexNumber(s, pos, 8, "dword");
            op.type = REG_DWORD;
            // Little-endian: dword:00000102 is stored as 02 01 00 00.
            op.data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                       static_cast<BYTE>(v >> 24)};
        } else if (TakePrefix(s, pos, u"hex:")) {
            op.type = REG_BINARY;
            op.data = HexBytes(s, pos);
        } else if (TakePrefix(s, pos, u"hex(")) {
            // hex(N): carries any type number with raw bytes, e.g. "hex(2):41,00" gives type 2
            // with two bytes.
            op.type = HexNumber(s, pos, 8, "hex type");
            if (!TakePrefix(s, pos, u"):"))
                Fail("expected '):' after the hex type");
            op.data = HexBytes(s, pos);
        } else if (TakePrefix(s, pos, u"multi_sz:")) {
            op.type = REG_MULTI_SZ;
            op.data = MultiString(s, pos);
        } else {
            Fail("unknown value type");
        }
        SkipBlanks(s, pos);
        if (pos != s.size())
            Fail("unexpected text after the value");
        ops_.push_back(std::move(op));
    }

    std::vector<Operation> &ops_;
    size_t line_ = 0;
    bool haveKey_ = false;
    bool deletedKey_ = false;
    HKEY root_ = nullptr;
    Path path_;
};

// Key lines are recognised on the trimmed raw line, before comment stripping, since key names may
// hold ';' and quotes; only value lines can continue onto later lines.
void Parse(std::u16string_view text, std::vector<Operation> &ops)
{
    Parser parser(ops);
    std::vector<PhysicalLine> lines = SplitLines(text);
    bool first = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t start = lines[i].number;
        std::u16string_view trimmed = Trim(lines[i].text);
        if (!trimmed.empty() && trimmed.front() == u'[') {
            parser.Statement(KeyLine(trimmed, start), start, first);
            first = false;
            continue;
        }
        bool openQuote = false;
        std::u16string_view part = StripComment(lines[i].text, &openQuote);
        std::u16string joined;
        // A value line ending in a backslash (outside quotes) goes on in the
        // next line.
        while (!openQuote && !part.empty() && part.back() == u'\\') {
            joined += part.substr(0, part.size() - 1);
            // Reported at the line where the statement began.
            if (++i == lines.size())
                throw ParseError{start, "continuation at the end of the file"};
            part = StripComment(lines[i].text, &openQuote);
        }
        // Reported at the physical line where the quote was left open.
        if (openQuote)
            throw ParseError{lines[i].number, "unterminated string"};
        joined += part;
        parser.Statement(Trim(joined), start, first);
        // Blank and comment-only lines leave first set, so a header may follow them.
        if (!Trim(joined).empty())
            first = false;
    }
}

// Applied in file order under the registry mutex; since parsing finished first, a file with any
// error changes nothing. Deleting a missing key or value does nothing, and setting a value creates
// any missing keys on its path.
void Apply(const std::vector<Operation> &ops)
{
    std::lock_guard<std::mutex> lock(Mutex());
    for (const auto &op : ops) {
        Key &root = *Root(op.root);
        switch (op.kind) {
        case Operation::CreateKey:
            CreatePath(root, op.path, nullptr);
            break;
        case Operation::DeleteKey:
            if (Key *key = FindPath(root, op.path))
                DeleteKey(*key);
            break;
        case Operation::SetValue:
            detail::SetValue(CreatePath(root, op.path, nullptr), op.valueName, op.type, op.data);
            break;
        case Operation::DeleteValue:
            if (Key *key = FindPath(root, op.path))
                detail::DeleteValue(*key, op.valueName);
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Dump
// ---------------------------------------------------------------------------

// Can the text stand in a line of the UTF-8 text form: no line break, and
// no surrogate without its partner (UTF-8 has no form for one)?
bool Writable(std::u16string_view text)
{
    // A high surrogate followed by a low one is stepped over as a pair; any other surrogate, or a
    // CR or LF, makes the text unwritable.
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'\r' || c == u'\n')
            return false;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            ++i;
        else if (c >= 0xD800 && c <= 0xDFFF)
            return false;
    }
    return true;
}

// Escapes only backslash and quote, the two escapes QuotedString reads back.
std::string Quote(std::u16string_view text)
{
    std::string out = "\"";
    for (char c : ToUtf8(text)) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The strings of REG_SZ/REG_MULTI_SZ data when the text form can carry them.
std::optional<std::vector<std::u16string>> Strings(const std::vector<BYTE> &data, bool multi)
{
    // Needs an even size of at least 2 with a final NUL unit. A single REG_SZ with an embedded NUL
    // returns nullopt, so it is dumped as hex. For multi, "a\0b\0\0" gives {a, b}.
    if (data.size() < 2 || data.size() % 2)
        return std::nullopt;
    std::u16string units(data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    if (units.back() != 0)
        return std::nullopt;
    units.pop_back();
    std::vector<std::u16string> items;
    if (multi) {
        // A lone NUL unit is an empty list; it dumps as "multi_sz:", which the parser reads back
        // as the same two zero bytes.
        if (units.empty())
            return items;
        if (units.back() != 0)
            return std::nullopt;
        units.pop_back();
    }
    size_t start = 0;
    while (true) {
        size_t end = units.find(u'\0', start);
        std::u16string item = units.substr(start, end - start);
        // Empty items are refused because the parser rejects empty strings in multi_sz.
        if (!Writable(item) || (multi && item.empty()))
            return std::nullopt;
        items.push_back(item);
        if (end == std::u16string::npos)
            break;
        if (!multi)
            return std::nullopt;
        start = end + 1;
    }
    return items;
}

// Data the typed forms cannot carry falls back to hex: REG_DWORD only with exactly 4 bytes,
// strings only when Strings accepts them.
std::string ValueText(const Value &value)
{
    if (value.type == REG_SZ) {
        if (auto items = Strings(value.data, false))
            return Quote(items->front());
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x",
                      value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                          static_cast<uint32_t>(value.data[3]) << 24);
        return text;
    } else if (value.type == REG_MULTI_SZ) {
        if (auto items = Strings(value.data, true)) {
            std::string out = "multi_sz:";
            for (size_t i = 0; i < items->size(); ++i)
                out += (i ? "," : "") + Quote((*items)[i]);
            return out;
        }
    }
    char prefix[24];
    if (value.type == REG_BINARY)
        std::snprintf(prefix, sizeof prefix, "hex:");
    else
        std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
    std::string out = prefix;
    for (size_t i = 0; i < value.data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%s%02x", i ? "," : "", value.data[i]);
        out += byte;
    }
    return out;
}

// A name the text form cannot carry, for an error message: UTF-8 with
// line breaks shown as \r and \n.
std::string Shown(std::u16string_view name)
{
    std::string out;
    for (char c : ToUtf8(name))
        out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return out;
}

// Collects what a dump had to leave out, one line each.
void Report(std::string *error, const std::string &line)
{
    // Does nothing when error is null; later lines are joined with a newline.
    if (error)
        *error += (error->empty() ? "" : "\n") + line;
}

// Values come before child keys, with a blank line after the values. A name that cannot be written
// is reported and skipped; a skipped child loses its whole subtree.
void DumpKey(std::string &out, const Key &key, const std::string &header, std::string *error)
{
    out += "[" + header + "]\n";
    for (const auto &value : key.values) {
        if (!Writable(value.name)) {
            Report(error, header + ": value name cannot be written: " + Shown(value.name));
            continue;
        }
        out += (value.name.empty() ? std::string("@") : Quote(value.name)) + "=" +
               ValueText(value) + "\n";
    }
    out += "\n";
    for (const auto &child : key.children) {
        if (!Writable(child->name)) {
            Report(error, header + ": key name cannot be written: " + Shown(child->name));
            continue;
        }
        DumpKey(out, *child, header + "\\" + ToUtf8(child->name), error);
    }
}

} // namespace

// On a parse error nothing is applied, and the message reads "name:line: reason".
bool LoadText(std::string_view text, std::string_view name, std::string *error)
{
    std::vector<Operation> ops;
    try {
        Parse(Decode(text), ops);
    } catch (const ParseError &e) {
        if (error)
            *error = std::string(name) + ":" + std::to_string(e.line) + ": " + e.reason;
        return false;
    }
    Apply(ops);
    return true;
}

bool LoadFile(const std::string &path, std::string *error)
{
    std::error_code ec;
    std::ifstream file;
    // Passing ec makes a missing or unreadable path a false result instead of an exception;
    // anything other than a regular file is not opened.
    if (std::filesystem::is_regular_file(path, ec))
        file.open(path, std::ios::binary);
    std::string contents;
    if (file.is_open())
        contents.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (!file.is_open() || file.bad()) {
        if (error)
            *error = path + ": cannot read file";
        return false;
    }
    return LoadText(contents, path, error);
}

// Returns empty for an unknown root, a missing key on the path, or an unwritable name on the path.
// A non-empty error beside non-empty text means parts of the tree were left out.
std::string Dump(HKEY root, std::u16string_view path, std::string *error)
{
    if (error)
        error->clear();
    std::lock_guard<std::mutex> lock(Mutex());
    Key *base = Root(root);
    if (!base)
        return {};
    std::string header = RootName(root);
    Key *key = base;
    for (const auto &part : SplitPath(path)) {
        key = FindChild(*key, part);
        if (!key)
            return {};
        if (!Writable(key->name)) {
            Report(error, header + ": key name cannot be written: " + Shown(key->name));
            return {};
        }
        header += "\\" + ToUtf8(key->name);
    }
    std::string out;
    DumpKey(out, *key, header, error);
    return out;
}

} // namespace hosted::registry
