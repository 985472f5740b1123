// Where bootwrap's messages go, and how a run ends.
#include "console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bootwrap {

namespace {

// Messages build up here while g_stream is null. SendMessagesTo later writes them out in order, so
// text printed before the stream is chosen is neither lost nor reordered.
std::string g_held;                  // messages printed before the stream was chosen
std::FILE* g_stream = nullptr;       // the chosen message stream
// Set once standard output has been closed, by Exit or by WriteStandardOutputAndClose, so Exit
// never closes it a second time.
bool g_standardOutputClosed = false;

// vsnprintf uses up a va_list, so the length is measured on a copy first. The text is then
// formatted into a buffer one byte longer, for the terminating zero, which is cut off afterwards.
// A failed or empty format gives an empty string.
std::string FormatV(const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

void Emit(const std::string& text) {
  if (g_stream == nullptr) {
    g_held += text;
  } else {
    std::fwrite(text.data(), 1, text.size(), g_stream);
  }
}

}  // namespace

void Print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  Emit(FormatV(format, args));
  va_end(args);
}

void SendMessagesTo(std::FILE* stream) {
  // Only the first call picks the stream; later calls change nothing.
  if (g_stream != nullptr) return;
  g_stream = stream;
  // g_stream is already set here, so Emit writes the held text instead of adding it to itself
  // again.
  Emit(g_held);
  g_held.clear();
}

void FlushMessages() {
  if (g_stream != nullptr) std::fflush(g_stream);
}

void Fatal(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  // This goes through Print, so a fatal error raised before a stream is chosen stays held until
  // Exit sends it to standard output.
  Print("Fatal Error: %s\n", text.c_str());
  Exit(kExitFatal);
}

void Exit(int code) {
  SendMessagesTo(stdout);
  if (!g_standardOutputClosed) {
    g_standardOutputClosed = true;
    // fclose flushes buffered output, so a write that failed earlier may only show up here; that
    // is why exit code 0 becomes 2.
    if (std::fclose(stdout) != 0) {
      std::fprintf(stderr, "Fatal Error: cannot write standard output: %s\n", std::strerror(errno));
      if (code == kExitOk) code = kExitFatal;
    }
  }
  std::fflush(stderr);
  std::exit(code);
}

void WriteStandardOutputAndClose(const void* data, std::size_t size) {
  const bool written = std::fwrite(data, 1, size, stdout) == size;
  // errno is saved before fclose can overwrite it. The message names the write error when the
  // write failed, and otherwise the close error.
  const int writeError = errno;
  // This is marked before fclose, so the Exit reached through Fatal does not close standard output
  // again even when fclose fails.
  g_standardOutputClosed = true;
  const bool closed = std::fclose(stdout) == 0;
  if (!written || !closed) {
    Fatal("cannot write the header to standard output: %s.",
          std::strerror(written ? errno : writeError));
  }
}

}  // namespace bootwrap
