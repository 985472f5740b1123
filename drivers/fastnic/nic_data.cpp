// The data path: send, the interrupt path that indicates received frames, data transfer, reset and the hang check.
#include "nic.h"

#include <algorithm>

namespace {

// What the interrupt path passes as receive context.
struct ReceiveContext {
    DWORD length;
    const BYTE *buffer;
};

} // namespace

NDIS_STATUS NicSend(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet, UINT)
{
    auto *adapter = static_cast<NicAdapter *>(MiniportAdapterContext);
    UINT length = 0;
    NdisQueryPacket(Packet, nullptr, nullptr, nullptr, &length);
    if (length < NIC_MIN_FRAME || length > NIC_MAX_FRAME)
        return NDIS_STATUS_FAILURE;
    if (NicSendPacket(adapter, Packet) != MFU_STATUS_SUCCESS) {
        adapter->counters[NIC_XMIT_ERROR]++;
        return NDIS_STATUS_FAILURE;
    }
    return NDIS_STATUS_SUCCESS;
}

DWORD NicSendPacket(NicAdapter *adapter, PNDIS_PACKET Packet)
{
    BYTE frame[NIC_MAX_FRAME + 2];
    DWORD length = 0;
    PNDIS_BUFFER buffer = nullptr;
    NdisQueryPacket(Packet, nullptr, nullptr, &buffer, nullptr);
    while (buffer) {
        PVOID va = nullptr;
        UINT size = 0;
        NdisQueryBuffer(buffer, &va, &size);
        if (size > sizeof(frame) - length)
            return MFU_STATUS_TIMEOUT;
        if (size)
            NdisMoveMemory(frame + length, va, size);
        length += size;
        NdisGetNextBuffer(buffer, &buffer);
    }
    DWORD status = MFU_STATUS_SUCCESS;
    EnterCriticalSection(&adapter->lock);
    // While the PHY is held in reset the frame is dropped and counts as sent.
    if (!adapter->phyHeld) {
        BYTE index = adapter->hw->txIndex;
        status = MfuTransmit(frame, length);
        if (status == MFU_STATUS_SUCCESS)
            adapter->txGivenSinceCheck |= 1u << index;
    }
    LeaveCriticalSection(&adapter->lock);
    return status;
}

void NicIsr(PBOOLEAN InterruptRecognized, PBOOLEAN QueueMiniportHandleInterrupt, NDIS_HANDLE)
{
    *InterruptRecognized = TRUE;
    *QueueMiniportHandleInterrupt = TRUE;
}

void NicDisableInterrupt(NDIS_HANDLE) {}

void NicEnableInterrupt(NDIS_HANDLE) {}

void NicHandleInterrupt(NDIS_HANDLE MiniportAdapterContext)
{
    auto *adapter = static_cast<NicAdapter *>(MiniportAdapterContext);
    DWORD cause = MfuReadCause();
    if (cause)
        MfuAcknowledgeCause(cause);
    if (cause & MFU_CAUSE_PORT_STATUS)
        NicUpdateLinkState(adapter);

    adapter->receiveIndicated = FALSE;
    EnterCriticalSection(&adapter->lock);
    if (!adapter->phyHeld) {
        for (DWORD n = 0; n < NIC_FRAMES_PER_INTERRUPT; ++n) {
            DWORD length = 0;
            DWORD status = MfuReceive(adapter->receiveBuffer, &length);
            if (status == MFU_STATUS_EMPTY)
                break;
            if (status != MFU_STATUS_SUCCESS) {
                adapter->counters[NIC_RCV_ERROR]++;
                continue;
            }
            adapter->frameLength = length;
            ReceiveContext context{length, adapter->receiveBuffer};
            NdisMEthIndicateReceive(adapter->handle, &context, adapter->receiveBuffer, NIC_MIN_FRAME,
                                    adapter->receiveBuffer + NIC_MIN_FRAME, length - NIC_MIN_FRAME,
                                    length - NIC_MIN_FRAME);
            adapter->counters[NIC_RCV_OK]++;
            adapter->receiveIndicated = TRUE;
        }
    }
    LeaveCriticalSection(&adapter->lock);
    if (adapter->receiveIndicated)
        NdisMEthIndicateReceiveComplete(adapter->handle);
}

NDIS_STATUS NicTransferData(PNDIS_PACKET Packet, PUINT BytesTransferred, NDIS_HANDLE MiniportAdapterContext,
                            NDIS_HANDLE, UINT ByteOffset, UINT BytesToTransfer)
{
    auto *adapter = static_cast<NicAdapter *>(MiniportAdapterContext);
    *BytesTransferred = 0;
    if (!adapter->receiveBuffer || !Packet)
        return NDIS_STATUS_FAILURE;
    // The offset counts from the end of the header; computed wide so that
    // no offset or count can wrap past the frame.
    ULONGLONG start = ULONGLONG(ByteOffset) + NIC_MIN_FRAME;
    ULONGLONG frame = adapter->frameLength;
    if (start > frame)
        return NDIS_STATUS_FAILURE;
    ULONGLONG left = std::min<ULONGLONG>(BytesToTransfer, frame - start);
    UINT copied = 0;
    PNDIS_BUFFER buffer = nullptr;
    NdisQueryPacket(Packet, nullptr, nullptr, &buffer, nullptr);
    while (buffer && left) {
        PVOID va = nullptr;
        UINT size = 0;
        NdisQueryBuffer(buffer, &va, &size);
        UINT n = UINT(std::min<ULONGLONG>(size, left));
        if (n)
            NdisMoveMemory(va, adapter->receiveBuffer + start + copied, n);
        copied += n;
        left -= n;
        NdisGetNextBuffer(buffer, &buffer);
    }
    *BytesTransferred = copied;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NicReset(PBOOLEAN AddressingReset, NDIS_HANDLE MiniportAdapterContext)
{
    auto *adapter = static_cast<NicAdapter *>(MiniportAdapterContext);
    NdisZeroMemory(adapter->counters, sizeof(adapter->counters));
    adapter->hardwareState = NIC_HW_READY;
    *AddressingReset = FALSE;
    return NDIS_STATUS_SUCCESS;
}

// Hung: a transmit descriptor the DMA owned at the last check is owned
// still, a whole check period later, and was not given to it again in
// between (a busy ring that moves owns the same descriptors anew).
BOOLEAN NicCheckForHang(NDIS_HANDLE MiniportAdapterContext)
{
    auto *adapter = static_cast<NicAdapter *>(MiniportAdapterContext);
    EnterCriticalSection(&adapter->lock);
    DWORD owned = adapter->phyHeld ? 0 : MfuTransmitOwned();
    BOOLEAN hung = (owned & adapter->txOwnedAtCheck & ~adapter->txGivenSinceCheck) != 0;
    adapter->txOwnedAtCheck = owned;
    adapter->txGivenSinceCheck = 0;
    LeaveCriticalSection(&adapter->lock);
    return hung;
}
