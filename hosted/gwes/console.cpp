// The window system's console commands for the virtual module: run programs, list and print windows, act as the user, hold or move the clock, save pictures.
#include "console_internal.h"
#include "gwes_internal.h"

#include <hosted/clock.h>
#include <hosted/console.h>
#include <hosted/loader.h>
#include <hosted/text.h>

#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace hosted::gwes {

namespace {

// Hex is used only when asked and only for positive values, so zero and negatives print in
// decimal. For example, the KEY range prints as "0x1" to "0xFF", while POS prints "-2147483648" to
// "2147483647".
std::string RangeNumber(long long value, bool hex)
{
    char text[32];
    if (hex && value > 0)
        std::snprintf(text, sizeof text, "0x%llX", value);
    else
        std::snprintf(text, sizeof text, "%lld", value);
    return text;
}

} // namespace

// Accepts a word only when strtoll consumes all of it, it does not overflow, and the value lies in
// range. Otherwise it fills refusal and returns nullopt. refusal is written only on failure. For
// example, "0" against MS gives "MS must be a number of milliseconds from 1 to 86400000, not 0".
std::optional<long long> ConsoleNumber(const std::string &word, const ConsoleRange &range,
                                       std::string &refusal)
{
    // strtoll would skip leading spaces and accept '+', so both are refused up front. A leading
    // '-' is allowed only when the range has negatives, which also rules out "-0" for ranges
    // starting at 0.
    bool number = !word.empty() && !std::isspace(static_cast<unsigned char>(word[0])) &&
                  word[0] != '+' && (word[0] != '-' || range.min < 0);
    char *end = nullptr;
    errno = 0;
    // Base 0 takes "0x60" as hex and "017" as octal (15). When the word is refused here, end stays
    // null, but the test below short-circuits before dereferencing it.
    long long value = number ? std::strtoll(word.c_str(), &end, 0) : 0;
    // strtoll clamps on overflow and sets ERANGE, so errno is checked rather than trusting that
    // the clamped value falls outside the range.
    if (number && *end == '\0' && errno == 0 && value >= range.min && value <= range.max)
        return value;
    refusal = std::string(range.name) + " must be a number " +
              (range.unit ? std::string("of ") + range.unit + " " : std::string()) + "from " +
              RangeNumber(range.min, range.hex) + " to " + RangeNumber(range.max, range.hex) +
              ", not " + word + "\n";
    return std::nullopt;
}

// Builds the list shown after a refusal, for example "(programs: calc notes)", or "(programs:
// none)" when the list is empty.
std::string ConsoleChoices(const char *what, const std::vector<std::string> &names)
{
    std::string out = std::string("(") + what + ":";
    for (const std::string &name : names)
        out += " " + name;
    return out + (names.empty() ? " none)" : ")");
}

namespace console {

// The words again, with double quotes grouping words that hold spaces.
Words Regroup(const Words &words)
{
    // The words are rejoined with single spaces and split again, so a quoted group spanning
    // several words comes back with one space per gap.
    std::string line;
    for (auto &w : words)
        line += (line.empty() ? "" : " ") + w;
    Words out;
    std::string current;
    // any records that a quote was seen, so "" yields an empty word instead of nothing. For
    // example, a "b c" "" gives {a, b c, ""}.
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            // Unquoted spaces with nothing before them produce no empty word.
            if (any || !current.empty())
                out.push_back(current);
            current.clear();
            any = false;
        } else {
            current.push_back(c);
        }
    }
    // An unclosed quote keeps everything after it as one last word.
    if (any || !current.empty())
        out.push_back(current);
    return out;
}

