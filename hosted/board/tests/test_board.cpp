// Tests of the simulated board: the standard module's wiring, plain-storage models, the bus's routing and guest errors, the access log and model replacement.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/board.h>
#include <hosted/debug.h>
#include <hosted/oal.h>
#include <hosted/physmem.h>

#include <gtest/gtest.h>

using namespace hosted::board;

namespace {

// A model with behaviour of its own: counts its accesses and answers a
// fixed value, to show where the bus sends them.
class Probe : public Model {
public:
    // Returning a fixed non-zero pattern separates a read that reaches this model from plain
    // storage, which reads 0 until written.
    uint32_t Read(uint32_t offset, unsigned width) override
    {
        ++reads;
        lastOffset = offset;
        return 0xA5A5A5A5;
    }
    void Write(uint32_t offset, uint32_t value, unsigned width) override
    {
        ++writes;
        lastOffset = offset;
        lastValue = value;
        lastWidth = width;
    }
    // These expose the protected SetIrq and GuestError so the tests can drive the line and the
    // report.
    void Raise(bool on) { SetIrq(on); }
    void Complain() { GuestError("bad value %u", 7u); }

    int reads = 0, writes = 0;
    uint32_t lastOffset = 0, lastValue = 0;
    unsigned lastWidth = 0;
};

// Registered as a later issue registers its behavioural model for a row;
// this one also widens the window.
const StandardModel registered{"UNIT29", [] { return std::make_shared<Probe>(); }, 0x80};

} // namespace

TEST(Board, BuildWiresEveryRowOnce)
{
    Build();
    // The second Build must change nothing, since the unit count stays that of the two tables.
    Build();
    auto units = Units();
    // The SoC table holds 55 rows, so together with the one module device 56 units are wired.
    EXPECT_EQ(StandardUnits().size(), 55u);
    EXPECT_EQ(units.size(), StandardUnits().size() + BoardDevices().size());
    // A few rows against the numbers of the SoC's memory map; the APBC window
    // reaches its last clock register at +0x84, past the 0x74 socbase maps.
    struct Row {
        const char *name;
        uint32_t base, size;
    } rows[] = {
        {"UNIT0", 0xD4282000, 0x138}, {"MFPR", 0xD401E000, 0x800},   {"MPMU", 0xD4050000, 0x1058},
        {"PMUA", 0xD4282800, 0x108},  {"TIMER_U1", 0xD4014000, 0xB0}, {"APBC", 0xD4015000, 0x88},
        {"GPIO", 0xD4019000, 0x818},  {"TWSI", 0xD4011000, 0x2C},     {"TWSI5", 0xD4025000, 0x2C},
        {"MFU", 0xC0800000, 0x668},   {"UNIT54", 0xD401EC00, 0x18},  {"CPLD", 0x90000000, 0x2000},
    };
    // The expected APBC size is 0x88, not the table's 0x74. Under Build's rule, that size only
    // comes from a model registered for APBC with a window of 0x88.
    for (const Row &r : rows) {
        auto model = Find(r.name);
        ASSERT_NE(model, nullptr) << r.name;
        EXPECT_EQ(model->Wired().base, r.base) << r.name;
        EXPECT_EQ(model->Wired().size, r.size) << r.name;
    }
    EXPECT_EQ(Find("TIMER_U1")->Wired().irq, 13);
    // A registered behavioural model takes its row.
    auto unit29 = FindAs<Probe>("UNIT29");
    ASSERT_NE(unit29, nullptr);
    EXPECT_EQ(unit29->Wired().base, 0xD4039000u);
    EXPECT_EQ(unit29->Wired().size, 0x80u);
    // Offset 0x70 lies past the table's 0x44 bytes but inside the registered 0x80, so this read
    // reaches the probe only because the size override took effect.
    BusRead(0xD4039070, 4);
    EXPECT_EQ(unit29->reads, 1) << "the widened window reaches the model";
    // Units are listed in address order.
    for (size_t i = 1; i < units.size(); ++i)
        EXPECT_LE(units[i - 1].base, units[i].base) << units[i].name;
}

TEST(Board, PlainStorageWithPresetResetValues)
{
    Build();
    auto apbc = Find("APBC");
    EXPECT_EQ(BusRead(0xD4015000, 4), 0u) << "registers start at 0";
    apbc->SetResetValue(0x04, 0x00000003);
    EXPECT_EQ(BusRead(0xD4015004, 4), 3u);
    BusWrite(0xD4015004, 0x12345678, 4);
    EXPECT_EQ(BusRead(0xD4015004, 4), 0x12345678u);
    // The word is stored little-endian, so bytes +4..+7 are 78 56 34 12. The half-word at +6 is
    // therefore 0x1234 and the byte at +5 is 0x56.
    EXPECT_EQ(BusRead(0xD4015006, 2), 0x1234u) << "little-endian halves";
    EXPECT_EQ(BusRead(0xD4015005, 1), 0x56u);
    apbc->Reset();
    EXPECT_EQ(BusRead(0xD4015004, 4), 3u) << "reset restores the preset value";
    BusWrite(0xD4015008, 1, 4);
    // Offset 8 never had a reset value, so ResetAll brings it back to 0.
    ResetAll();
    EXPECT_EQ(apbc->Peek(8), 0u);
}

