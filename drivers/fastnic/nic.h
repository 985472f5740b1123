// The miniport's adapter record, values and internal verbs, shared by its entry, set-up, request and data-path files.
#pragma once

#include <windows.h>
#include <ndis.h>

#include "cpldaccess.h"
#include "ipmclient.h"
#include "mfu_hw.h"

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

#define NIC_DESCRIPTION "Tessaro Ethernet Adapter"
// NicSend refuses a packet shorter than NIC_MIN_FRAME or longer than NIC_MAX_FRAME, so a 14-byte
// header with no data passes; 1514 is the 14-byte header plus NIC_MAX_DATA, and a lookahead set
// above it fails.
#define NIC_MAX_FRAME 1514u
#define NIC_MIN_FRAME 14u
#define NIC_MAX_DATA 1500u
#define NIC_RECEIVE_BUFFER_SIZE 2048u
#define NIC_RECEIVE_BUFFER_SPACE 8192u
// The multicast table holds this many addresses; a set of more than 128 (over 768 bytes) returns
// NDIS_STATUS_MULTICAST_FULL and leaves the table as it was.
#define NIC_MULTICAST_MAX 128u
#define NIC_MAC_LENGTH 6u
// NicHandleInterrupt takes at most this many frames per call, the same count as MFU_RING_SIZE;
// completed frames beyond it are not taken by that call.
#define NIC_FRAMES_PER_INTERRUPT 16u
#define NIC_DRIVER_VERSION 0x0400u
#define NIC_VENDOR_DRIVER_VERSION 4u
#define NIC_DEFAULT_INTERRUPT 10u
#define NIC_DEFAULT_ENERGY_POWER_DOWN 4u

// Boot-argument record.
#define NIC_IOCTL_BOOT_ARGS 0x01013E80u
#define NIC_BOOT_ARGS_SIZE 4096u
// These are byte offsets of DWORDs in the boot-argument record. NicCheckBootArgs declines to load
// when flag bit 0 is set and the address word equals NIC_BOOT_NO_NIC_ADDRESS. Otherwise it loads
// only when the word at NIC_BOOT_WORD is non-zero.
#define NIC_BOOT_FLAGS 56u
#define NIC_BOOT_ADDRESS 72u
#define NIC_BOOT_WORD 136u
#define NIC_BOOT_NO_NIC_ADDRESS 0xBFA00000u

// Hardware states.
#define NIC_HW_INITIALISING 1u
// HardwareStatus reports READY and RESETTING as such, and any other value, NIC_HW_INITIALISING and
// zero included, as not ready.
#define NIC_HW_READY 2u
#define NIC_HW_RESETTING 3u

// Media states.
#define NIC_MEDIA_CONNECTED 1u
// Only NIC_MEDIA_DISCONNECTED is reported as disconnected; any other value, zero included, reads
// as connected.
#define NIC_MEDIA_DISCONNECTED 2u

// Link speeds in units of 100 bit/s, and the keyword codes.
#define NIC_SPEED_100 1000000u
#define NIC_SPEED_10 100000u
#define NIC_KEYWORD_AUTO 255u
#define NIC_KEYWORD_DEFAULT 254u

// Power modes.
#define NIC_POWER_RUN 0u          // energy-detect power-down off
#define NIC_POWER_RUN_ENERGY 1u   // energy-detect power-down on
#define NIC_POWER_PHY_HELD 2u     // PHY held in reset

// PHY register 17, bit 13: energy-detect power-down.
#define NIC_PHY_POWER_REG 17u
#define NIC_PHY_ENERGY_BIT 13u

// Statistics counters, in this order.
enum NicCounter {
    NIC_XMIT_OK,
    NIC_RCV_OK,
    NIC_XMIT_ERROR,
    NIC_RCV_ERROR,
    NIC_RCV_NO_BUFFER,
    NIC_RCV_ALIGNMENT,
    NIC_XMIT_ONE_COLLISION,
    NIC_XMIT_MORE_COLLISIONS,
    NIC_COUNTERS
};

// ---------------------------------------------------------------------------
// Adapter record
// ---------------------------------------------------------------------------

