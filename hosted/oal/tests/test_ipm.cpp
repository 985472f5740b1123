// Conformance tests of the power-management service (KernelIoControl 0x01013E84): commands and their buffers, client slots and names, the status record, approvals, the idle profiler on IRQ 15, failure injection and the lock record.
#include <windows.h>
#include <pkfuncs.h>
#include <pmicctl.h>

#include <hosted/ipm.h>
#include <hosted/oal.h>
#include <hosted/physmem.h>
#include <hosted/pmic.h>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

namespace ipm = hosted::ipm;

namespace {

constexpr DWORD kMarker = 0xdeadbeef;

struct Reply {
    BOOL result;
    DWORD error; // kMarker when none was set
    DWORD value; // the DWORD output, kMarker when none was written
};

Reply Send(std::vector<DWORD> words, DWORD outSize = sizeof(DWORD))
{
    Reply r{FALSE, kMarker, kMarker};
    SetLastError(kMarker);
    r.result = KernelIoControl(ipm::kIoctlIpmCommand, words.data(), DWORD(words.size() * 4), &r.value,
                               outSize, nullptr);
    r.error = GetLastError();
    return r;
}

struct NameInput {
    DWORD command;
    const WCHAR *name;
};

Reply Register(const WCHAR *name)
{
    NameInput in{2, name};
    Reply r{FALSE, kMarker, kMarker};
    SetLastError(kMarker);
    r.result = KernelIoControl(ipm::kIoctlIpmCommand, &in, sizeof(in), &r.value, 4, nullptr);
    r.error = GetLastError();
    return r;
}

BOOL Unregister(DWORD id)
{
    DWORD command = 3;
    return KernelIoControl(ipm::kIoctlIpmCommand, &command, 4, &id, 4, nullptr);
}

std::vector<BYTE> Status()
{
    std::vector<BYTE> record(ipm::kStatusBytes + 4, 0xCC);
    DWORD command = 11;
    DWORD returned = 0;
    EXPECT_TRUE(KernelIoControl(ipm::kIoctlIpmCommand, &command, 4, record.data(),
                                ipm::kStatusBytes, &returned));
    EXPECT_EQ(returned, ipm::kStatusBytes);
    EXPECT_EQ(record[ipm::kStatusBytes], 0xCC) << "nothing past the record";
    record.resize(ipm::kStatusBytes);
    return record;
}

DWORD At(const std::vector<BYTE> &record, size_t offset)
{
    DWORD value;
    std::memcpy(&value, &record[offset], 4);
    return value;
}

std::u16string NameAt(const std::vector<BYTE> &record, DWORD slot)
{
    const auto *name = reinterpret_cast<const char16_t *>(&record[0x48 + slot * 128]);
    return std::u16string(name, std::char_traits<char16_t>::length(name));
}

class IpmServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ipm::Reset(); }
};

} // namespace

TEST_F(IpmServiceTest, FlagsAndMaskAddress)
{
    Reply flags = Send({0});
    EXPECT_TRUE(flags.result);
    EXPECT_EQ(flags.value, ipm::kDefaultFlags);
    ipm::SetFlags(0x15);
    EXPECT_EQ(Send({0}).value, 0x15u);
    Reply address = Send({1});
    EXPECT_TRUE(address.result);
    EXPECT_EQ(address.value, ipm::kLpmMasksPhys);
    EXPECT_NE(hosted::phys::RamPointer(address.value, 12), nullptr);
    // Short output and unknown commands.
    EXPECT_FALSE(Send({0}, 2).result);
    Reply unknown = Send({13});
    EXPECT_FALSE(unknown.result);
    EXPECT_EQ(unknown.error, DWORD(ERROR_NOT_SUPPORTED));
    // With the service off only the flags answer.
    ipm::SetFlags(0);
    EXPECT_TRUE(Send({0}).result);
    EXPECT_FALSE(Send({1}).result);
    EXPECT_FALSE(Register(u"x").result);
}

