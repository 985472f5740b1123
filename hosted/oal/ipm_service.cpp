// The kernel's power-management service (KernelIoControl 0x01013E84): named clients, minimum operating points, low-power approvals in shared memory, the idle profiler on IRQ 15, and the record of each command with its caller's locks.
#include <windows.h>
#include <pkfuncs.h>

#include <dbgapi.h>
#include <hosted/guard.h>
#include <hosted/ipm.h>
#include <hosted/oal.h>
#include <hosted/physmem.h>
#include <hosted/records.h>
#include <hosted/threads.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>

namespace hosted::ipm {
namespace {

// Commands (the first input word).
enum : DWORD {
    kQueryFlags = 0,
    kGetLpmMaskAddress = 1,
    kRegister = 2,
    kUnregister = 3,
    kRequestMinOp = 4,
    kReleaseMinOp = 5,
    kCommand6 = 6,
    kCommand7 = 7,
    kStartIdleProfiler = 8,
    kIdleProfilerTick = 9,
    kCommand10 = 10,
    kGetStatus = 11,
    kCommand12 = 12,
};

// Offsets in the status record.
constexpr size_t kStatusCurrentOp = 0x0008;
constexpr size_t kStatusOpMasks = 0x0024;
constexpr size_t kStatusMinimalOp = 0x003C;
constexpr size_t kStatusNames = 0x0048;
constexpr size_t kStatusApprovals = 0x104C;
constexpr size_t kStatusAllowed = 0x1058;

// Records kept; the oldest go first.
// The lowest operating point; the floor when nobody asks for more.
constexpr DWORD kMinimalOp = 0;

// The register command: the command word and the name's address.
struct RegisterInput {
    DWORD command;
    const WCHAR *name;
};

// The service's table: the input and output bytes of each command, indexed
// by command.  A command outside it, or a size other than its own, is
// refused.
struct CommandSizes {
    DWORD in;
    DWORD out; // 0: the command has no output
};
constexpr DWORD kWord = sizeof(DWORD);
constexpr CommandSizes kTable[] = {
    {kWord, kWord},                 // flags
    {kWord, kWord},                 // approval words' address
    {sizeof(RegisterInput), kWord}, // register: the id
    {kWord, kWord},                 // unregister: the id is read from the output
    {3 * kWord, 0},                 // {4, op, id}
    {2 * kWord, 0},                 // {5, id}
    {3 * kWord, 0},                 // {6, 0, id}
    {3 * kWord, 0},                 // {7, 0, id}
    {3 * kWord, 0},                 // {8, period, SYSINTR}
    {kWord, 0},                     // profiler tick
    {3 * kWord, 0},                 // {10, value, 0}
    {kWord, kStatusBytes},          // status
    {kWord, kWord},                 // {12}: a DWORD
};
static_assert(std::size(kTable) == kCommand12 + 1);

bool InTable(DWORD command)
{
    return command < std::size(kTable);
}

// Are the buffers the sizes the table gives the command, and were all its
// input words readable?  (The register command's name address is read on
// its own.)
bool FitsTable(DWORD command, const std::vector<DWORD> &words, DWORD inSize, DWORD outSize)
{
    const CommandSizes &sizes = kTable[command];
    if (inSize != sizes.in || outSize != sizes.out)
        return false;
    return command == kRegister || words.size() * kWord == inSize;
}

struct Slot {
    std::u16string name; // empty: free
    int minOp = -1;
};

struct State {
    std::mutex lock;
    DWORD flags = kDefaultFlags;
    Slot slots[kClientSlots];
    bool failing[kCommand12 + 1] = {};
    DWORD value10 = 0;
    DWORD profilerSysIntr = SYSINTR_UNDEFINED;
    DWORD profilerPeriod = 0;
    DWORD profilerTicks = 0;
    RecentRecords<CommandRecord, 4096> records;
};

State &S()
{
    static State *state = new State;
    return *state;
}

// The approval words in RAM, shared with every client that maps them.
volatile LONG *Approvals()
{
    return static_cast<volatile LONG *>(phys::RamPointer(kLpmMasksPhys, kLowPowerModes * sizeof(LONG)));
}

void ClearApprovals(DWORD slot)
{
    for (DWORD mode = 0; mode < kLowPowerModes; ++mode)
        __atomic_and_fetch(&Approvals()[mode], ~LONG(1u << slot), __ATOMIC_SEQ_CST);
}

DWORD ApprovalWord(DWORD mode)
{
    return static_cast<DWORD>(__atomic_load_n(&Approvals()[mode], __ATOMIC_SEQ_CST));
}

// With the lock held.
std::optional<DWORD> SlotOf(DWORD id)
{
    if (id < kFirstClientId || id >= kFirstClientId + kClientSlots)
        return std::nullopt;
    DWORD slot = id - kFirstClientId;
    if (S().slots[slot].name.empty())
        return std::nullopt;
    return slot;
}

DWORD CurrentLocked()
{
    int op = kMinimalOp;
    for (const Slot &slot : S().slots)
        op = std::max(op, slot.minOp);
    return static_cast<DWORD>(op);
}

DWORD AllowedLocked()
{
    DWORD registered = 0;
    for (DWORD slot = 0; slot < kClientSlots; ++slot) {
        if (!S().slots[slot].name.empty())
            registered |= 1u << slot;
    }
    DWORD allowed = 0;
    for (DWORD mode = 0; mode < kLowPowerModes; ++mode) {
        if ((ApprovalWord(mode) & registered) == registered)
            allowed |= 1u << mode;
    }
    return allowed;
}

void PutDword(BYTE *record, size_t offset, DWORD value)
{
    std::memcpy(record + offset, &value, sizeof(value));
}

std::vector<BYTE> StatusLocked()
{
    std::vector<BYTE> record(kStatusBytes, 0);
    PutDword(record.data(), kStatusCurrentOp, CurrentLocked());
    for (DWORD slot = 0; slot < kClientSlots; ++slot) {
        const Slot &s = S().slots[slot];
        if (s.minOp >= 0) {
            DWORD mask;
            std::memcpy(&mask, &record[kStatusOpMasks + 4 * s.minOp], sizeof(mask));
            PutDword(record.data(), kStatusOpMasks + 4 * s.minOp, mask | (1u << slot));
        }
        std::memcpy(&record[kStatusNames + slot * kNameChars * sizeof(WCHAR)], s.name.data(),
                    s.name.size() * sizeof(WCHAR));
    }
    PutDword(record.data(), kStatusMinimalOp, kMinimalOp);
    for (DWORD mode = 0; mode < kLowPowerModes; ++mode)
        PutDword(record.data(), kStatusApprovals + 4 * mode, ApprovalWord(mode));
    PutDword(record.data(), kStatusAllowed, AllowedLocked());
    return record;
}

// The client name at a caller's address: read character by character under
// guarded access, at most the name field; empty when unreadable, empty or
// without a terminator within the field.
std::u16string ReadName(const WCHAR *name)
{
    std::u16string text;
    for (DWORD i = 0; i < kNameChars; ++i) {
        WCHAR c;
        if (!SafeCopy(&c, name + i, sizeof(c)))
            return {};
        if (c == 0)
            return text;
        text.push_back(c);
    }
    return {};
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// A DWORD into a caller's output buffer of outSize bytes.
BOOL PutOut(LPVOID out, DWORD outSize, DWORD value)
{
    if (!out || outSize < sizeof(DWORD) || !SafeCopy(out, &value, sizeof(value)))
        return Fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}

// With the lock held: runs one command.  words holds the input words read
// (the command first).
BOOL RunLocked(DWORD command, const std::vector<DWORD> &words, LPVOID in, DWORD inSize,
               LPVOID out, DWORD outSize, std::vector<DWORD> &ticked, std::u16string &nameRead)
{
    State &s = S();
    if (!InTable(command))
        return Fail(ERROR_NOT_SUPPORTED);
    if (!FitsTable(command, words, inSize, outSize))
        return Fail(ERROR_INVALID_PARAMETER);
    if (command != kQueryFlags && !(s.flags & kFlagEnabled))
        return Fail(ERROR_NOT_READY);
    if (s.failing[command])
        return Fail(ERROR_GEN_FAILURE);
    switch (command) {
    case kQueryFlags:
        return PutOut(out, outSize, s.flags);
    case kGetLpmMaskAddress:
        return PutOut(out, outSize, kLpmMasksPhys);
    case kRegister: {
        RegisterInput input;
        if (inSize < sizeof(input) || !SafeCopy(&input, in, sizeof(input)))
            return Fail(ERROR_INVALID_PARAMETER);
        std::u16string name = ReadName(input.name);
        nameRead = name;
        if (name.empty() || !out || outSize < sizeof(DWORD) || !CanWrite(out, sizeof(DWORD)))
            return Fail(ERROR_INVALID_PARAMETER);
        for (DWORD slot = 0; slot < kClientSlots; ++slot) {
            if (!s.slots[slot].name.empty())
                continue;
            if (!PutOut(out, outSize, kFirstClientId + slot))
                return FALSE;
            s.slots[slot] = Slot{std::move(name), -1};
            return TRUE;
        }
        return Fail(ERROR_NO_MORE_ITEMS);
    }
    case kUnregister: {
        DWORD id;
        if (!out || outSize < sizeof(id) || !SafeCopy(&id, out, sizeof(id)))
            return Fail(ERROR_INVALID_PARAMETER);
        std::optional<DWORD> slot = SlotOf(id);
        if (!slot)
            return Fail(ERROR_INVALID_PARAMETER);
        s.slots[*slot] = Slot{};
        ClearApprovals(*slot);
        return TRUE;
    }
    case kRequestMinOp: {
        std::optional<DWORD> slot = SlotOf(words[2]);
        if (!slot || words[1] >= kOperatingPoints)
            return Fail(ERROR_INVALID_PARAMETER);
        s.slots[*slot].minOp = static_cast<int>(words[1]);
        return TRUE;
    }
    case kReleaseMinOp: {
        std::optional<DWORD> slot = SlotOf(words[1]);
        if (!slot)
            return Fail(ERROR_INVALID_PARAMETER);
        s.slots[*slot].minOp = -1;
        return TRUE;
    }
    case kCommand6:
    case kCommand7:
        // Accepted for a registered client; nothing changes here.
        return SlotOf(words[2]) ? TRUE : Fail(ERROR_INVALID_PARAMETER);
    case kStartIdleProfiler: {
        if (!(s.flags & kFlagIdleProfiler))
            return Fail(ERROR_NOT_SUPPORTED);
        std::vector<DWORD> irqs = oal::SysIntrToIrqs(words[2]);
        if (std::find(irqs.begin(), irqs.end(), kProfilerIrq) == irqs.end())
            return Fail(ERROR_INVALID_PARAMETER);
        s.profilerPeriod = words[1];
        s.profilerSysIntr = words[2];
        s.profilerTicks = 0;
        return TRUE;
    }
    case kIdleProfilerTick:
        if (s.profilerSysIntr == SYSINTR_UNDEFINED)
            return Fail(ERROR_NOT_READY);
        ++s.profilerTicks;
        ticked.push_back(s.profilerSysIntr);
        return TRUE;
    case kCommand10:
        s.value10 = words[1];
        return TRUE;
    case kGetStatus: {
        if (!out || outSize < kStatusBytes)
            return Fail(ERROR_INVALID_PARAMETER);
        std::vector<BYTE> record = StatusLocked();
        return SafeCopy(out, record.data(), record.size()) ? TRUE : Fail(ERROR_INVALID_PARAMETER);
    }
    case kCommand12:
        return PutOut(out, outSize, s.value10);
    default:
        return Fail(ERROR_NOT_SUPPORTED);
    }
}

bool ChangesOperatingPoint(DWORD command)
{
    return (command >= kRequestMinOp && command <= kCommand7) || command == kIdleProfilerTick;
}

BOOL IpmIoctl(DWORD, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned)
{
    // The input words as far as they are given and readable (at most three).
    std::vector<DWORD> words;
    for (DWORD i = 0; i < 3 && (i + 1) * sizeof(DWORD) <= inSize; ++i) {
        DWORD word;
        if (!SafeCopy(&word, static_cast<const DWORD *>(in) + i, sizeof(word)))
            break;
        words.push_back(word);
    }
    CommandRecord record{0xFFFFFFFF, {}, {}, CurrentThreadId(), {}, FALSE};
    const bool readable = in && !words.empty();
    if (readable) {
        record.command = words[0];
        // The name's address is not a word worth keeping.
        if (record.command != kRegister)
            record.words.assign(words.begin() + 1, words.end());
        record.locks = ChangesOperatingPoint(record.command)
                           ? pmic::CheckOperatingPointChange(record.command)
                           : pmic::CallerLocks();
    }
    const DWORD command = record.command;
    BOOL result = FALSE;
    DWORD error = 0;
    std::vector<DWORD> ticked;
    {
        std::lock_guard lock(S().lock);
        if (readable) {
            DWORD before = CurrentLocked();
            result = RunLocked(command, words, in, inSize, out, outSize, ticked, record.name);
            DWORD after = CurrentLocked();
            if (after != before)
                NKDbgPrintfW(TEXT("IPM: operating point %u, was %u\r\n"), after, before);
        } else {
            result = Fail(ERROR_INVALID_PARAMETER);
        }
        error = result ? 0 : GetLastError();
        // Recorded with its effect, under the same hold of the lock, so that
        // whoever sees the one (a tick counted, a client registered) finds
        // the other.
        record.result = result;
        S().records.push_back(std::move(record));
    }
    // The profiler interrupt is re-armed for the next period.
    for (DWORD sysIntr : ticked)
        InterruptDone(sysIntr);
    if (result && returned) {
        DWORD written = kTable[command].out;
        SafeCopy(returned, &written, sizeof(written));
    }
    if (!result)
        SetLastError(error);
    return result;
}

const bool g_registered = [] {
    oal::RegisterIoctl(kIoctlIpmCommand, IpmIoctl);
    return true;
}();

} // namespace

void Reset()
{
    // A test may have put a handler of its own in the service's place.
    oal::RegisterIoctl(kIoctlIpmCommand, IpmIoctl);
    State &s = S();
    std::lock_guard lock(s.lock);
    s.flags = kDefaultFlags;
    for (Slot &slot : s.slots)
        slot = Slot{};
    std::fill(std::begin(s.failing), std::end(s.failing), false);
    s.value10 = 0;
    s.profilerSysIntr = SYSINTR_UNDEFINED;
    s.profilerPeriod = 0;
    s.profilerTicks = 0;
    s.records.clear();
    for (DWORD mode = 0; mode < kLowPowerModes; ++mode)
        __atomic_store_n(&Approvals()[mode], 0, __ATOMIC_SEQ_CST);
    ClearGatewayCalls();
}

DWORD Flags()
{
    std::lock_guard lock(S().lock);
    return S().flags;
}

void SetFlags(DWORD flags)
{
    std::lock_guard lock(S().lock);
    S().flags = flags;
}

void FailCommand(DWORD command, bool fail)
{
    std::lock_guard lock(S().lock);
    if (InTable(command))
        S().failing[command] = fail;
}

std::vector<Client> Clients()
{
    std::lock_guard lock(S().lock);
    std::vector<Client> list;
    for (DWORD slot = 0; slot < kClientSlots; ++slot) {
        const Slot &s = S().slots[slot];
        if (!s.name.empty())
            list.push_back({kFirstClientId + slot, s.name, s.minOp});
    }
    return list;
}

DWORD CurrentOperatingPoint()
{
    std::lock_guard lock(S().lock);
    return CurrentLocked();
}

DWORD AllowedModes()
{
    std::lock_guard lock(S().lock);
    return AllowedLocked();
}

std::vector<DWORD> ApprovalMasks()
{
    std::vector<DWORD> words;
    for (DWORD mode = 0; mode < kLowPowerModes; ++mode)
        words.push_back(ApprovalWord(mode));
    return words;
}

std::vector<CommandRecord> Commands()
{
    std::lock_guard lock(S().lock);
    return {S().records.begin(), S().records.end()};
}

void ClearCommands()
{
    std::lock_guard lock(S().lock);
    S().records.clear();
}

DWORD ProfilerSysIntr()
{
    std::lock_guard lock(S().lock);
    return S().profilerSysIntr;
}

DWORD ProfilerPeriod()
{
    std::lock_guard lock(S().lock);
    return S().profilerPeriod;
}

DWORD ProfilerTicks()
{
    std::lock_guard lock(S().lock);
    return S().profilerTicks;
}

bool FireProfiler()
{
    if (ProfilerSysIntr() == SYSINTR_UNDEFINED)
        return false;
    oal::PulseIrq(kProfilerIrq);
    return true;
}

} // namespace hosted::ipm
