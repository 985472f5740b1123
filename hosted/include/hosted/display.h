// The display driver's stand-in: the screen's and windows' device contexts, every escape recorded, scripted replies, the ICR colour unit's register file, the electronic-paper panel and the video overlay.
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
    // The window whose device context it came on; null for the screen's.
    HWND window = nullptr;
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
    // Panel updates: the CRC-32 of the panel's frame buffer when the
    // update was asked for.
    std::optional<uint32_t> frameCrc;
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
// The k-th call of code from now on (1: the next) fails with result, the
// driver serving nothing; it is traced like any call.
void FailCall(int code, unsigned k, int result = 0);

// -- Device contexts -------------------------------------------------------

// How many times GetDC(NULL) handed out the screen's device context.
size_t ScreenDcRequests();
// While set, GetDC(NULL) fails (NULL, ERROR_NOT_ENOUGH_MEMORY).
void FailScreenDc(bool fail);
// Device contexts handed out by GetDC and not given back with ReleaseDC:
// of a window, or (NULL) of the screen.  GetDC of a window hands out a new
// one each call; it serves escapes until released or the window is gone.
size_t UnreleasedDcs(HWND window);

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

// -- Electronic-paper panel ------------------------------------------------

// The panel's information record as the driver answers it (24 bytes on the
// device; the frame-buffer address is pointer-width here).
struct EpdInfo {
    uint32_t word0;
    uint8_t *frameBuffer;
    uint32_t word2;
    uint32_t dimension1; // pixels
    uint32_t word4;
    uint32_t dimension2; // pixels
};
// The panel's two dimensions (600 x 800 at start); the driver's frame
// buffer, one byte a pixel, is made anew with the size, all 0.  A panel of
// more than 64 MiB gets no frame buffer: its record gives a null address
// and an update's CRC is that of no bytes, 0.
void SetEpdPanel(uint32_t dimension1, uint32_t dimension2);
// The frame buffer's bytes, and a picture put into it (cut to its size).
std::vector<uint8_t> EpdFrameBuffer();
void SetEpdFrameBuffer(std::span<const uint8_t> picture);
// While set, the information record gives a null frame-buffer address
// (the driver keeps its buffer and updates from it).
void SetEpdNullFrameBuffer(bool null);
// The CRC-32 (the one of zip and Ethernet) of bytes.
uint32_t Crc32(std::span<const uint8_t> bytes);

// -- Video overlay -----------------------------------------------------------

// The overlay the driver shows: the 64-byte block of the start or update
// that placed it; not shown at start and after a stop.
struct OverlayState {
    bool shown = false;
    std::vector<uint32_t> block; // 16 words; empty before the first start
};
OverlayState Overlay();

// Back to the start: no escapes, replies, handles or playback, every
// register 0, the screen's device context available, no window device
// contexts, a 600 x 800 panel of 0 bytes, no overlay.
void Reset();

} // namespace hosted::display