// Formats a handle with %p for the window listings.
std::string Hex(const void *p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// A top-level window by handle ("0x10010") or by caption or class (case ignored).
HWND WindowArg(const std::string &arg)
{
    // A word starting with "0x" is read as a hex handle. It is returned only if IsWindow still
    // recognises it, so a stale handle becomes nullptr.
    if (arg.rfind("0x", 0) == 0) {
        auto h = reinterpret_cast<HWND>(std::strtoull(arg.c_str(), nullptr, 16));
        return IsWindow(h) ? h : nullptr;
    }
    std::u16string name = FromUtf8(arg);
    // All visible windows are searched before any hidden one, so a visible window wins over a
    // hidden one with the same caption or class. Within a pass, the first match in TopLevelWindows
    // order wins.
    for (bool visible : {true, false})
        for (HWND h : TopLevelWindows()) {
            auto info = Describe(h);
            if (info && info->visible == visible &&
                (EqualNoCase(info->text, name) || EqualNoCase(info->className, name)))
                return h;
        }
    return nullptr;
}

// A control of a window by id (a number) or by its text.
HWND ControlArg(HWND window, const std::string &arg)
{
    // A word that is wholly a number (base 0, so "0x3E8" also works) names a control id; anything
    // else is matched against control text. An empty word goes to the text lookup.
    char *end = nullptr;
    long id = std::strtol(arg.c_str(), &end, 0);
    if (!arg.empty() && *end == '\0')
        return FindControl(window, int(id));
    return FindControlByText(window, FromUtf8(arg));
}

// Lets every program settle after an action.
void Settle()
{
    // Ended programs are skipped. Each live program waits up to kSettleMs in turn, so the
    // worst-case wait grows with the number of programs.
    for (auto &p : Programs())
        if (!p->Ended())
            p->WaitIdle(kSettleMs);
}

// Settles only after a successful action, so a refused action reports at once.
std::string Acted(bool ok, const std::string &what)
{
    if (!ok)
        return what + ": ignored (no such window, hidden or disabled)\n";
    Settle();
    return what + ": done\n";
}

std::string NoWindow(const std::string &arg)
{
    return "no window " + arg + " (name a window by its handle, caption or class: see windows)\n";
}

// Whether the shared object exports (defines) the symbol, read from its
// dynamic symbol table without loading it.
bool ExportsSymbol(const std::string &path, const char *symbol)
{
    // Checks the ELF64 header: the magic, the 64-bit class, and a section-header entry size
    // matching Elf64_Shdr. It then reads every section header and searches each well-formed
    // dynamic symbol table, using its linked string table. A 32-bit or malformed file returns
    // false.
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!file.read(reinterpret_cast<char *>(&header), sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr))
        return false;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    file.seekg(std::streamoff(header.e_shoff));
    if (!file.read(reinterpret_cast<char *>(sections.data()), std::streamsize(sections.size() * sizeof(Elf64_Shdr))))
        return false;
    for (const Elf64_Shdr &table : sections) {
        if (table.sh_type != SHT_DYNSYM || table.sh_link >= sections.size() ||
            table.sh_entsize != sizeof(Elf64_Sym))
            continue;
        // sh_link was checked against the section count above, so this index is within the vector.
        const Elf64_Shdr &strings = sections[table.sh_link];
        std::string names(strings.sh_size, '\0');
        std::vector<Elf64_Sym> symbols(table.sh_size / sizeof(Elf64_Sym));
        file.seekg(std::streamoff(strings.sh_offset));
        file.read(names.data(), std::streamsize(names.size()));
        file.seekg(std::streamoff(table.sh_offset));
        file.read(reinterpret_cast<char *>(symbols.data()), std::streamsize(symbols.size() * sizeof(Elf64_Sym)));
        // Any failed seek or read ends the search with false, even if later tables might still be
        // readable.
        if (!file)
            return false;
        // Undefined entries are imports and are skipped. Checking st_name against the table size
        // keeps the lookup inside names, and c_str supplies a terminator after the last name.
        for (const Elf64_Sym &entry : symbols)
            if (entry.st_shndx != SHN_UNDEF && entry.st_name < names.size() &&
                std::strcmp(names.c_str() + entry.st_name, symbol) == 0)
                return true;
    }
    return false;
}

