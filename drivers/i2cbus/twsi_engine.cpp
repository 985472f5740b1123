// TWSI controller engine: the only code that touches the unit's registers; polls ISR byte by byte with bounded waits.
#include "twsi_engine.h"

#include <ceddk.h>

#include "soctimer.h"

namespace {

// Waits of the unit-busy and bus-idle loops: give up after the 11th.
constexpr DWORD kBusyWaits = 11;
constexpr DWORD kInitBusyWaitMs = 100;
constexpr DWORD kResetBusyWaitUs = 100;
// The first wait of a byte is one byte time; then ISR is polled this often.
constexpr DWORD kFastByteUs = 40;
constexpr DWORD kStandardByteUs = 150;
constexpr DWORD kPollUs = 10;
constexpr DWORD kSettleUs = 6;

volatile ULONG *Reg(PVOID regs, DWORD offset)
{
    return reinterpret_cast<volatile ULONG *>(static_cast<BYTE *>(regs) + offset);
}

DWORD In(PVOID regs, DWORD offset)
{
    return READ_REGISTER_ULONG(Reg(regs, offset));
}

void Out(PVOID regs, DWORD offset, DWORD value)
{
    WRITE_REGISTER_ULONG(Reg(regs, offset), value);
}

void SetBits(PVOID regs, DWORD offset, DWORD bits)
{
    Out(regs, offset, In(regs, offset) | bits);
}

void ClearBits(PVOID regs, DWORD offset, DWORD bits)
{
    Out(regs, offset, In(regs, offset) & ~bits);
}

void WaitOneByte(PVOID regs)
{
    // The byte time follows the current FM bit: 40 us in fast mode and 150 us in standard mode.
    // Both byte waits sleep this long before their first ISR read.
    SocTimer_DelayUs((In(regs, TWSI_ICR) & TWSI_ICR_FM) ? kFastByteUs : kStandardByteUs);
}

// Reads ISR up to 11 times while the unit is busy, 100 us apart.
void WaitUnitIdle(PVOID regs)
{
    for (DWORD i = 0; i < kBusyWaits && (In(regs, TWSI_ISR) & TWSI_ISR_UB); ++i)
        SocTimer_DelayUs(kResetBusyWaitUs);
}

// Puts the address byte out with a start (or a repeated start).  29 when
// another master has the bus; the start stays asked for.
I2cEngineStatus SendAddress(PVOID regs, BYTE addressByte)
{
    // IDBR is loaded before ICR so that START with TB puts this byte out. The write keeps the
    // other ICR bits and clears STOP and ALDIE.
    Out(regs, TWSI_IDBR, addressByte);
    Out(regs, TWSI_ICR,
        (In(regs, TWSI_ICR) & ~(TWSI_ICR_STOP | TWSI_ICR_ALDIE)) | TWSI_ICR_START | TWSI_ICR_TB);
    // The bus-busy check runs after START is already set. The address then gets the long 500 ms
    // budget, against 5 ms for each data byte.
    if (In(regs, TWSI_ISR) & (TWSI_ISR_IBB | TWSI_ISR_EBB))
        return I2C_ERR_BUS_BUSY;
    return Twsi_WaitByteSent(regs, TWSI_ADDRESS_BUDGET_US);
}

// Waits for a received byte: IRF before BED, within the data budget.
I2cEngineStatus WaitByteReceived(PVOID regs)
{
    WaitOneByte(regs);
    // elapsed counts only the poll delays, not the first byte wait. With the 5000 us budget, ISR
    // is read at elapsed 0, 10, …, 5000: 501 reads before the timeout.
    for (DWORD elapsed = 0;; elapsed += kPollUs) {
        DWORD isr = In(regs, TWSI_ISR);
        if (isr & TWSI_ISR_IRF) {
            // Writing back the whole ISR value clears every sticky bit that is set, not only IRF.
            Out(regs, TWSI_ISR, isr | TWSI_ISR_IRF);
            return I2C_OK;
        }
        if (isr & TWSI_ISR_BED) {
            Out(regs, TWSI_ISR, isr | TWSI_ISR_BED);
            return I2C_ERR_BUS_ERROR;
        }
        if (elapsed >= TWSI_DATA_BUDGET_US)
            return I2C_ERR_TIMEOUT;
        SocTimer_DelayUs(kPollUs);
    }
}

} // namespace

