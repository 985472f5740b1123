// Model of the SoC's multi-function pin register block (MFPR): one pad register per pin.
#pragma once

#include <hosted/board.h>

#include <cstdint>

namespace hosted::board {

// Register map: a 32-bit register per pad at every multiple of 4 of the
// window.  Only the low 16 bits exist (function, edge enables and clear,
// drive, pulls); the upper 16 read 0 and ignore writes.  Every pad resets to
// 0: function 0, edge detection and pulls off.
namespace mfpr {
constexpr uint32_t kPadMask = 0x0000FFFF;
constexpr uint32_t kPadReset = 0;
} // namespace mfpr

class MfprModel : public Model {
public:
    void Write(uint32_t offset, uint32_t value, unsigned width) override;

    // The pad register at offset, for tests.
    uint32_t Pad(uint32_t offset) const { return Peek(offset & ~3u); }
};

} // namespace hosted::board
