// Controls of the kernel's power-management service stand-in (KernelIoControl 0x01013E84): its flag word, clients, operating point, approval masks, idle profiler, failure injection and the record of every command with the caller's locks.
#pragma once

#include <hosted/pmic.h>
#include <wintypes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hosted::ipm {

// The service answers commands 0 to 12 only, each with exactly the input
// and output sizes its table gives (the register command's input is the
// host's {DWORD command, name pointer}; an output of 4 bytes where the
// command gives a DWORD, 4188 for the status, none where it gives
// nothing).  Another command fails with ERROR_NOT_SUPPORTED, another size
// with ERROR_INVALID_PARAMETER.
constexpr DWORD kIoctlIpmCommand = 0x01013E84;

// Flag word: bit 0 the service is on, bit 2 clients start a busy-loop
// thread, bit 4 the idle profiler is offered.  The service starts on with
// the profiler offered.
constexpr DWORD kFlagEnabled = 0x01;
constexpr DWORD kFlagBusyLoop = 0x04;
constexpr DWORD kFlagIdleProfiler = 0x10;
constexpr DWORD kDefaultFlags = kFlagEnabled | kFlagIdleProfiler;

// The three approval words (one per low-power mode) lie in general RAM at
// this physical address, on a page of their own.
constexpr uint32_t kLpmMasksPhys = 0x03FF0000;

// Client ids 0x1700 + slot, slot 0..31; names fill a 64-character field
// (63 characters and the terminator).
constexpr DWORD kFirstClientId = 0x1700;
constexpr DWORD kClientSlots = 32;
constexpr DWORD kNameChars = 64;
constexpr DWORD kOperatingPoints = 6;
constexpr DWORD kLowPowerModes = 3;
constexpr DWORD kStatusBytes = 4188;

// The interrupt line of the idle profiler.
constexpr DWORD kProfilerIrq = 15;

// Back to the state at start-up: the service answering its command code
// again (in place of any handler a test put there), no clients, default
// flags, approvals cleared, profiler stopped, no injected failures, empty
// record.
void Reset();

DWORD Flags();
void SetFlags(DWORD flags);

// While set, every call of the command fails (ERROR_GEN_FAILURE) before it
// changes anything.
void FailCommand(DWORD command, bool fail);

struct Client {
    DWORD id;
    std::u16string name;
    int minOp; // -1 when the client requests none
};
// The registered clients in slot order.
std::vector<Client> Clients();

// The highest requested minimum (0 when none).
DWORD CurrentOperatingPoint();
// Bit i: low-power mode i is approved by every registered client.
DWORD AllowedModes();
// The approval words as they lie in memory.
std::vector<DWORD> ApprovalMasks();

// Every command received, in order, with the locks its caller held.
struct CommandRecord {
    DWORD command;             // 0xFFFFFFFF when the input was unreadable
    std::vector<DWORD> words;  // the input words after the command
    std::u16string name;       // the client name a register command carried
    DWORD threadId;
    pmic::LockState locks;
    BOOL result;
};
std::vector<CommandRecord> Commands();
void ClearCommands();

// The power-management gateway's device, and every I/O-control call made on
// it, in order, as the device manager passed it: code, buffer lengths,
// whether the caller gave a returned-bytes variable, and the result.
// Reset() empties this log too.
constexpr char16_t kGatewayDevice[] = u"IAI1:";
struct GatewayCall {
    DWORD code;
    DWORD inSize;
    DWORD outSize;
    bool returnedBytes;
    BOOL result;
    bool operator==(const GatewayCall &) const = default;
};
std::vector<GatewayCall> GatewayCalls();
void ClearGatewayCalls();
// Called by the device manager for each call on kGatewayDevice.
void RecordGatewayCall(const GatewayCall &call);

// The idle profiler: the SYSINTR it was started on (SYSINTR_UNDEFINED when
// not started), the period it was given and the ticks received.  Each tick
// re-arms the profiler interrupt.
DWORD ProfilerSysIntr();
DWORD ProfilerPeriod();
DWORD ProfilerTicks();
// One profiler interrupt on IRQ 15; false when the profiler is not started.
bool FireProfiler();

} // namespace hosted::ipm
