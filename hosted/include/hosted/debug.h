// The hosted debug sink: every debug message of the platform and the product, kept for tests and echoed on request.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace hosted::debug {

// Adds one message to the sink (what NKDbgPrintfW and OutputDebugStringW
// end in).  The newest 65536 messages are kept.  Thread-safe.
void Write(std::u16string_view message);

// Every kept message, oldest first, each exactly as written.
std::vector<std::u16string> Lines();
// All kept messages joined, in UTF-8 ("\r" dropped): handy in failure output.
std::string Text();
void Clear();

// Messages containing text / how many messages contain text.
bool Contains(std::u16string_view text);
size_t Count(std::u16string_view text);

// Echo of each message (UTF-8, "\r" dropped) to the echo target as it is
// written.  Initially on when the environment has PXA_DEBUG_ECHO=1.
void SetEcho(bool on);
bool Echo();
// Where the echo goes: stderr unless set (the virtual module prints its boot
// log to stdout).
void SetEchoTarget(FILE *target);

// How many DEBUGCHK/ASSERT checks have failed since start or Clear().
size_t CheckFailures();

} // namespace hosted::debug
