// Interrupts: the IRQ <-> SYSINTR table, SYSINTR request and release, and level-sensitive lines masked from delivery until InterruptDone.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/guard.h>
#include <hosted/oal.h>
#include <hosted/waitable.h>

#include "oal_internal.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace hosted::oal {

namespace {

// One hardware line: asserted is its level, latched a pending pulse, masked blocks delivery, and
// sysIntr is the SYSINTR that currently owns it.
struct Line {
    bool asserted = false;
    bool latched = false;
    bool masked = true; // every line starts masked, as the interrupt controller does at reset
    DWORD sysIntr = SYSINTR_UNDEFINED;
};

// A SYSINTR slot holds the lines it was requested for, the event and data bound by
// InterruptInitialize, and a count of deliveries since then.
struct SysIntr {
    bool allocated = false;
    std::vector<DWORD> irqs;
    std::shared_ptr<Event> event; // bound by InterruptInitialize
    std::vector<BYTE> data;
    DWORD signals = 0;
};

struct State {
    std::mutex lock;
    Line lines[kIrqCount];
    SysIntr sys[SYSINTR_MAXIMUM];
};

State &S()
{
    static State *state = new State;
    return *state;
}

using Events = std::vector<std::shared_ptr<Event>>;

// Sets the collected events once the table lock is dropped.
void SetAll(const Events &events)
{
    // Callers run this after the table lock is dropped, so the lock is never held while waiters
    // are woken.
    for (const auto &event : events)
        event->Set();
}

bool ValidSysIntr(DWORD sysIntr)
{
    // Callers hold the lock; slots below SYSINTR_FIRMWARE and unallocated slots are invalid.
    return sysIntr >= SYSINTR_FIRMWARE && sysIntr < SYSINTR_MAXIMUM && S().sys[sysIntr].allocated;
}

// With the lock held: lines of sysIntr that still map to it.
std::vector<DWORD> LinesOf(DWORD sysIntr)
{
    std::vector<DWORD> out;
    for (DWORD irq : S().sys[sysIntr].irqs) {
        // A line requested again by a newer SYSINTR no longer belongs to this one and is skipped.
        if (S().lines[irq].sysIntr == sysIntr)
            out.push_back(irq);
    }
    return out;
}

// With the lock held: delivers a pending, unmasked line of an enabled
// SYSINTR: the line is masked and the event collected.
void Deliver(DWORD irq, Events &events)
{
    Line &line = S().lines[irq];
    if (!(line.asserted || line.latched) || line.masked || line.sysIntr == SYSINTR_UNDEFINED)
        return;
    SysIntr &sys = S().sys[line.sysIntr];
    if (!sys.event)
        return;
    // Masking here means a level line that stays asserted is delivered once, and again only after
    // InterruptDone unmasks it; a latched pulse is consumed.
    line.masked = true;
    line.latched = false;
    ++sys.signals;
    // Several lines of one SYSINTR share its event, which is collected only once.
    if (std::find(events.begin(), events.end(), sys.event) == events.end())
        events.push_back(sys.event);
}

// With the lock held: unmasks the lines of sysIntr and delivers what is
// pending on them.
void Unmask(DWORD sysIntr, Events &events)
{
    for (DWORD irq : LinesOf(sysIntr))
        S().lines[irq].masked = false;
    for (DWORD irq : LinesOf(sysIntr))
        Deliver(irq, events);
}

// Masks the lines and drops the event and data but keeps the allocation and IRQ list, so
// InterruptInitialize can bind the SYSINTR again.
void Unbind(DWORD sysIntr)
{
    for (DWORD irq : LinesOf(sysIntr))
        S().lines[irq].masked = true;
    SysIntr &sys = S().sys[sysIntr];
    sys.event.reset();
    sys.data.clear();
}

} // namespace