// The service answers its table and nothing more: commands 0 to 12, each
// with exactly its own input and output sizes.  Any other size is refused
// before anything changes or is written; no other command exists.
TEST_F(IpmServiceTest, OnlyTheTablesCommandsAndSizes)
{
    ASSERT_TRUE(Register(u"c").result);
    DWORD sysIntr = hosted::oal::RequestSysIntr({ipm::kProfilerIrq}, false);
    const NameInput registerInput{2, u"d"};
    struct Command {
        std::vector<DWORD> words; // empty: the register command's input
        DWORD in;
        DWORD out;
        DWORD outWord; // the output buffer's first word before the call
    };
    // In an order in which each succeeds with its own sizes.
    const Command table[] = {
        {{0}, 4, 4, kMarker},
        {{1}, 4, 4, kMarker},
        {{}, sizeof(NameInput), 4, kMarker},
        {{3}, 4, 4, 0x1701},
        {{4, 1, 0x1700}, 12, 0, kMarker},
        {{5, 0x1700}, 8, 0, kMarker},
        {{6, 0, 0x1700}, 12, 0, kMarker},
        {{7, 0, 0x1700}, 12, 0, kMarker},
        {{8, 32000, sysIntr}, 12, 0, kMarker},
        {{9}, 4, 0, kMarker},
        {{10, 77, 0}, 12, 0, kMarker},
        {{11}, 4, ipm::kStatusBytes, kMarker},
        {{12}, 4, 4, kMarker},
    };
    ASSERT_EQ(std::size(table), 13u);
    const auto call = [&](const Command &c, DWORD inSize, DWORD outSize, std::vector<BYTE> &out,
                          DWORD *returned) {
        std::vector<BYTE> in(32, 0);
        if (c.words.empty())
            std::memcpy(in.data(), &registerInput, sizeof(registerInput));
        else
            std::memcpy(in.data(), c.words.data(), c.words.size() * 4);
        out.assign(ipm::kStatusBytes + 8, 0xCC);
        std::memcpy(out.data(), &c.outWord, 4);
        SetLastError(kMarker);
        return KernelIoControl(ipm::kIoctlIpmCommand, in.data(), inSize, out.data(), outSize,
                               returned);
    };

    ipm::ClearCommands();
    for (DWORD command = 0; command < std::size(table); ++command) {
        const Command &c = table[command];
        std::vector<std::pair<DWORD, DWORD>> sizes = {
            {c.in - 4, c.out}, {c.in + 4, c.out}, {c.in, c.out + 4}};
        if (c.out)
            sizes.push_back({c.in, c.out - 4});
        if (c.words.empty())
            sizes.push_back({8, c.out}); // a 32-bit layout's {command, pointer}
        for (auto [inSize, outSize] : sizes) {
            SCOPED_TRACE(testing::Message() << "command " << command << " in " << inSize << " out "
                                            << outSize);
            std::vector<BYTE> out;
            DWORD returned = kMarker;
            EXPECT_FALSE(call(c, inSize, outSize, out, &returned));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
            EXPECT_EQ(returned, kMarker);
            DWORD first;
            std::memcpy(&first, out.data(), 4);
            EXPECT_EQ(first, c.outWord) << "nothing written";
            EXPECT_EQ(out[4], 0xCC);
        }
    }
    for (DWORD unknown : {13u, 14u, 0xFFFFFFFFu}) {
        for (DWORD inSize : {4u, 8u}) {
            SCOPED_TRACE(testing::Message() << "command " << unknown << " in " << inSize);
            std::vector<BYTE> out;
            EXPECT_FALSE(call({{unknown, 0x1700}, 0, 0, kMarker}, inSize, 4, out, nullptr));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
        }
    }
    for (const auto &record : ipm::Commands())
        EXPECT_FALSE(record.result);
    ASSERT_EQ(ipm::Clients().size(), 1u);
    EXPECT_EQ(ipm::Clients()[0].minOp, -1);
    EXPECT_EQ(ipm::ProfilerSysIntr(), DWORD(SYSINTR_UNDEFINED));

    // Each with its own sizes.
    for (DWORD command = 0; command < std::size(table); ++command) {
        SCOPED_TRACE(command);
        const Command &c = table[command];
        std::vector<BYTE> out;
        DWORD returned = kMarker;
        EXPECT_TRUE(call(c, c.in, c.out, out, &returned));
        EXPECT_EQ(returned, c.out);
    }
    DWORD value;
    std::vector<BYTE> out;
    ASSERT_TRUE(call(table[12], 4, 4, out, nullptr));
    std::memcpy(&value, out.data(), 4);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(ipm::ProfilerTicks(), 1u);
    ASSERT_EQ(ipm::Clients().size(), 1u);
    EXPECT_EQ(ipm::Clients()[0].name, u"c");
}

