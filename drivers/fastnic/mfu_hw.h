// Hardware layer of the fast-Ethernet unit: the hardware context, register and descriptor layout, and the MAC, PHY and DMA verbs the miniport calls with its adapter lock held.
#pragma once

#include <windows.h>

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

// Status results of the layer.
#define MFU_STATUS_SUCCESS 0u
#define MFU_STATUS_BAD_FRAME 6u  // a completed receive descriptor that holds no good frame; dropped
#define MFU_STATUS_EMPTY 5u      // the receive ring has no completed descriptor
#define MFU_STATUS_NO_PHY 7u     // the PHY does not answer
#define MFU_STATUS_TIMEOUT 8u    // a time-out, or an argument refused

#define MFU_RING_SIZE 16u
#define MFU_FRAME_BUFFER_SIZE 2048u
#define MFU_DESC_AREA_SIZE 8192u
#define MFU_COMMON_BUFFER_SIZE (MFU_DESC_AREA_SIZE + 2u * MFU_RING_SIZE * MFU_FRAME_BUFFER_SIZE)
#define MFU_RX_BUFFER_SIZE 1536u
#define MFU_PHY_ADDRESS 31u

// Unit registers (offsets from the register base).
#define MFU_REG_PHY_ADDRESS 0x000u
#define MFU_REG_SMI 0x010u
#define MFU_REG_PORT_CONFIG 0x400u
#define MFU_REG_PORT_CONFIG_EXT 0x408u
#define MFU_REG_PORT_STATUS 0x418u
#define MFU_REG_SDMA_CONFIG 0x440u
#define MFU_REG_SDMA_COMMAND 0x448u
#define MFU_REG_CAUSE 0x450u
#define MFU_REG_CAUSE_EXT 0x454u
#define MFU_REG_MASK 0x458u
#define MFU_REG_FIRST_RX 0x480u
#define MFU_REG_CURRENT_RX 0x4A0u
#define MFU_REG_CURRENT_TX 0x4E4u

// SMI register.
#define MFU_SMI_PHY_SHIFT 16u
#define MFU_SMI_REG_SHIFT 21u
#define MFU_SMI_READ (1u << 26)
#define MFU_SMI_VALID (1u << 27)
#define MFU_SMI_BUSY (1u << 28)
#define MFU_SMI_WAITS 10u

// Port status.
#define MFU_PORT_100MB (1u << 0)
#define MFU_PORT_FULL_DUPLEX (1u << 1)
#define MFU_PORT_LINK_UP (1u << 3)

// Controller set-up values.
#define MFU_PORT_CONFIG_RESET 0x1000u
#define MFU_PORT_CONFIG_EXT_RESET 0x10204838u
#define MFU_SDMA_CONFIG_RESET 0x32F0u
#define MFU_SDMA_ABORT 0x80008000u
#define MFU_SDMA_ENABLE_RX 0x80u
#define MFU_SDMA_START_TX 0x00800000u
#define MFU_PORT_START 0x81u
#define MFU_MASK_RUN 0x10000101u
#define MFU_CAUSE_PORT_STATUS (1u << 28)

// Descriptor command/status words.
#define MFU_DESC_OWNED (1u << 31)
#define MFU_DESC_ERROR (1u << 15)
#define MFU_RX_GIVEN 0x80800000u
#define MFU_TX_GIVEN 0x80C70000u
// A received frame is stored this far into its buffer; the byte count
// includes these bytes and the 4-byte check sequence.
#define MFU_RX_PAD 2u
#define MFU_RX_OVERHEAD 6u
#define MFU_ETH_HEADER 14u

// PHY registers and bits.
#define MFU_PHY_CONTROL 0u
#define MFU_PHY_STATUS 1u
#define MFU_PHY_ID1 2u
#define MFU_PHY_ID2 3u
#define MFU_PHY_SOFT_RESET 0x8000u
#define MFU_PHY_RESET_PASSES 1000u
#define MFU_SDMA_RESET_PASSES 2000u

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// A DMA descriptor as the unit reads it (16 bytes, little-endian).
typedef struct _MfuDescriptor {
    DWORD cmdStatus;  // bit 31: owned by the DMA
    USHORT rxCount;   // receive: byte count written by the DMA
    USHORT size;      // receive: buffer size; transmit: byte count
    DWORD buffer;     // physical address of the buffer
    DWORD next;       // physical address of the next descriptor
} MfuDescriptor;

// The one hardware context of the driver.
typedef struct _MfuContext {
    volatile BYTE *regs;
    DWORD descPhys;
    volatile BYTE *descVirt;
    DWORD framePhys;
    volatile BYTE *frameVirt;
    DWORD frameBufferSize;
    DWORD descAreaSize;
    BYTE phyIndex;
    volatile MfuDescriptor *txDesc[MFU_RING_SIZE];
    DWORD txDescPhys[MFU_RING_SIZE];
    volatile MfuDescriptor *rxDesc[MFU_RING_SIZE];
    DWORD rxDescPhys[MFU_RING_SIZE];
    volatile BYTE *txBuffer[MFU_RING_SIZE];
    volatile BYTE *rxBuffer[MFU_RING_SIZE];
    BYTE txIndex;
    BYTE rxIndex;
    DWORD rxRingBase;
    DWORD txRingBase;
    // The common buffer as allocated, for its release.
    PVOID commonVirt;
    PHYSICAL_ADDRESS commonPhys;
} MfuContext;

// ---------------------------------------------------------------------------
// Verbs
// ---------------------------------------------------------------------------

// Takes the one unit for an adapter; FALSE while another adapter holds it.
// MfuRelease gives it back.
BOOL MfuClaim();
MfuContext *MfuBringUp(BOOL repeat);
// Stops the unit's DMA and interrupts, frees the common buffer, clears the
// context (ring pointers included) and gives the unit back.
void MfuRelease();

DWORD MfuSmiRead(DWORD phyAddress, DWORD reg, USHORT *value);
DWORD MfuSmiWrite(DWORD phyAddress, DWORD reg, USHORT value);
USHORT MfuPhyRead(DWORD reg);
// As MfuPhyRead, with the SMI status.
DWORD MfuPhyReadStatus(DWORD reg, USHORT *value);
DWORD MfuPhyWrite(DWORD reg, USHORT value);
DWORD MfuPhySetBit(DWORD reg, DWORD bit);
DWORD MfuPhyClearBit(DWORD reg, DWORD bit);
DWORD MfuSetPhyAddress(DWORD address);

DWORD MfuPhyReset();
DWORD MfuPhyProbe();
void MfuPhyDump();

void MfuInitRings();
DWORD MfuResetController();
void MfuStartPort();
BOOL MfuInitController();

DWORD MfuTransmit(const BYTE *frame, DWORD length);
DWORD MfuReceive(BYTE *destination, DWORD *length);
// The completed receive descriptors not taken yet, from the next receive index on.
DWORD MfuReceivePending();
// The transmit descriptors the DMA owns now, one bit per descriptor.
DWORD MfuTransmitOwned();

// Register access for the interrupt path and the link state.
DWORD MfuReadCause();
void MfuAcknowledgeCause(DWORD cause);
DWORD MfuReadPortStatus();
