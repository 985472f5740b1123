// CPLD keypad interrupt thread: waits for the key interrupt, takes one debounced change at a time and turns it into key events through the two key maps, with modifiers, shift levels, sticky shift, the held-key limit and resume handling.
#include "cpldkeys_internal.h"

#include <pkfuncs.h>

namespace {

// The thread leaves the keys alone this long after it starts.
constexpr DWORD kStartDelayMs = 3000;
// The core-library flag that lets the power-off key through when set.
constexpr DWORD kPowerKeyFlag = 83;

// Modifier state bits.  Only the shift bit selects a map.
constexpr BYTE kShiftBit = 0x01;
constexpr BYTE kAltBit = 0x02;
constexpr BYTE kControlBit = 0x04;

// Codes with a role of their own in the maps.
constexpr BYTE kVkShiftLevel = 0xE9;
constexpr BYTE kVkStickyShift = 0xEA;
constexpr BYTE kVkKeepSticky1 = 0xEB; // sent like others, never end a sticky shift
constexpr BYTE kVkKeepSticky2 = 0xEC;

// What the shift-level key sends at each level.
constexpr BYTE kLevelVk[] = {0, VK_SHIFT, VK_LCONTROL, VK_LMENU};
constexpr BYTE kTopLevel = 3;

// The thread's own state.
struct Translator {
    DWORD flags;   // KEYEVENTF_SILENT when muted, KEYEVENTF_KEYUP for releases
    BYTE level;    // of the shift-level key
    bool sticky;   // a sticky shift is pending
    BYTE modifiers;
    BYTE previousModifiers;
};

bool IsShift(BYTE vk)
{
    return vk == VK_SHIFT || vk == VK_LSHIFT || vk == VK_RSHIFT;
}

bool IsControl(BYTE vk)
{
    return vk == VK_CONTROL || vk == VK_LCONTROL || vk == VK_RCONTROL;
}

bool IsAlt(BYTE vk)
{
    return vk == VK_MENU || vk == VK_LMENU || vk == VK_RMENU;
}

// The generic modifier codes are never sent to the window system.
bool IsGeneric(BYTE vk)
{
    return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU;
}

const BYTE *MapFor(BYTE modifiers)
{
    return (modifiers & kShiftBit) ? g_kbd.settings.keyMap2 : g_kbd.settings.keyMap;
}

void SetBit(BYTE &modifiers, BYTE bit, bool on)
{
    modifiers = on ? BYTE(modifiers | bit) : BYTE(modifiers & ~bit);
}

BYTE LevelVk(BYTE level)
{
    return level <= kTopLevel ? kLevelVk[level] : 0;
}

// The power-off code goes out only while the core library lets it; this
// holds for every event of it, the re-sent and released ones included.
BYTE PassPowerKeyGate(BYTE vk)
{
    return vk == VK_OFF && !CeGetSystemFlag(kPowerKeyFlag) ? 0 : vk;
}

// A key event of a held key on the translator's behalf; no key, the
// generic codes and a gated power-off code send nothing.
void SendHeld(BYTE vk, BYTE index, DWORD flags)
{
    vk = PassPowerKeyGate(vk);
    if (vk && !IsGeneric(vk))
        keybd_event(vk, index, flags, 0);
}

void SignalShift()
{
    if (g_kbd.shiftEvent)
        EventModify(g_kbd.shiftEvent, EVENT_SET);
}

void SignalPress()
{
    if (g_kbd.backlightEvent) {
        SetEventData(g_kbd.backlightEvent, 1);
        EventModify(g_kbd.backlightEvent, EVENT_SET);
    }
}

// Key-ups for every held key, in list order, under the current map.
void ReleaseAll(const Translator &t)
{
    const BYTE *map = MapFor(t.modifiers);
    for (BYTE i = 0; i < g_kbd.heldCount; ++i)
        SendHeld(map[g_kbd.held[i]], g_kbd.held[i], KEYEVENTF_KEYUP);
}

void EndSticky(Translator &t)
{
    t.modifiers = 0;
    t.sticky = false;
    t.level = 0;
    SignalShift();
}

// Drops the index from the held list; false when it is not held.
bool Unhold(BYTE index)
{
    for (BYTE i = 0; i < g_kbd.heldCount; ++i) {
        if (g_kbd.held[i] != index)
            continue;
        for (BYTE j = i; j + 1 < g_kbd.heldCount; ++j)
            g_kbd.held[j] = g_kbd.held[j + 1];
        --g_kbd.heldCount;
        return true;
    }
    return false;
}

// When the shift bit changed, every held key whose code differs between
// the two maps goes up under its old code and down under its new one.
void ResendHeld(Translator &t)
{
    if (t.modifiers == t.previousModifiers)
        return;
    if ((t.modifiers ^ t.previousModifiers) & kShiftBit) {
        const BYTE *before = MapFor(t.previousModifiers);
        const BYTE *now = MapFor(t.modifiers);
        for (BYTE i = 0; i < g_kbd.heldCount; ++i) {
            BYTE index = g_kbd.held[i];
            if (before[index] == now[index])
                continue;
            SendHeld(before[index], index, KEYEVENTF_KEYUP);
            SendHeld(now[index], index, 0);
        }
    }
    t.previousModifiers = t.modifiers;
}

// The code the key sends after the special codes had their say; 0 sends
// nothing.
BYTE ApplyRole(Translator &t, BYTE vk, bool pressed)
{
    if (IsShift(vk)) {
        t.sticky = false;
        SetBit(t.modifiers, kShiftBit, pressed);
    } else if (IsControl(vk)) {
        t.sticky = false;
        SetBit(t.modifiers, kControlBit, pressed);
    } else if (IsAlt(vk)) {
        t.sticky = false;
        SetBit(t.modifiers, kAltBit, pressed);
        vk = 0;
    } else if (vk == VK_OFF) {
        vk = PassPowerKeyGate(vk);
    } else if (vk == kVkShiftLevel) {
        t.sticky = false;
        if (pressed) {
            if (++t.level > g_kbd.settings.shiftLevels)
                t.level = 0;
            SetBit(t.modifiers, kShiftBit, t.level == 1);
            vk = LevelVk(t.level);
        } else {
            SetBit(t.modifiers, kShiftBit, false);
            vk = LevelVk(t.level);
            if (t.level == kTopLevel)
                t.level = 0;
        }
        SignalShift();
    } else if (vk == kVkStickyShift) {
        if (pressed && !t.sticky) {
            SetBit(t.modifiers, kShiftBit, true);
            t.sticky = true;
            t.level = 1;
            SignalShift();
            vk = VK_SHIFT;
        } else if (pressed) {
            EndSticky(t);
        }
    } else if (vk != kVkKeepSticky1 && vk != kVkKeepSticky2) {
        // The release of any other key ends a sticky shift; it still goes
        // up under the code of the shifted map.
        if (!pressed && t.sticky)
            EndSticky(t);
    }
    return IsGeneric(vk) ? 0 : vk;
}

// One key change reported by the scan.
void Translate(Translator &t, DWORD code)
{
    BYTE index = BYTE((code - 1) & 0x7F);
    bool pressed = !(code & KBD_KEY_RELEASED);
    if (pressed) {
        SignalPress();
        g_kbd.held[g_kbd.heldCount++] = index;
        t.flags &= ~KEYEVENTF_KEYUP;
        // Past the limit (a sign of ghost keys) every held key goes up,
        // the new one included; the new one is still handled below.
        if (g_kbd.heldCount > g_kbd.settings.maxKeysActive) {
            ReleaseAll(t);
            t.modifiers = 0;
            g_kbd.heldCount = 0;
        }
    } else {
        t.flags |= KEYEVENTF_KEYUP;
        Unhold(index);
    }
    BYTE vk = ApplyRole(t, MapFor(t.modifiers)[index], pressed);
    ResendHeld(t);
    if (!vk)
        return;
    DEBUGMSG(ZONE_KEYS, (TEXT("KBD: key %u %s, VK 0x%02X\r\n"), index + 1u,
                         pressed ? TEXT("down") : TEXT("up"), vk));
    keybd_event(vk, index, t.flags, 0);
    // An alt pressed and released alone is closed with extra key-ups.
    if ((vk == VK_LMENU || vk == VK_RMENU) && g_kbd.heldCount == 0) {
        keybd_event(vk, index, t.flags, 0);
        keybd_event(vk, index, KEYEVENTF_KEYUP, 0);
    }
}

// The first pass after a suspend: held keys go up, the wake key may be
// dropped, and the keys are left to settle for "ResumeTimeout" ms of quiet.
void Resume(Translator &t, DWORD *code)
{
    RETAILMSG(ZONE_POWER, (TEXT("KBD: resume\r\n")));
    ReleaseAll(t);
    if (g_kbd.settings.ignoreWakeKey)
        *code = 0;
    InterlockedExchange(&g_kbd.resume, 0);
    t.modifiers = 0;
    g_kbd.heldCount = 0;
    if (!g_kbd.settings.resumeTimeout)
        return;
    while (Kbd_ReadFlag(&g_kbd.run) &&
           WaitForSingleObject(g_kbd.interruptEvent, g_kbd.settings.resumeTimeout) == WAIT_OBJECT_0) {
        KbdScan();
        // Each interrupt taken here is ended like any other, so the key
        // interrupt stays armed.
        InterruptDone(g_kbd.sysIntr);
    }
}

} // namespace

DWORD KbdThread(LPVOID)
{
    Translator t{g_kbd.settings.mute ? DWORD(KEYEVENTF_SILENT) : 0u, 0, false, 0, 0};
    // KBD_Deinit ends the start-up wait early.
    WaitForSingleObject(g_kbd.stopEvent, kStartDelayMs);
    while (Kbd_ReadFlag(&g_kbd.run)) {
        DWORD code = KbdScan();
        if (!code) {
            if (WaitForSingleObject(g_kbd.interruptEvent, INFINITE) != WAIT_OBJECT_0)
                continue;
            if (!Kbd_ReadFlag(&g_kbd.run))
                break;
            code = KbdScan();
        }
        InterruptDone(g_kbd.sysIntr);
        if (Kbd_ReadFlag(&g_kbd.resume))
            Resume(t, &code);
        if (code)
            Translate(t, code);
    }
    return 0;
}