void SocTimer_DelayMs(DWORD ms)
{
    // Each millisecond is 1000 one-microsecond steps of the SoC timer, so ms = 0 does not wait at
    // all.
    for (DWORD i = 0; i < ms; ++i)
        SocTimer_DelayUs(1000);
}

I2cEngineStatus Twsi_InitUnit(PVOID regs, DWORD ownAddress)
{
    if (!regs)
        return I2C_ERR_PARAM;
    // Let a transfer or another master's traffic end, but not for ever.
    for (DWORD i = 0; i < kBusyWaits && (In(regs, TWSI_ISR) & (TWSI_ISR_UB | TWSI_ISR_IBB)); ++i)
        SocTimer_DelayMs(kInitBusyWaitMs);
    // The unit reset clears LCR, so it is read here and written back after the unit is enabled.
    DWORD loadCounts = In(regs, TWSI_LCR);
    Out(regs, TWSI_ICR, TWSI_ICR_UR);
    // ISR is cleared while UR is held. Only then does writing 0 release the reset.
    Out(regs, TWSI_ISR, In(regs, TWSI_ISR) | TWSI_ISR_STICKY);
    Out(regs, TWSI_ICR, 0);
    Out(regs, TWSI_ISAR, ownAddress);
    Out(regs, TWSI_ICR, TWSI_ICR_SCLE);
    SetBits(regs, TWSI_ICR, TWSI_ICR_IUE);
    Out(regs, TWSI_LCR, loadCounts);
    // ICR now holds only SCLE and IUE, so FM is clear. SetSpeed sees standard speed already set
    // and returns I2C_OK without writing.
    I2cEngineStatus status = Twsi_SetSpeed(regs, I2C_SPEED_STANDARD);
    SocTimer_DelayUs(kSettleUs);
    return status;
}

I2cEngineStatus Twsi_GetSpeed(PVOID regs, I2cSpeed *speed)
{
    if (!regs || !speed)
        return I2C_ERR_PARAM;
    *speed = (In(regs, TWSI_ICR) & TWSI_ICR_FM) ? I2C_SPEED_FAST : I2C_SPEED_STANDARD;
    return I2C_OK;
}

I2cEngineStatus Twsi_SetSpeed(PVOID regs, I2cSpeed speed)
{
    if (!regs)
        return I2C_ERR_PARAM;
    I2cSpeed current;
    // The status is not checked because regs was tested above. current is always FAST or STANDARD,
    // so an unknown speed falls through to default.
    Twsi_GetSpeed(regs, &current);
    if (speed == current)
        return I2C_OK;
    switch (speed) {
    case I2C_SPEED_FAST:
        SetBits(regs, TWSI_ICR, TWSI_ICR_FM);
        return I2C_OK;
    case I2C_SPEED_STANDARD:
        ClearBits(regs, TWSI_ICR, TWSI_ICR_FM);
        return I2C_OK;
    default:
        return I2C_ERR_PARAM;
    }
}

I2cEngineStatus Twsi_WaitByteSent(PVOID regs, DWORD budgetUs)
{
    WaitOneByte(regs);
    // BED before ITE: a NAK sets both.  ALD counts only when ITE is clear.
    for (DWORD elapsed = 0;; elapsed += kPollUs) {
        DWORD isr = In(regs, TWSI_ISR);
        if (isr & TWSI_ISR_BED) {
            Out(regs, TWSI_ISR, isr | TWSI_ISR_BED);
            return I2C_ERR_BUS_ERROR;
        }
        if (isr & TWSI_ISR_ITE) {
            Out(regs, TWSI_ISR, isr | TWSI_ISR_ITE);
            return I2C_OK;
        }
        // ALD counts only when neither BED nor ITE is set in the same read.
        if (isr & TWSI_ISR_ALD) {
            Out(regs, TWSI_ISR, isr | TWSI_ISR_ALD);
            return I2C_ERR_ARB_LOST;
        }
        if (elapsed >= budgetUs)
            return I2C_ERR_TIMEOUT;
        SocTimer_DelayUs(kPollUs);
    }
}