// The programs the loader finds, its shared objects with a WinMain, for a refusal.
std::string ProgramChoices()
{
    // "libfoo.so" becomes "foo"; the size test ensures at least one character between "lib" and
    // ".so". Sorting and unique drop names found in more than one folder. A folder that cannot be
    // listed sets ec and is skipped without an exception.
    std::vector<std::string> names;
    std::error_code ec;
    for (const std::string &folder : loader::LibraryFolders()) {
        for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
            std::string file = entry.path().filename().string();
            if (file.size() > 6 && file.starts_with("lib") && file.ends_with(".so") &&
                ExportsSymbol(entry.path().string(), "WinMain"))
                names.push_back(file.substr(3, file.size() - 6));
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return ConsoleChoices("programs", names);
}

// Quoted guarantees args[0]. The remaining words are joined with single spaces into the command
// line. Waiting kSettleMs lets a program that exits quickly report its exit code instead of its
// process id.
std::string Run(const Words &args)
{
    std::string path = loader::FindSharedObject(FromUtf8(args[0]));
    if (path.empty())
        return "no program " + args[0] + " " + ProgramChoices() + "\n";
    if (!ExportsSymbol(path, "WinMain"))
        return args[0] + " is not a program, it has no WinMain " + ProgramChoices() + "\n";
    std::string commandLine;
    for (size_t i = 1; i < args.size(); ++i)
        commandLine += (i > 1 ? " " : "") + args[i];
    auto program = RunProgram(FromUtf8(args[0]), FromUtf8(commandLine));
    program->WaitIdle(kSettleMs);
    char buf[160];
    if (program->Ended())
        std::snprintf(buf, sizeof buf, "%s ended with exit code %d\n", args[0].c_str(),
                      program->ExitCode());
    else
        std::snprintf(buf, sizeof buf, "%s runs as process 0x%X\n", args[0].c_str(),
                      unsigned(program->ProcessId()));
    return buf;
}

std::string ListPrograms(const Words &)
{
    std::string out;
    for (auto &p : Programs()) {
        char buf[160];
        if (p->Ended())
            std::snprintf(buf, sizeof buf, "  0x%X %s ended, exit code %d\n", unsigned(p->ProcessId()),
                          ToUtf8(p->Name()).c_str(), p->ExitCode());
        else
            std::snprintf(buf, sizeof buf, "  0x%X %s running\n", unsigned(p->ProcessId()),
                          ToUtf8(p->Name()).c_str());
        out += buf;
    }
    return out.empty() ? "no programs\n" : out;
}

// Windows that Describe cannot report, such as one that closed after the listing, are left out.
std::string ListWindows(const Words &)
{
    std::string out;
    for (HWND h : TopLevelWindows()) {
        auto info = Describe(h);
        if (!info)
            continue;
        char buf[64];
        std::snprintf(buf, sizeof buf, " process 0x%X%s%s\n", unsigned(info->processId),
                      info->visible ? "" : " hidden", info->enabled ? "" : " disabled");
        out += "  " + Hex(h) + " " + ToUtf8(info->className) + " \"" + ToUtf8(info->text) + "\"" + buf;
    }
    return out.empty() ? "no windows\n" : out;
}

std::string PrintTree(const Words &args)
{
    // With no argument, the whole tree is printed from the top.
    if (args.empty()) {
        std::string tree = Tree(nullptr);
        return tree.empty() ? "no windows\n" : tree;
    }
    HWND w = WindowArg(args[0]);
    std::string tree = w ? Tree(w) : std::string();
    // A window closed since it was found has no tree either.
    return tree.empty() ? NoWindow(args[0]) : tree;
}

// Two words that both parse fully as numbers click a screen point, for example "click 10 20". In
// every other case the first word names a window and the optional second word names one of its
// controls.
std::string ClickCommand(const Words &args)
{
    char *end = nullptr;
    long x = std::strtol(args[0].c_str(), &end, 0);
    if (args.size() == 2 && *end == '\0') {
        char *end2 = nullptr;
        long y = std::strtol(args[1].c_str(), &end2, 0);
        if (*end2 == '\0')
            return Acted(ClickAt(POINT{LONG(x), LONG(y)}), "click at " + args[0] + "," + args[1]);
    }
    HWND w = WindowArg(args[0]);
    if (!w)
        return NoWindow(args[0]);
    // A control that cannot be found gives a null target, which Acted reports as ignored.
    HWND target = args.size() > 1 ? ControlArg(w, args[1]) : w;
    return Acted(target && Click(target), "click " + (args.size() > 1 ? args[1] : args[0]));
}

std::string TypeCommand(const Words &args)
{
    HWND w = WindowArg(args[0]);
    if (!w)
        return NoWindow(args[0]);
    HWND target = ControlArg(w, args[1]);
    // If TEXT is left out, an empty string is typed.
    return Acted(target && Type(target, FromUtf8(args.size() > 2 ? args[2] : "")), "type");
}

std::string KeyCommand(const Words &args)
{
    // Key names must match exactly, case included; only the names listed here are accepted.
    static const std::pair<const char *, BYTE> kKeys[] = {
        {"tab", VK_TAB},   {"enter", VK_RETURN}, {"esc", VK_ESCAPE}, {"space", VK_SPACE},
        {"left", VK_LEFT}, {"right", VK_RIGHT},  {"up", VK_UP},      {"down", VK_DOWN},
        {"home", VK_HOME}, {"end", VK_END},      {"pgup", VK_PRIOR}, {"pgdn", VK_NEXT},
    };
    HWND w = WindowArg(args[0]);
    if (!w)
        return NoWindow(args[0]);
    std::optional<BYTE> vk;
    for (auto &k : kKeys)
        if (args[1] == k.first)
            vk = k.second;
    // If the word is not a name, it is read as a code from 1 to 0xFF, for example "0x0D" is 13.
    // Any refusal is replaced by a message that lists the names as well.
    if (!vk) {
        std::string refusal;
        auto code = ConsoleNumber(args[1], {.name = "KEY", .min = 1, .max = 0xFF, .hex = true}, refusal);
        if (!code) {
            std::string names;
            for (auto &k : kKeys)
                names += std::string(k.first) + ", ";
            return "KEY must be " + names + "or a key code from 0x1 to 0xFF, not " + args[1] + "\n";
        }
        vk = BYTE(*code);
    }
    return Acted(PressKey(w, *vk), "key " + args[1]);
}

std::string ChooseCommand(const Words &args)
{
    HWND w = WindowArg(args[0]);
    if (!w)
        return NoWindow(args[0]);
    HWND target = ControlArg(w, args[1]);
    if (!target)
        return Acted(false, "choose");
    // An entry by its text first (entries may be numbers), else by index.
    char *end = nullptr;
    // The index is parsed in base 10 only, so "0x2" can match only as entry text.
    long index = std::strtol(args[2].c_str(), &end, 10);
    // Text is tried first, so an entry whose text is "3" is chosen by its text rather than as
    // index 3.
    bool ok = Choose(target, FromUtf8(args[2])) || (*end == '\0' && Choose(target, int(index)));
    return Acted(ok, "choose " + args[2]);
}

std::string DragCommand(const Words &args)
{
    HWND w = WindowArg(args[0]);
    if (!w)
        return NoWindow(args[0]);
    std::string refusal;
    // POS is limited to the 32-bit range, so the int conversion below cannot wrap.
    auto position = ConsoleNumber(args[2], {.name = "POS", .min = INT32_MIN, .max = INT32_MAX}, refusal);
    if (!position)
        return refusal;
    HWND target = ControlArg(w, args[1]);
    return Acted(target && Drag(target, int(*position)), "drag to " + args[2]);
}

std::string CloseCommand(const Words &args)
{
    HWND w = WindowArg(args[0]);
    return w ? Acted(CloseBox(w), "close") : NoWindow(args[0]);
}

std::string ClockCommand(const Words &args)
{
    // Rate 0 freezes the hosted clock and rate 1 lets it run; any other word or count gets the
    // usage line.
    if (args[0] == "hold" && args.size() == 1) {
        clock::SetRate(0);
        return "clock held\n";
    }
    if (args[0] == "run" && args.size() == 1) {
        clock::SetRate(1);
        return "clock runs\n";
    }
    if (args[0] == "advance" && args.size() == 2) {
        std::string refusal;
        // The limit of 86400000 ms allows a jump of up to one day. Settling after the jump lets
        // programs react to expired timers before the new time is reported.
        auto ms = ConsoleNumber(args[1], {.name = "MS", .min = 1, .max = 86400000, .unit = "milliseconds"},
                                refusal);
        if (!ms)
            return refusal;
        clock::AdvanceMs(uint64_t(*ms));
        Settle();
        return "clock at " + std::to_string(clock::NowMs()) + " ms\n";
    }
    return "usage: clock hold|run|advance MS\n";
}

std::string PictureCommand(const Words &args)
{
    HWND w = WindowArg(args[0]);
    if (!w)
        return NoWindow(args[0]);
    // The outcome depends on SavePicture alone; the file name is echoed in both messages.
    return SavePicture(w, args[1]) ? "picture saved to " + args[1] + "\n"
                                   : "cannot save " + args[1] + "\n";
}

std::string ListBoxes(const Words &)
{
    std::string out;
    for (auto &b : MessageBoxes()) {
        // The caption is quoted when present and shown as "none" when absent.
        out += "  \"" + ToUtf8(b.text) + "\" caption " +
               (b.caption ? "\"" + ToUtf8(*b.caption) + "\"" : std::string("none")) +
               " answer " + std::to_string(b.answer) + "\n";
    }
    return out.empty() ? "no message boxes\n" : out;
}

// Each command's words are regrouped by quotes before it runs.
ConsoleCommand Quoted(const char *name, const char *args, unsigned min, unsigned max,
                      const char *help, std::string (*run)(const Words &))
{
    // Counts are checked after regrouping, so a quoted phrase counts as one argument. For example,
    // type Dlg Name "a b" is four raw words but three groups, and is accepted. name, args, min and
    // max are captured by value for the usage line.
    return ConsoleCommand{name, args, min, max, help, [run, min, max, name, args](const Words &w) {
                              Words grouped = Regroup(w);
                              if (grouped.size() < min || grouped.size() > max)
                                  return std::string("usage: ") + name + " " + args + "\n";
                              return run(grouped);
                          }};
}

} // namespace console

