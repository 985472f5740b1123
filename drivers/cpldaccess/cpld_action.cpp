// CPLD access unit: the mapped register window, the board variant from the identification bytes, and CPLDAction with its table of board lines.
#include "cpldaccess.h"

#include <ceddk.h>
#include <pkfuncs.h>

namespace {

constexpr DWORD kPageSize = 4096;
constexpr DWORD kPageMask = kPageSize - 1;

// One board line: its set and clear registers and its bit.
struct CpldLine {
    CpldActionId action;
    BYTE set;
    BYTE clear;
    BYTE bit;
};

// One entry per board line: writing its bit to the set register turns the line on, writing it to
// the clear register turns it off, so no read-modify-write is needed. Action ids missing from the
// table fall through to the value and variant cases in CPLDAction.
constexpr CpldLine kLines[] = {
    {.action = 0, .set = CPLD_REG_SET_A, .clear = CPLD_REG_CLEAR_A, .bit = 0x01},
    {.action = 2, .set = CPLD_REG_SET_A, .clear = CPLD_REG_CLEAR_A, .bit = 0x04},
    {.action = CPLD_ACTION_PHY_RESET, .set = CPLD_REG_SET_A, .clear = CPLD_REG_CLEAR_A, .bit = 0x08},
    {.action = 4, .set = CPLD_REG_SET_A, .clear = CPLD_REG_CLEAR_A, .bit = 0x10},
    {.action = 5, .set = CPLD_REG_SET_A, .clear = CPLD_REG_CLEAR_A, .bit = 0x20},
    {.action = 8, .set = CPLD_REG_SET_C, .clear = CPLD_REG_CLEAR_C, .bit = 0x01},
    {.action = 9, .set = CPLD_REG_SET_C, .clear = CPLD_REG_CLEAR_C, .bit = 0x02},
    {.action = 10, .set = CPLD_REG_SET_C, .clear = CPLD_REG_CLEAR_C, .bit = 0x04},
    {.action = 14, .set = CPLD_REG_SET_C, .clear = CPLD_REG_CLEAR_C, .bit = 0x08},
    {.action = 32, .set = CPLD_REG_SET_B, .clear = CPLD_REG_CLEAR_B, .bit = 0x01},
    {.action = 33, .set = CPLD_REG_SET_B, .clear = CPLD_REG_CLEAR_B, .bit = 0x02},
    {.action = 34, .set = CPLD_REG_SET_B, .clear = CPLD_REG_CLEAR_B, .bit = 0x04},
    {.action = 36, .set = CPLD_REG_SET_B, .clear = CPLD_REG_CLEAR_B, .bit = 0x10},
    {.action = 37, .set = CPLD_REG_SET_B, .clear = CPLD_REG_CLEAR_B, .bit = 0x20},
    {.action = 38, .set = CPLD_REG_SET_B, .clear = CPLD_REG_CLEAR_B, .bit = 0x40},
    {.action = 39, .set = CPLD_REG_SET_B, .clear = CPLD_REG_CLEAR_B, .bit = 0x80},
    {.action = 101, .set = CPLD_REG_SET_D, .clear = CPLD_REG_CLEAR_D, .bit = 0x20},
};

// This module's copy of the unit: mapped once, never unmapped.
volatile BYTE *g_window = nullptr;
// Fixed by the first successful CPLDGetBase; a later change of the identification bytes is not
// seen.
CpldBoardVariant g_variant = 0;

// Linear scan of the table; returns null for an id with no entry.
const CpldLine *FindLine(CpldActionId action)
{
    for (const CpldLine &line : kLines) {
        if (line.action == action)
            return &line;
    }
    return nullptr;
}

// Examples: id 0x3C with option 0x01 gives 2 and with option 0x00 gives 1. An unlisted id such as
// 0x22 uses option & 3: 0x02 gives 1, 0x01 gives 2, and 0x00 or 0x03 give 0.
CpldBoardVariant VariantOf(BYTE id, BYTE option)
{
    switch (id) {
    case 0x10:
        return 0;
    case 0x3C:
    case 0x3D:
    case 0x50:
        return (option & 1) ? 2 : 1;
    default:
        switch (option & 3) {
        case 1:
            return 2;
        case 2:
            return 1;
        default:
            return 0;
        }
    }
}

// Rounds the window down to its page start, which is the base CPLDMapWindow reserved, then
// releases that whole reservation.
void UnmapWindow(volatile BYTE *window)
{
    UINT_PTR base = reinterpret_cast<UINT_PTR>(window) & ~UINT_PTR(kPageMask);
    VirtualFree(reinterpret_cast<LPVOID>(base), 0, MEM_RELEASE);
}

} // namespace

volatile BYTE *CPLDMapWindow(DWORD size, const char *diagnostic, DWORD address)
{
    (void)diagnostic;
    // Example: address 0xBF7F0FF0 gives offset 0xFF0. With a size of 28, one extra page is
    // reserved and the caller gets base + 0xFF0.
    DWORD offset = address & kPageMask;
    // The whole reserved range is backed, so a window that crosses into its
    // second page is mapped too.
    DWORD reserved = offset ? size + kPageSize : size;
    auto *base = static_cast<BYTE *>(VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS));
    if (!base)
        return nullptr;
    LPVOID source = reinterpret_cast<LPVOID>(UINT_PTR(address - offset));
    // On failure the reservation is released, so nothing stays reserved.
    if (!VirtualCopy(base, source, reserved, PAGE_READWRITE | PAGE_NOCACHE)) {
        VirtualFree(base, 0, MEM_RELEASE);
        return nullptr;
    }
    return base + offset;
}

BOOL CPLDGetBase(volatile BYTE **base)
{
    if (!g_window) {
        volatile BYTE *window =
            CPLDMapWindow(CPLD_WINDOW_SIZE, "[CPLDAction] VirtualAlloc failed!", CPLD_WINDOW_ADDRESS);
        if (!window)
            return FALSE;
        // Without the lock the identification is not read. The mapping is dropped and g_window
        // stays null, so the next call maps and tries again.
        if (!CPLDLock()) {
            UnmapWindow(window);
            return FALSE;
        }
        BYTE id = READ_REGISTER_UCHAR(window + CPLD_REG_ID);
        BYTE option = READ_REGISTER_UCHAR(window + CPLD_REG_OPTION);
        CPLDUnlock();
        g_variant = VariantOf(id, option);
        // Stored last, so a non-null g_window always comes with its variant already set.
        g_window = window;
    }
    if (base)
        *base = g_window;
    return TRUE;
}

// Returns 1 after a write, the variant for the variant query, and 0 for an unknown id or a failed
// map or lock. An unknown id still takes and releases the lock.
LONG CPLDAction(CpldActionId action, LONG value)
{
    if (!CPLDGetBase(nullptr) || !CPLDLock())
        return 0;
    LONG result = 0;
    if (const CpldLine *line = FindLine(action)) {
        // Any nonzero value means on.
        WRITE_REGISTER_UCHAR(g_window + (value ? line->set : line->clear), line->bit);
        result = 1;
    } else if (action == CPLD_ACTION_VALUE) {
        // Only the low byte is written: 0x1A5 writes 0xA5.
        WRITE_REGISTER_UCHAR(g_window + CPLD_REG_VALUE, BYTE(value));
        result = 1;
    } else if (action == CPLD_ACTION_GET_VARIANT) {
        result = LONG(g_variant);
    }
    CPLDUnlock();
    return result;
}
