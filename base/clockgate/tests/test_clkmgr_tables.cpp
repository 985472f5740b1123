// Tests of the clock manager's constant tables: clients and clocks, register names and settle times, and every register inside its block.
#include <windows.h>

#include <hosted/board.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "clkmgr_tables.h"

namespace {

// Copies the name into a std::u16string so that EXPECT_EQ compares the characters rather than two
// pointers.
std::u16string Text(const WCHAR *s)
{
    return std::u16string(s);
}

} // namespace

// Each row's index must equal its position, because lookups go straight to kClocks[clock] or
// kPmuaClocks[clock - 34]. APBC registers sit at 4 * row, so row 33 (AC97) is at 0x84.
TEST(ClkMgrTables, RowsKnowTheirOwnIndex)
{
    for (DWORD i = 0; i < kClockCount; ++i)
        EXPECT_EQ(kClocks[i].index, ClockIndex(i));
    for (DWORD i = 0; i < kApbcClockCount; ++i) {
        EXPECT_EQ(kApbcClocks[i].index, ClockIndex(i));
        EXPECT_EQ(kApbcClocks[i].offset, 4 * i) << "APBC row " << i;
    }
    for (DWORD i = 0; i < kPmuaClocks.size(); ++i)
        EXPECT_EQ(kPmuaClocks[i].index, ClockIndex(kFirstPmuaClock + i));
}

// Checks the mapped extents (0x88 for APBC, 0x108 for PMUA) against the window each board model
// wires. A unit the board lacks gives a window of 0, so every check against it fails.
TEST(ClkMgrTables, EveryClockRegisterLiesInsideItsMappedBlock)
{
    // The board decodes what the manager maps.
    hosted::board::Build();
    auto window = [](const char *unit) {
        auto model = hosted::board::Find(unit);
        return model ? model->Wired().size : 0u;
    };
    EXPECT_LE(kApbcMapBytes, window("APBC"));
    EXPECT_LE(kPmuaMapBytes, window("PMUA"));
    // Each register must be word-aligned, and all 4 of its bytes must lie inside the extent the
    // manager maps.
    for (const ApbcClockRow &row : kApbcClocks) {
        EXPECT_EQ(row.offset % 4, 0u);
        EXPECT_LE(row.offset + 4, kApbcMapBytes) << "APBC row " << row.index;
    }
    for (const PmuaClockRow &row : kPmuaClocks) {
        EXPECT_EQ(row.offset % 4, 0u);
        EXPECT_LE(row.offset + 4, kPmuaMapBytes) << "PMUA row " << row.index;
    }
    // The timer helpers' registers: counter 0 latch, counters, core clock, PLL2.
    EXPECT_LE(0xA4u + 4, window("TIMER_U1"));
    EXPECT_LE(0xC4u + 4, window("PMUA"));
    EXPECT_LE(0x10u + 4, window("MPMU"));
}

// Collects the clients whose count is 0. For every other client it checks each listed clock
// against the table size. The DWORD cast turns kNoClock (-1) into 0xFFFFFFFF, so a stray kNoClock
// fails the bound.
TEST(ClkMgrTables, ClientsWithoutClocks)
{
    std::set<DWORD> none;
    for (DWORD client = 0; client < CLKMGR_CLIENT_COUNT; ++client) {
        const ClockClientRow &row = kClockClients[client];
        if (row.count == 0) {
            none.insert(client);
            continue;
        }
        // Only the first count entries are checked, so unused kNoClock slots after them are not
        // looked at.
        for (DWORD i = 0; i < row.count; ++i)
            EXPECT_LT(DWORD(row.clocks[i]), kClockCount) << "client " << client;
    }
    std::set<DWORD> expected = {0, 1, 2, 3, 4, 5, 6, 7, 14, 29, 36, 37, 51, 52, 53, 54, 55};
    EXPECT_EQ(none, expected);
}

// Lists the clocks that no client reaches, for example 49 (GC). Giving one of them a client, or
// dropping a clock from every client, changes this set.
TEST(ClkMgrTables, ClocksWithoutClients)
{
    std::set<ClockIndex> used;
    for (const ClockClientRow &row : kClockClients) {
        for (DWORD i = 0; i < row.count; ++i)
            used.insert(row.clocks[i]);
    }
    std::set<ClockIndex> unused;
    for (DWORD i = 0; i < kClockCount; ++i) {
        if (!used.count(ClockIndex(i)))
            unused.insert(ClockIndex(i));
    }
    std::set<ClockIndex> expected = {15, 20, 21, 22, 23, 24, 25, 26, 29, 30, 31, 32, 49};
    EXPECT_EQ(unused, expected);
}

