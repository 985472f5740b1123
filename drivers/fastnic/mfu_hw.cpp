// Hardware layer of the fast-Ethernet unit: bring-up, SMI and PHY access, controller reset and start, and the transmit and receive rings.
#include "mfu_hw.h"

#include "cpldaccess.h"

#include <ceddk.h>

#include "clkmgr.h"
#include "ctxclient.h"
#include "pinmux.h"
#include "pxa_periph.h"
#include "soctimer.h"

#include <cstring>

namespace {

// The single unit context every function here reads and writes; MfuBringUp fills it and hands out
// its address, and FreeUnit zeroes it, after which all ring and register pointers are null.
MfuContext g_mfu;
// Nonzero while an adapter holds the unit.
LONG g_claimed;

// Every write to a unit register is read back.
void RegWrite(DWORD offset, DWORD value)
{
    OUTREG32(g_mfu.regs + offset, value);
    (void)INREG32(g_mfu.regs + offset);
}

DWORD RegRead(DWORD offset)
{
    return INREG32(g_mfu.regs + offset);
}

DWORD PhyAddress()
{
    // Each PHY index owns a 5-bit field of the PHY address register, so phyIndex 1 reads bits 5 to
    // 9: a register value of 0x3E0 gives address 31.
    return (RegRead(MFU_REG_PHY_ADDRESS) >> (5u * g_mfu.phyIndex)) & 0x1Fu;
}

// The common buffer is allocated and freed with an adapter built the same way here (internal bus
// 0), so both calls describe the same bus.
DMA_ADAPTER_OBJECT DmaAdapter()
{
    DMA_ADAPTER_OBJECT adapter{};
    adapter.ObjectSize = sizeof(DMA_ADAPTER_OBJECT);
    adapter.InterfaceType = Internal;
    adapter.BusNumber = 0;
    return adapter;
}

// Stops the DMA, frees the common buffer and clears the whole context, so
// that no ring pointer outlives the buffer it points into.
void FreeUnit()
{
    // Only a unit that got its common buffer has anything to stop or free; the memset below runs
    // in every case and also clears regs, so a later MfuBringUp(TRUE) returns nullptr until a full
    // bring-up maps the unit again.
    if (g_mfu.commonVirt) {
        // The DMA must not write into the buffer once it is gone.
        if (g_mfu.regs)
            (void)MfuResetController();
        DMA_ADAPTER_OBJECT adapter = DmaAdapter();
        HalFreeCommonBuffer(&adapter, MFU_COMMON_BUFFER_SIZE, g_mfu.commonPhys, g_mfu.commonVirt, FALSE);
    }
    std::memset(&g_mfu, 0, sizeof(g_mfu));
}

} // namespace

// ---------------------------------------------------------------------------
// SMI and PHY
// ---------------------------------------------------------------------------

DWORD MfuSmiRead(DWORD phyAddress, DWORD reg, USHORT *value)
{
    // One budget of sleeps serves both waits.
    DWORD sleeps = 0;
    // If the busy wait uses 3 sleeps, the wait for MFU_SMI_VALID below has only MFU_SMI_WAITS - 3
    // left, so one read never sleeps more than MFU_SMI_WAITS times.
    while (RegRead(MFU_REG_SMI) & MFU_SMI_BUSY) {
        if (sleeps == MFU_SMI_WAITS)
            return MFU_STATUS_TIMEOUT;
        Sleep(1);
        ++sleeps;
    }
    RegWrite(MFU_REG_SMI, (phyAddress & 0x1F) << MFU_SMI_PHY_SHIFT | (reg & 0x1F) << MFU_SMI_REG_SHIFT |
                              MFU_SMI_READ);
    for (;;) {
        DWORD smi = RegRead(MFU_REG_SMI);
        if (smi & MFU_SMI_VALID) {
            *value = USHORT(smi & 0xFFFF);
            return MFU_STATUS_SUCCESS;
        }
        if (sleeps == MFU_SMI_WAITS)
            return MFU_STATUS_TIMEOUT;
        Sleep(1);
        ++sleeps;
    }
}

