// Conformance tests of the hosted adaptation layer: KernelIoControl dispatch and record, SYSINTR request and release, and level-sensitive interrupts.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/oal.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace hosted::oal;

namespace {

// Requests a SYSINTR for one line the way drivers do.
DWORD Request(DWORD irq)
{
    // Starts as a fill pattern, so a request that reports success without writing its output
    // returns the pattern and the caller's equality check fails.
    DWORD sysIntr = 0xbdbdbdbd;
    // The plain form: the input is the line number alone, and no returned-size pointer is passed.
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, sizeof irq, &sysIntr, sizeof sysIntr, nullptr))
        << "irq " << irq << " error " << GetLastError();
    return sysIntr;
}

bool Signalled(HANDLE event)
{
    // A zero timeout polls without blocking. The tests create auto-reset events, so a poll that
    // succeeds also clears the event, and each later poll sees only new signals.
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

} // namespace

TEST(KernelIoControl, UnknownCodeFailsAndTouchesNothing)
{
    BYTE in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    BYTE out[8];
    // The buffer, the returned size and the last error are seeded with known patterns, so the
    // checks below prove that an unhandled code writes to none of them except the error.
    std::memset(out, 0xbd, sizeof out);
    DWORD returned = 0xdeadbeef;
    SetLastError(0xdeadbeef);
    // 4095 is the largest value the 12-bit function field of CTL_CODE can hold, and the test
    // relies on no handler being registered for it.
    const DWORD code = CTL_CODE(FILE_DEVICE_HAL, 4095, METHOD_BUFFERED, FILE_ANY_ACCESS);
    EXPECT_FALSE(KernelIoControl(code, in, sizeof in, out, sizeof out, &returned));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(returned, 0xdeadbeefu);
    EXPECT_EQ(out[0], 0xbd);

    // The failed call is recorded too, with its arguments and outcome. A count of exactly one
    // needs the record to be empty when the test starts.
    auto calls = IoctlCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, code);
    EXPECT_EQ(calls[0].input, std::vector<BYTE>(in, in + 8));
    EXPECT_EQ(calls[0].inSize, 8u);
    // The record keeps the caller's output pointer, not the bytes behind it.
    EXPECT_EQ(calls[0].out, out);
    EXPECT_EQ(calls[0].outSize, 8u);
    // returnedGiven tells only whether a returned-size pointer was passed, not what it holds.
    EXPECT_TRUE(calls[0].returnedGiven);
    EXPECT_FALSE(calls[0].result);
    EXPECT_EQ(calls[0].error, DWORD(ERROR_NOT_SUPPORTED));
    ClearIoctlCalls();
    EXPECT_TRUE(IoctlCalls().empty());
}