DWORD RequestSysIntr(const std::vector<DWORD> &irqs, bool translate)
{
    if (irqs.empty())
        return SYSINTR_UNDEFINED;
    for (DWORD irq : irqs) {
        if (irq >= kIrqCount)
            return SYSINTR_UNDEFINED;
    }
    std::lock_guard lock(S().lock);
    if (translate && S().lines[irqs[0]].sysIntr != SYSINTR_UNDEFINED)
        return S().lines[irqs[0]].sysIntr;
    for (DWORD s = SYSINTR_FIRMWARE; s < SYSINTR_MAXIMUM; ++s) {
        SysIntr &sys = S().sys[s];
        if (sys.allocated)
            continue;
        sys = SysIntr{};
        sys.allocated = true;
        sys.irqs = irqs;
        // The newest request owns a line in the IRQ -> SYSINTR direction.
        for (DWORD irq : irqs)
            S().lines[irq].sysIntr = s;
        return s;
    }
    return SYSINTR_UNDEFINED;
}

bool ReleaseSysIntr(DWORD sysIntr)
{
    std::lock_guard lock(S().lock);
    if (!ValidSysIntr(sysIntr))
        return false;
    // Unbind must run while the lines still map to this SYSINTR, because LinesOf finds nothing
    // once they are cleared.
    Unbind(sysIntr);
    for (DWORD irq : LinesOf(sysIntr))
        S().lines[irq].sysIntr = SYSINTR_UNDEFINED;
    S().sys[sysIntr] = SysIntr{};
    return true;
}

DWORD IrqToSysIntr(DWORD irq)
{
    if (irq >= kIrqCount)
        return SYSINTR_UNDEFINED;
    std::lock_guard lock(S().lock);
    return S().lines[irq].sysIntr;
}

std::vector<DWORD> SysIntrToIrqs(DWORD sysIntr)
{
    std::lock_guard lock(S().lock);
    return ValidSysIntr(sysIntr) ? S().sys[sysIntr].irqs : std::vector<DWORD>{};
}

void SetIrqLevel(DWORD irq, bool asserted)
{
    if (irq >= kIrqCount)
        return;
    Events events;
    {
        std::lock_guard lock(S().lock);
        // Deasserting delivers nothing unless a pulse is still latched.
        S().lines[irq].asserted = asserted;
        Deliver(irq, events);
    }
    SetAll(events);
}

void PulseIrq(DWORD irq)
{
    if (irq >= kIrqCount)
        return;
    Events events;
    {
        std::lock_guard lock(S().lock);
        // The latch holds a pulse seen while masked until the line is unmasked.
        S().lines[irq].latched = true;
        Deliver(irq, events);
    }
    SetAll(events);
}

IrqState LineState(DWORD irq)
{
    // Out-of-range lines read as masked and unowned.
    if (irq >= kIrqCount)
        return {false, false, false, true, SYSINTR_UNDEFINED};
    std::lock_guard lock(S().lock);
    const Line &line = S().lines[irq];
    // Enabled means the owning SYSINTR has an event bound.
    bool enabled = line.sysIntr != SYSINTR_UNDEFINED && S().sys[line.sysIntr].event != nullptr;
    return {line.asserted, line.latched, enabled, line.masked, line.sysIntr};
}

DWORD SignalCount(DWORD sysIntr)
{
    std::lock_guard lock(S().lock);
    return ValidSysIntr(sysIntr) ? S().sys[sysIntr].signals : 0;
}

std::vector<BYTE> InterruptData(DWORD sysIntr)
{
    std::lock_guard lock(S().lock);
    return ValidSysIntr(sysIntr) ? S().sys[sysIntr].data : std::vector<BYTE>{};
}

// ---------------------------------------------------------------------------
// The SYSINTR I/O controls
// ---------------------------------------------------------------------------