DWORD MfuSmiWrite(DWORD phyAddress, DWORD reg, USHORT value)
{
    DWORD sleeps = 0;
    while (RegRead(MFU_REG_SMI) & MFU_SMI_BUSY) {
        if (sleeps == MFU_SMI_WAITS)
            return MFU_STATUS_TIMEOUT;
        Sleep(1);
        ++sleeps;
    }
    // Success here means only that the command was written; the write is not waited on.
    RegWrite(MFU_REG_SMI, (phyAddress & 0x1F) << MFU_SMI_PHY_SHIFT | (reg & 0x1F) << MFU_SMI_REG_SHIFT | value);
    return MFU_STATUS_SUCCESS;
}

// The value is zeroed before and after a failed read, so a caller sees 0, never a partial value,
// on timeout.
DWORD MfuPhyReadStatus(DWORD reg, USHORT *value)
{
    *value = 0;
    DWORD status = MfuSmiRead(PhyAddress(), reg, value);
    if (status != MFU_STATUS_SUCCESS)
        *value = 0;
    return status;
}

// The SMI status is dropped: a timed-out read returns 0.
USHORT MfuPhyRead(DWORD reg)
{
    USHORT value;
    MfuPhyReadStatus(reg, &value);
    return value;
}

DWORD MfuPhyWrite(DWORD reg, USHORT value)
{
    return MfuSmiWrite(PhyAddress(), reg, value);
}

DWORD MfuPhySetBit(DWORD reg, DWORD bit)
{
    // Read-modify-write of one bit: bit 15 ORs in 0x8000 and keeps every other bit as read; the
    // result is 0 whatever the SMI calls return.
    MfuPhyWrite(reg, USHORT(MfuPhyRead(reg) | (1u << bit)));
    return 0;
}

DWORD MfuPhyClearBit(DWORD reg, DWORD bit)
{
    MfuPhyWrite(reg, USHORT(MfuPhyRead(reg) & ~(1u << bit)));
    return 0;
}

DWORD MfuSetPhyAddress(DWORD address)
{
    // Only indices 0 to 2 are accepted, the three 5-bit fields PhyAddress reads; the field for the
    // current index is masked out and the others are kept.
    if (g_mfu.phyIndex > 2)
        return MFU_STATUS_TIMEOUT;
    DWORD shift = 5u * g_mfu.phyIndex;
    DWORD value = RegRead(MFU_REG_PHY_ADDRESS) & ~(0x1Fu << shift);
    RegWrite(MFU_REG_PHY_ADDRESS, value | (address & 0x1F) << shift);
    return MFU_STATUS_SUCCESS;
}

DWORD MfuPhyReset()
{
    // Sets the soft-reset bit, then polls it once per microsecond for up to MFU_PHY_RESET_PASSES
    // passes; success means the bit has cleared.
    MfuPhyWrite(MFU_PHY_CONTROL, USHORT(MfuPhyRead(MFU_PHY_CONTROL) | MFU_PHY_SOFT_RESET));
    for (DWORD pass = 0; pass < MFU_PHY_RESET_PASSES; ++pass) {
        SocTimer_DelayUs(1);
        if (!(MfuPhyRead(MFU_PHY_CONTROL) & MFU_PHY_SOFT_RESET))
            return MFU_STATUS_SUCCESS;
    }
    return MFU_STATUS_TIMEOUT;
}

DWORD MfuPhyProbe()
{
    USHORT status;
    // A status of all zeros or all ones, or a failed read, counts as no PHY answering.
    if (MfuPhyReadStatus(MFU_PHY_STATUS, &status) != MFU_STATUS_SUCCESS || status == 0 || status == 0xFFFF)
        return MFU_STATUS_NO_PHY;
    USHORT id;
    // Both ID reads land in the same variable and their values are not checked; only that both
    // reads complete counts.
    if (MfuPhyReadStatus(MFU_PHY_ID1, &id) != MFU_STATUS_SUCCESS ||
        MfuPhyReadStatus(MFU_PHY_ID2, &id) != MFU_STATUS_SUCCESS)
        return MFU_STATUS_NO_PHY;
    return MFU_STATUS_SUCCESS;
}

void MfuPhyDump()
{
    // The register values are read and discarded; only the SMI reads themselves happen.
    static const DWORD kRegisters[] = {0, 1, 2, 3, 4, 5, 6, 16, 17, 18, 26, 27, 28, 29, 30, 31};
    for (DWORD reg : kRegisters)
        (void)MfuPhyRead(reg);
}