TEST(KernelIoControl, DispatchesToRegisteredHandler)
{
    // The code layout the product's own codes use: FILE_DEVICE_HAL function 4015, buffered.
    const DWORD code = CTL_CODE(FILE_DEVICE_HAL, 4015, METHOD_BUFFERED, FILE_ANY_ACCESS);
    // CTL_CODE packs device << 16 | access << 14 | function << 2 | method. Here that is 0x101 <<
    // 16 | 4015 << 2 (0x3EBC) | 0, which gives 0x01013EBC. The next two checks pin the header
    // values of the SYSINTR codes.
    EXPECT_EQ(code, 0x01013EBCu);
    EXPECT_EQ(IOCTL_HAL_REQUEST_SYSINTR, 0x01010098u);
    EXPECT_EQ(IOCTL_HAL_RELEASE_SYSINTR, 0x010100D8u);

    DWORD seenCode = 0, seenIn = 0;
    // The handler gets the caller's arguments. It writes the output and the returned size itself,
    // and its BOOL becomes KernelIoControl's result.
    RegisterIoctl(code, [&](DWORD c, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) {
        seenCode = c;
        std::memcpy(&seenIn, in, 4);
        *static_cast<DWORD *>(out) = 0x600D;
        if (returned)
            *returned = 4;
        return TRUE;
    });
    DWORD in = 0x42, out = 0, returned = 0;
    EXPECT_TRUE(KernelIoControl(code, &in, 4, &out, 4, &returned));
    EXPECT_EQ(seenCode, code);
    EXPECT_EQ(seenIn, 0x42u);
    EXPECT_EQ(out, 0x600Du);
    EXPECT_EQ(returned, 4u);
    ASSERT_EQ(IoctlCalls().size(), 1u);
    EXPECT_TRUE(IoctlCalls()[0].result);
    EXPECT_EQ(IoctlCalls()[0].error, 0u);
    // A returned-size pointer was passed above, so the record must mark it as given.
    EXPECT_FALSE(IoctlCalls()[0].returnedGiven == false);

    // A handler's failure and error come back as they are.
    RegisterIoctl(code, [](DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    });
    // Registering the same code again replaced the first handler, so the call now fails with the
    // new handler's error.
    EXPECT_FALSE(KernelIoControl(code, &in, 4, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // Once the code is unregistered, a call takes the unsupported path again.
    UnregisterIoctl(code);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(KernelIoControl(code, &in, 4, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    // Three records: the success, the handler's failure and the unsupported call. Each call is
    // recorded whatever its outcome.
    EXPECT_EQ(IoctlCalls().size(), 3u);
}

TEST(SysIntr, RequestAndRelease)
{
    DWORD irq = 15, sysIntr = 0xbdbdbdbd, returned = 0xdeadbeef;
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, 4, &sysIntr, 4, &returned));
    EXPECT_EQ(sysIntr, DWORD(SYSINTR_FIRMWARE)) << "the first dynamic SYSINTR";
    // The plain request reports the four bytes of the SYSINTR it wrote.
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(IrqToSysIntr(15), sysIntr);
    // SysIntrToIrqs returns a list of lines, which here holds IRQ 15 alone.
    EXPECT_EQ(SysIntrToIrqs(sysIntr), std::vector<DWORD>{15});

    // IRQ 16 has no SYSINTR yet, so it takes the next free number, SYSINTR_FIRMWARE + 1.
    EXPECT_EQ(Request(16), DWORD(SYSINTR_FIRMWARE + 1));
    // A plain request for a line that has a SYSINTR gets that one back.
    EXPECT_EQ(Request(15), DWORD(SYSINTR_FIRMWARE));
    // The extended form without OAL_INTR_TRANSLATE always takes a new one.
    DWORD extended[3] = {0xFFFFFFFF, OAL_INTR_DYNAMIC, 15};
    DWORD fresh = 0;
    // The input is three DWORDs: a first word, the flags and IRQ 15. Without OAL_INTR_TRANSLATE,
    // the existing mapping is not looked up, and the next number, SYSINTR_FIRMWARE + 2, is handed
    // out.
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, extended, sizeof extended, &fresh, 4, nullptr));
    EXPECT_EQ(fresh, DWORD(SYSINTR_FIRMWARE + 2));
    EXPECT_EQ(IrqToSysIntr(15), fresh) << "the newest request owns the line";

    SetLastError(0xdeadbeef);
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_RELEASE_SYSINTR, &fresh, 4, nullptr, 0, nullptr));
    // A successful release leaves the last error as it was.
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);
    // The release clears IRQ 15's mapping; it does not go back to SYSINTR_FIRMWARE, which was also
    // handed out for this line.
    EXPECT_EQ(IrqToSysIntr(15), DWORD(SYSINTR_UNDEFINED));
    EXPECT_TRUE(SysIntrToIrqs(fresh).empty());
    // The second release finds the number free and fails.
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_RELEASE_SYSINTR, &fresh, 4, nullptr, 0, nullptr)) << "twice";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // A released SYSINTR is handed out again.
    EXPECT_EQ(Request(40), fresh);
}

