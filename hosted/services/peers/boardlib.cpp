// The boardlib stand-in's behaviour: each call recorded and traced, register writes to the first I2C bus's devices, registry dumps.
#include <hosted/boardlib.h>

#include <hosted/board.h>
#include <hosted/peertrace.h>
#include <hosted/records.h>
#include <hosted/registry.h>
#include <winreg.h>

#include "../../board/i2c_slaves.h"
#include "../../board/twsi_model.h"

#include <mutex>

namespace hosted::boardlib {
namespace {

// Where a register write stands.
enum class Step { Idle, Begun, Started, Addressed };

// Shared by every call below and guarded by its mutex. step, target, reading and bytes describe
// one register write, which is buffered from I2cBegin and I2cStart until I2cStop hands it to the
// device.
struct State {
    std::mutex mutex;
    RecentRecords<Call> calls;
    // Moves from Idle to Begun, Started and Addressed through I2cBegin, I2cStart and
    // I2cSendAddress. I2cStop returns it to Idle whatever stage it reached.
    Step step = Step::Idle;
    std::shared_ptr<hosted::board::I2cSlave> target; // the addressed device, null: none answered
    // Taken from the address call's read argument. While it is set, I2cSendByte refuses bytes, so
    // a read reaches I2cStop with nothing queued.
    bool reading = false;
    // Bytes queued by I2cSendByte. They reach the target one by one, and only at I2cStop.
    std::vector<uint8_t> bytes;
};

State &TheState()
{
    // Never deleted, so the state is not destroyed at exit and stays usable by calls made late in
    // shutdown.
    static State *state = new State;
    return *state;
}

std::shared_ptr<hosted::board::TwsiModel> FirstBus()
{
    return hosted::board::FindAs<hosted::board::TwsiModel>("TWSI");
}

std::shared_ptr<hosted::board::I2cRegisterDevice> Decoder()
{
    auto bus = FirstBus();
    // Null when there is no bus or no device of the requested type at kDecoderAddress.
    // DecoderRegister and SetDecoderRegister then do nothing.
    return bus ? bus->SlaveAs<hosted::board::I2cRegisterDevice>(kDecoderAddress) : nullptr;
}

// Records the call (the caller holds the state's lock) and traces it.
void Record(State &state, unsigned ordinal, const char *name, std::vector<DWORD> args,
            std::string dump = {})
{
    // Arguments are traced in decimal: address 0x90 with read 0 appears as
    // "BoardI2cSendAddress(144, 0)".
    std::string text = std::string(name) + "(";
    for (size_t i = 0; i < args.size(); ++i)
        text += (i ? ", " : "") + std::to_string(args[i]);
    hosted::peers::Trace("boardlib", text + ")");
    state.calls.push_back({ordinal, name, std::move(args), std::move(dump)});
}

} // namespace

std::vector<Call> Calls()
{
    State &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Returns a copy taken under the lock, so the caller can read it while other calls keep
    // recording.
    return state.calls;
}

void ClearCalls()
{
    State &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.calls.clear();
}

BOOL I2cBegin()
{
    State &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    Record(state, 60, "BoardI2cBegin", {});
    // Begin discards any unfinished write: the target and queued bytes are cleared and the
    // sequence restarts from Begun.
    state.step = Step::Begun;
    state.target = nullptr;
    state.bytes.clear();
    return TRUE;
}

BOOL I2cStart()
{
    State &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    Record(state, 63, "BoardI2cStart", {});
    // Without a prior I2cBegin the start is refused, though it is still recorded above. A repeated
    // start drops the target and the queued bytes.
    if (state.step == Step::Idle)
        return FALSE;
    state.step = Step::Started;
    state.target = nullptr;
    state.bytes.clear();
    return TRUE;
}

BOOL I2cSendAddress(DWORD address, DWORD read)
{
    State &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    Record(state, 70, "BoardI2cSendAddress", {address, read});
    // Valid only straight after I2cStart. A second address without a new start returns FALSE and
    // leaves the state untouched.
    if (state.step != Step::Started)
        return FALSE;
    auto bus = FirstBus();
    // The step moves to Addressed even when no device answers, so I2cStop still resets it. In that
    // case target stays null.
    state.step = Step::Addressed;
    state.reading = read != 0;
    // Bit 0 of the 8-bit bus address is the read/write bit. For example, address 0x91 shifts to
    // device 0x48.
    state.target = bus ? bus->Slave(uint8_t((address >> 1) & 0x7F)) : nullptr;
    return state.target != nullptr;
}

BOOL I2cSendByte(DWORD value)
{
    State &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    Record(state, 66, "BoardI2cSendByte", {value});
    // Bytes are kept only when a device answered the address in write mode.
    if (state.step != Step::Addressed || !state.target || state.reading)
        return FALSE;
    // Only the low byte is kept: a value of 0x1FF queues 0xFF.
    state.bytes.push_back(uint8_t(value));
    return TRUE;
}

BOOL I2cStop()
{
    State &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    Record(state, 69, "BoardI2cStop", {});
    // complete means a device answered the address. The return value reports that, not whether the
    // device accepted the bytes.
    bool complete = state.step == Step::Addressed && state.target;
    // Replays the transaction into the device model: the address phase, then each byte until one
    // is refused, then Stop. Stop also runs after a refused byte, but not when Address fails.
    if (complete && state.target->Address(state.reading)) {
        for (uint8_t byte : state.bytes)
            if (!state.target->Write(byte))
                break;
        state.target->Stop();
    }
    // Every outcome ends Idle, so the next write must begin again with I2cBegin.
    state.step = Step::Idle;
    state.target = nullptr;
    state.bytes.clear();
    return complete;
}

BOOL SaveRegistry()
{
    // Both hives are dumped before the lock is taken, so registry access never happens under it.
    // The local machine dump comes first.
    std::string dump = hosted::registry::Dump(HKEY_LOCAL_MACHINE) +
                       hosted::registry::Dump(HKEY_CURRENT_USER);
    State &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    Record(state, 80, "BoardSaveRegistry", {}, std::move(dump));
    return TRUE;
}

BOOL Reboot(DWORD flags)
{
    State &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    Record(state, 91, "BoardReboot", {flags});
    return TRUE;
}

DWORD SetBacklightIntensity(DWORD level, DWORD flag)
{
    State &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Only recorded and traced. No board state changes, and the result is always TRUE.
    Record(state, 0, "SetBacklightIntensity", {level, flag});
    return TRUE;
}

DWORD SetContrastIntensity(DWORD level, DWORD flag)
{
    State &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    Record(state, 0, "SetContrastIntensity", {level, flag});
    return TRUE;
}

uint8_t DecoderRegister(unsigned reg)
{
    auto decoder = Decoder();
    // Reads the register straight from the device model, outside the I2C sequence and without
    // recording. Returns 0 when no decoder is found.
    return decoder ? decoder->Peek(reg) : 0;
}

void SetDecoderRegister(unsigned reg, uint8_t value)
{
    if (auto decoder = Decoder())
        decoder->Poke(reg, value);
}

} // namespace hosted::boardlib
