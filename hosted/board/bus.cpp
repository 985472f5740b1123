// The board's bus: units attached at physical windows, routing of each access to the owning model, guest errors and the access log.
#include <hosted/board.h>
#include <hosted/debug.h>
#include <hosted/text.h>

#include "board_internal.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace hosted::board {

// Sets a model's wiring and tells it; the bus is the only one that may.
class Bus {
public:
    static void Wire(Model &model, Wiring wiring)
    {
        model.wiring_ = std::move(wiring);
        model.OnAttach(true);
    }
    static void Unwire(Model &model) { model.OnAttach(false); }
};

namespace {

struct Unit {
    Wiring wiring;
    std::shared_ptr<Model> model;
    bool holdsOthers = false; // another unit's window lies inside this one
    uint64_t End() const { return uint64_t(wiring.base) + wiring.size; }
};

struct State {
    // Sorted by base, then by size from the largest, so that scanning back
    // from an address meets the innermost window holding it first.
    std::vector<Unit> units;
    // Bumped on every change of the units, so that cached look-ups know.
    uint64_t generation = 0;
    // The units the last accesses found, one per page number modulo the
    // count; one answers an access at once when it holds the address and no
    // window lies inside it.
    static constexpr size_t kFoundSlots = 16;
    Unit *found[kFoundSlots] = {};
    // Models' accesses under way, and the models taken off the bus during
    // them: these live on until the outermost access is over.
    unsigned accessDepth = 0;
    std::vector<std::shared_ptr<Model>> retired;
    bool logging = false;
    std::vector<AccessRecord> log;
};

[[gnu::always_inline]] inline State &S()
{
    static State *state = new State;
    return *state;
}

bool Contains(const Unit &u, uint64_t phys)
{
    return phys >= u.wiring.base && phys < u.End();
}

// With the lock held: the innermost unit holding phys.
Unit *UnitAt(uint32_t phys)
{
    State &s = S();
    Unit *&found = s.found[(phys >> 12) % State::kFoundSlots];
    if (found && !found->holdsOthers && Contains(*found, phys))
        return found;
    auto &units = s.units;
    auto it = std::upper_bound(units.begin(), units.end(), phys,
                               [](uint32_t a, const Unit &u) { return a < u.wiring.base; });
    while (it != units.begin()) {
        --it;
        if (Contains(*it, phys))
            return found = &*it;
    }
    return nullptr;
}

// With the lock held, after any change of the units or their models.
void Changed()
{
    State &s = S();
    ++s.generation;
    std::fill(std::begin(s.found), std::end(s.found), nullptr);
    for (Unit &outer : s.units) {
        outer.holdsOthers = false;
        for (const Unit &inner : s.units) {
            if (&inner != &outer && inner.wiring.base >= outer.wiring.base && inner.End() <= outer.End())
                outer.holdsOthers = true;
        }
    }
}

Unit *UnitNamed(std::string_view name)
{
    for (Unit &u : S().units) {
        if (u.wiring.name == name)
            return &u;
    }
    return nullptr;
}

// One model, one window: its wiring names a single unit.
bool IsAttached(const Model &model)
{
    for (const Unit &u : S().units) {
        if (u.model.get() == &model)
            return true;
    }
    return false;
}

void BusError(const char *what, uint32_t phys, unsigned width, const char *owner)
{
    char text[160];
    std::snprintf(text, sizeof text, "board: guest error: %s of %u byte(s) at physical 0x%08X%s%s\r\n",
                  what, width, phys, *owner ? " in " : "", owner);
    debug::Write(FromUtf8(text));
}

// With the lock held, around a model's Read or Write: the model may replace
// or detach units, its own among them.
class InAccess {
public:
    InAccess() { ++S().accessDepth; }
    ~InAccess()
    {
        if (--S().accessDepth == 0 && !S().retired.empty()) {
            std::vector<std::shared_ptr<Model>> done;
            done.swap(S().retired);
        }
    }
    InAccess(const InAccess &) = delete;
    InAccess &operator=(const InAccess &) = delete;
};

// With the lock held: keeps a model taken off the bus alive while an
// access may still run inside it.
void Retire(const std::shared_ptr<Model> &model)
{
    if (S().accessDepth)
        S().retired.push_back(model);
}

// With the lock held, while the log is on.
void Log(uint32_t phys, unsigned width, uint32_t value, Access access, std::string model)
{
    S().log.push_back({phys, width, value, access, std::move(model)});
}

std::string NameOf(const Unit *unit)
{
    return unit ? unit->wiring.name : std::string();
}

// With the lock held: the access itself, no log.
uint32_t ReadUnit(Unit *unit, uint32_t phys, unsigned width)
{
    InAccess access;
    uint32_t value = unit->model->Read(phys - unit->wiring.base, width);
    return width < 4 ? value & ((1u << (8 * width)) - 1) : value;
}

void WriteUnit(Unit *unit, uint32_t phys, uint32_t value, unsigned width)
{
    InAccess access;
    unit->model->Write(phys - unit->wiring.base, value, width);
}

// With the lock held: the unit that owns phys (null when none) in *owner;
// true when it can take this access, else the reason is reported.
bool Route(uint32_t phys, unsigned width, Access access, Unit **owner)
{
    const char *what = access == Access::Read ? "read" : "write";
    Unit *unit = *owner = UnitAt(phys);
    if (!unit) {
        BusError(what, phys, width, "");
        return false;
    }
    if ((width != 1 && width != 2 && width != 4) || phys % width != 0 ||
        uint64_t(phys) + width > unit->End()) {
        BusError(what, phys, width, unit->wiring.name.c_str());
        return false;
    }
    return true;
}

} // namespace

