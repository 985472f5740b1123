// The hosted debug sink behind NKDbgPrintfW, OutputDebugStringW, RETAILMSG/DEBUGMSG and DEBUGCHK.
#include <dbgapi.h>

#include <hosted/debug.h>
#include <hosted/records.h>
#include <hosted/text.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Messages go into a RecentRecords list whatever the echo setting; echo sends each one to target
// as well, and checkFailures counts DEBUGCHK failures until Clear resets it.
struct Sink {
    std::mutex mutex;
    hosted::RecentRecords<std::u16string> messages;
    bool echo = false;
    FILE *target = nullptr; // null: stderr
    size_t checkFailures = 0;

    Sink()
    {
        // Echo starts on only when the variable is exactly "1", so a value such as "yes" leaves it
        // off; SetEcho can change it later.
        const char *env = std::getenv("PXA_DEBUG_ECHO");
        echo = env && std::strcmp(env, "1") == 0;
    }
};

Sink &TheSink()
{
    // Never destroyed: threads and static destructors may still write.
    static Sink *sink = new Sink;
    return *sink;
}

// Runs f(sink) under the sink's lock.
template <class F>
auto WithSink(F f)
{
    // WithSink returns what f returns, so reads get their value under the same lock as writes; f
    // must not call WithSink itself, since std::mutex is not recursive.
    Sink &sink = TheSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    return f(sink);
}

std::string EchoText(std::u16string_view message)
{
    // Every '\r' is dropped from the echoed form, so "x\r\n" echoes as "x\n"; the stored message
    // keeps its '\r'.
    std::string text = hosted::ToUtf8(message);
    std::erase(text, '\r');
    return text;
}

// The prefix ERRORMSG asks for, used by this thread's next NKDbgPrintfW.
thread_local std::u16string t_errorPrefix;

} // namespace

namespace hosted::debug {

void Write(std::u16string_view message)
{
    WithSink([&](Sink &sink) {
        sink.messages.emplace_back(message);
        // The echo is written and flushed under the sink's lock, so echoed lines from different
        // threads never interleave.
        if (sink.echo) {
            FILE *out = sink.target ? sink.target : stderr;
            std::string text = EchoText(message);
            std::fwrite(text.data(), 1, text.size(), out);
            std::fflush(out);
        }
    });
}

std::vector<std::u16string> Lines()
{
    return WithSink([](Sink &sink) {
        // A copy is returned so the caller can read it while other threads write.
        return std::vector<std::u16string>(sink.messages.begin(), sink.messages.end());
    });
}

std::string Text()
{
    return WithSink([](Sink &sink) {
        // No separator is added: each message carries its own line end, if any.
        std::string text;
        for (const auto &message : sink.messages)
            text += EchoText(message);
        return text;
    });
}

void Clear()
{
    WithSink([](Sink &sink) {
        sink.messages.clear();
        sink.checkFailures = 0;
    });
}

size_t Count(std::u16string_view text)
{
    return WithSink([&](Sink &sink) {
        // Each message counts at most once, however many times it holds text; an empty text
        // matches every message.
        size_t n = 0;
        for (const auto &message : sink.messages)
            if (message.find(text) != std::u16string::npos)
                ++n;
        return n;
    });
}

bool Contains(std::u16string_view text)
{
    return Count(text) != 0;
}

void SetEcho(bool on)
{
    WithSink([&](Sink &sink) { sink.echo = on; });
}

bool Echo()
{
    return WithSink([](Sink &sink) { return sink.echo; });
}

void SetEchoTarget(FILE *target)
{
    // Null sends the echo back to stderr; the sink never closes the file.
    WithSink([&](Sink &sink) { sink.target = target; });
}

size_t CheckFailures()
{
    return WithSink([](Sink &sink) { return sink.checkFailures; });
}

} // namespace hosted::debug

extern "C" {

void NKDbgPrintfW(LPCWSTR lpszFmt, ...)
{
    va_list args;
    va_start(args, lpszFmt);
    std::u16string message = std::move(t_errorPrefix);
    t_errorPrefix.clear();
    message += hosted::FormatV(lpszFmt, args);
    va_end(args);
    hosted::debug::Write(message);
}

void OutputDebugStringW(LPCWSTR lpOutputString)
{
    // A null string records nothing.
    if (lpOutputString)
        hosted::debug::Write(lpOutputString);
}

void NKDbgCheckFailed(const char *file, int line, const char *expression)
{
    // The count is raised under one lock and the message written under another, so another
    // thread's message can fall between the two.
    WithSink([](Sink &sink) { ++sink.checkFailures; });
    hosted::debug::Write(hosted::Format(u"DEBUGCHK failed in file %S at line %d: %S\r\n", file,
                                        line, expression));
}

void NKDbgErrorPrefix(const char *file, int line)
{
    // A second call before the next NKDbgPrintfW replaces the first prefix.
    t_errorPrefix = hosted::Format(u"ERROR: %S line %d: ", file, line);
}

BOOL RegisterDbgZones(HMODULE, LPDBGPARAM)
{
    // Zones are not kept; registration always succeeds.
    return TRUE;
}

} // extern "C"