TEST(Board, AccessLogRecordsWhileEnabled)
{
    Build();
    EXPECT_FALSE(AccessLogEnabled());
    BusWrite(0xD4014000, 1, 4);
    EXPECT_TRUE(AccessLog().empty()) << "off at start";

    EnableAccessLog();
    BusWrite(0xD401E0A0, 0xC0, 4);
    BusRead(0xD4282804, 4);
    BusWrite(0xD4282804, 0xBEEF, 2);
    // A read's record holds the value the bus returned, here 0 from untouched storage.
    std::vector<AccessRecord> expected = {
        {0xD401E0A0, 4, 0xC0, Access::Write, "MFPR"},
        {0xD4282804, 4, 0, Access::Read, "PMUA"},
        {0xD4282804, 2, 0xBEEF, Access::Write, "PMUA"},
    };
    EXPECT_EQ(AccessLog(), expected);
    EXPECT_EQ(AccessLog("PMUA").size(), 2u);
    EXPECT_EQ(AccessLog("APBC").size(), 0u);
    ClearAccessLog();
    EXPECT_TRUE(AccessLog().empty());
    EnableAccessLog(false);
    BusRead(0xD4282804, 4);
    EXPECT_TRUE(AccessLog().empty());
}

TEST(Board, InnerWindowOwnsItsAddresses)
{
    Build();
    // The second GPIO block (0x10 bytes at +0x800) lies inside the first
    // block's 0x818 bytes.
    EnableAccessLog();
    // The first write is at offset 0 of GPIO2. The second, at +0x10, is past GPIO2's 0x10 bytes
    // and falls through to GPIO at offset 0x810.
    BusWrite(0xD4019800, 1, 4);
    BusWrite(0xD4019810, 2, 4);
    EXPECT_EQ(Find("GPIO2")->Peek(0), 1u);
    EXPECT_EQ(Find("GPIO")->Peek(0x810), 2u);
    // GPIO's own byte at 0x800 stays 0, because the inner window takes every address it covers.
    EXPECT_EQ(Find("GPIO")->Peek(0x800), 0u);
    uint32_t offset = 0;
    EXPECT_EQ(ModelAt(0xD401980C, &offset), Find("GPIO2"));
    EXPECT_EQ(offset, 0xCu);
    // 0xD4019818 is GPIO's base plus 0x818, the first byte past its window.
    EXPECT_EQ(ModelAt(0xD4019818), nullptr) << "past the outer window";
}

TEST(Board, BadAccessesAreGuestErrors)
{
    Build();
    EnableAccessLog();
    hosted::debug::Clear();
    struct Case {
        const char *what;
        uint32_t phys;
        unsigned width;
    } cases[] = {
        {"no model", 0xD4282200, 4},
        {"misaligned", 0xD4015002, 4},
        {"runs past the window", 0x8001FE10, 4}, // the unit at 0x8001E000 decodes 0x1E12 bytes
        {"width 3", 0xD4015000, 3},
    };
    // Each case makes a write and a read, and each access is both reported and logged: 4 cases
    // give 8 guest errors and 8 log entries.
    for (const Case &c : cases) {
        BusWrite(c.phys, 0xFFFFFFFF, c.width);
        EXPECT_EQ(BusRead(c.phys, c.width), 0u) << c.what;
    }
    EXPECT_EQ(hosted::debug::Count(u"guest error"), 8u) << hosted::debug::Text();
    EXPECT_TRUE(hosted::debug::Contains(u"board: guest error: read of 4 byte(s) at physical 0xD4282200\r\n"))
        << hosted::debug::Text();
    EXPECT_EQ(Find("APBC")->Peek(0), 0u) << "dropped writes store nothing";
    EXPECT_EQ(AccessLog().size(), 8u);
    EXPECT_EQ(AccessLog()[0].model, "");
    // Entry 2 is the misaligned write, which still names APBC; the unowned address in entry 0
    // names no model.
    EXPECT_EQ(AccessLog()[2].model, "APBC") << "an owned address keeps its unit's name";
}

