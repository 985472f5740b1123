// Where bootwrap's messages go, and how a run ends.
#pragma once

#include <cstddef>
#include <cstdio>

namespace bootwrap {

inline constexpr int kExitOk = 0;
inline constexpr int kExitCompressFailed = 1;  // the gzip stage failed
inline constexpr int kExitFatal = 2;

// Prints a message. Until SendMessagesTo() is called messages are held, since
// the run may yet find that standard output carries the header.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sends the held messages, and all later ones, to `stream`: standard output,
// or standard error when the header goes to standard output.
void SendMessagesTo(std::FILE* stream);

// Flushes the message stream, so a child process's output follows ours.
void FlushMessages();

// Prints "Fatal Error: <text>\n" and ends the run with exit code 2.
[[noreturn]] void Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the run. Standard output is closed and checked first, unless the
// header already went there; a failure to write it turns code 0 into 2.
[[noreturn]] void Exit(int code);

// Writes `size` bytes to standard output and closes it; any failure is fatal.
void WriteStandardOutputAndClose(const void* data, std::size_t size);

}  // namespace bootwrap
