// Model of the module's CPLD: control registers, the PHY reset line and its observer, key registers with bounce scripts and the key interrupt, and the log of accesses under "Flash Control".
#include "cpld_model.h"

#include <hosted/mmio.h>
#include <hosted/oal.h>
#include <hosted/waitable.h>

#include "board_internal.h"

namespace hosted::board {

namespace {

// Wired on the static memory bus beside the SoC's units.
const StandardModel g_standard{"CPLD", [] { return std::make_shared<CpldModel>(); }};

// The mutex every user of the CPLD takes by name.
constexpr char16_t kFlashControl[] = u"Flash Control";

// The log keeps this many accesses, dropping the oldest.
constexpr size_t kLogLimit = 65536;

using Lock = std::lock_guard<BusMutex>;

// Keys are numbered from 1, so key k lives in keys_[k - 1]; 0 and anything above 16 are rejected
// by callers rather than indexed.
bool ValidKey(unsigned key)
{
    return key >= 1 && key <= cpld::kKeys;
}

} // namespace

CpldModel::CpldModel() = default;

void CpldModel::OnAttach(bool attached)
{
    Model::OnAttach(attached);
    // The kernel's static mapping of the CPLD.  It stays when the model is
    // replaced: it names physical pages, not the model.
    if (attached)
        mmio::AddStaticMapping(cpld::kKernelVa, Wired().base, Wired().size);
}

// When the log is full at 65536 entries the oldest 32768 are dropped in one go, so it holds 32769
// after this push; trimming by halves avoids shifting the vector on every access.
void CpldModel::Log(uint32_t offset, unsigned width, uint32_t value, bool write)
{
    if (accesses_.size() >= kLogLimit)
        accesses_.erase(accesses_.begin(), accesses_.begin() + kLogLimit / 2);
    accesses_.push_back({offset, width, value, write, NamedMutexHeld(kFlashControl)});
}

// The first argument is 0 for the low register or 8 for the high one. Each call consumes one
// bounce entry per key that has one, so a script of three entries covers three register reads.
// Bits are active low: with only key 3 pressed the low register reads 0xFB, and the high byte
// stays 0.
uint16_t CpldModel::ReadKeys(unsigned first)
{
    ++keyReads_;
    uint16_t value = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
        Key &key = keys_[first + bit];
        bool pressed = key.pressed;
        if (!key.bounce.empty()) {
            pressed = key.bounce.front();
            key.bounce.pop_front();
        }
        if (!pressed)
            value |= uint16_t(1u << bit);
    }
    return value;
}

uint32_t CpldModel::Read(uint32_t offset, unsigned width)
{
    Lock lock(BusLock());
    uint32_t value = 0;
    // Key offsets are tested before the width so that a wrong-width key read reports the key rule,
    // not the byte rule.
    bool keys = offset == cpld::kKeysLow || offset == cpld::kKeysHigh;
    if (keys && width == 2) {
        value = ReadKeys(offset == cpld::kKeysLow ? 0 : 8);
    } else if (keys) {
        GuestError("%u-byte read of key register 0x%04X; the key registers are 16 bits", width,
                   offset);
    } else if (width != 1) {
        GuestError("%u-byte read at 0x%04X; the control registers are bytes", width, offset);
    } else if (offset == cpld::kId) {
        value = id_;
    } else if (offset == cpld::kOption) {
        value = option_;
    } else {
        // This covers the clear registers, groups C and D and the value register, which accept
        // writes but cannot be read back.
        GuestError("read of write-only register 0x%04X", offset);
    }
    // Every read is logged, failed ones included, with the value 0 they returned.
    Log(offset, width, value, false);
    return value;
}

