// Model of the SoC's GPIO block: 128 GPIOs in four banks with level, set/clear and direction registers.
#pragma once

#include <hosted/board.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <set>

namespace hosted::board {

// Register map.  Each register exists once per bank of 32 GPIOs: banks 0 to
// 2 at the offset below plus 4 x bank, bank 3 at the offset plus 0x100.  A
// GPIO's bit is 1 << (gpio & 31).  The block's other registers (edge
// detection, masks) are plain storage.
namespace gpio {
constexpr uint32_t kLevel = 0x00;     // PLR: pin level, read-only
constexpr uint32_t kDirection = 0x0C; // PDR: 1 = output; read/write
constexpr uint32_t kSet = 0x18;       // PSR: write 1s to set output latches
constexpr uint32_t kClear = 0x24;     // PCR: write 1s to clear output latches
constexpr uint32_t kSetDir = 0x54;    // SDR: write 1s to make outputs
constexpr uint32_t kClearDir = 0x60;  // CDR: write 1s to make inputs
constexpr uint32_t kBank3 = 0x100;

constexpr unsigned kPins = 128;
constexpr unsigned kBanks = 4;

// Reset: every GPIO an input with its latch low.  The external levels are
// not the block's to reset; they start high, as idle lines with pull-ups
// read.
constexpr uint32_t kDirectionReset = 0;
constexpr uint32_t kLatchReset = 0;
constexpr uint32_t kInputIdle = 0xFFFFFFFF;
} // namespace gpio

class GpioModel : public Model {
public:
    GpioModel();

    uint32_t Read(uint32_t offset, unsigned width) override;
    void Write(uint32_t offset, uint32_t value, unsigned width) override;
    void Reset() override;

    // Board side: the level an external device drives on a pin.  An input
    // reads it; an output reads its own latch.
    void SetInput(unsigned pin, bool high);

    bool IsOutput(unsigned pin) const;
    bool OutputLatch(unsigned pin) const;
    // What the level register shows for the pin.
    bool Level(unsigned pin) const;

    // Edge detection as the adaptation layer last set it for the pin
    // (IOCTL_HAL_GPIO_SET_EDGE flags; 0 = off).
    void SetEdgeDetect(unsigned pin, uint32_t flags);
    uint32_t EdgeDetect(unsigned pin) const;

private:
    struct Bank {
        uint32_t direction = gpio::kDirectionReset;
        uint32_t latch = gpio::kLatchReset;
        uint32_t input = gpio::kInputIdle;
    };

    // Splits a register offset into its bank and the bank-0 register.
    static bool Decode(uint32_t offset, unsigned *bank, uint32_t *reg);
    static bool IsOutput(const Bank &bank, uint32_t bit) { return bank.direction & bit; }
    // Registers without behaviour here keep what is written; the first
    // access to each is reported as a gap in the model.
    void ReportUnmodelled(uint32_t offset);

    mutable std::mutex lock_;
    std::array<Bank, gpio::kBanks> banks_;
    std::array<uint32_t, gpio::kPins> edges_{};
    std::set<uint32_t> reported_;
};

} // namespace hosted::board
