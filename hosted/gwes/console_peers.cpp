// The console commands for the peer stand-ins the programs talk to: the screen size, the peer trace and debug output, scripted answers and failures of the window system, the display driver and the camera pin.
#include "gwes_internal.h"

#include <hosted/campin.h>
#include <hosted/console.h>
#include <hosted/debug.h>
#include <hosted/display.h>
#include <hosted/peertrace.h>
#include <hosted/text.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace hosted::gwes {
namespace {

using Words = std::vector<std::string>;

// The words from `first` on, each a number in its range (as many ranges as
// words); false with the refusal of the first that is not.
bool Numbers(const Words &words, size_t first, std::initializer_list<ConsoleRange> ranges,
             std::vector<long long> &values, std::string &refusal)
{
    // Values are cleared first because callers reuse one vector. The loop stops at whichever runs
    // out first, words or ranges. So "fail window settimer" leaves values empty, and words beyond
    // the last range are ignored.
    values.clear();
    const ConsoleRange *range = ranges.begin();
    for (size_t i = first; i < words.size() && range != ranges.end(); ++i, ++range) {
        // On the first word that is not a number in its range, ConsoleNumber fills refusal and
        // values keeps only the numbers read before it.
        auto value = ConsoleNumber(words[i], *range, refusal);
        if (!value)
            return false;
        values.push_back(*value);
    }
    return true;
}

// The largest value accepted for arguments that are passed on as a DWORD.
constexpr long long kDwordMax = 0xFFFFFFFF;

// Output longer than the 256-byte buffer is cut short by snprintf rather than overrunning it.
std::string Format(const char *format, auto... args)
{
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// With no words this only reports the size. With two words it sets the size first and then reports
// ScreenSize() as read back, not the numbers typed.
std::string Screen(const Words &args)
{
    std::vector<long long> n;
    std::string refusal;
    if (!args.empty()) {
        if (args.size() != 2)
            return "usage: screen [WIDTH HEIGHT]\n";
        // Each side must lie between 1 and 8192; the first word out of range is the one refused.
        if (!Numbers(args, 0, {{.name = "WIDTH", .min = 1, .max = 8192}, {.name = "HEIGHT", .min = 1, .max = 8192}},
                     n, refusal))
            return refusal;
        SetScreenSize(int(n[0]), int(n[1]));
    }
    SIZE size = ScreenSize();
    return Format("screen %d x %d\n", int(size.cx), int(size.cy));
}

// Each line with the caller's thread priority.
std::string Trace(const Words &args)
{
    if (args.size() == 1 && args[0] == "clear") {
        peers::ClearTrace();
        return "trace cleared\n";
    }
    if (!args.empty())
        return "usage: trace [clear]\n";
    std::string out;
    // Each line starts with the entry's priority right-aligned in three columns, e.g. "  [ 50] ".
    for (const peers::TraceEntry &entry : peers::TraceEntries())
        out += Format("  [%3d] ", entry.priority) + entry.Line() + "\n";
    return out.empty() ? "no trace entries\n" : out;
}

std::string Debug(const Words &args)
{
    if (args.size() == 1 && args[0] == "clear") {
        debug::Clear();
        return "debug output cleared\n";
    }
    if (!args.empty())
        return "usage: debug [clear]\n";
    std::string out;
    for (const std::u16string &line : debug::Lines()) {
        std::string text = ToUtf8(line);
        // Trailing newlines and carriage returns are stripped so each debug line ends with exactly
        // one newline, however it was written.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        out += "  " + text + "\n";
    }
    return out.empty() ? "no debug output\n" : out;
}

std::string Fail(const Words &args)
{
    const std::string usage = "usage: fail window registerclass|createwindow|settimer [COUNT]\n"
                              "       fail escape CODE K [RESULT]\n"
                              "       fail pin open ERROR | fail pin request CODE ERROR\n";
    std::vector<long long> n;
    std::string refusal;
    // Maps the word after "window" to the call that FailNext arms.
    static const std::pair<const char *, Call> kCalls[] = {{"registerclass", Call::RegisterClass},
                                                           {"createwindow", Call::CreateWindow},
                                                           {"settimer", Call::SetTimer}};
    for (auto &[name, call] : kCalls) {
        // Takes the form "window NAME [COUNT]", which is two or three words.
        if (args.size() >= 2 && args.size() <= 3 && args[0] == "window" && args[1] == name) {
            if (!Numbers(args, 2, {{.name = "COUNT", .min = 1, .max = 1000}}, n, refusal))
                return refusal;
            // COUNT is optional. With only two words Numbers returns no values, and exactly one
            // call fails.
            unsigned count = n.empty() ? 1 : unsigned(n[0]);
            FailNext(call, count);
            return Format("the next %u %s call(s) fail\n", count, name);
        }
    }
    // Takes the form "escape CODE K [RESULT]". For example, "fail escape 5 2 -1" makes the second
    // call of escape 5 from now return -1.
    if (args.size() >= 3 && args.size() <= 4 && args[0] == "escape") {
        if (!Numbers(args, 1,
                     {{.name = "CODE", .min = 0, .max = INT32_MAX},
                      {.name = "K", .min = 1, .max = 1000},
                      {.name = "RESULT", .min = INT32_MIN, .max = INT32_MAX}},
                     n, refusal))
            return refusal;
        // Numbers returns three values only when RESULT was typed; otherwise the call returns 0.
        int result = n.size() == 3 ? int(n[2]) : 0;
        display::FailCall(int(n[0]), unsigned(n[1]), result);
        return Format("call %u of escape %lld from now returns %d\n", unsigned(n[1]), n[0], result);
    }
    // ERROR 0 makes opens succeed again, as the reply says; any other value is the error opens
    // fail with.
    if (args.size() == 3 && args[0] == "pin" && args[1] == "open") {
        if (!Numbers(args, 2, {{.name = "ERROR", .min = 0, .max = kDwordMax}}, n, refusal))
            return refusal;
        campin::RefuseOpen(DWORD(n[0]));
        return n[0] ? Format("PIN1: opens fail with error %lld\n", n[0]) : "PIN1: opens succeed\n";
    }
    if (args.size() == 4 && args[0] == "pin" && args[1] == "request") {
        // CODE is read with hex allowed; the reply prints it in hex.
        if (!Numbers(args, 2,
                     {{.name = "CODE", .min = 0, .max = kDwordMax, .hex = true},
                      {.name = "ERROR", .min = 0, .max = kDwordMax}},
                     n, refusal))
            return refusal;
        campin::RefuseRequest(DWORD(n[0]), DWORD(n[1]));
        // ERROR 0 lets requests with this code be served; otherwise they fail with that error.
        return n[1] ? Format("PIN1: requests 0x%llX fail with error %lld\n", n[0], n[1])
                    : Format("PIN1: requests 0x%llX are served\n", n[0]);
    }
    return usage;
}

std::string Camera(const Words &args)
{
    std::vector<long long> n;
    std::string refusal;
    // Takes the form "source PIN VALUE", where PIN is 0 to 2 and VALUE is what that pin answers as
    // its overlay source.
    if (args.size() == 3 && args[0] == "source") {
        if (!Numbers(args, 1,
                     {{.name = "PIN", .min = 0, .max = 2},
                      {.name = "VALUE", .min = 0, .max = kDwordMax, .hex = true}},
                     n, refusal))
            return refusal;
        campin::SetOverlaySource(DWORD(n[0]), DWORD(n[1]));
        return Format("PIN1: pin %lld answers overlay source 0x%llX\n", n[0], n[1]);
    }
    if (!args.empty())
        return "usage: camera [source PIN VALUE]\n";
    // With no words this reports PIN1:'s current pin and state.
    return Format("PIN1: pin %u, state %u\n", unsigned(campin::Pin()), unsigned(campin::State()));
}

std::string Panel(const Words &args)
{
    std::vector<long long> n;
    std::string refusal;
    // "null on|off" is tested first. The D1 D2 branch excludes "null", so "null x" gets the usage
    // text rather than a number refusal.
    if (args.size() == 2 && args[0] == "null" && (args[1] == "on" || args[1] == "off")) {
        display::SetEpdNullFrameBuffer(args[1] == "on");
    } else if (args.size() == 2 && args[0] == "fill") {
        if (!Numbers(args, 1, {{.name = "BYTE", .min = 0, .max = 0xFF, .hex = true}}, n, refusal))
            return refusal;
        // Replaces the frame buffer with one of the same current size, every byte set to BYTE.
        display::SetEpdFrameBuffer(std::vector<uint8_t>(display::EpdFrameBuffer().size(), uint8_t(n[0])));
    } else if (args.size() == 2 && args[0] != "null") {
        if (!Numbers(args, 0,
                     {{.name = "D1", .min = 0, .max = kDwordMax}, {.name = "D2", .min = 0, .max = kDwordMax}},
                     n, refusal))
            return refusal;
        // Two plain numbers, each narrowed to 32 bits, are handed to the panel.
        display::SetEpdPanel(uint32_t(n[0]), uint32_t(n[1]));
    } else if (!args.empty()) {
        return "usage: panel [D1 D2 | null on|off | fill BYTE]\n";
    }
    // Every branch that doesn't return ends here, so a change is confirmed by the frame buffer's
    // size and CRC-32.
    std::vector<uint8_t> frame = display::EpdFrameBuffer();
    return Format("panel frame buffer %zu bytes, CRC-32 0x%08X\n", frame.size(), display::Crc32(frame));
}

std::string Overlay(const Words &)
{
    display::OverlayState overlay = display::Overlay();
    // An empty block is read as an overlay that was never started.
    if (overlay.block.empty())
        return "overlay never started\n";
    const std::vector<uint32_t> &w = overlay.block;
    // The source comes from block word 1, the size from words 6 and 7, and the destination from
    // words 11 to 14.
    return Format("overlay %s: source %u, %u x %u, destination %u,%u %u x %u\n",
                  overlay.shown ? "shown" : "stopped", w[1], w[6], w[7], w[11], w[12], w[13], w[14]);
}

} // namespace

// The minimum and maximum word counts here are checked before a handler runs.
std::vector<ConsoleCommand> PeerConsoleCommands()
{
    return {
        {"screen", "[WIDTH HEIGHT]", 0, 2, "show or set the screen size", Screen},
        {"trace", "[clear]", 0, 1, "print (or clear) the peer trace with each caller's priority", Trace},
        {"debug", "[clear]", 0, 1, "print (or clear) the debug output", Debug},
        {"fail", "WHAT ...", 1, 4, "make window calls, an escape call or PIN1: fail (fail alone: usage)", Fail},
        {"camera", "[source PIN VALUE]", 0, 3, "show PIN1:'s pin and state, or set a pin's overlay source",
         Camera},
        {"panel", "[D1 D2 | null on|off | fill BYTE]", 0, 2, "show or set the electronic-paper panel", Panel},
        {"overlay", "", 0, 0, "show the display driver's video overlay", Overlay},
    };
}

} // namespace hosted::gwes