// ---------------------------------------------------------------------------
// Controller
// ---------------------------------------------------------------------------

void MfuInitRings()
{
    g_mfu.txIndex = 0;
    g_mfu.rxIndex = 0;
    // The descriptor area holds MFU_RING_SIZE transmit descriptors followed by as many receive
    // descriptors, and the frame area likewise holds the transmit buffers then the receive
    // buffers, one MFU_FRAME_BUFFER_SIZE slot each.
    for (DWORD i = 0; i < MFU_RING_SIZE; ++i) {
        DWORD offset = i * sizeof(MfuDescriptor);
        g_mfu.txDesc[i] = reinterpret_cast<volatile MfuDescriptor *>(g_mfu.descVirt + offset);
        g_mfu.txDescPhys[i] = g_mfu.descPhys + offset;
        g_mfu.txBuffer[i] = g_mfu.frameVirt + MFU_FRAME_BUFFER_SIZE * i;
    }
    for (DWORD i = 0; i < MFU_RING_SIZE; ++i) {
        volatile MfuDescriptor *d = g_mfu.txDesc[i];
        d->buffer = g_mfu.framePhys + MFU_FRAME_BUFFER_SIZE * i;
        // The modulo closes the ring: the last descriptor's next is descriptor 0.
        d->next = g_mfu.txDescPhys[(i + 1) % MFU_RING_SIZE];
        d->size = 0;
        d->cmdStatus = 0;
    }
    for (DWORD j = 0; j < MFU_RING_SIZE; ++j) {
        DWORD offset = MFU_RING_SIZE * sizeof(MfuDescriptor) + j * sizeof(MfuDescriptor);
        g_mfu.rxDesc[j] = reinterpret_cast<volatile MfuDescriptor *>(g_mfu.descVirt + offset);
        g_mfu.rxDescPhys[j] = g_mfu.descPhys + offset;
        g_mfu.rxBuffer[j] = g_mfu.frameVirt + MFU_FRAME_BUFFER_SIZE * (MFU_RING_SIZE + j);
    }
    for (DWORD j = 0; j < MFU_RING_SIZE; ++j) {
        volatile MfuDescriptor *d = g_mfu.rxDesc[j];
        d->buffer = g_mfu.framePhys + MFU_FRAME_BUFFER_SIZE * (MFU_RING_SIZE + j);
        d->rxCount = 0;
        d->next = g_mfu.rxDescPhys[(j + 1) % MFU_RING_SIZE];
        d->size = MFU_RX_BUFFER_SIZE;
        // Every receive descriptor starts out handed to the DMA with the full receive size, so the
        // ring can take frames as soon as receive is enabled.
        d->cmdStatus = MFU_RX_GIVEN;
    }
    g_mfu.txRingBase = g_mfu.txDescPhys[0];
    g_mfu.rxRingBase = g_mfu.rxDescPhys[0];
    RegWrite(MFU_REG_CURRENT_TX, g_mfu.txRingBase);
    RegWrite(MFU_REG_CURRENT_RX, g_mfu.rxRingBase);
    RegWrite(MFU_REG_FIRST_RX, g_mfu.rxRingBase);
}

DWORD MfuResetController()
{
    // Interrupts are masked and both cause registers cleared before the DMA is aborted.
    RegWrite(MFU_REG_MASK, 0);
    RegWrite(MFU_REG_CAUSE, 0);
    RegWrite(MFU_REG_CAUSE_EXT, 0);
    RegWrite(MFU_REG_SDMA_COMMAND, MFU_SDMA_ABORT);
    DWORD pass = 0;
    while (RegRead(MFU_REG_SDMA_COMMAND) & MFU_SDMA_ABORT) {
        // Traced: pass is compared before it grows, so a stuck abort bit gets
        // MFU_SDMA_RESET_PASSES delays of 1 µs, then a timeout that leaves the three config
        // registers below unwritten.
        if (pass++ == MFU_SDMA_RESET_PASSES)
            return MFU_STATUS_TIMEOUT;
        SocTimer_DelayUs(1);
    }
    RegWrite(MFU_REG_SDMA_CONFIG, MFU_SDMA_CONFIG_RESET);
    RegWrite(MFU_REG_PORT_CONFIG, MFU_PORT_CONFIG_RESET);
    RegWrite(MFU_REG_PORT_CONFIG_EXT, MFU_PORT_CONFIG_EXT_RESET);
    return MFU_STATUS_SUCCESS;
}