BOOL RequestSysIntrIoctl(DWORD, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned)
{
    // No list is longer than the flags form naming every line once; a larger
    // size is a caller's fault, refused before anything is allocated for it.
    constexpr DWORD kLongestRequest = (2 + kIrqCount) * sizeof(DWORD);
    if (!in || inSize < sizeof(DWORD) || inSize > kLongestRequest || !out ||
        outSize < sizeof(DWORD)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // An inSize that is not a multiple of four drops its trailing bytes.
    std::vector<DWORD> words(inSize / sizeof(DWORD));
    if (!SafeCopy(words.data(), in, words.size() * sizeof(DWORD))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // {0xFFFFFFFF, flags, irq...} carries flags; a plain list of lines asks
    // for the SYSINTR a line has already, if any.
    bool translate = true;
    // A single word is always treated as a plain line, and the flags form must name at least one
    // line after its two header words.
    if (words.size() > 1 && words[0] == OAL_INTR_IRQ_UNDEFINED) {
        if (words.size() < 3) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        translate = (words[1] & OAL_INTR_TRANSLATE) != 0;
        words.erase(words.begin(), words.begin() + 2);
    }
    for (DWORD irq : words) {
        if (irq >= kIrqCount) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    // Checked before RequestSysIntr, so no SYSINTR is allocated that could not be reported.
    if (!CanWrite(out, sizeof(DWORD))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD sysIntr = RequestSysIntr(words, translate);
    // The result, including SYSINTR_UNDEFINED, is written to out before the status is decided.
    SafeCopy(out, &sysIntr, sizeof sysIntr);
    if (sysIntr == SYSINTR_UNDEFINED) {
        SetLastError(ERROR_GEN_FAILURE); // every dynamic SYSINTR is taken
        return FALSE;
    }
    if (returned)
        *returned = sizeof(DWORD);
    return TRUE;
}

BOOL ReleaseSysIntrIoctl(DWORD, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD)
{
    DWORD sysIntr;
    if (!in || inSize < sizeof(DWORD) || !SafeCopy(&sysIntr, in, sizeof sysIntr) ||
        !ReleaseSysIntr(sysIntr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

} // namespace hosted::oal

using namespace hosted;
using namespace hosted::oal;

// ---------------------------------------------------------------------------
// Interrupt calls of drivers
// ---------------------------------------------------------------------------

extern "C" BOOL InterruptInitialize(DWORD idInt, HANDLE hEvent, LPVOID pvData, DWORD cbData)
{
    std::shared_ptr<Event> event = LookupEvent(hEvent);
    // The caller's data is copied before the lock is taken; a null pvData binds no data, whatever
    // cbData says.
    std::vector<BYTE> data(pvData ? cbData : 0);
    if (!data.empty() && !SafeCopy(data.data(), pvData, cbData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Events events;
    {
        std::lock_guard lock(S().lock);
        // A SYSINTR already bound must first be unbound by InterruptDisable or ReleaseSysIntr.
        if (!ValidSysIntr(idInt) || S().sys[idInt].event) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (!event) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        SysIntr &sys = S().sys[idInt];
        sys.event = event;
        sys.data = std::move(data);
        sys.signals = 0;
        // Lines asserted or latched while masked are delivered at once, so the event may be set
        // before this call returns.
        Unmask(idInt, events);
    }
    SetAll(events);
    return TRUE;
}

extern "C" void InterruptDone(DWORD idInt)
{
    Events events;
    {
        std::lock_guard lock(S().lock);
        if (!ValidSysIntr(idInt) || !S().sys[idInt].event)
            return;
        // A level line that is still asserted is delivered again straight away.
        Unmask(idInt, events);
    }
    SetAll(events);
}

extern "C" void InterruptDisable(DWORD idInt)
{
    std::lock_guard lock(S().lock);
    if (ValidSysIntr(idInt))
        Unbind(idInt);
}

extern "C" BOOL SetInterruptEvent(DWORD idInt)
{
    std::shared_ptr<Event> event;
    {
        std::lock_guard lock(S().lock);
        if (ValidSysIntr(idInt) && S().sys[idInt].event) {
            event = S().sys[idInt].event;
            // Counted as a delivery, but lines and masks are left alone.
            ++S().sys[idInt].signals;
        }
    }
    if (!event) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    event->Set();
    return TRUE;
}
