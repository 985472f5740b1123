// The standard module: the SoC's register blocks and the board's devices at their physical addresses, each wired with a plain-storage model until a behavioural one replaces it.
#include <hosted/board.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace hosted::board {

namespace {

// Indexed like the base services' unit numbers; sizes are the bytes each
// block decodes.  Interrupt lines are the SoC's main interrupt numbers
// (the timer block's first match line; -1 where no model uses one).
constexpr UnitRow kUnits[] = {
    {.name = "UNIT0", .base = 0xD4282000, .size = 0x138, .irq = -1},
    {.name = "UNIT1", .base = 0xD4282C00, .size = 0x84, .irq = -1},
    {.name = "UNIT2", .base = 0xB0000000, .size = 0xE34, .irq = -1},
    {.name = "MFPR", .base = 0xD401E000, .size = 0x800, .irq = -1},
    {.name = "UNIT4", .base = 0xD401E800, .size = 0x30, .irq = -1},
    {.name = "MPMU", .base = 0xD4050000, .size = 0x1058, .irq = -1},
    {.name = "PMUA", .base = 0xD4282800, .size = 0x108, .irq = -1},
    {.name = "UNIT7", .base = 0x8001E000, .size = 0x1E12, .irq = -1},
    {.name = "RTC", .base = 0xD4010000, .size = 0x28, .irq = 5},
    {.name = "ONEWIRE", .base = 0xD4011800, .size = 0x14, .irq = -1},
    {.name = "KPC", .base = 0xD4012000, .size = 0x4C, .irq = 9},
    {.name = "TB_ROTARY", .base = 0xD4013000, .size = 0x10, .irq = -1},
    {.name = "SWJTAG", .base = 0xD4013100, .size = 0xC, .irq = -1},
    {.name = "TIMER_U1", .base = 0xD4014000, .size = 0xB0, .irq = 13},
    {.name = "APBC", .base = 0xD4015000, .size = 0x74, .irq = -1},
    {.name = "TIMER_U2", .base = 0xD4016000, .size = 0xB0, .irq = -1},
    {.name = "UART1", .base = 0xD4017000, .size = 0x30, .irq = 27},
    {.name = "UART2", .base = 0xD4018000, .size = 0x30, .irq = 28},
    {.name = "UART3", .base = 0xD4026000, .size = 0x30, .irq = -1},
    {.name = "GPIO", .base = 0xD4019000, .size = 0x818, .irq = 49},
    {.name = "GPIO2", .base = 0xD4019800, .size = 0x10, .irq = -1},
    {.name = "PWM0", .base = 0xD401A000, .size = 0xC, .irq = -1},
    {.name = "PWM1", .base = 0xD401A400, .size = 0xC, .irq = -1},
    {.name = "PWM2", .base = 0xD401A800, .size = 0xC, .irq = -1},
    {.name = "PWM3", .base = 0xD401AC00, .size = 0xC, .irq = -1},
    {.name = "SSP1", .base = 0xD401B000, .size = 0x44, .irq = -1},
    {.name = "SSP3", .base = 0xD401C000, .size = 0x44, .irq = -1},
    {.name = "IPC", .base = 0xD401D000, .size = 0x18, .irq = -1},
    {.name = "SSP2", .base = 0xD42A0C00, .size = 0x44, .irq = -1},
    {.name = "UNIT29", .base = 0xD4039000, .size = 0x44, .irq = -1},
    {.name = "TWSI", .base = 0xD4011000, .size = 0x2C, .irq = 7},
    {.name = "TWSI5", .base = 0xD4025000, .size = 0x2C, .irq = 58},
    {.name = "AC97", .base = 0xD402B000, .size = 0x300, .irq = -1},
    {.name = "DMA", .base = 0xD4000000, .size = 0x1190, .irq = -1},
    {.name = "BUS", .base = 0xD4200000, .size = 0x4D0, .irq = -1},
    {.name = "GEU", .base = 0xD4201000, .size = 0x4, .irq = -1},
    {.name = "UNIT36", .base = 0xD4206000, .size = 0x40, .irq = -1},
    {.name = "UNIT37", .base = 0xD4207000, .size = 0x40, .irq = -1},
    {.name = "USB", .base = 0xD4208000, .size = 0x4, .irq = -1},
    {.name = "CCIC", .base = 0xD420A000, .size = 0x4, .irq = -1},
    {.name = "LCD", .base = 0xD420B000, .size = 0x1CC, .irq = -1},
    {.name = "EPD", .base = 0xC0500000, .size = 0xF4, .irq = -1},
    {.name = "CMU", .base = 0xC0802000, .size = 0x1000, .irq = -1},
    {.name = "MFU", .base = 0xC0800000, .size = 0x668, .irq = 22},
    {.name = "SDH0", .base = 0xD4280000, .size = 0x100, .irq = -1},
    {.name = "SDH1", .base = 0xD4281000, .size = 0x100, .irq = -1},
    {.name = "SDH2", .base = 0xD427E000, .size = 0x100, .irq = -1},
    {.name = "SDH3", .base = 0xD427F000, .size = 0x100, .irq = -1},
    {.name = "NAND", .base = 0xD4283000, .size = 0x4, .irq = -1},
    {.name = "SMC", .base = 0xD4283800, .size = 0x110, .irq = -1},
    {.name = "DTC", .base = 0xD4284000, .size = 0x4, .irq = -1},
    {.name = "UNIT51", .base = 0xD42A0000, .size = 0x8A8, .irq = -1},
    {.name = "UNIT52", .base = 0xC0000000, .size = 0x34, .irq = -1},
    {.name = "USBH", .base = 0xD4209000, .size = 0x4, .irq = -1},
    {.name = "UNIT54", .base = 0xD401EC00, .size = 0x18, .irq = -1},
};

// Devices of the module beside the SoC, on its static memory bus.
constexpr UnitRow kBoardDevices[] = {
    {.name = "CPLD", .base = 0x90000000, .size = 0x2000, .irq = 96},
};

// One registration: the factory for a behavioural model and the window size it asks for, where 0
// keeps the row's own size.
struct Registered {
    StandardModel::Factory make;
    uint32_t size;
};

// Filled by static StandardModel objects while the library loads.
std::map<std::string, Registered, std::less<>> &Registry()
{
    // The map is created on first use and never destroyed. A StandardModel object built during
    // static initialisation in any translation unit therefore finds it ready whatever the order,
    // and it outlives static destruction.
    static auto *registry = new std::map<std::string, Registered, std::less<>>;
    return *registry;
}

} // namespace

