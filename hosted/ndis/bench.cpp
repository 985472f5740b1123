// The protocol bench: initialises an adapter of a loaded miniport, drives it as a bound protocol would and keeps what it indicates.
#include "ndis_internal.h"

#include <hosted/oal.h>
#include <hosted/process.h>

#include <chrono>

namespace hosted::ndis {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

std::unique_ptr<Bench> Bench::Open(std::u16string_view driver, std::u16string_view instance, NDIS_STATUS *status,
                                   std::vector<NDIS_MEDIUM> media)
{
    auto block = std::make_shared<Block>();
    if (!FindMiniport(driver, &block->miniport)) {
        *status = NDIS_STATUS_FAILURE;
        return nullptr;
    }
    // For instance u"TESTNIC1" this gives u"Comm\\TESTNIC1\\Parms", the key NdisOpenConfiguration
    // later opens under HKEY_LOCAL_MACHINE.
    block->parmsKey = u"Comm\\" + std::u16string(instance) + u"\\Parms";
    NDIS_STATUS openError = NDIS_STATUS_SUCCESS;
    // The selected index is stored as it is left. If the miniport succeeds without writing it,
    // SelectedMedium reports UINT(-1). Otherwise it is an index into media: for {NdisMedium802_5,
    // NdisMedium802_3} a miniport that picks 802.3 writes 1.
    UINT selected = UINT(-1);
    {
        // Holding serial across initialization matters because NdisMRegisterInterrupt, called from
        // inside InitializeHandler, starts the interrupt thread. That thread must get serial by
        // try_lock before it calls any handler, so no interrupt is served until initialization
        // returns. The same Block pointer is passed as both the adapter handle and the wrapper
        // configuration context.
        std::lock_guard serial(block->serial);
        CallScope asKernel;
        *status = block->miniport.chars.InitializeHandler(&openError, &selected, media.data(), UINT(media.size()),
                                                          block.get(), block.get());
    }
    // On failure no Bench is made, so Halt never runs, and the Block is freed with the last
    // shared_ptr when Open returns.
    if (*status != NDIS_STATUS_SUCCESS)
        return nullptr;
    block->medium = selected;
    return std::unique_ptr<Bench>(new Bench(block));
}

Bench::Bench(std::shared_ptr<Block> block) : block_(std::move(block)) {}

// Halt does nothing once halted is set, so an explicit Halt followed by destruction calls
// HaltHandler only once.
Bench::~Bench()
{
    Halt();
}

UINT Bench::SelectedMedium() const
{
    return block_->medium;
}

// Returns a copy taken under serial. Initialization and interrupt registration fill these fields
// while serial is held.
AdapterAttributes Bench::Attributes() const
{
    std::lock_guard serial(block_->serial);
    return block_->attributes;
}

NDIS_STATUS Bench::Query(NDIS_OID oid, void *buffer, ULONG length, ULONG *written, ULONG *needed)
{
    std::lock_guard serial(block_->serial);
    CallScope asKernel;
    return block_->miniport.chars.QueryInformationHandler(block_->context, oid, buffer, length, written, needed);
}

// The handler's prototype takes a non-const buffer, so the pointer is cast to pass the caller's
// bytes straight through.
NDIS_STATUS Bench::Set(NDIS_OID oid, const void *buffer, ULONG length, ULONG *read, ULONG *needed)
{
    std::lock_guard serial(block_->serial);
    CallScope asKernel;
    return block_->miniport.chars.SetInformationHandler(block_->context, oid, const_cast<void *>(buffer), length,
                                                        read, needed);
}

NDIS_STATUS Bench::Send(const std::vector<std::vector<BYTE>> &data)
{
    // The copies give the chain writable storage owned by this call. They stay alive until Send
    // returns, which includes the wait for a pended completion.
    std::vector<std::vector<BYTE>> copies = data;
    std::vector<NDIS_BUFFER> buffers(copies.size());
    for (size_t i = 0; i < copies.size(); ++i)
        buffers[i] = {i + 1 < copies.size() ? &buffers[i + 1] : nullptr, copies[i].data(), UINT(copies[i].size())};
    NDIS_PACKET packet{};
    packet.Head = buffers.empty() ? nullptr : &buffers[0];
    packet.Tail = buffers.empty() ? nullptr : &buffers.back();
    NDIS_STATUS status;
    {
        std::lock_guard serial(block_->serial);
        CallScope asKernel;
        const auto &c = block_->miniport.chars;
        // SendHandler is preferred. SendPacketsHandler gives back no status, so that path is
        // always treated as pending and waits for NdisMSendComplete.
        if (c.SendHandler) {
            status = c.SendHandler(block_->context, &packet, 0);
        } else {
            PNDIS_PACKET one = &packet;
            c.SendPacketsHandler(block_->context, &one, 1);
            status = NDIS_STATUS_PENDING;
        }
    }
    if (status != NDIS_STATUS_PENDING)
        return status;
    // A pended send ends with NdisMSendComplete; the packet lives until then.
    std::unique_lock lock(block_->recordLock);
    // The completion is matched by the packet's address, then erased. A later Send whose local
    // packet lands at the same address cannot pick up this stale entry.
    auto done = [&] {
        for (auto it = block_->sendCompletes.begin(); it != block_->sendCompletes.end(); ++it) {
            if (it->first == &packet) {
                status = it->second;
                block_->sendCompletes.erase(it);
                return true;
            }
        }
        return false;
    };
    // The predicate is checked before the first wait, so a completion recorded before the lock was
    // taken is found. serial was already released, so a completing thread is never blocked by this
    // wait. After 60 seconds without a match the send fails.
    if (!block_->recordChanged.wait_for(lock, std::chrono::seconds(60), done))
        return NDIS_STATUS_FAILURE;
    return status;
}

// Returns false without a reset when there is no CheckForHangHandler or it answers FALSE.
// Otherwise it resets between two log lines and returns true whatever ResetHandler returned; the
// addressing result is dropped.
bool Bench::CheckForHang()
{
    std::lock_guard serial(block_->serial);
    CallScope asKernel;
    const auto &c = block_->miniport.chars;
    if (!c.CheckForHangHandler || !c.CheckForHangHandler(block_->context))
        return false;
    block_->Record("reset-start");
    BOOLEAN addressing = FALSE;
    c.ResetHandler(&addressing, block_->context);
    block_->Record("reset-end");
    return true;
}

NDIS_STATUS Bench::Reset(bool *addressingReset)
{
    std::lock_guard serial(block_->serial);
    CallScope asKernel;
    // It starts TRUE and is reported as the miniport leaves it, so a miniport that never writes it
    // reports true.
    BOOLEAN addressing = TRUE;
    NDIS_STATUS status = block_->miniport.chars.ResetHandler(&addressing, block_->context);
    if (addressingReset)
        *addressingReset = addressing;
    return status;
}

void Bench::Halt()
{
    std::lock_guard serial(block_->serial);
    if (block_->halted)
        return;
    // The flag is set before HaltHandler runs and under serial, so no second halt can start. The
    // interrupt thread polls try_lock and its stop flag, so a deregistration inside HaltHandler
    // can join it while serial is held here.
    block_->halted = true;
    CallScope asKernel;
    block_->miniport.chars.HaltHandler(block_->context);
}

bool Bench::Halted() const
{
    std::lock_guard serial(block_->serial);
    return block_->halted;
}

// NdisMEthIndicateReceive reads these settings on every later indication and makes a
// TransferDataHandler call shaped by them.
void Bench::TransferOnReceive(UINT offset, UINT bytes, std::vector<UINT> bufferSizes)
{
    std::lock_guard serial(block_->serial);
    block_->transfer = true;
    block_->transferOffset = offset;
    block_->transferBytes = bytes;
    block_->transferSizes = std::move(bufferSizes);
}

std::vector<std::string> Bench::Log() const
{
    std::lock_guard lock(block_->recordLock);
    return block_->log;
}

std::vector<NDIS_STATUS> Bench::Statuses() const
{
    std::lock_guard lock(block_->recordLock);
    return block_->statuses;
}

std::vector<ReceiveRecord> Bench::Receives() const
{
    std::lock_guard lock(block_->recordLock);
    return block_->receives;
}

size_t Bench::ReceiveCount() const
{
    std::lock_guard lock(block_->recordLock);
    return block_->receives.count();
}

// Each frame is the header followed by the lookahead only. For a 14-byte header and 20-byte
// lookahead it is 34 bytes, even when packetSize says the frame is longer.
std::vector<std::vector<BYTE>> Bench::ReceivedFrames() const
{
    std::vector<std::vector<BYTE>> frames;
    for (const ReceiveRecord &r : Receives()) {
        frames.push_back(r.header);
        frames.back().insert(frames.back().end(), r.lookahead.begin(), r.lookahead.end());
    }
    return frames;
}

unsigned Bench::ReceiveCompletes() const
{
    std::lock_guard lock(block_->recordLock);
    return block_->receiveCompletes;
}

// sendCompletes is left alone, so a pended Send still waiting can find its completion.
void Bench::ClearRecords()
{
    std::lock_guard lock(block_->recordLock);
    block_->log.clear();
    block_->statuses.clear();
    block_->receives.clear();
    block_->receiveCompletes = 0;
}

// The predicate is checked on entry and on each wake of recordChanged. The call answers false when
// realMs passes with fewer receives recorded.
bool Bench::WaitForReceives(size_t count, unsigned realMs) const
{
    std::unique_lock lock(block_->recordLock);
    return block_->recordChanged.wait_for(lock, std::chrono::milliseconds(realMs),
                                          [&] { return block_->receives.count() >= count; });
}

bool Bench::WaitForInterruptIdle(unsigned realMs) const
{
    auto deadline = Clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        bool idle;
        {
            std::lock_guard serial(block_->serial);
            Interrupt *in = block_->interrupt;
            // Idle means no interrupt is registered, or the thread is not serving and the line is
            // no longer asserted. The thread sets running before it waits for serial, which this
            // loop holds while reading, so a pending turn counts as busy.
            idle = !in || (!in->running && !oal::LineState(block_->attributes.vector).asserted);
        }
        if (idle)
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace hosted::ndis
