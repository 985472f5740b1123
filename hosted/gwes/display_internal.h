// Inside the display driver's stand-in: the escape handler table shared by the escape families and the dispatcher.
#pragma once

#include <hosted/display.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>

namespace hosted::display {

// One call as a handler sees it.  Sizes and pointers are the caller's; the
// record is already in the trace with the input copied, and the output
// buffer was writable when the call came in.
struct EscapeCall {
    HDC hdc;
    int code;
    int inSize;
    const void *in;
    int outSize;
    void *out;
    // The scripted output word for this call, if any (see Reply).
    std::optional<uint32_t> word;
    Escape &record;
};

// Returns ExtEscape's result.  Runs under DriverLock().
using EscapeHandler = int (*)(EscapeCall &call);

struct EscapeEntry {
    int code;
    EscapeHandler handler;
};

// An escape family: the codes it serves and how its state starts over.
struct EscapeFamily {
    std::span<const EscapeEntry> (*escapes)();
    void (*reset)();
};

// The families, one per source file: display_icr.cpp, display_epd.cpp,
// display_overlay.cpp.
std::span<const EscapeEntry> IcrEscapes();
void ResetIcr();
std::span<const EscapeEntry> EpdEscapes();
void ResetEpd();
std::span<const EscapeEntry> OverlayEscapes();
void ResetOverlay();

// Serialises the driver: calls, the trace and every family's state.
std::mutex &DriverLock();

// ExtEscape's result for a call whose buffers do not fit the escape.
inline constexpr int kBadCall = -1;

// True when the call's input and output sizes are exactly these, with a
// buffer behind every non-zero size.
inline bool Fits(const EscapeCall &call, int inSize, int outSize)
{
    return call.inSize == inSize && call.outSize == outSize && (inSize == 0 || call.in) &&
           (outSize == 0 || call.out);
}

// The input record (already copied into the trace by the dispatcher).
template <typename T> T InputRecord(const EscapeCall &call)
{
    T value;
    std::memcpy(&value, call.record.input.data(), sizeof value);
    return value;
}

// Writes the output record through guarded access; false when the caller's
// buffer cannot take it (the escape then fails with kBadCall).
bool WriteOutput(EscapeCall &call, const void *data, size_t size);

inline bool WriteOutputWord(EscapeCall &call, uint32_t word)
{
    return WriteOutput(call, &word, sizeof word);
}

} // namespace hosted::display