void MfuStartPort()
{
    // No station address or filter: the port takes every frame on the wire.
    RegWrite(MFU_REG_CAUSE, 0);
    // Causes are cleared before the mask is opened, so no cause left over from before the start
    // raises an interrupt.
    RegWrite(MFU_REG_MASK, MFU_MASK_RUN);
    // Both starts are read-modify-write, keeping the bits MfuResetController set.
    RegWrite(MFU_REG_PORT_CONFIG, RegRead(MFU_REG_PORT_CONFIG) | MFU_PORT_START);
    RegWrite(MFU_REG_SDMA_COMMAND, RegRead(MFU_REG_SDMA_COMMAND) | MFU_SDMA_ENABLE_RX);
}

BOOL MfuInitController()
{
    g_mfu.txIndex = 0;
    g_mfu.rxIndex = 0;
    g_mfu.phyIndex = 0;
    MfuSetPhyAddress(MFU_PHY_ADDRESS);
    (void)MfuResetController();
    MfuPhyDump();
    Sleep(30);
    // Up to three probes, each 10 ms after the last (the first 40 ms after the dump); the port is
    // started only after a probe succeeds, and a failed bring-up leaves it stopped.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Sleep(10);
        if (MfuPhyProbe() == MFU_STATUS_SUCCESS) {
            (void)MfuPhyReset();
            MfuStartPort();
            return TRUE;
        }
    }
    MfuPhyDump();
    return FALSE;
}

MfuContext *MfuBringUp(BOOL repeat)
{
    // A first bring-up frees whatever a previous one held; a repeat keeps the mapped registers and
    // common buffer and fails if either is missing.
    if (!repeat)
        FreeUnit();
    PMX_ActivateModulePins(PXA_PERIPH_MFU, TRUE);
    ClockOwnerToken token = 0;
    (void)CLKMGR_ActiveClientClock(PXA_PERIPH_MFU, D0, TRUE, &token);
    if (!repeat) {
        g_mfu.regs = static_cast<volatile BYTE *>(CtxClient_GetRegAddr2(PXA_PERIPH_MFU, 0));
        if (!g_mfu.regs)
            return nullptr;
        g_mfu.frameBufferSize = MFU_FRAME_BUFFER_SIZE;
        g_mfu.descAreaSize = MFU_DESC_AREA_SIZE;
        DMA_ADAPTER_OBJECT adapter = DmaAdapter();
        PHYSICAL_ADDRESS pa{};
        // A nullptr return after this allocation leaves the buffer recorded in g_mfu, so FreeUnit
        // in MfuRelease or the next full bring-up still frees it.
        PVOID va = HalAllocateCommonBuffer(&adapter, MFU_COMMON_BUFFER_SIZE, &pa, FALSE);
        if (!va)
            return nullptr;
        g_mfu.commonVirt = va;
        g_mfu.commonPhys = pa;
        g_mfu.descVirt = static_cast<volatile BYTE *>(va);
        // Descriptors and frame buffers are addressed by the low 32 bits of the buffer's physical
        // address; the frame area starts MFU_DESC_AREA_SIZE bytes after the descriptors.
        g_mfu.descPhys = pa.LowPart;
        g_mfu.frameVirt = g_mfu.descVirt + MFU_DESC_AREA_SIZE;
        g_mfu.framePhys = pa.LowPart + MFU_DESC_AREA_SIZE;
    } else if (!g_mfu.regs || !g_mfu.commonVirt) {
        return nullptr;
    }
    MfuInitRings();
    // The CPLD holds the PHY in reset for 1 ms before the controller and PHY are set up.
    CPLDAction(CPLD_ACTION_PHY_RESET, 1);
    Sleep(1);
    CPLDAction(CPLD_ACTION_PHY_RESET, 0);
    return MfuInitController() ? &g_mfu : nullptr;
}

BOOL MfuClaim()
{
    // Only the caller that changes g_claimed from 0 to 1 gets TRUE; later callers fail until
    // MfuRelease.
    return InterlockedCompareExchange(&g_claimed, 1, 0) == 0;
}

