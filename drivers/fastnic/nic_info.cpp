// Information requests: the supported-object list and the answers to queries and sets.
#include "nic.h"

#include <algorithm>

namespace {

// Returned whole for OID_GEN_SUPPORTED_LIST. The static_assert checks 39 four-byte identifiers
// (156 bytes), so adding or removing one must change it too.
const NDIS_OID kSupportedOids[] = {
    OID_GEN_SUPPORTED_LIST,
    OID_GEN_MEDIA_SUPPORTED,
    OID_GEN_MEDIA_IN_USE,
    OID_GEN_MAXIMUM_LOOKAHEAD,
    OID_GEN_MAXIMUM_FRAME_SIZE,
    OID_GEN_LINK_SPEED,
    OID_GEN_TRANSMIT_BUFFER_SPACE,
    OID_GEN_RECEIVE_BUFFER_SPACE,
    OID_GEN_TRANSMIT_BLOCK_SIZE,
    OID_GEN_RECEIVE_BLOCK_SIZE,
    OID_GEN_VENDOR_ID,
    OID_GEN_VENDOR_DESCRIPTION,
    OID_GEN_CURRENT_LOOKAHEAD,
    OID_GEN_DRIVER_VERSION,
    OID_GEN_MAXIMUM_TOTAL_SIZE,
    OID_GEN_MAC_OPTIONS,
    OID_GEN_HARDWARE_STATUS,
    OID_GEN_CURRENT_PACKET_FILTER,
    OID_802_3_PERMANENT_ADDRESS,
    OID_802_3_CURRENT_ADDRESS,
    OID_802_3_MULTICAST_LIST,
    OID_802_3_MAXIMUM_LIST_SIZE,
    OID_802_3_RCV_ERROR_ALIGNMENT,
    OID_802_3_XMIT_ONE_COLLISION,
    OID_802_3_XMIT_MORE_COLLISIONS,
    OID_GEN_MAXIMUM_SEND_PACKETS,
    OID_GEN_VENDOR_DRIVER_VERSION,
    OID_GEN_MEDIA_CONNECT_STATUS,
    OID_GEN_XMIT_OK,
    OID_GEN_RCV_OK,
    OID_GEN_XMIT_ERROR,
    OID_GEN_RCV_ERROR,
    OID_GEN_RCV_NO_BUFFER,
    OID_PNP_CAPABILITIES,
    OID_PNP_QUERY_POWER,
    OID_PNP_ENABLE_WAKE_UP,
    OID_PNP_ADD_WAKE_UP_PATTERN,
    OID_PNP_REMOVE_WAKE_UP_PATTERN,
    OID_PNP_SET_POWER,
};
static_assert(sizeof(kSupportedOids) == 156, "39 identifiers");

// sizeof counts the terminating zero, so the description is answered with it.
const char kDescription[] = NIC_DESCRIPTION;

// Hardware state 1, 2 or 3 as NDIS names it.
ULONG HardwareStatus(USHORT state)
{
    // NIC_HW_INITIALISING and any unknown value fall to the default and read as not ready.
    switch (state) {
    case NIC_HW_READY: return NdisHardwareStatusReady;
    case NIC_HW_RESETTING: return NdisHardwareStatusReset;
    default: return NdisHardwareStatusNotReady;
    }
}

} // namespace

