// The display driver's ICR colour unit: open and close, the register file behind the register escapes, frame processing, control and the playback state.
#include "display_internal.h"

#include <hosted/guard.h>

#include <algorithm>
#include <array>
#include <set>

namespace hosted::display {
namespace {

// The driver's ICR escape numbers.
constexpr int kOpen = 100201;
constexpr int kClose = 100202;
constexpr int kWriteRegs = 100203;
constexpr int kReadRegs = 100204;
constexpr int kProcess = 100205;
constexpr int kControl = 100206;
constexpr int kGetStatus = 100208;
constexpr int kSetStatus = 100209;

// Records the driver accepts (32-bit fields on the device; pointer fields
// are pointer-width here, and the driver checks against its own sizeof).
struct RegTransfer {
    uint32_t handle;
    const uint16_t *ids;
    uint8_t *values;
    uint32_t count; // bytes
};

// Twelve words: handle, source address, size and flag, destination address,
// size and position, source size again, destination flag, one spare, and
// the two result words the driver writes back.
constexpr size_t kProcessWords = 12;
constexpr size_t kFirstResultWord = 10;

struct ControlRecord {
    uint32_t handle;
    uint32_t spare;
    uint32_t value1;
    uint32_t value2;
    const void *pointer;
    uint32_t spare2;
};

// Statuses the driver writes.
constexpr uint32_t kStatusDone = 0;
constexpr uint32_t kStatusBadRegister = 1;
constexpr uint32_t kStatusBadHandle = 2;

// The first register id of each block the driver serves, and where the block
// lies in the register file.
struct BlockHead {
    uint16_t id;
    size_t offset;
};
constexpr BlockHead kBlockHeads[] = {
    {0, 0x400},   // colour-space conversion
    {107, 0x800}, // hue segments
    {263, 0x8A0}, // colour-adjust matrix
    {317, 0x8E0}, // colour-adjust control
};

struct Icr {
    std::array<uint8_t, kIcrRegisterFileSize> registers{};
    std::set<uint32_t> handles;
    uint32_t nextHandle = 1;
    bool playback = false;
    uint32_t results[2] = {0, 0};
};

Icr &Unit()
{
    static Icr icr;
    return icr;
}

int Answer(EscapeCall &call, uint32_t status)
{
    return WriteOutputWord(call, status) ? 1 : kBadCall;
}

// A scripted non-zero status: the driver refuses and changes nothing.
bool ScriptedRefusal(const EscapeCall &call)
{
    return call.word && *call.word != kStatusDone;
}

bool IsOpen(uint32_t handle)
{
    return Unit().handles.count(handle) != 0;
}

int OnOpen(EscapeCall &call)
{
    if (!Fits(call, sizeof(uint32_t), sizeof(uint32_t))) {
        return kBadCall;
    }
    uint32_t handle = call.word ? *call.word : Unit().nextHandle;
    // A handle the caller never learns is not opened.
    if (!WriteOutputWord(call, handle)) {
        return kBadCall;
    }
    if (!call.word) {
        ++Unit().nextHandle;
    }
    if (handle != 0) {
        Unit().handles.insert(handle);
    }
    return 1;
}

int OnClose(EscapeCall &call)
{
    if (!Fits(call, sizeof(uint32_t), 0)) {
        return kBadCall;
    }
    return Unit().handles.erase(InputRecord<uint32_t>(call)) != 0 ? 1 : 0;
}

// The block a transfer starting at register id `first` addresses, or null.
const BlockHead *FindBlock(uint16_t first, size_t count)
{
    for (const BlockHead &head : kBlockHeads) {
        if (head.id == first && count <= kIcrRegisterFileSize - head.offset) {
            return &head;
        }
    }
    return nullptr;
}

// Reads the transfer's lists as they are at call time into the trace (a
// write's values; a read's are traced as returned), then serves it.
uint32_t Transfer(EscapeCall &call, bool write)
{
    RegTransfer transfer = InputRecord<RegTransfer>(call);
    if (!transfer.ids || !transfer.values || transfer.count == 0 || transfer.count > kIcrRegisterFileSize) {
        return kStatusBadRegister;
    }
    std::vector<uint16_t> ids((transfer.count + 3) / 4);
    std::vector<uint8_t> bytes(transfer.count);
    if (!SafeCopy(ids.data(), transfer.ids, ids.size() * sizeof(uint16_t)) ||
        (write && !SafeCopy(bytes.data(), transfer.values, bytes.size()))) {
        return kStatusBadRegister;
    }
    call.record.regIds = ids;
    if (write) {
        call.record.regValues = bytes;
    }
    if (!IsOpen(transfer.handle)) {
        return kStatusBadHandle;
    }
    const BlockHead *block = FindBlock(ids[0], transfer.count);
    if (!block) {
        return kStatusBadRegister;
    }
    call.record.regOffset = static_cast<int>(block->offset);
    uint8_t *file = Unit().registers.data() + block->offset;
    if (write) {
        std::copy(bytes.begin(), bytes.end(), file);
        return kStatusDone;
    }
    std::copy(file, file + bytes.size(), bytes.begin());
    if (!SafeCopy(transfer.values, bytes.data(), bytes.size())) {
        return kStatusBadRegister;
    }
    call.record.regValues = std::move(bytes);
    return kStatusDone;
}

int OnTransfer(EscapeCall &call, bool write)
{
    if (!Fits(call, sizeof(RegTransfer), sizeof(uint32_t))) {
        return kBadCall;
    }
    if (ScriptedRefusal(call)) {
        return Answer(call, *call.word);
    }
    return Answer(call, Transfer(call, write));
}

int OnWriteRegs(EscapeCall &call)
{
    return OnTransfer(call, true);
}

int OnReadRegs(EscapeCall &call)
{
    return OnTransfer(call, false);
}

int OnProcess(EscapeCall &call)
{
    if (!Fits(call, kProcessWords * sizeof(uint32_t), sizeof(uint32_t))) {
        return kBadCall;
    }
    if (ScriptedRefusal(call)) {
        return Answer(call, *call.word);
    }
    if (!IsOpen(InputRecord<uint32_t>(call))) {
        return Answer(call, kStatusBadHandle);
    }
    // The result words go back in the request itself.
    auto *request = static_cast<uint8_t *>(const_cast<void *>(call.in));
    if (!SafeCopy(request + kFirstResultWord * sizeof(uint32_t), Unit().results, sizeof Unit().results)) {
        return kBadCall;
    }
    return Answer(call, kStatusDone);
}

int OnControl(EscapeCall &call)
{
    if (!Fits(call, sizeof(ControlRecord), sizeof(uint32_t))) {
        return kBadCall;
    }
    if (ScriptedRefusal(call)) {
        return Answer(call, *call.word);
    }
    return Answer(call, IsOpen(InputRecord<ControlRecord>(call).handle) ? kStatusDone : kStatusBadHandle);
}

int OnGetStatus(EscapeCall &call)
{
    if (!Fits(call, 0, sizeof(uint32_t))) {
        return kBadCall;
    }
    return Answer(call, call.word ? *call.word : uint32_t{Unit().playback});
}

int OnSetStatus(EscapeCall &call)
{
    if (!Fits(call, sizeof(uint32_t), 0)) {
        return kBadCall;
    }
    Unit().playback = InputRecord<uint32_t>(call) != 0;
    return 1;
}

constexpr EscapeEntry kIcrEscapes[] = {
    {kOpen, OnOpen},           {kClose, OnClose},     {kWriteRegs, OnWriteRegs},
    {kReadRegs, OnReadRegs},   {kProcess, OnProcess}, {kControl, OnControl},
    {kGetStatus, OnGetStatus}, {kSetStatus, OnSetStatus},
};

} // namespace

std::span<const EscapeEntry> IcrEscapes()
{
    return kIcrEscapes;
}

void ResetIcr()
{
    Unit() = Icr{};
}

// ---------------------------------------------------------------------------
// Test handle
// ---------------------------------------------------------------------------

std::vector<uint8_t> IcrRegisters(size_t offset, size_t length)
{
    std::lock_guard guard(DriverLock());
    offset = std::min(offset, kIcrRegisterFileSize);
    length = std::min(length, kIcrRegisterFileSize - offset);
    const uint8_t *file = Unit().registers.data() + offset;
    return {file, file + length};
}

void SetIcrRegisters(size_t offset, std::span<const uint8_t> bytes)
{
    std::lock_guard guard(DriverLock());
    offset = std::min(offset, kIcrRegisterFileSize);
    size_t length = std::min(bytes.size(), kIcrRegisterFileSize - offset);
    std::copy_n(bytes.begin(), length, Unit().registers.begin() + offset);
}

size_t IcrOpenHandles()
{
    std::lock_guard guard(DriverLock());
    return Unit().handles.size();
}

bool IcrPlayback()
{
    std::lock_guard guard(DriverLock());
    return Unit().playback;
}

void SetIcrPlayback(bool on)
{
    std::lock_guard guard(DriverLock());
    Unit().playback = on;
}

void SetIcrProcessResults(uint32_t first, uint32_t second)
{
    std::lock_guard guard(DriverLock());
    Unit().results[0] = first;
    Unit().results[1] = second;
}

} // namespace hosted::display