typedef struct _NicAdapter {
    IpmClientId ipmClientId;
    NDIS_HANDLE handle;
    NDIS_MINIPORT_INTERRUPT interrupt;
    USHORT interruptVector;
    BYTE interruptRegistered;
    USHORT busType;
    USHORT busNumber;
    // One buffer is reused for every received frame: NicHandleInterrupt overwrites it per frame
    // and NicTransferData copies from it, so it holds only the last indicated frame.
    BYTE *receiveBuffer;
    USHORT hardwareState;
    // Byte count of the last indicated frame, header included; NicTransferData copies no byte at
    // or beyond it.
    DWORD frameLength;
    DWORD lookahead;
    DWORD linkSpeed;
    BYTE duplex;
    BYTE mac[NIC_MAC_LENGTH];
    USHORT mediaState;
    BYTE receiveIndicated;
    DWORD multicastCount;
    BYTE multicast[NIC_MULTICAST_MAX][NIC_MAC_LENGTH];
    DWORD counters[NIC_COUNTERS];
    // Non-zero while the PHY is held in reset. Sends are dropped yet return success, the interrupt
    // path takes no frames, and the hang check sees no owned descriptor.
    DWORD phyHeld;
    DWORD savedPhyControl;
    DWORD energyDetect;
    DWORD energyPowerDown;
    // Serialises MFU calls and the transmit masks among send, the interrupt path and the hang
    // check.
    CRITICAL_SECTION lock;
    MfuContext *hw;
    // Beyond the design: what halt and the failure paths must undo, the
    // saved PHY control's validity, the link lock and the hang check.
    BOOL lockReady;
    BOOL ipmRegistered;
    BOOL savedPhyControlValid;
    CRITICAL_SECTION linkLock;
    // These masks hold one bit per ring index. NicSendPacket sets the bit of each descriptor it
    // gives. NicCheckForHang reports a hang when a bit is owned at two checks in a row and was not
    // given in between, then clears txGivenSinceCheck.
    DWORD txOwnedAtCheck;
    DWORD txGivenSinceCheck;
} NicAdapter;

// ---------------------------------------------------------------------------
// Verbs
// ---------------------------------------------------------------------------

// Set-up, link and power.
BOOL NicCheckBootArgs();
NDIS_STATUS NicInitialize(PNDIS_STATUS OpenErrorStatus, PUINT SelectedMediumIndex, PNDIS_MEDIUM MediumArray,
                          UINT MediumArraySize, NDIS_HANDLE MiniportAdapterHandle,
                          NDIS_HANDLE WrapperConfigurationContext);
void NicHalt(NDIS_HANDLE MiniportAdapterContext);
NDIS_STATUS NicReadConfiguration(NicAdapter *adapter, NDIS_HANDLE WrapperConfigurationContext);
BYTE NicParseHexByte(WCHAR high, WCHAR low);
BOOL NicStartAdapter(NicAdapter *adapter);
void NicFreeAdapter(NicAdapter *adapter);
void NicUpdateLinkState(NicAdapter *adapter);
void NicSetPowerMode(NicAdapter *adapter, DWORD mode);
DWORD NicPowerModeOf(const NicAdapter *adapter, DWORD deviceState);

// Requests and data path.
NDIS_STATUS NicQueryInformation(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid, PVOID InformationBuffer,
                                ULONG InformationBufferLength, PULONG BytesWritten, PULONG BytesNeeded);
NDIS_STATUS NicSetInformation(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid, PVOID InformationBuffer,
                              ULONG InformationBufferLength, PULONG BytesRead, PULONG BytesNeeded);
NDIS_STATUS NicSend(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet, UINT Flags);
DWORD NicSendPacket(NicAdapter *adapter, PNDIS_PACKET Packet);
NDIS_STATUS NicTransferData(PNDIS_PACKET Packet, PUINT BytesTransferred, NDIS_HANDLE MiniportAdapterContext,
                            NDIS_HANDLE MiniportReceiveContext, UINT ByteOffset, UINT BytesToTransfer);
void NicIsr(PBOOLEAN InterruptRecognized, PBOOLEAN QueueMiniportHandleInterrupt, NDIS_HANDLE MiniportAdapterContext);
void NicHandleInterrupt(NDIS_HANDLE MiniportAdapterContext);
void NicDisableInterrupt(NDIS_HANDLE MiniportAdapterContext);
void NicEnableInterrupt(NDIS_HANDLE MiniportAdapterContext);
NDIS_STATUS NicReset(PBOOLEAN AddressingReset, NDIS_HANDLE MiniportAdapterContext);
BOOLEAN NicCheckForHang(NDIS_HANDLE MiniportAdapterContext);