I2cEngineStatus Twsi_Write(PVOID regs, BYTE slave, const BYTE *data, DWORD length, BOOL stop)
{
    if (!regs || !data)
        return I2C_ERR_PARAM;
    // Bit 0 clear marks a write, so slave 0x50 gives 0xA0. The cast drops the top bit of slave.
    I2cEngineStatus status = SendAddress(regs, BYTE(slave << 1));
    if (status != I2C_OK)
        return status;
    for (DWORD i = 0; i < length; ++i) {
        Out(regs, TWSI_IDBR, data[i]);
        DWORD icr = (In(regs, TWSI_ICR) & ~TWSI_ICR_START) | TWSI_ICR_TB | TWSI_ICR_ALDIE;
        // STOP goes only with the last byte, and only when stop is set. For length 3 it goes with
        // i = 2.
        if (stop && i + 1 == length)
            icr |= TWSI_ICR_STOP;
        else
            icr &= ~TWSI_ICR_STOP;
        Out(regs, TWSI_ICR, icr);
        status = Twsi_WaitByteSent(regs, TWSI_DATA_BUDGET_US);
        if (status != I2C_OK)
            return status;
    }
    // STOP is cleared here because the next transfer copies ICR as it stands. With length 0 the
    // loop is skipped and STOP is already clear from SendAddress.
    ClearBits(regs, TWSI_ICR, TWSI_ICR_STOP);
    return I2C_OK;
}

I2cEngineStatus Twsi_Read(PVOID regs, BYTE slave, BYTE *buffer, DWORD length, BOOL stop)
{
    if (!regs || !buffer)
        return I2C_ERR_PARAM;
    // Bit 0 set marks a read, so 0x50 gives 0xA1.
    I2cEngineStatus status = SendAddress(regs, BYTE((slave << 1) | 1));
    if (status != I2C_OK)
        return status;
    for (DWORD i = 0; i < length; ++i) {
        DWORD icr = (In(regs, TWSI_ICR) & ~TWSI_ICR_START) | TWSI_ICR_TB | TWSI_ICR_ALDIE;
        if (i + 1 < length) {
            // Every byte but the last is answered with ACK so the slave keeps sending. The NAK on
            // the last byte ends the read.
            icr &= ~TWSI_ICR_ACKNAK;
        } else {
            icr |= TWSI_ICR_ACKNAK;
            if (stop)
                icr |= TWSI_ICR_STOP;
            else
                icr &= ~TWSI_ICR_STOP;
        }
        Out(regs, TWSI_ICR, icr);
        status = WaitByteReceived(regs);
        if (status != I2C_OK)
            return status;
        // IDBR is read only after IRF has been seen and cleared.
        buffer[i] = BYTE(In(regs, TWSI_IDBR) & 0xFF);
    }
    ClearBits(regs, TWSI_ICR, TWSI_ICR_STOP | TWSI_ICR_ACKNAK);
    return I2C_OK;
}

I2cEngineStatus Twsi_ResetBus(PVOID regs)
{
    // A null regs does nothing and still reports success.
    if (!regs)
        return I2C_OK;
    WaitUnitIdle(regs);
    DWORD loadCounts = In(regs, TWSI_LCR);
    SetBits(regs, TWSI_ICR, TWSI_ICR_UR);
    // The transfer bits are cleared while UR is held, then the sticky bits. Only then is the reset
    // released.
    ClearBits(regs, TWSI_ICR, TWSI_ICR_TRANSFER_BITS);
    // Writing ISR back clears every sticky bit that is set.
    Out(regs, TWSI_ISR, In(regs, TWSI_ISR));
    ClearBits(regs, TWSI_ICR, TWSI_ICR_UR);
    Out(regs, TWSI_LCR, loadCounts);
    return I2C_OK;
}

DWORD Twsi_SaveLoadCounts(PVOID regs)
{
    // Returns 0 when regs is null. Restoring that value is also skipped for a null regs.
    return regs ? In(regs, TWSI_LCR) : 0;
}

void Twsi_RestoreLoadCounts(PVOID regs, DWORD value)
{
    if (regs)
        Out(regs, TWSI_LCR, value);
}

I2cEngineStatus Twsi_PowerDown(PVOID regs)
{
    if (!regs)
        return I2C_OK;
    WaitUnitIdle(regs);
    // The clock output (SCLE) is dropped in one write and the unit enable (IUE) in a second one.
    ClearBits(regs, TWSI_ICR, TWSI_ICR_SCLE);
    ClearBits(regs, TWSI_ICR, TWSI_ICR_IUE);
    return I2C_OK;
}