using namespace console;

const std::vector<ConsoleCommand> &ConsoleCommands()
{
    // Built once, on first call.
    static const std::vector<ConsoleCommand> commands = {
        Quoted("run", "NAME [ARGS]", 1, 64, "start a program (WinMain in a new process)", Run),
        Quoted("programs", "", 0, 0, "list the programs started and their exit codes", ListPrograms),
        Quoted("windows", "", 0, 0, "list the top-level windows", ListWindows),
        Quoted("tree", "[WINDOW]", 0, 1, "print the window tree", PrintTree),
        Quoted("click", "WINDOW [CONTROL] | X Y", 1, 2,
               "click a window, a control (id or text) or a screen point", ClickCommand),
        Quoted("type", "WINDOW CONTROL TEXT", 2, 3, "type text into an edit", TypeCommand),
        Quoted("key", "WINDOW KEY", 2, 2, "press a key (tab, enter, esc, left, ... or a number)",
               KeyCommand),
        Quoted("choose", "WINDOW CONTROL ENTRY", 3, 3, "choose a list or combo entry (text or index)",
               ChooseCommand),
        Quoted("drag", "WINDOW CONTROL POS", 3, 3, "drag a trackbar's thumb", DragCommand),
        Quoted("close", "WINDOW", 1, 1, "click a window's close box", CloseCommand),
        Quoted("boxes", "", 0, 0, "list the message boxes shown", ListBoxes),
        Quoted("clock", "hold|run|advance MS", 1, 2, "hold, run or move the hosted clock",
               ClockCommand),
        Quoted("picture", "WINDOW FILE", 2, 2, "save a window's picture as PNG", PictureCommand),
    };
    // Joins this module's commands with the shell commands and then appends the peer commands
    // last. It is built once, so every call returns the same list.
    static const std::vector<ConsoleCommand> all = [] {
        std::vector<ConsoleCommand> joined = WithShellCommands(commands);
        for (ConsoleCommand &command : PeerConsoleCommands())
            joined.push_back(std::move(command));
        return joined;
    }();
    // The reference stays valid for the life of the process because it refers to a function-local
    // static.
    return all;
}

} // namespace hosted::gwes
