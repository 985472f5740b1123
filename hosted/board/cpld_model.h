// Model of the module's CPLD: identification and option bytes, four groups of output lines behind set/clear register pairs, the value register, the PHY reset line, and sixteen keys with bounce and an interrupt.
#pragma once

#include <hosted/board.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace hosted::board {

// Register map.  The CPLD sits on the static memory bus (chip select 1)
// and decodes two pages: the control registers in the first, the key
// registers in the second.  The kernel maps both for ever at a fixed
// virtual address (a static mapping made when the model is wired).
namespace cpld {
constexpr uint32_t kPhysBase = 0x90000000;
constexpr uint32_t kWindow = 0x2000;
constexpr uint32_t kKernelVa = 0xBF7F0000;
// The key interrupt reaches the SoC through a GPIO; the adaptation layer
// numbers that line 96 (behind the SoC's 64 main lines).
constexpr int kIrq = 96;

// Control registers: bytes at even offsets of the first page.  A byte
// written to a set register turns on the lines whose bits are 1 in it; the
// same byte written to the clear register turns them off.
constexpr uint32_t kSetA = 0x00;   // read: identification byte
constexpr uint32_t kClearA = 0x02;
constexpr uint32_t kSetB = 0x04;   // read: option byte
constexpr uint32_t kClearB = 0x06;
constexpr uint32_t kSetC = 0x08;
constexpr uint32_t kClearC = 0x0A;
constexpr uint32_t kValue = 0x0C;  // whole byte, write-only
constexpr uint32_t kSetD = 0x10;
constexpr uint32_t kClearD = 0x12;
constexpr uint32_t kControlBytes = 28;
constexpr uint32_t kId = kSetA;
constexpr uint32_t kOption = kSetB;

// Key registers: 16 bits each in the second page.  The low byte holds
// eight keys, bit n for key n + 1 (n + 9 in the second register); a key's
// bit reads 0 while it is pressed.  The high byte reads 0: the CPLD does
// not drive the upper data lines there.
constexpr uint32_t kKeysLow = 0x1000;  // keys 1 to 8
constexpr uint32_t kKeysHigh = 0x1002; // keys 9 to 16
constexpr unsigned kKeys = 16;

// Line group A, bit 0x08: the Ethernet PHY's reset input; set = held in reset.
constexpr uint8_t kPhyReset = 0x08;

// Reset values: every output line off, the value register 0.  The
// identification and option bytes are the board's (SetIdentity).
constexpr uint8_t kOutputsReset = 0x00;
constexpr uint8_t kValueReset = 0x00;
constexpr uint8_t kIdDefault = 0x50;
constexpr uint8_t kOptionDefault = 0x00;

enum Group : unsigned { kGroupA, kGroupB, kGroupC, kGroupD, kGroups };
} // namespace cpld

// One access to the CPLD, with whether the accessing thread held the
// system's named mutex "Flash Control" at that moment.
struct CpldAccess {
    uint32_t offset; // from the CPLD's base
    unsigned width;
    uint32_t value;
    bool write;
    bool locked;

    bool operator==(const CpldAccess &) const = default;
};

class CpldModel : public Model {
public:
    CpldModel();

    uint32_t Read(uint32_t offset, unsigned width) override;
    void Write(uint32_t offset, uint32_t value, unsigned width) override;
    // Output lines and the value register go back to their reset values;
    // the board variant, the keys and the access log stay.
    void Reset() override;

    // -- Board variant -------------------------------------------------------

    // The identification and option bytes this board's CPLD answers.
    void SetIdentity(uint8_t id, uint8_t option);

    // -- Outputs -------------------------------------------------------------

    uint8_t Outputs(cpld::Group group) const;
    uint8_t ValueRegister() const;
    bool PhyResetHeld() const;

    // The PHY model attaches here to follow its reset input.  The observer
    // is called at once with the line's level, then each time the level
    // changes, on the thread that wrote the CPLD and with the bus lock held
    // (it may read other models, not block on the driver).  One observer;
    // an empty function detaches it.
    using ResetObserver = std::function<void(bool held)>;
    void SetPhyResetObserver(ResetObserver observer);

    // -- Keys (1 to 16) --------------------------------------------------------

    // Presses or releases a key.  A change pulses the key interrupt.  The
    // bounce script gives what the next reads of the key's register show
    // for this key (true: pressed), one entry per read, before its new
    // level shows; it replaces any script still running for the key.
    void SetKey(unsigned key, bool pressed, std::vector<bool> bounce = {});
    void Press(unsigned key, std::vector<bool> bounce = {}) { SetKey(key, true, std::move(bounce)); }
    void Release(unsigned key, std::vector<bool> bounce = {}) { SetKey(key, false, std::move(bounce)); }
    bool Pressed(unsigned key) const;
    // Reads of either key register so far.
    unsigned KeyReads() const;

    // -- Access log ------------------------------------------------------------

    std::vector<CpldAccess> Accesses() const;
    void ClearAccesses();

protected:
    void OnAttach(bool attached) override;

private:
    struct Key {
        bool pressed = false;
        std::deque<bool> bounce;
    };

    // With the bus lock held.
    uint16_t ReadKeys(unsigned first);
    void SetOutputs(cpld::Group group, uint8_t value);
    void Log(uint32_t offset, unsigned width, uint32_t value, bool write);

    uint8_t id_ = cpld::kIdDefault;
    uint8_t option_ = cpld::kOptionDefault;
    std::array<uint8_t, cpld::kGroups> outputs_{};
    uint8_t value_ = cpld::kValueReset;
    ResetObserver phyReset_;
    std::array<Key, cpld::kKeys> keys_{};
    unsigned keyReads_ = 0;
    std::vector<CpldAccess> accesses_;
};

} // namespace hosted::board