void MfuRelease()
{
    // The unit is freed before the claim is dropped, so the next claimer finds the context already
    // cleared.
    FreeUnit();
    InterlockedExchange(&g_claimed, 0);
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

DWORD MfuTransmit(const BYTE *frame, DWORD length)
{
    if (length >= MFU_FRAME_BUFFER_SIZE)
        return MFU_STATUS_TIMEOUT;
    BYTE index = g_mfu.txIndex;
    volatile MfuDescriptor *d = g_mfu.txDesc[index];
    // Waits up to 10 sleeps of 1 ms for the DMA to hand the descriptor back.
    for (int wait = 0; (d->cmdStatus & MFU_DESC_OWNED) && wait < 10; ++wait)
        Sleep(1);
    // A descriptor the DMA still owns is never taken back: the frame fails.
    if (d->cmdStatus & MFU_DESC_OWNED)
        return MFU_STATUS_TIMEOUT;
    std::memcpy(const_cast<BYTE *>(g_mfu.txBuffer[index]), frame, length);
    // Size is set before ownership passes, so the DMA sees a complete descriptor; the index then
    // moves on and the start command kicks the transmit.
    d->size = USHORT(length);
    d->cmdStatus = MFU_TX_GIVEN;
    g_mfu.txIndex = BYTE((index + 1) % MFU_RING_SIZE);
    RegWrite(MFU_REG_SDMA_COMMAND, MFU_SDMA_START_TX);
    return MFU_STATUS_SUCCESS;
}

DWORD MfuReceive(BYTE *destination, DWORD *length)
{
    *length = 0;
    BYTE index = g_mfu.rxIndex;
    volatile MfuDescriptor *d = g_mfu.rxDesc[index];
    DWORD cmd = d->cmdStatus;
    // A descriptor still owned by the DMA means nothing new: length stays 0 and rxIndex does not
    // move.
    if (cmd & MFU_DESC_OWNED)
        return MFU_STATUS_EMPTY;
    // A descriptor with an error, or a byte count that cannot hold an
    // Ethernet header or that runs past its buffer, is handed back unread.
    DWORD count = d->rxCount;
    DWORD status = MFU_STATUS_SUCCESS;
    if ((cmd & MFU_DESC_ERROR) || count < MFU_RX_OVERHEAD + MFU_ETH_HEADER || count > MFU_RX_BUFFER_SIZE) {
        status = MFU_STATUS_BAD_FRAME;
    } else {
        *length = count - MFU_RX_OVERHEAD;
        std::memcpy(destination, const_cast<const BYTE *>(g_mfu.rxBuffer[index]) + MFU_RX_PAD, *length);
    }
    // Good or bad, the descriptor goes back to the DMA and the index advances, so a bad frame does
    // not hold up the ring.
    d->cmdStatus = MFU_RX_GIVEN;
    g_mfu.rxIndex = BYTE((index + 1) % MFU_RING_SIZE);
    return status;
}

DWORD MfuReceivePending()
{
    DWORD pending = 0;
    // Counts the run of descriptors the DMA has handed back starting at rxIndex, at most the whole
    // ring; a null descriptor, as after FreeUnit, stops the count.
    while (pending < MFU_RING_SIZE) {
        volatile MfuDescriptor *d = g_mfu.rxDesc[(g_mfu.rxIndex + pending) % MFU_RING_SIZE];
        if (!d || (d->cmdStatus & MFU_DESC_OWNED))
            break;
        ++pending;
    }
    return pending;
}

DWORD MfuTransmitOwned()
{
    DWORD owned = 0;
    for (DWORD i = 0; i < MFU_RING_SIZE; ++i) {
        // Bit i of the result stands for transmit descriptor i still owned by the DMA; null
        // descriptors count as not owned.
        if (g_mfu.txDesc[i] && (g_mfu.txDesc[i]->cmdStatus & MFU_DESC_OWNED))
            owned |= 1u << i;
    }
    return owned;
}

DWORD MfuReadCause()
{
    return RegRead(MFU_REG_CAUSE);
}

void MfuAcknowledgeCause(DWORD cause)
{
    // The complement is written: bits set in cause are written as 0 and every other bit as 1.
    RegWrite(MFU_REG_CAUSE, ~cause);
}

DWORD MfuReadPortStatus()
{
    return RegRead(MFU_REG_PORT_STATUS);
}