TEST(SysIntr, BadRequests)
{
    // kIrqCount is the first line number rejected, so the accepted lines run from 0 to kIrqCount -
    // 1.
    DWORD irq = 15, big = kIrqCount, sysIntr;
    DWORD shortExtended[2] = {0xFFFFFFFF, OAL_INTR_TRANSLATE};
    DWORD nop = SYSINTR_NOP, undefined = SYSINTR_UNDEFINED;
    struct Case {
        const char *what;
        DWORD code;
        LPVOID in;
        DWORD inSize;
        LPVOID out;
        DWORD outSize;
    } cases[] = {
        {"no input", IOCTL_HAL_REQUEST_SYSINTR, nullptr, 4, &sysIntr, 4},
        {"short input", IOCTL_HAL_REQUEST_SYSINTR, &irq, 3, &sysIntr, 4},
        {"size past any list of lines", IOCTL_HAL_REQUEST_SYSINTR, &irq, 0xFFFFFFFC, &sysIntr, 4},
        {"no output", IOCTL_HAL_REQUEST_SYSINTR, &irq, 4, nullptr, 4},
        {"short output", IOCTL_HAL_REQUEST_SYSINTR, &irq, 4, &sysIntr, 2},
        {"line out of range", IOCTL_HAL_REQUEST_SYSINTR, &big, 4, &sysIntr, 4},
        {"flags without a line", IOCTL_HAL_REQUEST_SYSINTR, shortExtended, 8, &sysIntr, 4},
        {"release without input", IOCTL_HAL_RELEASE_SYSINTR, nullptr, 0, nullptr, 0},
        {"release of SYSINTR_NOP", IOCTL_HAL_RELEASE_SYSINTR, &nop, 4, nullptr, 0},
        {"release of SYSINTR_UNDEFINED", IOCTL_HAL_RELEASE_SYSINTR, &undefined, 4, nullptr, 0},
    };
    // Each case must fail with ERROR_INVALID_PARAMETER and leave sysIntr at its fill pattern, so a
    // rejected request writes nothing. The 0xFFFFFFFC size must be refused rather than read as a
    // long list of lines, and the eight-byte extended input carries flags but no line.
    for (const Case &c : cases) {
        sysIntr = 0xbdbdbdbd;
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(KernelIoControl(c.code, c.in, c.inSize, c.out, c.outSize, nullptr)) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << c.what;
        EXPECT_EQ(sysIntr, 0xbdbdbdbdu) << c.what;
    }
}

TEST(SysIntr, RunsOutAfterTheLastDynamicNumber)
{
    // The dynamic numbers run from SYSINTR_FIRMWARE up to one below SYSINTR_MAXIMUM. Each new
    // line, from 100 on, takes the next number in turn.
    for (DWORD i = 0; i < SYSINTR_MAXIMUM - SYSINTR_FIRMWARE; ++i)
        EXPECT_EQ(Request(100 + i), SYSINTR_FIRMWARE + i);
    DWORD irq = 200, sysIntr = 0xbdbdbdbd;
    SetLastError(0xdeadbeef);
    // With the range used up, a request for a new line fails with ERROR_GEN_FAILURE. Unlike a
    // rejected request, it writes SYSINTR_UNDEFINED to the output.
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, 4, &sysIntr, 4, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
    EXPECT_EQ(sysIntr, SYSINTR_UNDEFINED);
}

TEST(Interrupts, LevelLineStaysMaskedUntilInterruptDone)
{
    DWORD sysIntr = Request(20);
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(LineState(20).masked) << "lines start masked";
    // Binding the event enables and unmasks the line. Nothing is asserted yet, so there is no
    // signal.
    ASSERT_TRUE(InterruptInitialize(sysIntr, event, nullptr, 0));
    EXPECT_TRUE(LineState(20).enabled);
    EXPECT_FALSE(LineState(20).masked);
    EXPECT_FALSE(Signalled(event));

    // Asserting an enabled, unmasked line signals the event and masks the line.
    SetIrqLevel(20, true);
    EXPECT_TRUE(Signalled(event));
    EXPECT_TRUE(LineState(20).masked);
    // Still asserted, but masked: no second signal before InterruptDone.
    SetIrqLevel(20, true);
    EXPECT_FALSE(Signalled(event));

    // InterruptDone unmasks; the line is still asserted, so it fires again.
    InterruptDone(sysIntr);
    // InterruptDone unmasked the line. Since it is still asserted, it signalled again and masked
    // itself.
    EXPECT_TRUE(Signalled(event));
    EXPECT_TRUE(LineState(20).masked);

    // The line is deasserted first, so InterruptDone unmasks it with nothing pending: there is no
    // signal and the line stays unmasked.
    SetIrqLevel(20, false);
    InterruptDone(sysIntr);
    EXPECT_FALSE(Signalled(event));
    EXPECT_FALSE(LineState(20).masked);
    // Two hardware deliveries are counted: the first assertion and the one after InterruptDone.
    // The repeated assertion while masked added none.
    EXPECT_EQ(SignalCount(sysIntr), 2u);

    // An unmasked line fires at once on its next assertion.
    SetIrqLevel(20, true);
    EXPECT_TRUE(Signalled(event));
    CloseHandle(event);
}

