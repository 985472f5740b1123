// NDIS 4.0 miniport interface of the hosted platform: wrapper and registration, configuration, memory, interrupts, packets and buffers, indications, status codes and object identifiers.
#pragma once

#include <wintypes.h>
#include <ceddk.h>

#include <cstring>

// ---------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------

typedef ULONG NDIS_STATUS, *PNDIS_STATUS;
// An opaque pointer: the wrapper hands these out (wrapper, adapter, configuration handles), and
// the miniport hands back its own adapter context, which every handler below receives as
// MiniportAdapterContext.
typedef PVOID NDIS_HANDLE, *PNDIS_HANDLE;
typedef ULONG NDIS_OID, *PNDIS_OID;
typedef PHYSICAL_ADDRESS NDIS_PHYSICAL_ADDRESS, *PNDIS_PHYSICAL_ADDRESS;
typedef INTERFACE_TYPE NDIS_INTERFACE_TYPE;

// A counted string, so readers must go by Length and not look for a terminator; for
// NDIS_STRING_CONST("BusType") the 7 characters give Length 14 and MaximumLength 16, the extra 2
// bytes being the literal's terminator.
typedef struct _UNICODE_STRING {
    USHORT Length;        // bytes, without a terminator
    USHORT MaximumLength; // bytes
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING, NDIS_STRING, *PNDIS_STRING;

// An NDIS_STRING initializer for a literal: NDIS_STRING_CONST("BusType").
#define NDIS_STRING_CONST(x) \
    {(USHORT)(sizeof(u"" x) - sizeof(WCHAR)), (USHORT)sizeof(u"" x), (PWSTR)(u"" x)}

// The nested braces fill the address's low 32 bits with Low and its high 32 bits with High, which
// is signed; a constant like this is what NdisAllocateMemory takes as HighestAcceptableAddress.
#define NDIS_PHYSICAL_ADDRESS_CONST(Low, High) {{(ULONG)(Low), (LONG)(High)}}

// Only declared: drivers handle it by pointer, as the SystemSpecific1 that DriverEntry passes to
// NdisInitializeWrapper.
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;

// Expands to memset, so Length is in bytes.
#define NdisZeroMemory(Destination, Length) memset((Destination), 0, (Length))
// Expands straight to memcpy, so source and destination must not overlap.
#define NdisMoveMemory(Destination, Source, Length) memcpy((Destination), (Source), (Length))

// ---------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------

#define NDIS_STATUS_SUCCESS ((NDIS_STATUS)0x00000000L)
// A send handler that answers PENDING still owns the packet until it calls NdisMSendComplete for
// it.
#define NDIS_STATUS_PENDING ((NDIS_STATUS)0x00000103L)
// Connect and disconnect are link-state changes reported through NdisMIndicateStatus, followed by
// NdisMIndicateStatusComplete.
#define NDIS_STATUS_MEDIA_CONNECT ((NDIS_STATUS)0x4001000BL)
#define NDIS_STATUS_MEDIA_DISCONNECT ((NDIS_STATUS)0x4001000CL)
// Reported through NdisMIndicateStatus around a reset, START before END.
#define NDIS_STATUS_RESET_START ((NDIS_STATUS)0x40010004L)
#define NDIS_STATUS_RESET_END ((NDIS_STATUS)0x40010005L)
// Also what NdisReadConfiguration and NdisReadNetworkAddress report for a keyword that is missing,
// malformed or of the wrong kind.
#define NDIS_STATUS_FAILURE ((NDIS_STATUS)0xC0000001L)
#define NDIS_STATUS_RESOURCES ((NDIS_STATUS)0xC000009AL)
// The usual answer of a query or set handler to an OID it does not handle.
#define NDIS_STATUS_NOT_SUPPORTED ((NDIS_STATUS)0xC00000BBL)
// Returned by NdisMRegisterMiniport for a version other than 3.0 or 4.0, or a length short of that
// version's record.
#define NDIS_STATUS_BAD_VERSION ((NDIS_STATUS)0xC0010004L)
#define NDIS_STATUS_BAD_CHARACTERISTICS ((NDIS_STATUS)0xC0010005L)
// For a multicast list longer than the adapter's maximum list size.
#define NDIS_STATUS_MULTICAST_FULL ((NDIS_STATUS)0xC001000EL)
// For an information buffer too short for the OID; the handler reports the size it needs through
// BytesNeeded.
#define NDIS_STATUS_INVALID_LENGTH ((NDIS_STATUS)0xC0010014L)
#define NDIS_STATUS_INVALID_DATA ((NDIS_STATUS)0xC0010015L)
// Returned by the initialise handler when no entry of MediumArray is a medium it drives.
#define NDIS_STATUS_UNSUPPORTED_MEDIA ((NDIS_STATUS)0xC0010019L)

// ---------------------------------------------------------------------------
// Object identifiers
// ---------------------------------------------------------------------------

#define OID_GEN_SUPPORTED_LIST 0x00010101
// Answered with an NDIS_HARDWARE_STATUS value.
#define OID_GEN_HARDWARE_STATUS 0x00010102
// Both medium OIDs are answered with NDIS_MEDIUM values.
#define OID_GEN_MEDIA_SUPPORTED 0x00010103
#define OID_GEN_MEDIA_IN_USE 0x00010104
#define OID_GEN_MAXIMUM_LOOKAHEAD 0x00010105
#define OID_GEN_MAXIMUM_FRAME_SIZE 0x00010106
#define OID_GEN_LINK_SPEED 0x00010107
#define OID_GEN_TRANSMIT_BUFFER_SPACE 0x00010108
#define OID_GEN_RECEIVE_BUFFER_SPACE 0x00010109
#define OID_GEN_TRANSMIT_BLOCK_SIZE 0x0001010A
#define OID_GEN_RECEIVE_BLOCK_SIZE 0x0001010B
#define OID_GEN_VENDOR_ID 0x0001010C
#define OID_GEN_VENDOR_DESCRIPTION 0x0001010D
// OID_GEN_CURRENT_PACKET_FILTER and OID_GEN_CURRENT_LOOKAHEAD are both queried and set, unlike the
// read-only capability OIDs around them.
#define OID_GEN_CURRENT_PACKET_FILTER 0x0001010E
#define OID_GEN_CURRENT_LOOKAHEAD 0x0001010F
#define OID_GEN_DRIVER_VERSION 0x00010110
#define OID_GEN_MAXIMUM_TOTAL_SIZE 0x00010111
// Answered with the NDIS_MAC_OPTION_ bits below, ORed together.
#define OID_GEN_MAC_OPTIONS 0x00010113
// Answered with an NDIS_MEDIA_STATE value.
#define OID_GEN_MEDIA_CONNECT_STATUS 0x00010114
#define OID_GEN_MAXIMUM_SEND_PACKETS 0x00010115
#define OID_GEN_VENDOR_DRIVER_VERSION 0x00010116
// Statistics counters, each answered with a count.
#define OID_GEN_XMIT_OK 0x00020101
#define OID_GEN_RCV_OK 0x00020102
#define OID_GEN_XMIT_ERROR 0x00020103
#define OID_GEN_RCV_ERROR 0x00020104
#define OID_GEN_RCV_NO_BUFFER 0x00020105
// The permanent address is the hardware's; the current address may differ, for example when
// NdisReadNetworkAddress found a configured address.
#define OID_802_3_PERMANENT_ADDRESS 0x01010101
#define OID_802_3_CURRENT_ADDRESS 0x01010102
// A run of 6-byte addresses, so its length is a multiple of 6; past OID_802_3_MAXIMUM_LIST_SIZE
// entries the answer is NDIS_STATUS_MULTICAST_FULL.
#define OID_802_3_MULTICAST_LIST 0x01010103
#define OID_802_3_MAXIMUM_LIST_SIZE 0x01010104
#define OID_802_3_RCV_ERROR_ALIGNMENT 0x01020101
#define OID_802_3_XMIT_ONE_COLLISION 0x01020102
#define OID_802_3_XMIT_MORE_COLLISIONS 0x01020103
// Answered with an NDIS_PNP_CAPABILITIES record.
#define OID_PNP_CAPABILITIES 0xFD010100
// Set with an NDIS_DEVICE_POWER_STATE value.
#define OID_PNP_SET_POWER 0xFD010101
#define OID_PNP_QUERY_POWER 0xFD010102
#define OID_PNP_ADD_WAKE_UP_PATTERN 0xFD010103
#define OID_PNP_REMOVE_WAKE_UP_PATTERN 0xFD010104
#define OID_PNP_ENABLE_WAKE_UP 0xFD010106

// OID_GEN_MAC_OPTIONS bits.
#define NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA 0x00000001
// Bits that may be combined in one answer.
#define NDIS_MAC_OPTION_RECEIVE_SERIALIZED 0x00000002
#define NDIS_MAC_OPTION_TRANSFERS_NOT_PEND 0x00000004
#define NDIS_MAC_OPTION_NO_LOOPBACK 0x00000008

// OID_PNP_CAPABILITIES flags.
#define NDIS_DEVICE_WAKE_UP_ENABLE 0x00000001

// Ready is 0, so a zero-filled status reads as ready.
typedef enum _NDIS_HARDWARE_STATUS {
    NdisHardwareStatusReady,
    NdisHardwareStatusInitializing,
    NdisHardwareStatusReset,
    NdisHardwareStatusClosing,
    NdisHardwareStatusNotReady
} NDIS_HARDWARE_STATUS;

// The initialise handler picks its medium by index into the MediumArray it is given, not by value.
typedef enum _NDIS_MEDIUM {
    NdisMedium802_3,
    NdisMedium802_5,
    NdisMediumFddi,
    NdisMediumWan,
} NDIS_MEDIUM, *PNDIS_MEDIUM;

// Connected is 0, so a zero-filled state reads as connected.
typedef enum _NDIS_MEDIA_STATE {
    NdisMediaStateConnected,
    NdisMediaStateDisconnected
} NDIS_MEDIA_STATE;

// D0 is 1 because Unspecified takes 0; Maximum is only an upper bound, never a state.
typedef enum _NDIS_DEVICE_POWER_STATE {
    NdisDeviceStateUnspecified = 0,
    NdisDeviceStateD0,
    NdisDeviceStateD1,
    NdisDeviceStateD2,
    NdisDeviceStateD3,
    NdisDeviceStateMaximum
} NDIS_DEVICE_POWER_STATE, *PNDIS_DEVICE_POWER_STATE;

// One power state per kind of wake event: magic packet, pattern match, link change.
typedef struct _NDIS_PM_WAKE_UP_CAPABILITIES {
    NDIS_DEVICE_POWER_STATE MinMagicPacketWakeUp;
    NDIS_DEVICE_POWER_STATE MinPatternWakeUp;
    NDIS_DEVICE_POWER_STATE MinLinkChangeWakeUp;
} NDIS_PM_WAKE_UP_CAPABILITIES;

// Flags takes NDIS_DEVICE_WAKE_UP_ENABLE.
typedef struct _NDIS_PNP_CAPABILITIES {
    ULONG Flags;
    NDIS_PM_WAKE_UP_CAPABILITIES WakeUpCapabilities;
} NDIS_PNP_CAPABILITIES, *PNDIS_PNP_CAPABILITIES;

// ---------------------------------------------------------------------------
// Packets and buffers
// ---------------------------------------------------------------------------

// A buffer descriptor: one piece of a packet's data.
typedef struct _NDIS_BUFFER {
    // Buffers are chained through Next; a packet's data is their pieces in chain order.
    struct _NDIS_BUFFER *Next;
    PVOID VirtualAddress;
    // A byte count of the data at VirtualAddress.
    UINT Length;
} NDIS_BUFFER, *PNDIS_BUFFER;

// A packet: a chain of buffers, and room the miniport and the protocol may use.
typedef struct _NDIS_PACKET {
    // NdisQueryPacket starts from Head; Tail points to the last buffer of the chain.
    PNDIS_BUFFER Head;
    PNDIS_BUFFER Tail;
    // Scratch room of two pointers for the miniport while it holds the packet, for example to link
    // pending sends; ProtocolReserved below is the protocol's and the miniport leaves it alone.
    UCHAR MiniportReserved[2 * sizeof(PVOID)];
    UCHAR ProtocolReserved[4 * sizeof(PVOID)];
} NDIS_PACKET, *PNDIS_PACKET, **PPNDIS_PACKET;

// ---------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------

typedef enum _NDIS_PARAMETER_TYPE {
    // Integer and HexInteger both fill IntegerData, and differ only in how a REG_SZ value is
    // parsed (decimal or hexadecimal).
    NdisParameterInteger,
    NdisParameterHexInteger,
    // String and MultiString fill StringData, Binary fills BinaryData.
    NdisParameterString,
    NdisParameterMultiString,
    NdisParameterBinary
} NDIS_PARAMETER_TYPE;

// Length counts the bytes at Buffer.
typedef struct {
    USHORT Length;
    PVOID Buffer;
} BINARY_DATA;

// Only the union member that ParameterType selects holds a value.
typedef struct _NDIS_CONFIGURATION_PARAMETER {
    NDIS_PARAMETER_TYPE ParameterType;
    union {
        ULONG IntegerData;
        NDIS_STRING StringData;
        BINARY_DATA BinaryData;
    } ParameterData;
} NDIS_CONFIGURATION_PARAMETER, *PNDIS_CONFIGURATION_PARAMETER;

// ---------------------------------------------------------------------------
// Interrupts
// ---------------------------------------------------------------------------

typedef enum _NDIS_INTERRUPT_MODE {
    // Level-sensitive lines stay asserted until serviced; latched lines signal an edge.
    NdisInterruptLevelSensitive,
    NdisInterruptLatched
} NDIS_INTERRUPT_MODE;

// Kept in the miniport's adapter record; the wrapper's own state behind it.
typedef struct _NDIS_MINIPORT_INTERRUPT {
    // Filled by NdisMRegisterInterrupt and passed back to NdisMDeregisterInterrupt by pointer, so
    // the record has to stay at one address in between; Reserved belongs to the wrapper.
    PVOID Reserved;
    ULONG SysIntr;
} NDIS_MINIPORT_INTERRUPT, *PNDIS_MINIPORT_INTERRUPT;

// ---------------------------------------------------------------------------
// Miniport characteristics
// ---------------------------------------------------------------------------

typedef BOOLEAN (*W_CHECK_FOR_HANG_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef void (*W_DISABLE_INTERRUPT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef void (*W_ENABLE_INTERRUPT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef void (*W_HALT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef void (*W_HANDLE_INTERRUPT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
// Writes the chosen MediumArray index through SelectedMediumIndex; keeps MiniportAdapterHandle for
// later NdisM calls and passes WrapperConfigurationContext to NdisOpenConfiguration.
typedef NDIS_STATUS (*W_INITIALIZE_HANDLER)(PNDIS_STATUS OpenErrorStatus, PUINT SelectedMediumIndex,
                                            PNDIS_MEDIUM MediumArray, UINT MediumArraySize,
                                            NDIS_HANDLE MiniportAdapterHandle,
                                            NDIS_HANDLE WrapperConfigurationContext);
// Sets InterruptRecognized for its device, and QueueMiniportHandleInterrupt when the wrapper is to
// go on to call the handle-interrupt handler.
typedef void (*W_ISR_HANDLER)(PBOOLEAN InterruptRecognized, PBOOLEAN QueueMiniportHandleInterrupt,
                              NDIS_HANDLE MiniportAdapterContext);
// Writes at most InformationBufferLength bytes and reports them in BytesWritten; when the buffer
// is too short it reports the size it needs in BytesNeeded.
typedef NDIS_STATUS (*W_QUERY_INFORMATION_HANDLER)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                                   PVOID InformationBuffer, ULONG InformationBufferLength,
                                                   PULONG BytesWritten, PULONG BytesNeeded);
typedef NDIS_STATUS (*W_RECONFIGURE_HANDLER)(PNDIS_STATUS OpenErrorStatus, NDIS_HANDLE MiniportAdapterContext,
                                             NDIS_HANDLE WrapperConfigurationContext);
typedef NDIS_STATUS (*W_RESET_HANDLER)(PBOOLEAN AddressingReset, NDIS_HANDLE MiniportAdapterContext);
// SUCCESS completes the send at once; PENDING defers it to NdisMSendComplete.
typedef NDIS_STATUS (*W_SEND_HANDLER)(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet, UINT Flags);
typedef NDIS_STATUS (*W_SET_INFORMATION_HANDLER)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                                 PVOID InformationBuffer, ULONG InformationBufferLength,
                                                 PULONG BytesRead, PULONG BytesNeeded);
// MiniportReceiveContext is the one the miniport gave to NdisMEthIndicateReceive; the copy takes
// BytesToTransfer bytes from ByteOffset into Packet.
typedef NDIS_STATUS (*W_TRANSFER_DATA_HANDLER)(PNDIS_PACKET Packet, PUINT BytesTransferred,
                                               NDIS_HANDLE MiniportAdapterContext,
                                               NDIS_HANDLE MiniportReceiveContext, UINT ByteOffset,
                                               UINT BytesToTransfer);
// Gives a packet back to the miniport.
typedef void (*W_RETURN_PACKET_HANDLER)(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet);
typedef void (*W_SEND_PACKETS_HANDLER)(NDIS_HANDLE MiniportAdapterContext, PPNDIS_PACKET PacketArray,
                                       UINT NumberOfPackets);
typedef void (*W_ALLOCATE_COMPLETE_HANDLER)(NDIS_HANDLE MiniportAdapterContext, PVOID VirtualAddress,
                                            PNDIS_PHYSICAL_ADDRESS PhysicalAddress, ULONG Length,
                                            PVOID Context);

// The version fields decide how much of the record NdisMRegisterMiniport reads: a 3.0 record ends
// with TransferDataHandler, and a 4.0 one goes on to AllocateCompleteHandler. Registration needs
// the initialise, halt, query, set, reset and send handlers; the others may be null.
typedef struct _NDIS40_MINIPORT_CHARACTERISTICS {
    UCHAR MajorNdisVersion;
    UCHAR MinorNdisVersion;
    UINT Reserved;
    W_CHECK_FOR_HANG_HANDLER CheckForHangHandler;
    W_DISABLE_INTERRUPT_HANDLER DisableInterruptHandler;
    W_ENABLE_INTERRUPT_HANDLER EnableInterruptHandler;
    W_HALT_HANDLER HaltHandler;
    W_HANDLE_INTERRUPT_HANDLER HandleInterruptHandler;
    W_INITIALIZE_HANDLER InitializeHandler;
    W_ISR_HANDLER ISRHandler;
    W_QUERY_INFORMATION_HANDLER QueryInformationHandler;
    W_RECONFIGURE_HANDLER ReconfigureHandler;
    W_RESET_HANDLER ResetHandler;
    W_SEND_HANDLER SendHandler;
    W_SET_INFORMATION_HANDLER SetInformationHandler;
    W_TRANSFER_DATA_HANDLER TransferDataHandler;
    // NDIS 4.0 additions.
    W_RETURN_PACKET_HANDLER ReturnPacketHandler;
    W_SEND_PACKETS_HANDLER SendPacketsHandler;
    W_ALLOCATE_COMPLETE_HANDLER AllocateCompleteHandler;
} NDIS40_MINIPORT_CHARACTERISTICS, NDIS_MINIPORT_CHARACTERISTICS, *PNDIS_MINIPORT_CHARACTERISTICS;

// NdisMSetAttributesEx flags.
#define NDIS_ATTRIBUTE_BUS_MASTER 0x00000008
// Flags ORed into NdisMSetAttributesEx's AttributeFlags.
#define NDIS_ATTRIBUTE_DESERIALIZE 0x00000020

extern "C" {

// ---------------------------------------------------------------------------
// Wrapper and registration
// ---------------------------------------------------------------------------

// Starts the wrapper for the driver DriverEntry was given (SystemSpecific1
// the driver object, SystemSpecific2 the registry path, a PUNICODE_STRING).
void NdisInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1, PVOID SystemSpecific2,
                           PVOID SystemSpecific3);
// The same function under both names.
#define NdisMInitializeWrapper NdisInitializeWrapper
void NdisTerminateWrapper(NDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific);
// NDIS_STATUS_BAD_VERSION for a version other than 3.0 or 4.0, or a length
// short of that version's record; NDIS_STATUS_BAD_CHARACTERISTICS without
// an initialise, halt, query, set, reset or send handler.
NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle,
                                  PNDIS_MINIPORT_CHARACTERISTICS MiniportCharacteristics,
                                  UINT CharacteristicsLength);
// Ties the miniport's context to the adapter handle; the context given here is the
// MiniportAdapterContext every handler receives afterwards.
void NdisMSetAttributesEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext,
                          UINT CheckForHangTimeInSeconds, ULONG AttributeFlags, NDIS_INTERFACE_TYPE AdapterType);

// ---------------------------------------------------------------------------
// Configuration: the keywords under the adapter's "Parms" key
// ---------------------------------------------------------------------------

void NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                           NDIS_HANDLE WrapperConfigurationContext);
// An integer keyword may be a REG_DWORD or a REG_SZ of digits (decimal for
// NdisParameterInteger, hexadecimal for NdisParameterHexInteger); a string
// keyword is a REG_SZ.  The parameter lives until NdisCloseConfiguration.
// NDIS_STATUS_FAILURE when the keyword is missing or of another kind.
void NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER *ParameterValue,
                           NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword, NDIS_PARAMETER_TYPE ParameterType);