StandardModel::StandardModel(const char *name, Factory make, uint32_t size)
{
    // Registering a name again replaces the earlier entry. Only rows whose name matches a table
    // entry are ever built from it.
    Registry()[name] = {std::move(make), size};
}

// The spans view the constant tables and stay valid for the life of the program.
std::span<const UnitRow> StandardUnits()
{
    return kUnits;
}

std::span<const UnitRow> BoardDevices()
{
    return kBoardDevices;
}

void Build()
{
    static std::once_flag once;
    // The body runs once per process; every later Build returns at once. Replacements and
    // detachments made after the first Build therefore stand.
    std::call_once(once, [] {
        // Walks the SoC rows first, then the module's own devices, through a single loop.
        std::vector<UnitRow> rows(std::begin(kUnits), std::end(kUnits));
        rows.insert(rows.end(), std::begin(kBoardDevices), std::end(kBoardDevices));
        for (const UnitRow &row : rows) {
            // A name already attached before the first Build keeps the model it has, and its row
            // is skipped.
            if (Find(row.name))
                continue;
            auto it = Registry().find(row.name);
            // A registry entry counts as behavioural only if its factory is non-empty; otherwise
            // the row gets plain storage.
            bool behavioural = it != Registry().end() && it->second.make;
            std::shared_ptr<Model> model = behavioural ? it->second.make() : std::make_shared<Model>();
            // A non-zero registered size overrides the table. For example, UNIT29 decodes 0x44
            // bytes in the table, but its registration asks for 0x80, so the window becomes 0x80.
            uint32_t size = behavioural && it->second.size ? it->second.size : row.size;
            // Each row keeps the table's base and interrupt line; only the model and possibly the
            // size come from the registry.
            Attach(row.name, row.base, size, row.irq, model);
        }
    });
}

} // namespace hosted::board
