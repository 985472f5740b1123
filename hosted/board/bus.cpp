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
    uint64_t End() const { return uint64_t(wiring.base) + wiring.size; }
};

struct State {
    // One lock for the bus: accesses are serialised, and a model may call
    // back into the bus (a model that looks at another unit's registers).
    // Models' storage is read and written under it too.
    std::recursive_mutex lock;
    // Sorted by base, then by size from the largest, so that scanning back
    // from an address meets the innermost window holding it first.
    std::vector<Unit> units;
    bool logging = false;
    std::vector<AccessRecord> log;
};

State &S()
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
    auto &units = S().units;
    auto it = std::upper_bound(units.begin(), units.end(), phys,
                               [](uint32_t a, const Unit &u) { return a < u.wiring.base; });
    while (it != units.begin()) {
        --it;
        if (Contains(*it, phys))
            return &*it;
    }
    return nullptr;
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

void Log(uint32_t phys, unsigned width, uint32_t value, Access access, const std::string &model)
{
    if (S().logging)
        S().log.push_back({phys, width, value, access, model});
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

std::string NameOf(const Unit *unit)
{
    return unit ? unit->wiring.name : std::string();
}

} // namespace

std::recursive_mutex &BusLock()
{
    return S().lock;
}

bool Attach(std::string name, uint32_t base, uint32_t size, int irq, std::shared_ptr<Model> model)
{
    if (!model || !size || uint64_t(base) + size > (uint64_t(1) << 32))
        return false;
    std::lock_guard lock(S().lock);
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
    Bus::Wire(*at->model, at->wiring);
    return true;
}

std::shared_ptr<Model> Replace(std::string_view name, std::shared_ptr<Model> model)
{
    if (!model)
        return nullptr;
    std::lock_guard lock(S().lock);
    Unit *unit = UnitNamed(name);
    if (!unit || IsAttached(*model))
        return nullptr;
    std::shared_ptr<Model> old = std::move(unit->model);
    Bus::Unwire(*old);
    unit->model = std::move(model);
    Bus::Wire(*unit->model, unit->wiring);
    return old;
}

std::shared_ptr<Model> Detach(std::string_view name)
{
    std::lock_guard lock(S().lock);
    auto &units = S().units;
    auto it = std::find_if(units.begin(), units.end(),
                           [&](const Unit &u) { return u.wiring.name == name; });
    if (it == units.end())
        return nullptr;
    std::shared_ptr<Model> old = std::move(it->model);
    units.erase(it);
    Bus::Unwire(*old);
    return old;
}

std::shared_ptr<Model> Find(std::string_view name)
{
    std::lock_guard lock(S().lock);
    Unit *unit = UnitNamed(name);
    return unit ? unit->model : nullptr;
}

std::shared_ptr<Model> ModelAt(uint32_t phys, uint32_t *offset)
{
    std::lock_guard lock(S().lock);
    Unit *unit = UnitAt(phys);
    if (!unit)
        return nullptr;
    if (offset)
        *offset = phys - unit->wiring.base;
    return unit->model;
}

std::vector<Wiring> Units()
{
    std::lock_guard lock(S().lock);
    std::vector<Wiring> out;
    for (const Unit &u : S().units)
        out.push_back(u.wiring);
    return out;
}

uint32_t BusRead(uint32_t phys, unsigned width)
{
    std::lock_guard lock(S().lock);
    Unit *unit;
    bool ok = Route(phys, width, Access::Read, &unit);
    uint32_t value = 0;
    std::string name = NameOf(unit);
    if (ok) {
        // Held here: the read may replace or detach units.
        std::shared_ptr<Model> model = unit->model;
        value = model->Read(phys - unit->wiring.base, width);
        if (width < 4)
            value &= (1u << (8 * width)) - 1;
    }
    Log(phys, width, value, Access::Read, name);
    return value;
}

void BusWrite(uint32_t phys, uint32_t value, unsigned width)
{
    std::lock_guard lock(S().lock);
    if (width < 4)
        value &= (1u << (8 * width)) - 1;
    Unit *unit;
    bool ok = Route(phys, width, Access::Write, &unit);
    Log(phys, width, value, Access::Write, NameOf(unit));
    if (ok) {
        std::shared_ptr<Model> model = unit->model;
        model->Write(phys - unit->wiring.base, value, width);
    }
}

void ResetAll()
{
    std::lock_guard lock(S().lock);
    for (Unit &u : S().units)
        u.model->Reset();
}

void EnableAccessLog(bool on)
{
    std::lock_guard lock(S().lock);
    S().logging = on;
}

bool AccessLogEnabled()
{
    std::lock_guard lock(S().lock);
    return S().logging;
}

std::vector<AccessRecord> AccessLog()
{
    std::lock_guard lock(S().lock);
    return S().log;
}

std::vector<AccessRecord> AccessLog(std::string_view model)
{
    std::lock_guard lock(S().lock);
    std::vector<AccessRecord> out;
    for (const AccessRecord &r : S().log) {
        if (r.model == model)
            out.push_back(r);
    }
    return out;
}

void ClearAccessLog()
{
    std::lock_guard lock(S().lock);
    S().log.clear();
}

} // namespace hosted::board
