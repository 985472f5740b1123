// The display driver's stand-in: the screen's device context, every escape recorded, scripted replies, and the ICR colour unit's register file.
#pragma once

#include <wingdi.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hosted::display {

// -- Escape trace ----------------------------------------------------------

// One escape as the driver received it, kept in call order.
struct Escape {
    HDC hdc = nullptr;
    int code = 0;
    int inSize = 0;
    int outSize = 0;
    // The input record as it was when the call came in (empty without one).
    std::vector<uint8_t> input;
    // Register transfers: the ids the driver read, one per 32-bit register
    // the transfer covers, and the value bytes (as sent for a write, as
    // returned for a read), also for a transfer the driver then refused.
    // Empty for other escapes and for lists it could not read.
    std::vector<uint16_t> regIds;
    std::vector<uint8_t> regValues;
    // The register-file offset a served transfer addressed; -1 when none.
    int regOffset = -1;
    // What ExtEscape returned.
    int result = 0;
};

std::vector<Escape> Escapes();
// The codes of Escapes(), in order.
std::vector<int> EscapeCodes();
void ClearEscapes();

// -- Scripted replies ------------------------------------------------------

// A reply queued for one call of an escape code; queued replies are used in
// order, one per call, and calls without one are served normally.
//   result <= 0   the driver serves nothing and ExtEscape returns result;
//                 with word set, the word is left in a 4-byte output anyway.
//   result > 0    the driver serves the call and ExtEscape returns result;
//                 with word set, the driver answers with that output word
//                 as if it had produced it: a non-zero status is a refusal
//                 that changes nothing, an open's word is the handle it
//                 hands out (0: none), a state query's word is the state.
struct Reply {
    int result = 1;
    std::optional<uint32_t> word;
};
void Script(int code, Reply reply);
// Shorthands: the next call of code fails with result; the next call of code
// is answered with word.
inline void FailNext(int code, int result = 0)
{
    Script(code, Reply{result, std::nullopt});
}
inline void AnswerNext(int code, uint32_t word, int result = 1)
{
    Script(code, Reply{result, word});
}

// -- Device contexts -------------------------------------------------------

// How many times GetDC(NULL) handed out the screen's device context.
size_t ScreenDcRequests();
// While set, GetDC(NULL) fails (NULL, ERROR_NOT_ENOUGH_MEMORY).
void FailScreenDc(bool fail);

// -- ICR colour unit ---------------------------------------------------------

// The register file is byte-addressed by register offset, 0x000..0xB87.
// A transfer names its registers by id: the driver knows the first id of
// each block it serves (0: 0x400, 107: 0x800, 263: 0x8A0, 317: 0x8E0); the
// transfer's count is in bytes from there, one id per 32-bit register.  A
// transfer that starts at another id, or whose bytes would leave the file,
// is refused with status 1; an unknown handle with status 2.
inline constexpr size_t kIcrRegisterFileSize = 0xB88;
std::vector<uint8_t> IcrRegisters(size_t offset, size_t length);
void SetIcrRegisters(size_t offset, std::span<const uint8_t> bytes);

// Handles handed out by the open escape and not closed yet.
size_t IcrOpenHandles();
// The "ICR in video playback" state of the status escapes (initially off).
bool IcrPlayback();
void SetIcrPlayback(bool on);
// The two result words a served process request gets (initially 0, 0).
void SetIcrProcessResults(uint32_t first, uint32_t second);

// Back to the start: no escapes, replies, handles or playback, every
// register 0, the screen's device context available.
void Reset();

} // namespace hosted::display
