// Base device model: plain register storage with reset values, guest-error reporting and the interrupt line.
#include <hosted/board.h>
#include <hosted/debug.h>
#include <hosted/oal.h>
#include <hosted/text.h>

#include "board_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace hosted::board {

namespace {

// No unit decodes more than this; storage beyond it is never made.
constexpr uint64_t kMaxStorage = 0x1000000;

} // namespace

Model::Model() = default;
Model::~Model() = default;

uint32_t Model::Read(uint32_t offset, unsigned width)
{
    return Peek(offset, width);
}

void Model::Write(uint32_t offset, uint32_t value, unsigned width)
{
    Poke(offset, value, width);
}

void Model::Reset()
{
    // Replaces every live byte with the reset image, so bytes never given a reset value go back to
    // 0; both vectors have the same length because EnsureStorage grows them together.
    std::lock_guard lock(BusLock());
    regs_ = reset_;
}

uint32_t Model::Peek(uint32_t offset, unsigned width) const
{
    std::lock_guard lock(BusLock());
    uint32_t value = 0;
    // A 4-byte read wholly inside storage is copied in one step; anything else is built byte by
    // byte.
    if (width == 4 && uint64_t(offset) + 4 <= regs_.size()) {
        std::memcpy(&value, regs_.data() + offset, 4); // storage is little-endian, as the host
        return value;
    }
    // Bytes past the end of storage read as 0 and widths above 4 stop at 4. For example, with 8
    // bytes stored, a 4-byte read at offset 6 returns bytes 6 and 7 in its low half and 0 above.
    for (unsigned i = 0; i < width && i < 4; ++i) {
        uint64_t at = uint64_t(offset) + i;
        if (at < regs_.size())
            value |= uint32_t(regs_[at]) << (8 * i);
    }
    return value;
}

void Model::Poke(uint32_t offset, uint32_t value, unsigned width)
{
    // The width is capped at 4, and a write reaching past kMaxStorage is dropped whole. Otherwise
    // storage grows to cover it, so a write past the wired window still lands.
    width = width > 4 ? 4 : width;
    if (uint64_t(offset) + width > kMaxStorage)
        return;
    std::lock_guard lock(BusLock());
    EnsureStorage(offset + width);
    for (unsigned i = 0; i < width; ++i)
        regs_[offset + i] = uint8_t(value >> (8 * i));
}

void Model::SetResetValue(uint32_t offset, uint32_t value, unsigned width)
{
    width = width > 4 ? 4 : width;
    if (uint64_t(offset) + width > kMaxStorage)
        return;
    std::lock_guard lock(BusLock());
    // Writing the live register as well makes a new reset value show at once, not only after the
    // next Reset.
    Poke(offset, value, width);
    for (unsigned i = 0; i < width; ++i)
        reset_[offset + i] = uint8_t(value >> (8 * i));
}

void Model::EnsureStorage(uint32_t size)
{
    // Grows both images together and zero-fills them; storage never shrinks.
    if (regs_.size() < size) {
        regs_.resize(size, 0);
        reset_.resize(size, 0);
    }
}

void Model::OnAttach(bool attached)
{
    // On attach, storage is sized to the whole wired window, so every decoded byte has a reset
    // value and Reset covers it.
    if (attached)
        EnsureStorage(wiring_.size);
}

void Model::SetIrq(bool asserted)
{
    // A negative line means the unit is wired without an interrupt, so the call does nothing.
    if (wiring_.irq >= 0)
        oal::SetIrqLevel(DWORD(wiring_.irq), asserted);
}

namespace {

void Report(const std::string &model, const char *kind, const char *format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    // Output has the form "name: kind: text" plus CRLF, for example "PROBE: guest error: bad value
    // 7".
    debug::Write(FromUtf8(model + ": " + kind + ": " + text + "\r\n"));
}

} // namespace

void Model::GuestError(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Report(wiring_.name, "guest error", format, args);
    va_end(args);
}

void Model::Unimplemented(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Report(wiring_.name, "unimplemented", format, args);
    va_end(args);
}

} // namespace hosted::board