TEST(Interrupts, LineAssertedBeforeInitializeFiresAtOnce)
{
    DWORD sysIntr = Request(21);
    // The line is asserted while it is still masked and has no event bound.
    SetIrqLevel(21, true);
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    BYTE data[3] = {7, 8, 9};
    // InterruptInitialize unmasks the line, finds it asserted and signals at once. It also keeps
    // the data bytes, which InterruptData returns as they were passed.
    ASSERT_TRUE(InterruptInitialize(sysIntr, event, data, sizeof data));
    EXPECT_TRUE(Signalled(event));
    EXPECT_EQ(InterruptData(sysIntr), std::vector<BYTE>(data, data + 3));
    CloseHandle(event);
}

TEST(Interrupts, EdgeIsLatchedWhileMasked)
{
    DWORD sysIntr = Request(22);
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(sysIntr, event, nullptr, 0));
    // A pulse on an unmasked line signals once and masks the line.
    PulseIrq(22);
    EXPECT_TRUE(Signalled(event));
    PulseIrq(22); // arrives while masked: kept
    EXPECT_FALSE(Signalled(event));
    // The edge that came while the line was masked is latched, not lost.
    EXPECT_TRUE(LineState(22).latched);
    InterruptDone(sysIntr);
    // InterruptDone delivers the latched edge and the line masks again, so the next InterruptDone
    // has nothing pending.
    EXPECT_TRUE(Signalled(event));
    InterruptDone(sysIntr);
    EXPECT_FALSE(Signalled(event)) << "each edge is delivered once";
    CloseHandle(event);
}

TEST(Interrupts, DisableUnbindsAndSetInterruptEventSignals)
{
    DWORD sysIntr = Request(23);
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    SetLastError(0xdeadbeef);
    // SetInterruptEvent needs a bound event, so an allocated but unbound SYSINTR is refused.
    EXPECT_FALSE(SetInterruptEvent(sysIntr)) << "no event bound yet";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    ASSERT_TRUE(InterruptInitialize(sysIntr, event, nullptr, 0));
    // A SYSINTR is bound to one event at a time, and a second bind fails.
    EXPECT_FALSE(InterruptInitialize(sysIntr, event, nullptr, 0)) << "bound already";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // SetInterruptEvent signals the bound event directly and does not mask the line.
    EXPECT_TRUE(SetInterruptEvent(sysIntr));
    EXPECT_TRUE(Signalled(event));
    EXPECT_FALSE(LineState(23).masked) << "a software signal leaves the line alone";

    // InterruptDisable masks and disables the line and unbinds the event. After it, neither a
    // hardware assertion nor SetInterruptEvent reaches the event.
    InterruptDisable(sysIntr);
    EXPECT_TRUE(LineState(23).masked);
    EXPECT_FALSE(LineState(23).enabled);
    SetIrqLevel(23, true);
    EXPECT_FALSE(Signalled(event));
    EXPECT_FALSE(SetInterruptEvent(sysIntr));

    // Bound again, the asserted line fires.
    ASSERT_TRUE(InterruptInitialize(sysIntr, event, nullptr, 0));
    EXPECT_TRUE(Signalled(event));
    CloseHandle(event);
}

TEST(Interrupts, InitializeErrors)
{
    DWORD sysIntr = Request(24);
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
    struct Case {
        const char *what;
        DWORD sysIntr;
        HANDLE handle;
        DWORD error;
    } cases[] = {
        {"SYSINTR not allocated", SYSINTR_FIRMWARE + 30, event, ERROR_INVALID_PARAMETER},
        {"SYSINTR_NOP", SYSINTR_NOP, event, ERROR_INVALID_PARAMETER},
        {"SYSINTR_UNDEFINED", SYSINTR_UNDEFINED, event, ERROR_INVALID_PARAMETER},
        {"no handle", sysIntr, nullptr, ERROR_INVALID_HANDLE},
        {"not an event", sysIntr, mutex, ERROR_INVALID_HANDLE},
    };
    // Bad SYSINTR numbers fail with ERROR_INVALID_PARAMETER, and bad handles fail with
    // ERROR_INVALID_HANDLE. A mutex is a valid handle but not an event.
    for (const Case &c : cases) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(InterruptInitialize(c.sysIntr, c.handle, nullptr, 0)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // Done and Disable on a SYSINTR that is not bound do nothing.
    InterruptDone(sysIntr);
    InterruptDisable(SYSINTR_FIRMWARE + 30);
    // Every InterruptInitialize above failed, so IRQ 24 was never enabled, and the two calls
    // before this check change nothing.
    EXPECT_FALSE(LineState(24).enabled);
    CloseHandle(mutex);
    CloseHandle(event);
}

TEST(Interrupts, ReleaseUnbindsTheEvent)
{
    DWORD sysIntr = Request(25);
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(sysIntr, event, nullptr, 0));
    // Releasing a bound SYSINTR also unbinds its event and clears the line's SYSINTR.
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_RELEASE_SYSINTR, &sysIntr, 4, nullptr, 0, nullptr));
    SetIrqLevel(25, true);
    // The asserted line no longer reaches the event.
    EXPECT_FALSE(Signalled(event));
    EXPECT_EQ(LineState(25).sysIntr, SYSINTR_UNDEFINED);
    CloseHandle(event);
}