NDIS_STATUS NicQueryInformation(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid, PVOID InformationBuffer,
                                ULONG InformationBufferLength, PULONG BytesWritten, PULONG BytesNeeded)
{
    auto *adapter = static_cast<NicAdapter *>(MiniportAdapterContext);
    // Most answers are one ULONG in value; cases that answer other data point answer and size at
    // it instead.
    ULONG value = 0;
    const void *answer = &value;
    ULONG size = sizeof(ULONG);
    // For OID_GEN_VENDOR_ID: the first three bytes of the MAC with a zero fourth byte, 4 bytes in
    // all.
    BYTE vendor[4] = {};
    // Answered as 2 bytes, not a ULONG.
    USHORT version = NIC_DRIVER_VERSION;
    NDIS_PNP_CAPABILITIES caps = {};

    switch (Oid) {
    case OID_GEN_SUPPORTED_LIST:
        answer = kSupportedOids;
        // 156 bytes, so a 4-byte buffer takes the short-buffer path below.
        size = sizeof(kSupportedOids);
        break;
    case OID_GEN_MEDIA_SUPPORTED:
    case OID_GEN_MEDIA_IN_USE:
        value = NdisMedium802_3;
        break;
    case OID_GEN_MAXIMUM_LOOKAHEAD:
    case OID_GEN_TRANSMIT_BUFFER_SPACE:
    case OID_GEN_TRANSMIT_BLOCK_SIZE:
    case OID_GEN_RECEIVE_BLOCK_SIZE:
    case OID_GEN_MAXIMUM_TOTAL_SIZE:
        value = NIC_MAX_FRAME;
        break;
    case OID_GEN_MAXIMUM_FRAME_SIZE:
        // The data limit without the 14-byte header: 1514 - 14 = 1500.
        value = NIC_MAX_DATA;
        break;
    case OID_GEN_LINK_SPEED:
        value = adapter->linkSpeed;
        break;
    case OID_GEN_RECEIVE_BUFFER_SPACE:
        value = NIC_RECEIVE_BUFFER_SPACE;
        break;
    case OID_GEN_VENDOR_ID:
        NdisMoveMemory(vendor, adapter->mac, 3);
        answer = vendor;
        break;
    case OID_GEN_VENDOR_DESCRIPTION:
        answer = kDescription;
        size = sizeof(kDescription);
        break;
    case OID_GEN_CURRENT_LOOKAHEAD:
        value = adapter->lookahead;
        break;
    case OID_GEN_DRIVER_VERSION:
        answer = &version;
        size = sizeof(version);
        break;
    case OID_GEN_MAC_OPTIONS:
        // NicTransferData completes before returning, which matches
        // NDIS_MAC_OPTION_TRANSFERS_NOT_PEND.
        value = NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA | NDIS_MAC_OPTION_RECEIVE_SERIALIZED |
                NDIS_MAC_OPTION_TRANSFERS_NOT_PEND | NDIS_MAC_OPTION_NO_LOOPBACK;
        break;
    case OID_GEN_HARDWARE_STATUS:
        value = HardwareStatus(adapter->hardwareState);
        break;
    case OID_802_3_PERMANENT_ADDRESS:
    case OID_802_3_CURRENT_ADDRESS:
        // Both addresses come from the single mac field; no separate permanent address is kept.
        answer = adapter->mac;
        size = NIC_MAC_LENGTH;
        break;
    case OID_802_3_MULTICAST_LIST:
        // An empty list answers success with nothing written.
        if (adapter->multicastCount == 0)
            return NDIS_STATUS_SUCCESS;
        answer = adapter->multicast;
        // Six bytes per entry: three addresses answer 18 bytes.
        size = adapter->multicastCount * NIC_MAC_LENGTH;
        break;
    case OID_802_3_MAXIMUM_LIST_SIZE:
        value = NIC_MULTICAST_MAX;
        break;
    case OID_802_3_RCV_ERROR_ALIGNMENT:
        value = adapter->counters[NIC_RCV_ALIGNMENT];
        break;
    case OID_802_3_XMIT_ONE_COLLISION:
        value = adapter->counters[NIC_XMIT_ONE_COLLISION];
        break;
    case OID_802_3_XMIT_MORE_COLLISIONS:
        value = adapter->counters[NIC_XMIT_MORE_COLLISIONS];
        break;
    case OID_GEN_MAXIMUM_SEND_PACKETS:
        // NicSend takes one packet per call.
        value = 1;
        break;
    case OID_GEN_VENDOR_DRIVER_VERSION:
        value = NIC_VENDOR_DRIVER_VERSION;
        break;
    case OID_GEN_MEDIA_CONNECT_STATUS:
        // NicUpdateLinkState runs first so that mediaState is brought up to date before it is
        // read.
        NicUpdateLinkState(adapter);
        value = adapter->mediaState == NIC_MEDIA_DISCONNECTED ? NdisMediaStateDisconnected : NdisMediaStateConnected;
        break;
    case OID_GEN_XMIT_OK:
        value = adapter->counters[NIC_XMIT_OK];
        break;
    case OID_GEN_RCV_OK:
        value = adapter->counters[NIC_RCV_OK];
        break;
    case OID_GEN_XMIT_ERROR:
        value = adapter->counters[NIC_XMIT_ERROR];
        break;
    case OID_GEN_RCV_ERROR:
        value = adapter->counters[NIC_RCV_ERROR];
        break;
    case OID_GEN_RCV_NO_BUFFER:
        value = adapter->counters[NIC_RCV_NO_BUFFER];
        break;
    case OID_PNP_CAPABILITIES:
        // Wake-up is claimed from D3 for magic packet, pattern and link change.
        caps.Flags = NDIS_DEVICE_WAKE_UP_ENABLE;
        caps.WakeUpCapabilities.MinMagicPacketWakeUp = NdisDeviceStateD3;
        caps.WakeUpCapabilities.MinPatternWakeUp = NdisDeviceStateD3;
        caps.WakeUpCapabilities.MinLinkChangeWakeUp = NdisDeviceStateD3;
        answer = &caps;
        size = sizeof(caps);
        break;
    case OID_PNP_QUERY_POWER:
        // Any state is fine: success, 4 bytes, the buffer left as it is.
        answer = nullptr;
        break;
    default:
        return NDIS_STATUS_NOT_SUPPORTED;
    }

    // A short buffer gets as many bytes as fit, BytesWritten equal to its length and BytesNeeded
    // set to the full size. For example, OID_GEN_SUPPORTED_LIST with 100 bytes writes 100 of 156
    // and asks for 156.
    if (InformationBufferLength < size) {
        *BytesNeeded = size;
        // Nothing is copied when there is no answer data (OID_PNP_QUERY_POWER) or no buffer.
        if (answer && InformationBuffer)
            NdisMoveMemory(InformationBuffer, answer, InformationBufferLength);
        *BytesWritten = InformationBufferLength;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    if (answer)
        NdisMoveMemory(InformationBuffer, answer, size);
    *BytesWritten = size;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NicSetInformation(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid, PVOID InformationBuffer,
                              ULONG InformationBufferLength, PULONG BytesRead, PULONG BytesNeeded)
{
    auto *adapter = static_cast<NicAdapter *>(MiniportAdapterContext);
    switch (Oid) {
    case OID_GEN_CURRENT_PACKET_FILTER:
        // The port receives every frame anyway.
        return NDIS_STATUS_SUCCESS;
    case OID_GEN_CURRENT_LOOKAHEAD: {
        // A buffer under 4 bytes reads nothing and asks for 4.
        if (InformationBufferLength < sizeof(ULONG)) {
            *BytesRead = 0;
            *BytesNeeded = sizeof(ULONG);
            return NDIS_STATUS_INVALID_LENGTH;
        }
        ULONG lookahead;
        NdisMoveMemory(&lookahead, InformationBuffer, sizeof(lookahead));
        *BytesRead = sizeof(ULONG);
        // Values 0 to 1514 are kept; a larger one fails with BytesRead already 4 and the old
        // lookahead unchanged.
        if (lookahead > NIC_MAX_FRAME)
            return NDIS_STATUS_FAILURE;
        adapter->lookahead = lookahead;
        return NDIS_STATUS_SUCCESS;
    }
    case OID_802_3_MULTICAST_LIST:
        // The list must be whole 6-byte addresses; BytesNeeded rounds up to the next multiple,
        // e.g. 10 bytes gives (10 / 6 + 1) * 6 = 12.
        if (InformationBufferLength % NIC_MAC_LENGTH) {
            *BytesNeeded = (InformationBufferLength / NIC_MAC_LENGTH + 1) * NIC_MAC_LENGTH;
            *BytesRead = 0;
            return NDIS_STATUS_INVALID_LENGTH;
        }
        // Over 128 addresses (more than 768 bytes) is refused, and the stored list stays as it
        // was.
        if (InformationBufferLength / NIC_MAC_LENGTH > NIC_MULTICAST_MAX) {
            *BytesNeeded = NIC_MULTICAST_MAX * NIC_MAC_LENGTH;
            *BytesRead = 0;
            return NDIS_STATUS_MULTICAST_FULL;
        }
        // A zero-length set copies nothing and empties the list by setting the count to 0; any
        // accepted set replaces the whole list.
        if (InformationBufferLength)
            NdisMoveMemory(adapter->multicast, InformationBuffer, InformationBufferLength);
        adapter->multicastCount = InformationBufferLength / NIC_MAC_LENGTH;
        *BytesRead = InformationBufferLength;
        return NDIS_STATUS_SUCCESS;
    case OID_PNP_SET_POWER: {
        // Exactly one ULONG device state is accepted; other lengths fail without touching
        // BytesRead or BytesNeeded.
        if (InformationBufferLength != sizeof(ULONG))
            return NDIS_STATUS_INVALID_LENGTH;
        ULONG state;
        NdisMoveMemory(&state, InformationBuffer, sizeof(state));
        // The device state is turned into a power mode and applied at once, and the set returns
        // success after this call.
        NicSetPowerMode(adapter, NicPowerModeOf(adapter, state));
        *BytesRead = sizeof(ULONG);
        return NDIS_STATUS_SUCCESS;
    }
    default:
        return NDIS_STATUS_NOT_SUPPORTED;
    }
}