// Slots are handed out lowest first; names are read only within the name
// field and only from readable memory, and must end inside it.
TEST_F(IpmServiceTest, RegistrationSlotsAndNames)
{
    std::u16string longest(63, u'n');
    EXPECT_EQ(Register(u"first").value, 0x1700u);
    EXPECT_EQ(Register(longest.c_str()).value, 0x1701u);

    std::u16string unterminated(64, u'x');
    unterminated += u'\0';
    for (const WCHAR *bad : {unterminated.c_str(), u"", static_cast<const WCHAR *>(nullptr)}) {
        Reply r = Register(bad);
        EXPECT_FALSE(r.result);
        EXPECT_EQ(r.error, DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(r.value, kMarker);
    }
    // A name running into an unreadable page ends there.
    auto *page = static_cast<BYTE *>(
        mmap(nullptr, 0x2000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(page, MAP_FAILED);
    mprotect(page + 0x1000, 0x1000, PROT_NONE);
    auto *edge = reinterpret_cast<WCHAR *>(page + 0x1000) - 3;
    edge[0] = edge[1] = edge[2] = u'e';
    EXPECT_FALSE(Register(edge).result);
    edge[2] = 0;
    EXPECT_EQ(Register(edge).value, 0x1702u);
    munmap(page, 0x2000);

    for (DWORD slot = 3; slot < 32; ++slot)
        EXPECT_TRUE(Register(u"filler").result);
    Reply full = Register(u"one too many");
    EXPECT_FALSE(full.result);
    EXPECT_EQ(full.error, DWORD(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(Unregister(0x1705));
    EXPECT_FALSE(Unregister(0x1705)) << "already free";
    EXPECT_FALSE(Unregister(0x1720));
    EXPECT_EQ(Register(u"again").value, 0x1705u);

    auto clients = ipm::Clients();
    ASSERT_EQ(clients.size(), 32u);
    EXPECT_EQ(clients[1].name, longest);
    EXPECT_EQ(clients[2].name, u"ee");
}

// The status record: the current and minimal operating point, one mask
// per operating point, the names by slot, the approval words and the modes
// they allow.
TEST_F(IpmServiceTest, StatusRecordLayout)
{
    ASSERT_TRUE(Register(u"UAR:").result);
    ASSERT_TRUE(Register(u"MFU").result);
    ASSERT_TRUE(Register(u"btaudio").result);
    ASSERT_TRUE(Unregister(0x1701));
    EXPECT_TRUE(Send({4, 2, 0x1700}, 0).result);
    EXPECT_TRUE(Send({4, 2, 0x1702}, 0).result);
    EXPECT_FALSE(Send({4, 6, 0x1702}, 0).result) << "no operating point 6";
    EXPECT_FALSE(Send({4, 1, 0x1701}, 0).result) << "free slot";
    auto *words = static_cast<volatile LONG *>(hosted::phys::RamPointer(ipm::kLpmMasksPhys, 12));
    words[0] = 0x5;
    words[2] = 0x1;

    std::vector<BYTE> record = Status();
    EXPECT_EQ(At(record, 0x08), 2u);
    EXPECT_EQ(At(record, 0x24 + 4 * 2), 0x5u);
    for (DWORD op : {0u, 1u, 3u, 4u, 5u})
        EXPECT_EQ(At(record, 0x24 + 4 * op), 0u) << op;
    EXPECT_EQ(At(record, 0x3C), 0u);
    EXPECT_EQ(NameAt(record, 0), u"UAR:");
    EXPECT_EQ(NameAt(record, 1), u"");
    EXPECT_EQ(NameAt(record, 2), u"btaudio");
    EXPECT_EQ(At(record, 0x104C), 0x5u);
    EXPECT_EQ(At(record, 0x1050), 0u);
    EXPECT_EQ(At(record, 0x1054), 0x1u);
    EXPECT_EQ(At(record, 0x1058), 0x1u) << "only mode 0 has both clients' approval";

    EXPECT_TRUE(Send({5, 0x1700}, 0).result);
    EXPECT_TRUE(Send({5, 0x1702}, 0).result);
    EXPECT_EQ(ipm::CurrentOperatingPoint(), 0u);
    // Freeing a slot takes its approvals with it.
    ASSERT_TRUE(Unregister(0x1702));
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{1, 0, 1}));
    // A record that does not fit is refused.
    std::vector<BYTE> small(4096);
    DWORD command = 11;
    EXPECT_FALSE(KernelIoControl(ipm::kIoctlIpmCommand, &command, 4, small.data(), 4096, nullptr));
}

// Commands 6, 7, 10 and 12: accepted for registered clients; 12 reads back
// what 10 set.  Injected failures change nothing.
TEST_F(IpmServiceTest, PassThroughCommandsAndInjectedFailures)
{
    ASSERT_TRUE(Register(u"c").result);
    EXPECT_TRUE(Send({6, 0, 0x1700}, 0).result);
    EXPECT_TRUE(Send({7, 0, 0x1700}, 0).result);
    EXPECT_FALSE(Send({7, 0, 0x1701}, 0).result);
    EXPECT_TRUE(Send({10, 77, 0}, 0).result);
    EXPECT_EQ(Send({12}).value, 77u);

    ipm::FailCommand(2, true);
    Reply r = Register(u"d");
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.error, DWORD(ERROR_GEN_FAILURE));
    EXPECT_EQ(ipm::Clients().size(), 1u);
    ipm::FailCommand(2, false);
    EXPECT_TRUE(Register(u"d").result);
}

// The profiler starts only when offered and only on IRQ 15's SYSINTR; each
// tick re-arms the interrupt, so every profiler interrupt signals once.
TEST_F(IpmServiceTest, IdleProfilerOnIrq15)
{
    DWORD other = hosted::oal::RequestSysIntr({16}, false);
    DWORD sysIntr = hosted::oal::RequestSysIntr({ipm::kProfilerIrq}, false);
    EXPECT_FALSE(ipm::FireProfiler()) << "not started";
    EXPECT_FALSE(Send({8, 32000, other}, 0).result);
    ipm::SetFlags(ipm::kFlagEnabled);
    EXPECT_FALSE(Send({8, 32000, sysIntr}, 0).result) << "not offered";
    ipm::SetFlags(ipm::kDefaultFlags);
    EXPECT_FALSE(Send({9}, 0).result) << "no tick before the start";
    ASSERT_TRUE(Send({8, 32000, sysIntr}, 0).result);
    EXPECT_EQ(ipm::ProfilerSysIntr(), sysIntr);
    EXPECT_EQ(ipm::ProfilerPeriod(), 32000u);

    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(sysIntr, event, nullptr, 0));
    for (DWORD n = 1; n <= 3; ++n) {
        EXPECT_TRUE(ipm::FireProfiler());
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ipm::FireProfiler());
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "masked until the tick";
        PMIC_Lock();
        EXPECT_TRUE(Send({9}, 0).result);
        PMIC_UnLock();
        EXPECT_EQ(ipm::ProfilerTicks(), 2 * n - 1);
        // The tick re-armed the line and the latched edge came through.
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        PMIC_Lock();
        Send({9}, 0);
        PMIC_UnLock();
    }
    CloseHandle(event);
}

