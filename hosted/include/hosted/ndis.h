// The hosted NDIS wrapper's controls: loading a miniport from its registry key, failure injection, and the protocol bench that binds to an adapter, drives it and records everything it indicates.
#pragma once

#include <ndis.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hosted::ndis {

// ---------------------------------------------------------------------------
// Miniports
// ---------------------------------------------------------------------------

// Loads the miniport of HKLM "Comm\<driver>" (its "ImagePath", else
// "<driver>.dll") and calls its DriverEntry with the registry path
// "Comm\<driver>", in kernel mode.  DriverEntry's status; NDIS_STATUS_FAILURE
// when the library or its DriverEntry cannot be found (the library is then
// freed again, as it is when DriverEntry fails).
NDIS_STATUS LoadMiniport(std::u16string_view driver);
// Whether the driver registered a miniport (and has not terminated its wrapper).
bool MiniportRegistered(std::u16string_view driver);

// What the wrapper was told by the last NdisMSetAttributesEx and
// NdisMRegisterInterrupt of an adapter.
struct AdapterAttributes {
    UINT checkForHangSeconds = 0;
    ULONG flags = 0;
    NDIS_INTERFACE_TYPE interfaceType = InterfaceTypeUndefined;
    bool attributesSet = false;
    UINT vector = 0;
    UINT level = 0;
    bool requestIsr = false;
    bool shared = false;
    NDIS_INTERRUPT_MODE mode = NdisInterruptLevelSensitive;
};

// Wrapper calls that tests may make fail: the next `count` calls of the
// kind fail (NdisAllocateMemory and NdisMRegisterInterrupt with
// NDIS_STATUS_RESOURCES, NdisOpenConfiguration with NDIS_STATUS_FAILURE),
// after `skip` calls that succeed.
enum class Failure { AllocateMemory, RegisterInterrupt, OpenConfiguration };
void FailNext(Failure what, unsigned count = 1, unsigned skip = 0);
// Blocks from NdisAllocateMemory not freed yet, and interrupts registered
// and not deregistered, over every adapter.
size_t OutstandingAllocations();
size_t RegisteredInterrupts();

// ---------------------------------------------------------------------------
// The protocol bench
// ---------------------------------------------------------------------------

// One receive indication as the bench saw it.  With a transfer asked for
// (TransferOnReceive), what NdisTransferData gave during the indication.
struct ReceiveRecord {
    std::vector<BYTE> header;
    std::vector<BYTE> lookahead;
    UINT packetSize = 0;
    bool transferred = false;
    NDIS_STATUS transferStatus = NDIS_STATUS_SUCCESS;
    UINT bytesTransferred = 0;
    std::vector<std::vector<BYTE>> transferBuffers;
};

// One adapter of a loaded miniport, initialised by NDIS and bound to a
// protocol that records everything: status indications, receives, send
// completions and resets, in order.  Calls into the miniport are
// serialized, as NDIS does for a serialized miniport: the bench's calls,
// the interrupt thread's and the hang check take one lock per adapter.
class Bench {
public:
    // Initialises adapter instance "Comm\<instance>" (keywords under its
    // "Parms" key) of a loaded driver, offering the media given.  nullptr,
    // with the initialise handler's status in *status (or
    // NDIS_STATUS_FAILURE when the driver is not registered), on failure.
    static std::unique_ptr<Bench> Open(std::u16string_view driver, std::u16string_view instance,
                                       NDIS_STATUS *status,
                                       std::vector<NDIS_MEDIUM> media = {NdisMedium802_3});
    // Halts the adapter unless halted already.
    ~Bench();
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    UINT SelectedMedium() const;
    AdapterAttributes Attributes() const;

    // -- Requests -----------------------------------------------------------------

    NDIS_STATUS Query(NDIS_OID oid, void *buffer, ULONG length, ULONG *written, ULONG *needed);
    NDIS_STATUS Set(NDIS_OID oid, const void *buffer, ULONG length, ULONG *read, ULONG *needed);
    // Sends one packet made of the buffers in order.  A send the miniport
    // pends is waited for (NdisMSendComplete's status).
    NDIS_STATUS Send(const std::vector<std::vector<BYTE>> &buffers);
    NDIS_STATUS Send(const std::vector<BYTE> &frame) { return Send(std::vector<std::vector<BYTE>>{frame}); }
    // One hang-check period: the check-for-hang handler, and a reset when
    // it answers TRUE (indicated to the protocol as reset start and end).
    // True when the adapter was reset.
    bool CheckForHang();
    NDIS_STATUS Reset(bool *addressingReset = nullptr);
    void Halt();
    bool Halted() const;

    // -- Receive-time transfer ----------------------------------------------------

    // From now on, during each receive indication, asks NdisTransferData for
    // bytes at offset (counted from the end of the header) into a packet of
    // buffers of the given sizes.
    void TransferOnReceive(UINT offset, UINT bytes, std::vector<UINT> bufferSizes);

    // -- Records ------------------------------------------------------------------

    // Every indication in order: "status 0x4001000b", "status-complete",
    // "receive 60", "receive-complete", "send-complete 0x00000000",
    // "reset-start", "reset-end".
    std::vector<std::string> Log() const;
    std::vector<NDIS_STATUS> Statuses() const;
    // The latest receives (each record keeps its latest entries only), and
    // how many were indicated since the bench opened or ClearRecords.
    std::vector<ReceiveRecord> Receives() const;
    size_t ReceiveCount() const;
    // The frames received, header and lookahead joined.
    std::vector<std::vector<BYTE>> ReceivedFrames() const;
    unsigned ReceiveCompletes() const;
    void ClearRecords();
    // Waits (real time, at most realMs) until ReceiveCount() reaches count;
    // false on time-out.
    bool WaitForReceives(size_t count, unsigned realMs = 20000) const;
    // Waits until the interrupt thread is idle: no interrupt pending and no
    // handler running.
    bool WaitForInterruptIdle(unsigned realMs = 20000) const;

    struct Block;

private:
    explicit Bench(std::shared_ptr<Block> block);
    std::shared_ptr<Block> block_;
};

} // namespace hosted::ndis