// Only row 43 carries the shared flag. Clients 19 and 20 also share clock 2, but that row keeps
// shared at 0, so the last call on it wins.
TEST(ClkMgrTables, OnlyTheUsbClockIsSharedAndItHasThreeClients)
{
    for (const ClockRow &row : kClocks)
        EXPECT_EQ(row.shared, row.index == kUsbClock ? 1u : 0u) << "clock " << row.index;
    for (DWORD client : {38u, 56u, 57u}) {
        ASSERT_EQ(kClockClients[client].count, 1u);
        EXPECT_EQ(kClockClients[client].clocks[0], kUsbClock) << "client " << client;
    }
    EXPECT_EQ(kClockClients[19].clocks[0], 2);
    EXPECT_EQ(kClockClients[20].clocks[0], 2);
}

// Follows each client to its clock, then to the register name. Clocks below 34 come from
// kApbcClocks, and the rest from kPmuaClocks at clock - 34. For example, client 30 (TWSI) reaches
// clock 11, whose name is PXA_APBC_TWSI_CLK_RST.
TEST(ClkMgrTables, ClientsReachTheirUnitsClockRegister)
{
    // A few clients against the register names of their units.
    struct Pair {
        DWORD client;
        const char16_t *name;
    } pairs[] = {
        {PXA_PERIPH_RTC, u"PXA_APBC_RTC_CLK_RST"},     {PXA_PERIPH_ONEWIRE, u"PXA_APBC_ONEWARE_CLK_RST"},
        {PXA_PERIPH_TIMER_U1, u"PXA_APBC_TIMER_U1_CLK_RST"}, {PXA_PERIPH_UART3, u"PXA_APBC_UART3_CLK_RST"},
        {PXA_PERIPH_TWSI, u"PXA_APBC_TWSI_CLK_RST"},   {PXA_PERIPH_TWSI5, u"PXA_APBC_TWSI5_CLK_RST"},
        {PXA_PERIPH_AC97, u"PXA_APBC_AC97_CLK_RST"},   {PXA_PERIPH_SSP3, u"PXA_APBC_SSP3_CLK_RST"},
        {PXA_PERIPH_DMA, u"PXA_PMUA_DMA_CRC"},         {PXA_PERIPH_BUS, u"PXA_PMUA_BUS_CRC"},
        {PXA_PERIPH_CMU, u"PXA_PMUA_CMU_CRC"},         {PXA_PERIPH_MFU, u"PXA_PMUA_MFU_CRC"},
        {PXA_PERIPH_SDH3, u"PXA_PMUA_SDH3_CRC"},       {PXA_PERIPH_SMC, u"PXA_PMUA_SMC_CRC"},
        {PXA_PERIPH_DTC, u"PXA_PMUA_DTC_CRC"},         {PXA_PERIPH_USB, u"PXA_PMUA_USB_CRC"},
    };
    for (const Pair &p : pairs) {
        ClockIndex clock = kClockClients[p.client].clocks[0];
        const WCHAR *name = clock < kFirstPmuaClock ? kApbcClocks[clock].name
                                                    : kPmuaClocks[clock - kFirstPmuaClock].name;
        EXPECT_EQ(Text(name), std::u16string(p.name)) << "client " << p.client;
    }
    EXPECT_EQ(Text(kApbcClocks[20].name), u"PXA_APBC_ASFAR");
    EXPECT_EQ(Text(kApbcClocks[21].name), u"PXA_APBC_ASSAR");
}

// Only row 10 (RTC) may program the aux bit. The expected set holds every (row, select,
// microseconds) triple whose settle time is not 1. For example, row 12 with select 1 waits 126 us.
TEST(ClkMgrTables, AuxBitAndSettleTimes)
{
    // Row -> {select, settle} pairs that differ from 1 us.
    std::set<std::tuple<DWORD, DWORD, DWORD>> expected = {
        {3, 1, 63}, {4, 1, 63}, {5, 1, 63}, {6, 1, 63}, {8, 0, 2},   {10, 0, 63}, {12, 0, 63},
        {12, 1, 126}, {13, 1, 63}, {13, 4, 2}, {17, 1, 63}, {17, 4, 2}, {14, 0, 63},
    };
    std::set<std::tuple<DWORD, DWORD, DWORD>> actual;
    for (const ApbcClockRow &row : kApbcClocks) {
        EXPECT_EQ(row.hasAuxBit, row.index == 10 ? 1u : 0u) << "row " << row.index;
        for (DWORD select = 0; select < 8; ++select) {
            // Entries of 1 us are skipped. Changing a 1 to another value therefore shows up as an
            // extra triple, while a new 1 goes unnoticed.
            if (row.settleUs[select] != 1)
                actual.insert({DWORD(row.index), select, row.settleUs[select]});
        }
    }
    EXPECT_EQ(actual, expected);
}