TEST(Wake, EnableAndDisableBySysIntr)
{
    DWORD sysIntr = Request(20), other = Request(21);
    // Both SYSINTRs are allocated, but neither is a wake source yet.
    EXPECT_TRUE(WakeSources().empty());
    DWORD returned = 0xdeadbeef;
    EXPECT_EQ(IOCTL_HAL_ENABLE_WAKE, 0x010100A0u);
    // WakeIoctl has no output, so it writes 0 to the returned size.
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_ENABLE_WAKE, &sysIntr, 4, nullptr, 0, &returned));
    EXPECT_EQ(returned, 0u);
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_ENABLE_WAKE, &other, 4, nullptr, 0, nullptr));
    // Enabling twice keeps a single entry, because WakeIoctl adds a SYSINTR only when it is not
    // already listed.
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_ENABLE_WAKE, &sysIntr, 4, nullptr, 0, nullptr)) << "twice";
    // WakeSources keeps the order in which the SYSINTRs were first enabled.
    EXPECT_EQ(WakeSources(), (std::vector<DWORD>{sysIntr, other}));
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_DISABLE_WAKE, &sysIntr, 4, nullptr, 0, nullptr));
    // Disabling a SYSINTR that is not listed still succeeds and changes nothing.
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_DISABLE_WAKE, &sysIntr, 4, nullptr, 0, nullptr)) << "twice";
    EXPECT_FALSE(IsWakeSource(sysIntr));
    EXPECT_TRUE(IsWakeSource(other));

    DWORD unallocated = SYSINTR_FIRMWARE + 30, shortIn = 0;
    const struct {
        LPVOID in;
        DWORD size;
    } bad[] = {{&unallocated, 4}, {nullptr, 4}, {&shortIn, 2}};
    // Each bad input fails for both codes: an unallocated SYSINTR, which WakeIoctl detects because
    // SysIntrToIrqs returns an empty list, a null pointer, and a two-byte input shorter than a
    // DWORD.
    for (const auto &b : bad) {
        for (DWORD code : {DWORD(IOCTL_HAL_ENABLE_WAKE), DWORD(IOCTL_HAL_DISABLE_WAKE)}) {
            SetLastError(0xdeadbeef);
            EXPECT_FALSE(KernelIoControl(code, b.in, b.size, nullptr, 0, nullptr)) << code << " " << b.size;
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        }
    }
    // The failed calls leave the list as it was.
    EXPECT_EQ(WakeSources(), std::vector<DWORD>{other});
}

// The adaptation layer hands the heap driver the RAM set aside for it, as a
// kernel virtual address (physical + 0x80000000) and a size.
TEST(KernelIoControl, HeapRegion)
{
    DWORD region[3] = {0xbdbdbdbd, 0xbdbdbdbd, 0xbdbdbdbd};
    EXPECT_EQ(IOCTL_HAL_GET_HEAP_REGION, 0x01010210u);
    // Eight bytes of output receive the address and the size. The third DWORD keeps its pattern,
    // so nothing past eight bytes is written.
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_GET_HEAP_REGION, nullptr, 0, region, 8, nullptr));
    // Physical 0x04000000 plus 0x80000000.
    EXPECT_EQ(region[0], 0x84000000u);
    // 0x03000000 bytes, which is 48 MiB.
    EXPECT_EQ(region[1], 0x03000000u);
    EXPECT_EQ(region[2], 0xbdbdbdbdu);
    SetLastError(0xdeadbeef);
    // Four bytes cannot hold both values, so the call fails.
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_GET_HEAP_REGION, nullptr, 0, region, 4, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // A platform without the region: the call fails and the driver falls
    // back on its registry values.
    UnregisterIoctl(IOCTL_HAL_GET_HEAP_REGION);
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_GET_HEAP_REGION, nullptr, 0, region, 8, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
}
