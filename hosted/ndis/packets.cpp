// NDIS wrapper: packet and buffer queries, and the indications a miniport makes to the bound protocol.
#include "ndis_internal.h"

#include <cstdio>

using namespace hosted::ndis;

namespace {

// For example ("status", 0x4001000b) gives "status 0x4001000b". Longer text is truncated by
// snprintf to fit the 48 bytes.
std::string Hex(const char *what, NDIS_STATUS status)
{
    char text[48];
    std::snprintf(text, sizeof text, "%s 0x%08x", what, status);
    return text;
}

} // namespace

// Walks the chain from Head through Next, summing lengths: buffers of 2, 0 and 3 bytes give a
// count of 3 and a total of 5. The physical count is reported equal to the buffer count. A null
// Packet gives zeros and a null first buffer, and each out pointer may be null.
extern "C" void NdisQueryPacket(PNDIS_PACKET Packet, PUINT PhysicalBufferCount, PUINT BufferCount,
                                PNDIS_BUFFER *FirstBuffer, PUINT TotalPacketLength)
{
    UINT count = 0, total = 0;
    for (PNDIS_BUFFER b = Packet ? Packet->Head : nullptr; b; b = b->Next) {
        ++count;
        total += b->Length;
    }
    if (PhysicalBufferCount)
        *PhysicalBufferCount = count;
    if (BufferCount)
        *BufferCount = count;
    if (FirstBuffer)
        *FirstBuffer = Packet ? Packet->Head : nullptr;
    if (TotalPacketLength)
        *TotalPacketLength = total;
}

// A null Buffer yields a null address and a length of 0; either out pointer may be null.
extern "C" void NdisQueryBuffer(PNDIS_BUFFER Buffer, PVOID *VirtualAddress, PUINT Length)
{
    if (VirtualAddress)
        *VirtualAddress = Buffer ? Buffer->VirtualAddress : nullptr;
    if (Length)
        *Length = Buffer ? Buffer->Length : 0;
}

extern "C" void NdisGetNextBuffer(PNDIS_BUFFER CurrentBuffer, PNDIS_BUFFER *NextBuffer)
{
    *NextBuffer = CurrentBuffer ? CurrentBuffer->Next : nullptr;
}

// The status goes both into the status record and, formatted by Hex, into the log. The status
// buffer and its size are ignored.
extern "C" void NdisMIndicateStatus(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus, PVOID, UINT)
{
    auto *block = static_cast<Bench::Block *>(MiniportAdapterHandle);
    if (!block)
        return;
    {
        std::lock_guard lock(block->recordLock);
        block->statuses.push_back(GeneralStatus);
    }
    block->Record(Hex("status", GeneralStatus));
}

extern "C" void NdisMIndicateStatusComplete(NDIS_HANDLE MiniportAdapterHandle)
{
    if (auto *block = static_cast<Bench::Block *>(MiniportAdapterHandle))
        block->Record("status-complete");
}

// Header and lookahead are copied because they are only readable during the call. The log line
// adds header size to packet size: 14 + 50 gives "receive 64".
extern "C" void NdisMEthIndicateReceive(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportReceiveContext,
                                        PVOID HeaderBuffer, UINT HeaderBufferSize, PVOID LookaheadBuffer,
                                        UINT LookaheadBufferSize, UINT PacketSize)
{
    auto *block = static_cast<Bench::Block *>(MiniportAdapterHandle);
    if (!block)
        return;
    ReceiveRecord r;
    auto *h = static_cast<const BYTE *>(HeaderBuffer);
    auto *l = static_cast<const BYTE *>(LookaheadBuffer);
    if (h)
        r.header.assign(h, h + HeaderBufferSize);
    if (l)
        r.lookahead.assign(l, l + LookaheadBufferSize);
    r.packetSize = PacketSize;
    // The protocol asks for the rest of the frame while the indication lasts.
    if (block->transfer && block->miniport.chars.TransferDataHandler) {
        std::vector<NDIS_BUFFER> buffers(block->transferSizes.size());
        r.transferBuffers.resize(buffers.size());
        NDIS_PACKET packet{};
        for (size_t i = 0; i < buffers.size(); ++i) {
            // Each transfer buffer is prefilled with 0xBD so bytes the miniport leaves unwritten
            // stay visible. The buffers are chained as in Bench::Send.
            r.transferBuffers[i].assign(block->transferSizes[i], 0xBD);
            buffers[i] = {i + 1 < buffers.size() ? &buffers[i + 1] : nullptr, r.transferBuffers[i].data(),
                          block->transferSizes[i]};
        }
        packet.Head = buffers.empty() ? nullptr : &buffers[0];
        packet.Tail = buffers.empty() ? nullptr : &buffers.back();
        // It starts at 0xFFFFFFFF so a miniport that never writes the count is visible in
        // bytesTransferred.
        UINT done = 0xFFFFFFFF;
        r.transferred = true;
        // The transfer runs synchronously inside the indication and takes no lock of its own.
        // MiniportReceiveContext is handed back exactly as the miniport passed it, and the
        // miniport's status is recorded as returned, pending included.
        r.transferStatus = block->miniport.chars.TransferDataHandler(
            &packet, &done, block->context, MiniportReceiveContext, block->transferOffset, block->transferBytes);
        r.bytesTransferred = done;
    }
    {
        std::lock_guard lock(block->recordLock);
        block->receives.push_back(std::move(r));
    }
    block->Record("receive " + std::to_string(HeaderBufferSize + PacketSize));
}

extern "C" void NdisMEthIndicateReceiveComplete(NDIS_HANDLE MiniportAdapterHandle)
{
    auto *block = static_cast<Bench::Block *>(MiniportAdapterHandle);
    if (!block)
        return;
    {
        std::lock_guard lock(block->recordLock);
        ++block->receiveCompletes;
    }
    block->Record("receive-complete");
}

extern "C" void NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status)
{
    auto *block = static_cast<Bench::Block *>(MiniportAdapterHandle);
    if (!block)
        return;
    // The completion and its log line are recorded in one step: a pended
    // Send returns once it sees its completion, and then finds the line.
    std::string line = Hex("send-complete", Status);
    std::lock_guard lock(block->recordLock);
    block->sendCompletes.emplace_back(Packet, Status);
    block->log.push_back(std::move(line));
    // Wakes every waiter on recordChanged. A pended Send finds its packet, and other waiters
    // re-check their own predicates.
    block->recordChanged.notify_all();
}
