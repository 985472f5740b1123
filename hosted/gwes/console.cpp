// The window system's console commands for the virtual module: run programs, list and print windows, act as the user, hold or move the clock, save pictures.
#include "console_internal.h"
#include "gwes_internal.h"

#include <hosted/clock.h>
#include <hosted/text.h>

#include <cstdio>
#include <cstdlib>

namespace hosted::gwes {
namespace console {

// The words again, with double quotes grouping words that hold spaces.
Words Regroup(const Words &words)
{
    std::string line;
    for (auto &w : words)
        line += (line.empty() ? "" : " ") + w;
    Words out;
    std::string current;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any || !current.empty())
                out.push_back(current);
            current.clear();
            any = false;
        } else {
            current.push_back(c);
        }
    }
    if (any || !current.empty())
        out.push_back(current);
    return out;
}

std::string Hex(const void *p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// A top-level window by handle ("0x10010") or by caption or class (case ignored).
HWND WindowArg(const std::string &arg)
{
    if (arg.rfind("0x", 0) == 0) {
        auto h = reinterpret_cast<HWND>(std::strtoull(arg.c_str(), nullptr, 16));
        return IsWindow(h) ? h : nullptr;
    }
    std::u16string name = FromUtf8(arg);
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
    char *end = nullptr;
    long id = std::strtol(arg.c_str(), &end, 0);
    if (!arg.empty() && *end == '\0')
        return FindControl(window, int(id));
    return FindControlByText(window, FromUtf8(arg));
}

// Lets every program settle after an action.
void Settle()
{
    for (auto &p : Programs())
        if (!p->Ended())
            p->WaitIdle(kSettleMs);
}

std::string Acted(bool ok, const std::string &what)
{
    if (!ok)
        return what + ": ignored (no such window, hidden or disabled)\n";
    Settle();
    return what + ": done\n";
}

std::string NoWindow(const std::string &arg)
{
    return "no window " + arg + "\n";
}

std::string Run(const Words &args)
{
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
    if (args.empty())
        return Tree(nullptr);
    HWND w = WindowArg(args[0]);
    return w ? Tree(w) : NoWindow(args[0]);
}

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
    HWND target = args.size() > 1 ? ControlArg(w, args[1]) : w;
    return Acted(target && Click(target), "click " + (args.size() > 1 ? args[1] : args[0]));
}

std::string TypeCommand(const Words &args)
{
    HWND w = WindowArg(args[0]);
    if (!w)
        return NoWindow(args[0]);
    HWND target = ControlArg(w, args[1]);
    return Acted(target && Type(target, FromUtf8(args.size() > 2 ? args[2] : "")), "type");
}

std::string KeyCommand(const Words &args)
{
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
    if (!vk) {
        char *end = nullptr;
        unsigned long v = std::strtoul(args[1].c_str(), &end, 0);
        if (*end != '\0' || v == 0 || v > 0xFF)
            return "unknown key " + args[1] + "\n";
        vk = BYTE(v);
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
    long index = std::strtol(args[2].c_str(), &end, 10);
    bool ok = Choose(target, FromUtf8(args[2])) || (*end == '\0' && Choose(target, int(index)));
    return Acted(ok, "choose " + args[2]);
}

std::string DragCommand(const Words &args)
{
    HWND w = WindowArg(args[0]);
    if (!w)
        return NoWindow(args[0]);
    HWND target = ControlArg(w, args[1]);
    return Acted(target && Drag(target, std::atoi(args[2].c_str())), "drag to " + args[2]);
}

std::string CloseCommand(const Words &args)
{
    HWND w = WindowArg(args[0]);
    return w ? Acted(CloseBox(w), "close") : NoWindow(args[0]);
}

std::string ClockCommand(const Words &args)
{
    if (args[0] == "hold") {
        clock::SetRate(0);
        return "clock held\n";
    }
    if (args[0] == "run") {
        clock::SetRate(1);
        return "clock runs\n";
    }
    if (args[0] == "advance" && args.size() == 2) {
        clock::AdvanceMs(std::strtoull(args[1].c_str(), nullptr, 0));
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
    return SavePicture(w, args[1]) ? "picture saved to " + args[1] + "\n"
                                   : "cannot save " + args[1] + "\n";
}

std::string ListBoxes(const Words &)
{
    std::string out;
    for (auto &b : MessageBoxes()) {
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
    static const std::vector<ConsoleCommand> all = [] {
        std::vector<ConsoleCommand> joined = WithShellCommands(commands);
        for (ConsoleCommand &command : PeerConsoleCommands())
            joined.push_back(std::move(command));
        return joined;
    }();
    return all;
}

} // namespace hosted::gwes
