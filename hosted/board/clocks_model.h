// Device models of the SoC's clock units: APBC clock/reset registers, PMUA clock control and the MPMU, with the query of a unit's clock and reset.
#pragma once

#include <hosted/board.h>

#include <cstdint>

namespace hosted::board {

// ---------------------------------------------------------------------------
// APBC: one clock/reset register per peripheral-bus unit, 4 bytes apart
// ---------------------------------------------------------------------------

namespace apbc {
constexpr uint32_t kClockEnables = 0x3; // bit 0 bus clock, bit 1 function clock
constexpr uint32_t kReset = 0x4;        // unit held in reset while set
constexpr uint32_t kSelectMask = 0x70;  // function clock select
constexpr uint32_t kAux = 0x80;
// The last register is AC97's at 0x84.
constexpr uint32_t kBlockBytes = 0x88;
} // namespace apbc

// Plain storage: every register starts at 0 (clocks off, no reset held)
// unless a test presets what the boot code would have left there.  The
// model exists to decode the whole block and to be found by the query
// below.
class ApbcModel : public Model {};

// ---------------------------------------------------------------------------
// PMUA: application-subsystem clock control
// ---------------------------------------------------------------------------

namespace pmua {
constexpr uint32_t kCoreDivider = 0x0C; // bits 0-2: core clock divider minus one
constexpr uint32_t kBus = 0x6C;         // bus fabric clock control
constexpr uint32_t kCoreSource = 0xC4;  // bits 2-3: core clock source
// The boot code runs the core from the 624 MHz source, undivided, and
// takes the bus fabric out of reset; every other unit starts in reset
// with its clocks off (all bits 0: the reset bits release when set).
constexpr uint32_t kBootCoreSource = 1u << 2;
constexpr uint32_t kBootCoreDivider = 0;
constexpr uint32_t kBootBus = 0x3;
constexpr uint32_t kBlockBytes = 0x108;
} // namespace pmua

class PmuaModel : public Model {
protected:
    void OnAttach(bool attached) override;
};

// ---------------------------------------------------------------------------
// MPMU: main power-management unit (PLL2 settings)
// ---------------------------------------------------------------------------

namespace mpmu {
constexpr uint32_t kPll2 = 0x10;           // bits 14-22 feedback, bits 23-27 divider code
constexpr uint32_t kPll2FeedbackShift = 14;
constexpr uint32_t kPll2CodeShift = 23;
// PLL2 at 30 x 26 MHz, undivided: 780 MHz.
constexpr uint32_t kBootPll2 = 30u << kPll2FeedbackShift;
constexpr uint32_t kBlockBytes = 0x1058;
} // namespace mpmu

class MpmuModel : public Model {
protected:
    void OnAttach(bool attached) override;
};

// ---------------------------------------------------------------------------
// Unit clocks and resets, for the other models
// ---------------------------------------------------------------------------

// What the APBC and PMUA registers say of a unit (a unit number as in
// StandardUnits()).  A unit whose clock neither unit gates (the MFPR, the
// clock units themselves) counts as clocked and out of reset.  The query
// reads register storage only, so it leaves the access log alone, and it
// may be called from inside a model's Read or Write.
struct UnitClockState {
    bool clocked;
    bool inReset;
};
// Both from one read of the unit's clock register.
UnitClockState ClockStateOf(uint32_t unit);
bool UnitClocked(uint32_t unit);
bool UnitInReset(uint32_t unit);
inline bool UnitRunning(uint32_t unit)
{
    UnitClockState state = ClockStateOf(unit);
    return state.clocked && !state.inReset;
}

} // namespace hosted::board