// The "NetworkAddress" keyword: a REG_SZ of hexadecimal digit pairs,
// optionally separated by '-' or ':'; the bytes live until
// NdisCloseConfiguration.  NDIS_STATUS_FAILURE when missing or malformed.
void NdisReadNetworkAddress(PNDIS_STATUS Status, PVOID *NetworkAddress, PUINT NetworkAddressLength,
                            NDIS_HANDLE ConfigurationHandle);
// Ends the lifetime of every parameter and network address read through this handle, so pointers
// to them must not be used afterwards.
void NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle);

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

NDIS_STATUS NdisAllocateMemory(PVOID *VirtualAddress, UINT Length, UINT MemoryFlags,
                               NDIS_PHYSICAL_ADDRESS HighestAcceptableAddress);
// Length and MemoryFlags should be those given to NdisAllocateMemory.
void NdisFreeMemory(PVOID VirtualAddress, UINT Length, UINT MemoryFlags);
// Physically contiguous memory the adapter's DMA reaches.
void NdisMAllocateSharedMemory(NDIS_HANDLE MiniportAdapterHandle, ULONG Length, BOOLEAN Cached,
                               PVOID *VirtualAddress, PNDIS_PHYSICAL_ADDRESS PhysicalAddress);
// Takes the same Length, Cached and both addresses as the matching allocation.
void NdisMFreeSharedMemory(NDIS_HANDLE MiniportAdapterHandle, ULONG Length, BOOLEAN Cached, PVOID VirtualAddress,
                           NDIS_PHYSICAL_ADDRESS PhysicalAddress);