// Every command is recorded with the caller's locks; operating-point
// commands without the PMIC lock before the bus lock are flagged.
TEST_F(IpmServiceTest, RecordAndLockCheck)
{
    hosted::pmic::ClearViolations();
    ASSERT_TRUE(Register(u"c").result);
    PMIC_Lock();
    Send({4, 1, 0x1700}, 0);
    EXPECT_TRUE(PMIC_UnLock());
    EXPECT_FALSE(PMIC_UnLock()) << "not held";
    Send({5, 0x1700}, 0);
    DWORD shortInput = 0;
    EXPECT_FALSE(KernelIoControl(ipm::kIoctlIpmCommand, &shortInput, 2, nullptr, 0, nullptr));

    auto records = ipm::Commands();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].command, 2u);
    EXPECT_TRUE(records[0].words.empty()) << "the name's address is not kept";
    EXPECT_EQ(records[1].command, 4u);
    EXPECT_EQ(records[1].words, (std::vector<DWORD>{1, 0x1700}));
    EXPECT_TRUE(records[1].locks.pmicHeld);
    EXPECT_FALSE(records[1].locks.busHeld) << "no bus lock watched here";
    EXPECT_FALSE(records[2].locks.pmicHeld);
    EXPECT_EQ(records[3].command, 0xFFFFFFFFu);
    EXPECT_FALSE(records[3].result);

    auto violations = hosted::pmic::Violations();
    ASSERT_EQ(violations.size(), 2u);
    EXPECT_EQ(violations[0].command, 4u);
    EXPECT_EQ(violations[1].command, 5u);
    EXPECT_FALSE(violations[1].locks.pmicHeld);
}
