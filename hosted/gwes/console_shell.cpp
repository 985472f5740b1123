// Console commands around the programs: the notification area's icons and clicks on them, the display's orientation, ending a program as the system does, registry values.
#include "console_internal.h"

#include <hosted/clock.h>
#include <hosted/console.h>
#include <hosted/displaysettings.h>
#include <hosted/peertrace.h>
#include <hosted/registry.h>
#include <hosted/text.h>
#include <hosted/tray.h>
#include <winreg.h>

#include <cstdio>
#include <cstdlib>

namespace hosted::gwes::console {
namespace {

// Prints one line per notification-area icon. The tip is converted from UTF-16 and appended in
// quotes.
std::string ListTray(const Words &)
{
    std::string out;
    for (const TrayIcon &icon : TrayIcons()) {
        // Only the fixed fields go through the 200-byte buffer; the tip is appended separately, so
        // its length is not bounded by it.
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "  window %p id %u callback 0x%X icon %u %dx%d process 0x%X tip \"",
                      static_cast<void *>(icon.hwnd), icon.id, icon.callback, icon.icon.resource,
                      icon.icon.cx, icon.icon.cy, unsigned(icon.processId));
        out += buf + ToUtf8(icon.tip) + "\"\n";
    }
    return out.empty() ? "no tray icons\n" : out;
}

// trayclick WINDOW [ID] [double]
std::string TrayClick(const Words &args)
{
    // args[0] is always present, because the command's minimum word count is 1.
    HWND w = WindowArg(args[0]);
    if (!w)
        return NoWindow(args[0]);
    // ID defaults to 0 when none is given.
    UINT id = 0;
    bool doubleClick = false, haveId = false;
    // The words after WINDOW may come in either order: "double" once, and one ID. For example, "w
    // double 5" is a double click on id 5. A second "double" with no ID yet is refused as a
    // number, and "w 5 6" gets the usage text.
    for (size_t i = 1; i < args.size(); ++i) {
        std::string refusal;
        if (args[i] == "double" && !doubleClick) {
            doubleClick = true;
        } else if (!haveId) {
            auto v = ConsoleNumber(args[i], {.name = "ID", .min = 0, .max = 0xFFFFFFFF}, refusal);
            if (!v)
                return refusal;
            id = UINT(*v);
            haveId = true;
        } else {
            return "usage: trayclick WINDOW [ID] [double]\n";
        }
    }
    return Acted(ClickTray(w, id, doubleClick), doubleClick ? "tray double click" : "tray click");
}

std::string ShowDisplay(const Words &)
{
    // Indexed by orientation code. The codes 0, 1, 2 and 4 name 0, 90, 180 and 270 degrees, so
    // slot 3 holds "?".
    static const char *const kAngles[] = {"0", "90", "180", "?", "270"};
    DWORD code = display::Orientation();
    // Codes above DMDO_270 print "?" instead of indexing past the table.
    std::string out = "orientation " + std::to_string(code) + " (" +
                      (code <= DMDO_270 ? kAngles[code] : "?") + " degrees)\n";
    std::vector<std::string> calls = peers::TraceLines("ChangeDisplaySettingsEx");
    constexpr size_t kShown = 8;
    // Shows at most the last eight traced calls, oldest first. The start index is 0 when there are
    // fewer.
    for (size_t i = calls.size() > kShown ? calls.size() - kShown : 0; i < calls.size(); ++i)
        out += "  " + calls[i] + "\n";
    return out;
}

// The newest running program with this name, or with this process id (0x...).
std::shared_ptr<Program> ProgramArg(const std::string &arg)
{
    // Base 0 accepts "0x1f4" as hex and "500" as decimal. byId holds only when the whole non-empty
    // word parsed as a number, so an all-digit name is taken as a process id.
    char *end = nullptr;
    unsigned long pid = std::strtoul(arg.c_str(), &end, 0);
    bool byId = !arg.empty() && *end == '\0';
    std::u16string name = FromUtf8(arg);
    auto programs = Programs();
    // Walks Programs() from the back, skipping ended programs. The last match in that list wins; a
    // name is compared with case ignored.
    for (auto it = programs.rbegin(); it != programs.rend(); ++it) {
        auto &p = *it;
        if (!p->Ended() && (byId ? p->ProcessId() == pid : EqualNoCase(p->Name(), name)))
            return p;
    }
    return nullptr;
}

// The system ends a program by posting the quit message to its main thread:
// its message loop's GetMessage returns 0 and WinMain returns.
std::string EndCommand(const Words &args)
{
    // When nothing matches, the reply lists the names of the programs still running.
    auto program = ProgramArg(args[0]);
    if (!program) {
        std::vector<std::string> running;
        for (auto &p : Programs())
            if (!p->Ended())
                running.push_back(ToUtf8(p->Name()));
        return "no running program " + args[0] + " " + ConsoleChoices("running", running) + "\n";
    }
    // PostThreadMessageW fails when the main thread has no message queue, so nothing can end it.
    if (!PostThreadMessageW(program->MainThreadId(), WM_QUIT, 0, 0))
        return args[0] + ": no message queue, not ended\n";
    // Waits up to kSettleMs for the program to exit. If the clock rate is 0, the program may be
    // waiting on time that never passes, so the reply suggests running or advancing the clock.
    if (!program->WaitForExit(kSettleMs))
        return args[0] + (clock::Rate() == 0 ? ": still running (the clock is held: it may be waiting for time "
                                               "to pass; clock run or clock advance MS)\n"
                                             : ": still running\n");
    // Settles after a program ends so the remaining programs can react before the exit code is
    // reported.
    Settle();
    return args[0] + " ended with exit code " + std::to_string(program->ExitCode()) + "\n";
}

// "HKCU\Path" or "HKLM\Path" (the default root) as a root and a path.
std::pair<HKEY, std::string> KeyArg(const std::string &arg)
{
    // A leading "HKLM\" or "HKCU\" picks the root; any other word is taken whole as a path under
    // HKEY_LOCAL_MACHINE.
    for (auto [prefix, root] : {std::pair{"HKLM\\", HKEY_LOCAL_MACHINE}, {"HKCU\\", HKEY_CURRENT_USER}})
        if (arg.rfind(prefix, 0) == 0)
            return {root, arg.substr(4)};
    return {HKEY_LOCAL_MACHINE, arg};
}

// Wraps text in double quotes and puts a backslash before each quote or backslash, e.g. a"b
// becomes "a\"b", as .reg text needs.
std::string Quote(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// reg KEY                         the key's values and subkeys as .reg text
// reg KEY NAME dword N | sz TEXT | hex 01,02 | delete
std::string RegCommand(const Words &args)
{
    // One word dumps the key. An empty dump is reported as a missing key.
    auto [root, path] = KeyArg(args[0]);
    if (args.size() == 1) {
        std::string dump = registry::Dump(root, FromUtf8(path));
        return dump.empty() ? "no key " + args[0] + "\n" : dump;
    }
    // With only KEY and NAME, type is empty and the command falls through to the usage text.
    const std::string &type = args.size() > 2 ? args[2] : "";
    std::string data;
    if (type == "delete" && args.size() == 3) {
        // In .reg text, "-" as the data deletes the value.
        data = "-";
    } else if (type == "dword" && args.size() == 4) {
        std::string refusal;
        auto v = ConsoleNumber(args[3], {.name = "N", .min = 0, .max = 0xFFFFFFFF, .hex = true}, refusal);
        if (!v)
            return refusal;
        char buf[16];
        // Eight lowercase hex digits, e.g. 255 becomes "dword:000000ff". That is 14 characters
        // plus the terminator, within the 16-byte buffer.
        std::snprintf(buf, sizeof buf, "dword:%08llx", *v);
        data = buf;
    } else if (type == "sz" && args.size() == 4) {
        data = Quote(args[3]);
    } else if (type == "hex" && args.size() == 4) {
        // BYTES are passed on as typed, e.g. 01,02; LoadText decides whether they are valid.
        data = "hex:" + args[3];
    } else {
        return "usage: reg KEY [NAME dword N | sz TEXT | hex BYTES | delete]\n";
    }
    // Builds a one-value .reg fragment, "[ROOT\path]" and then "NAME=DATA", so every change goes
    // through the same text loader, which can refuse it.
    std::string text = std::string("[") +
                       (root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\") +
                       path + "]\n" + Quote(args[1]) + "=" + data + "\n";
    std::string error;
    if (!registry::LoadText(text, "reg", &error))
        return "refused: " + error + "\n";
    // Programs are given time to react only after the registry accepted the change.
    Settle();
    return "set\n";
}

} // namespace

std::vector<ConsoleCommand> WithShellCommands(const std::vector<ConsoleCommand> &commands)
{
    // Copies the given commands and appends the shell ones, each built with Quoted so
    // double-quoted words group into one.
    std::vector<ConsoleCommand> all = commands;
    all.insert(all.end(), {
        Quoted("tray", "", 0, 0, "list the icons of the notification area", ListTray),
        Quoted("trayclick", "WINDOW [ID] [double]", 1, 3,
               "click (or double-click) a tray icon of a window", TrayClick),
        Quoted("display", "", 0, 0, "show the screen's orientation and the last display-settings calls",
               ShowDisplay),
        Quoted("end", "PROGRAM", 1, 1, "end a program as the system does (its GetMessage returns 0)",
               EndCommand),
        Quoted("reg", "KEY [NAME TYPE [DATA]]", 1, 4,
               "show a registry key, or set a value (dword N, sz TEXT, hex BYTES) or delete it",
               RegCommand),
    });
    return all;
}

} // namespace hosted::gwes::console
