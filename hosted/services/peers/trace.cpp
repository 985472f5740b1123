// The peer trace: entries stamped with the calling process, thread and priority.
#include <hosted/peertrace.h>

#include <hosted/process.h>
#include <hosted/records.h>
#include <hosted/threads.h>
#include <winbase.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace hosted::peers {
namespace {

// One mutex guards the entry records; every function here that reads, adds or clears entries takes
// it first.
struct State {
    std::mutex mutex;
    RecentRecords<TraceEntry> entries;
};

State &TheState()
{
    // Never destroyed: peers may still trace from static destructors.
    static State *state = new State;
    return *state;
}

} // namespace

// A trailing colon in the peer gets a single space after it, any other peer gets ": "; for example
// peer "COM1:" with text "open" gives "COM1: open", and peer "wave" gives "wave: open".
std::string TraceEntry::Line() const
{
    // A device name ends in its own colon.
    return peer + (peer.ends_with(':') ? " " : ": ") + text;
}

void Trace(std::string_view peer, std::string text)
{
    // The entry is built before the lock is taken, so looking up the caller's process, thread ID
    // and priority happens outside it; they describe the thread that calls Trace.
    TraceEntry entry{std::string(peer), std::move(text), ProcessId(CallerProcess()),
                     CurrentThreadId(), CeGetThreadPriority(GetCurrentThread())};
    State &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.entries.push_back(std::move(entry));
}

void TraceF(std::string_view peer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // A null buffer with size zero only measures the text; measuring uses up a va_list, so it uses
    // a copy and the write uses the original. A negative length (a format error) leaves the text
    // empty.
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    Trace(peer, std::move(text));
}

std::vector<TraceEntry> TraceEntries()
{
    State &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Returns a copy taken under the lock, so callers iterate without holding it while other
    // threads keep tracing.
    return {state.entries.begin(), state.entries.end()};
}

std::vector<std::string> TraceLines()
{
    std::vector<std::string> lines;
    for (const TraceEntry &entry : TraceEntries())
        lines.push_back(entry.Line());
    return lines;
}

// Unlike the overload without a peer, this returns only the text of entries whose peer matches
// exactly, with no peer prefix.
std::vector<std::string> TraceLines(std::string_view peer)
{
    std::vector<std::string> lines;
    for (const TraceEntry &entry : TraceEntries())
        if (entry.peer == peer)
            lines.push_back(entry.text);
    return lines;
}

void ClearTrace()
{
    State &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.entries.clear();
}

} // namespace hosted::peers