TEST(Board, ReplaceKeepsTheRowsWiring)
{
    Build();
    auto old = Find("TIMER_U1");
    auto probe = std::make_shared<Probe>();
    // Replace returns the model it displaced, and the new one inherits the row's base, size, line
    // and name.
    EXPECT_EQ(Replace("TIMER_U1", probe), old);
    EXPECT_EQ(Find("TIMER_U1"), probe);
    EXPECT_EQ(probe->Wired().base, 0xD4014000u);
    EXPECT_EQ(probe->Wired().size, 0xB0u);
    EXPECT_EQ(probe->Wired().irq, 13);
    EXPECT_EQ(probe->Name(), "TIMER_U1");

    EXPECT_EQ(BusRead(0xD40140A4, 4), 0xA5A5A5A5u);
    EXPECT_EQ(probe->lastOffset, 0xA4u);
    // 0x1FF written at width 1 reaches the model as 0xFF.
    BusWrite(0xD4014010, 0x1FF, 1);
    EXPECT_EQ(probe->lastValue, 0xFFu) << "the bus cuts a value to its width";
    EXPECT_EQ(probe->lastWidth, 1u);
    EXPECT_EQ(probe->reads, 1);
    EXPECT_EQ(probe->writes, 1);

    EXPECT_EQ(Replace("NO_SUCH_UNIT", std::make_shared<Probe>()), nullptr);
    Build();
    EXPECT_EQ(Find("TIMER_U1"), probe) << "a later Build keeps the replacement";
}

TEST(Board, AttachAndDetach)
{
    auto a = std::make_shared<Probe>();
    auto b = std::make_shared<Probe>();
    auto c = std::make_shared<Probe>();
    EXPECT_TRUE(Attach("CPLD", 0x10000000, 0x100, 40, a));
    // Attach refuses a name in use, a window that partly overlaps or matches another, a model
    // already attached and a zero size. It accepts a window nested strictly inside or around
    // others.
    EXPECT_FALSE(Attach("CPLD", 0x20000000, 0x100, -1, b)) << "name in use";
    EXPECT_FALSE(Attach("OVER", 0x100000F0, 0x100, -1, b)) << "partial overlap";
    EXPECT_FALSE(Attach("SAME", 0x10000000, 0x100, -1, b)) << "same window";
    EXPECT_FALSE(Attach("AGAIN", 0x30000000, 0x100, -1, a)) << "one model, one window";
    EXPECT_FALSE(Attach("EMPTY", 0x30000000, 0, -1, b));
    EXPECT_TRUE(Attach("INNER", 0x10000010, 0x10, -1, b));
    // OUTER runs from 0x0FFFF000 to 0x10001000, enclosing both CPLD (0x10000000..0x100000FF) and
    // INNER.
    EXPECT_TRUE(Attach("OUTER", 0x0FFFF000, 0x2000, -1, c)) << "around both";

    // The innermost window wins: 0x10000014 goes to INNER, 0x10000020 to CPLD, and 0x0FFFF000 to
    // OUTER.
    BusRead(0x10000014, 4);
    BusRead(0x10000020, 4);
    BusRead(0x0FFFF000, 4);
    EXPECT_EQ(b->reads, 1);
    EXPECT_EQ(a->reads, 1);
    EXPECT_EQ(c->reads, 1);

    EXPECT_EQ(Detach("INNER"), b);
    BusRead(0x10000014, 4);
    EXPECT_EQ(a->reads, 2) << "the next window out takes the addresses back";
    // Detaching a name no longer attached returns null.
    EXPECT_EQ(Detach("INNER"), nullptr);
}

TEST(Board, ModelReportsAndDrivesItsLine)
{
    auto probe = std::make_shared<Probe>();
    ASSERT_TRUE(Attach("PROBE", 0x20000000, 0x10, 33, probe));
    hosted::debug::Clear();
    probe->Complain();
    EXPECT_TRUE(hosted::debug::Contains(u"PROBE: guest error: bad value 7\r\n")) << hosted::debug::Text();
    probe->Raise(true);
    EXPECT_TRUE(hosted::oal::LineState(33).asserted);
    probe->Raise(false);
    EXPECT_FALSE(hosted::oal::LineState(33).asserted);
}

TEST(Board, PhysicalAccessReachesRamOrTheBus)
{
    Build();
    EnableAccessLog();
    hosted::phys::Write(0x00001000, 0xDEADBEEF, 4);
    // The half-word at +2 of the little-endian word 0xDEADBEEF is 0xDEAD.
    EXPECT_EQ(hosted::phys::Read(0x00001002, 2), 0xDEADu);
    EXPECT_TRUE(AccessLog().empty()) << "RAM is not on the bus";
    hosted::phys::Write(0xD4015000, 0x55, 4);
    EXPECT_EQ(hosted::phys::Read(0xD4015000, 4), 0x55u);
    EXPECT_EQ(AccessLog().size(), 2u);

    EXPECT_TRUE(hosted::phys::IsRam(hosted::phys::kRamSize - 4, 4));
    // A 4-byte range counts as RAM only if it lies wholly inside. A failed ReadRam leaves the
    // buffer's marker bytes untouched.
    EXPECT_FALSE(hosted::phys::IsRam(hosted::phys::kRamSize - 2, 4));
    BYTE buffer[4] = {0xbd, 0xbd, 0xbd, 0xbd};
    EXPECT_FALSE(hosted::phys::ReadRam(hosted::phys::kRamSize - 2, buffer, 4));
    EXPECT_EQ(buffer[0], 0xbd);
    // A device address has no RAM pointer, so a caller must go through the bus for it.
    EXPECT_EQ(hosted::phys::RamPointer(0xD4015000), nullptr);
}