void CpldModel::Write(uint32_t offset, uint32_t value, unsigned width)
{
    Lock lock(BusLock());
    // Logged before the width check, so dropped writes still show in the access log.
    Log(offset, width, value, true);
    if (width != 1) {
        GuestError("%u-byte write of 0x%X at 0x%04X dropped; the control registers are bytes",
                   width, value, offset);
        return;
    }
    uint8_t bits = uint8_t(value);
    auto set = [&](cpld::Group g) { SetOutputs(g, outputs_[g] | bits); };
    auto clear = [&](cpld::Group g) { SetOutputs(g, outputs_[g] & uint8_t(~bits)); };
    // The key offsets are absent here, so writes to them fall to the default error.
    switch (offset) {
    case cpld::kSetA: set(cpld::kGroupA); break;
    case cpld::kClearA: clear(cpld::kGroupA); break;
    case cpld::kSetB: set(cpld::kGroupB); break;
    case cpld::kClearB: clear(cpld::kGroupB); break;
    case cpld::kSetC: set(cpld::kGroupC); break;
    case cpld::kClearC: clear(cpld::kGroupC); break;
    case cpld::kValue: value_ = bits; break;
    case cpld::kSetD: set(cpld::kGroupD); break;
    case cpld::kClearD: clear(cpld::kGroupD); break;
    default:
        GuestError("write of 0x%02X to 0x%04X, which is no register", bits, offset);
        break;
    }
}

// The PHY bit is compared before and after for any group, but only a change in group A can flip
// it; the observer runs only on an actual change, with the bus lock held.
void CpldModel::SetOutputs(cpld::Group group, uint8_t value)
{
    bool wasHeld = outputs_[cpld::kGroupA] & cpld::kPhyReset;
    outputs_[group] = value;
    bool held = outputs_[cpld::kGroupA] & cpld::kPhyReset;
    if (held != wasHeld && phyReset_)
        phyReset_(held);
}

void CpldModel::Reset()
{
    Lock lock(BusLock());
    Model::Reset();
    // Going through SetOutputs lets the PHY observer see the reset line release, which a plain
    // fill of outputs_ would not.
    for (unsigned g = 0; g < cpld::kGroups; ++g)
        SetOutputs(cpld::Group(g), cpld::kOutputsReset);
    value_ = cpld::kValueReset;
}

void CpldModel::SetIdentity(uint8_t id, uint8_t option)
{
    Lock lock(BusLock());
    id_ = id;
    option_ = option;
}

uint8_t CpldModel::Outputs(cpld::Group group) const
{
    Lock lock(BusLock());
    // Groups out of range read 0 instead of indexing past the array.
    return group < cpld::kGroups ? outputs_[group] : 0;
}

uint8_t CpldModel::ValueRegister() const
{
    Lock lock(BusLock());
    return value_;
}

bool CpldModel::PhyResetHeld() const
{
    return Outputs(cpld::kGroupA) & cpld::kPhyReset;
}

void CpldModel::SetPhyResetObserver(ResetObserver observer)
{
    Lock lock(BusLock());
    phyReset_ = std::move(observer);
    if (phyReset_)
        phyReset_(outputs_[cpld::kGroupA] & cpld::kPhyReset);
}

void CpldModel::SetKey(unsigned key, bool pressed, std::vector<bool> bounce)
{
    // Invalid keys are ignored without a pulse.
    if (!ValidKey(key))
        return;
    bool changed;
    {
        Lock lock(BusLock());
        Key &k = keys_[key - 1];
        // Only a change of level counts; a bounce script alone on an unchanged key raises no
        // interrupt.
        changed = k.pressed != pressed;
        k.pressed = pressed;
        k.bounce.assign(bounce.begin(), bounce.end());
    }
    // The CPLD raises its interrupt on any change of its key inputs.
    if (changed && Wired().irq >= 0)
        oal::PulseIrq(DWORD(Wired().irq));
}

bool CpldModel::Pressed(unsigned key) const
{
    Lock lock(BusLock());
    // Reports the set level, not what the bounce script would show on the next read.
    return ValidKey(key) && keys_[key - 1].pressed;
}

unsigned CpldModel::KeyReads() const
{
    Lock lock(BusLock());
    return keyReads_;
}

std::vector<CpldAccess> CpldModel::Accesses() const
{
    Lock lock(BusLock());
    return accesses_;
}

void CpldModel::ClearAccesses()
{
    Lock lock(BusLock());
    accesses_.clear();
}

} // namespace hosted::board
