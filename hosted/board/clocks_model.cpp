// Device models of the clock units (APBC, PMUA, MPMU) and the query of a unit's clock and reset.
#include "clocks_model.h"

#include "board_internal.h"

#include <array>
#include <cstddef>

namespace hosted::board {

namespace {

// Where a unit's clock and reset live.
struct UnitClock {
    uint32_t unit;
    bool apbc;           // APBC register, else PMUA
    uint32_t offset;
    uint32_t resetMask;  // PMUA: bits set while out of reset
    uint32_t enableMask; // PMUA: any bit set clocks the unit; 0 = not gated
};

constexpr UnitClock Apbc(uint32_t unit, uint32_t offset)
{
    return {unit, true, offset, 0, 0};
}

constexpr UnitClock Pmua(uint32_t unit, uint32_t offset, uint32_t resetMask, uint32_t enableMask)
{
    return {unit, false, offset, resetMask, enableMask};
}

constexpr std::array kUnitClocks = {
    Apbc(8, 0x28),  // RTC
    Apbc(9, 0x48),  // ONEWIRE
    Apbc(10, 0x30), // KPC
    Apbc(11, 0x38), // TB_ROTARY
    Apbc(12, 0x40), // SWJTAG
    Apbc(13, 0x34), // TIMER_U1
    Apbc(15, 0x44), // TIMER_U2
    Apbc(16, 0x00), // UART1
    Apbc(17, 0x04), // UART2
    Apbc(18, 0x70), // UART3
    Apbc(19, 0x08), // GPIO
    Apbc(20, 0x08), // GPIO2, on the GPIO clock
    Apbc(21, 0x0C), // PWM0
    Apbc(22, 0x10), // PWM1
    Apbc(23, 0x14), // PWM2
    Apbc(24, 0x18), // PWM3
    Apbc(25, 0x1C), // SSP1
    Apbc(26, 0x4C), // SSP3
    Apbc(27, 0x24), // IPC
    Apbc(28, 0x20), // SSP2
    Apbc(30, 0x2C), // TWSI
    Apbc(31, 0x6C), // TWSI5
    Apbc(32, 0x84), // AC97
    Pmua(33, 0x64, 0x1, 0x8),     // DMA
    Pmua(34, 0x6C, 0x3, 0),       // BUS
    Pmua(35, 0x68, 0x1, 0x8),     // GEU
    Pmua(38, 0x5C, 0x3, 0x18),    // USB
    Pmua(39, 0x50, 0x107, 0x238), // CCIC
    Pmua(40, 0x4C, 0x7, 0x38),    // LCD
    Pmua(41, 0x104, 0x107, 0xB8), // EPD
    Pmua(42, 0xF8, 0x7, 0x38),    // CMU
    Pmua(43, 0xFC, 0x1, 0x8),     // MFU
    Pmua(44, 0x54, 0x3, 0x18),    // SDH0
    Pmua(45, 0x58, 0x3, 0x18),    // SDH1
    Pmua(46, 0xE0, 0x3, 0x18),    // SDH2
    Pmua(47, 0xE4, 0x3, 0x18),    // SDH3
    Pmua(48, 0x60, 0x103, 0x98),  // NAND
    Pmua(49, 0xD4, 0x3, 0x18),    // SMC
    Pmua(50, 0xAC, 0x1, 0x8),     // DTC
};

// Unit number -> its entry in kUnitClocks, -1 when the unit is not gated.
constexpr size_t kUnitSlots = 64;
constexpr std::array<int8_t, kUnitSlots> kClockIndex = [] {
    std::array<int8_t, kUnitSlots> index{};
    index.fill(-1);
    for (size_t i = 0; i < kUnitClocks.size(); ++i)
        index[kUnitClocks[i].unit] = int8_t(i);
    return index;
}();

const UnitClock *ClockOf(uint32_t unit)
{
    if (unit >= kUnitSlots || kClockIndex[unit] < 0)
        return nullptr;
    return &kUnitClocks[size_t(kClockIndex[unit])];
}

// The register holding the unit's clock, from storage; false when the
// unit is not gated or its clock unit is not on the board.
bool ClockRegister(const UnitClock *c, uint32_t *value)
{
    if (!c)
        return false;
    static UnitRef<Model> apbcUnit{"APBC"};
    static UnitRef<Model> pmuaUnit{"PMUA"};
    std::lock_guard lock(BusLock());
    Model *model = c->apbc ? apbcUnit.Get() : pmuaUnit.Get();
    if (!model)
        return false;
    *value = model->Peek(c->offset);
    return true;
}

// Units 5, 6 and 14 of the standard module.  The APBC block decodes up to
// its last clock register, beyond the part the base services map by
// default.
const StandardModel kStandardMpmu{"MPMU", [] { return std::make_shared<MpmuModel>(); }};
const StandardModel kStandardPmua{"PMUA", [] { return std::make_shared<PmuaModel>(); }};
const StandardModel kStandardApbc{"APBC", [] { return std::make_shared<ApbcModel>(); },
                                  apbc::kBlockBytes};

} // namespace

// ---------------------------------------------------------------------------
// PMUA
// ---------------------------------------------------------------------------

void PmuaModel::OnAttach(bool attached)
{
    Model::OnAttach(attached);
    if (!attached)
        return;
    SetResetValue(pmua::kCoreSource, pmua::kBootCoreSource);
    SetResetValue(pmua::kCoreDivider, pmua::kBootCoreDivider);
    SetResetValue(pmua::kBus, pmua::kBootBus);
}

// ---------------------------------------------------------------------------
// MPMU
// ---------------------------------------------------------------------------

void MpmuModel::OnAttach(bool attached)
{
    Model::OnAttach(attached);
    if (attached)
        SetResetValue(mpmu::kPll2, mpmu::kBootPll2);
}

// ---------------------------------------------------------------------------
// Query
// ---------------------------------------------------------------------------

UnitClockState ClockStateOf(uint32_t unit)
{
    const UnitClock *c = ClockOf(unit);
    uint32_t value;
    if (!ClockRegister(c, &value))
        return {true, false};
    if (c->apbc)
        return {(value & apbc::kClockEnables) == apbc::kClockEnables, (value & apbc::kReset) != 0};
    return {c->enableMask == 0 || (value & c->enableMask) != 0, (value & c->resetMask) != c->resetMask};
}

bool UnitClocked(uint32_t unit)
{
    return ClockStateOf(unit).clocked;
}

bool UnitInReset(uint32_t unit)
{
    return ClockStateOf(unit).inReset;
}

} // namespace hosted::board
