// The simulated board: device models, the bus that routes physical addresses to them, the access log and the standard module's wiring.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hosted::board {

// ---------------------------------------------------------------------------
// Device models
// ---------------------------------------------------------------------------

// Where a model sits on the bus; set when it is attached.
struct Wiring {
    std::string name; // the unit's name, e.g. "TIMER_U1"
    uint32_t base = 0; // physical base address
    uint32_t size = 0; // bytes the unit decodes
    int irq = -1;      // interrupt line, -1 when none
};

// One SoC block (or board device) behind a physical address window.  The
// bus calls Read/Write with the offset from the window base, already
// bounds-checked and aligned to width (1, 2 or 4 bytes), one call at a
// time (the bus lock is held; a model may call back into the bus and into
// hosted::oal).  The base behaviour is plain storage: each byte reads what
// was last written, starting from its reset value (0 unless preset).
class Model {
public:
    Model();
    virtual ~Model();
    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;

    virtual uint32_t Read(uint32_t offset, unsigned width);
    virtual void Write(uint32_t offset, uint32_t value, unsigned width);
    // Puts every register back to its reset value.
    virtual void Reset();

    // Storage, without logging or side effects (for tests and for models
    // built on plain storage).  Little-endian, any width 1..4.  Safe from
    // any thread: they take the bus lock.
    uint32_t Peek(uint32_t offset, unsigned width = 4) const;
    void Poke(uint32_t offset, uint32_t value, unsigned width = 4);
    // Presets the reset value at offset and sets the register to it.
    void SetResetValue(uint32_t offset, uint32_t value, unsigned width = 4);

    const Wiring &Wired() const { return wiring_; }
    const std::string &Name() const { return wiring_.name; }

protected:
    // Called when the model is attached (wiring known) and when it is
    // replaced or detached (attached == false).  The default sizes the
    // storage to the window.
    virtual void OnAttach(bool attached);

    // Drives the model's interrupt line (level-sensitive) through
    // hosted::oal::SetIrqLevel; nothing when the model has no line.
    void SetIrq(bool asserted);

    // Writes "<name>: guest error: <text>" / "<name>: unimplemented:
    // <text>" to the debug output, so the log tells a driver bug from a
    // gap in the model.
    void GuestError(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void Unimplemented(const char *format, ...) __attribute__((format(printf, 2, 3)));

private:
    friend class Bus;
    void EnsureStorage(uint32_t size);

    Wiring wiring_;
    std::vector<uint8_t> regs_;
    std::vector<uint8_t> reset_;
};

// ---------------------------------------------------------------------------
// The bus
// ---------------------------------------------------------------------------

// Attaches a model at [base, base + size).  A window may lie wholly inside
// another (the inner one owns its addresses, e.g. the second GPIO block
// inside the first one's range); a partial overlap, the same window twice,
// a name in use or a model attached already fails.
bool Attach(std::string name, uint32_t base, uint32_t size, int irq,
            std::shared_ptr<Model> model);

// Puts model in place of the unit called name, keeping its base, size and
// irq; returns the model it replaced (nullptr, and nothing changed, when
// no unit has that name or model is attached already).  This is
// how a behavioural model takes over a row of the standard module:
//     hosted::board::Build();
//     hosted::board::Replace("TIMER_U1", std::make_shared<TimerModel>());
std::shared_ptr<Model> Replace(std::string_view name, std::shared_ptr<Model> model);

// Removes the unit; returns its model.
std::shared_ptr<Model> Detach(std::string_view name);

// The model of the unit called name, or nullptr.
std::shared_ptr<Model> Find(std::string_view name);
template <class T>
std::shared_ptr<T> FindAs(std::string_view name)
{
    return std::dynamic_pointer_cast<T>(Find(name));
}

// The model that owns phys (the innermost window holding it), with the
// offset into its window; nullptr when no model owns it.
std::shared_ptr<Model> ModelAt(uint32_t phys, uint32_t *offset = nullptr);

// Every attached unit, in address order.
std::vector<Wiring> Units();

// One access to the bus at a physical address (not RAM: see
// hosted::phys::Read/Write).  An address no model owns, a range that runs
// past the window's end, or a misaligned access is a guest error written to
// the debug output; such a read returns 0 and such a write is dropped.
uint32_t BusRead(uint32_t phys, unsigned width);
void BusWrite(uint32_t phys, uint32_t value, unsigned width);

// Resets every attached model.
void ResetAll();

// ---------------------------------------------------------------------------
// The access log
// ---------------------------------------------------------------------------

enum class Access : uint8_t { Read, Write };

// One bus access.  model is the unit's name, "" when no model owns the
// address.
struct AccessRecord {
    uint32_t phys;
    unsigned width;
    uint32_t value;
    Access access;
    std::string model;

    bool operator==(const AccessRecord &) const = default;
};

// Off at start.  While on, every bus access is appended.
void EnableAccessLog(bool on = true);
bool AccessLogEnabled();
std::vector<AccessRecord> AccessLog();
// The records of one unit only.
std::vector<AccessRecord> AccessLog(std::string_view model);
void ClearAccessLog();

// ---------------------------------------------------------------------------
// The standard module
// ---------------------------------------------------------------------------

// One row of the board table.
struct UnitRow {
    const char *name;
    uint32_t base;
    uint32_t size;
    int irq;
};

// The SoC's register blocks, indexed like the base services' unit
// numbers (0..54); units without a symbolic name are "UNIT<n>".
std::span<const UnitRow> StandardUnits();

// The module's devices beside the SoC (the CPLD), wired by Build() like the
// SoC's units.
std::span<const UnitRow> BoardDevices();

// A behavioural model for a row of the standard module, registered from a
// static object in the model's own file so that Build() wires it instead
// of plain storage:
//     static const StandardModel timer{"TIMER_U1", [] { return std::make_shared<TimerModel>(); }};
// size 0 keeps the row's size; another size sets the window the model
// decodes (a block may decode more than the base services map of it).
class StandardModel {
public:
    using Factory = std::function<std::shared_ptr<Model>()>;
    StandardModel(const char *name, Factory make, uint32_t size = 0);
};

// Wires the standard module: each StandardUnits() and BoardDevices() row
// gets its registered behavioural model, or else a plain-storage model.
// Idempotent: a second call changes nothing (models replaced since stay).
// Units already attached under a row's name are left alone.
void Build();

} // namespace hosted::board
