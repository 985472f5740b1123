// The peer trace: one ordered record of what the platform's peer stand-ins were asked to do, for tests and the virtual module's console.
#pragma once

#include <wintypes.h>

#include <string>
#include <string_view>
#include <vector>

namespace hosted::peers {

// One call into a peer stand-in (boardlib, the camera and OTG drivers, the
// Bluetooth stack, wave audio, SignalStarted, and the window system's
// message boxes, display settings and power-state calls).
struct TraceEntry {
    std::string peer;  // who was called: "boardlib", "PIN1:", "kernel", ...
    std::string text;  // the call and its arguments, one line, no line end
    DWORD process = 0; // the calling process (the caller of a driver entry)
    DWORD thread = 0;  // the calling thread
    int priority = 0;  // the calling thread's priority, 0..255

    // "peer: text" ("PIN1: text" for a device name).
    std::string Line() const;
};

// Appends an entry stamped with the caller.  Thread-safe; the newest 65536
// entries are kept.
void Trace(std::string_view peer, std::string text);
void TraceF(std::string_view peer, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Every kept entry, oldest first.
std::vector<TraceEntry> TraceEntries();
// Every entry's Line().
std::vector<std::string> TraceLines();
// The texts of one peer's entries.
std::vector<std::string> TraceLines(std::string_view peer);
void ClearTrace();

} // namespace hosted::peers