// ---------------------------------------------------------------------------
// Interrupts
// ---------------------------------------------------------------------------

// Binds the interrupt line InterruptVector to the adapter: the wrapper's
// interrupt thread calls the ISR handler (RequestIsr) or the
// disable-interrupt handler, then the handle-interrupt handler when asked
// and the enable-interrupt handler, serialized with the adapter's other
// handlers.
NDIS_STATUS NdisMRegisterInterrupt(PNDIS_MINIPORT_INTERRUPT Interrupt, NDIS_HANDLE MiniportAdapterHandle,
                                   UINT InterruptVector, UINT InterruptLevel, BOOLEAN RequestIsr,
                                   BOOLEAN SharedInterrupt, NDIS_INTERRUPT_MODE InterruptMode);
// Stops the interrupt thread (waiting for a handler in progress) and frees the line.
void NdisMDeregisterInterrupt(PNDIS_MINIPORT_INTERRUPT Interrupt);

// ---------------------------------------------------------------------------
// Packets and buffers
// ---------------------------------------------------------------------------

void NdisQueryPacket(PNDIS_PACKET Packet, PUINT PhysicalBufferCount, PUINT BufferCount, PNDIS_BUFFER *FirstBuffer,
                     PUINT TotalPacketLength);
// Reads the VirtualAddress and Length fields of one buffer.
void NdisQueryBuffer(PNDIS_BUFFER Buffer, PVOID *VirtualAddress, PUINT Length);
// Follows the buffer's Next link.
void NdisGetNextBuffer(PNDIS_BUFFER CurrentBuffer, PNDIS_BUFFER *NextBuffer);

// ---------------------------------------------------------------------------
// Indications to the bound protocols
// ---------------------------------------------------------------------------

void NdisMIndicateStatus(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus, PVOID StatusBuffer,
                         UINT StatusBufferSize);
// Ends a run of one or more NdisMIndicateStatus calls.
void NdisMIndicateStatusComplete(NDIS_HANDLE MiniportAdapterHandle);
// HeaderBuffer holds the frame header; the lookahead holds the first part of the data, and a
// protocol can fetch the rest through the transfer-data handler with MiniportReceiveContext.
void NdisMEthIndicateReceive(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportReceiveContext,
                             PVOID HeaderBuffer, UINT HeaderBufferSize, PVOID LookaheadBuffer,
                             UINT LookaheadBufferSize, UINT PacketSize);
// Ends a run of receive indications.
void NdisMEthIndicateReceiveComplete(NDIS_HANDLE MiniportAdapterHandle);
// Completes a send the send handler answered with NDIS_STATUS_PENDING.
void NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status);

} // extern "C"