// One lock for the bus: accesses are serialised, and a model may call back
// into the bus (a model that looks at another unit's registers).  Models'
// storage is read and written under it too.
constinit BusMutex g_busLock;

uint64_t BusGeneration()
{
    return S().generation;
}

bool Attach(std::string name, uint32_t base, uint32_t size, int irq, std::shared_ptr<Model> model)
{
    if (!model || !size || uint64_t(base) + size > (uint64_t(1) << 32))
        return false;
    std::lock_guard lock(BusLock());
    if (UnitNamed(name))
        return false;
    Unit unit{{std::move(name), base, size, irq}, model};
    for (const Unit &u : S().units) {
        bool disjoint = unit.End() <= u.wiring.base || u.End() <= base;
        bool nested = (base >= u.wiring.base && unit.End() <= u.End()) ||
                      (u.wiring.base >= base && u.End() <= unit.End());
        bool same = base == u.wiring.base && size == u.wiring.size;
        if (!disjoint && (!nested || same))
            return false;
    }
    if (IsAttached(*model))
        return false;
    auto &units = S().units;
    auto at = std::find_if(units.begin(), units.end(), [&](const Unit &u) {
        return u.wiring.base > base || (u.wiring.base == base && u.wiring.size < size);
    });
    at = units.insert(at, std::move(unit));
    Changed();
    Bus::Wire(*at->model, at->wiring);
    return true;
}

std::shared_ptr<Model> Replace(std::string_view name, std::shared_ptr<Model> model)
{
    if (!model)
        return nullptr;
    std::lock_guard lock(BusLock());
    Unit *unit = UnitNamed(name);
    if (!unit || IsAttached(*model))
        return nullptr;
    std::shared_ptr<Model> old = std::move(unit->model);
    Retire(old);
    Bus::Unwire(*old);
    unit->model = std::move(model);
    Changed();
    Bus::Wire(*unit->model, unit->wiring);
    return old;
}

std::shared_ptr<Model> Detach(std::string_view name)
{
    std::lock_guard lock(BusLock());
    auto &units = S().units;
    auto it = std::find_if(units.begin(), units.end(),
                           [&](const Unit &u) { return u.wiring.name == name; });
    if (it == units.end())
        return nullptr;
    std::shared_ptr<Model> old = std::move(it->model);
    Retire(old);
    units.erase(it);
    Changed();
    Bus::Unwire(*old);
    return old;
}

std::shared_ptr<Model> Find(std::string_view name)
{
    std::lock_guard lock(BusLock());
    Unit *unit = UnitNamed(name);
    return unit ? unit->model : nullptr;
}

std::shared_ptr<Model> ModelAt(uint32_t phys, uint32_t *offset)
{
    std::lock_guard lock(BusLock());
    Unit *unit = UnitAt(phys);
    if (!unit)
        return nullptr;
    if (offset)
        *offset = phys - unit->wiring.base;
    return unit->model;
}

std::vector<Wiring> Units()
{
    std::lock_guard lock(BusLock());
    std::vector<Wiring> out;
    for (const Unit &u : S().units)
        out.push_back(u.wiring);
    return out;
}

uint32_t BusRead(uint32_t phys, unsigned width)
{
    State &s = S();
    std::lock_guard lock(BusLock());
    Unit *unit;
    bool ok = Route(phys, width, Access::Read, &unit);
    if (!s.logging)
        return ok ? ReadUnit(unit, phys, width) : 0;
    // The name is taken first: the read may replace or detach the unit.
    std::string name = NameOf(unit);
    uint32_t value = ok ? ReadUnit(unit, phys, width) : 0;
    Log(phys, width, value, Access::Read, std::move(name));
    return value;
}

void BusWrite(uint32_t phys, uint32_t value, unsigned width)
{
    State &s = S();
    std::lock_guard lock(BusLock());
    if (width < 4)
        value &= (1u << (8 * width)) - 1;
    Unit *unit;
    bool ok = Route(phys, width, Access::Write, &unit);
    if (s.logging)
        Log(phys, width, value, Access::Write, NameOf(unit));
    if (ok)
        WriteUnit(unit, phys, value, width);
}

void ResetAll()
{
    std::lock_guard lock(BusLock());
    for (Unit &u : S().units)
        u.model->Reset();
}

void EnableAccessLog(bool on)
{
    std::lock_guard lock(BusLock());
    S().logging = on;
}

bool AccessLogEnabled()
{
    std::lock_guard lock(BusLock());
    return S().logging;
}

std::vector<AccessRecord> AccessLog()
{
    std::lock_guard lock(BusLock());
    return S().log;
}

std::vector<AccessRecord> AccessLog(std::string_view model)
{
    std::lock_guard lock(BusLock());
    std::vector<AccessRecord> out;
    for (const AccessRecord &r : S().log) {
        if (r.model == model)
            out.push_back(r);
    }
    return out;
}

void ClearAccessLog()
{
    std::lock_guard lock(BusLock());
    S().log.clear();
}

} // namespace hosted::board
