// TWSI controller engine: register-level master transfers by polling, speed, bus recovery and power-down of one unit.
#pragma once

#include <windows.h>

#include "i2c_ioctl.h"

// ---------------------------------------------------------------------------
// Registers (32-bit, offsets in the unit's block)
// ---------------------------------------------------------------------------

#define TWSI_IDBR 0x08u // data buffer
#define TWSI_ICR 0x10u  // control
#define TWSI_ISR 0x18u  // status
#define TWSI_ISAR 0x20u // the unit's own slave address
#define TWSI_LCR 0x28u  // SCL load counts: a unit reset clears them, so they are kept across one

// ICR
#define TWSI_ICR_START 0x0001u
#define TWSI_ICR_STOP 0x0002u
#define TWSI_ICR_ACKNAK 0x0004u // answer the received byte with NAK
#define TWSI_ICR_TB 0x0008u
#define TWSI_ICR_MA 0x0010u
#define TWSI_ICR_SCLE 0x0020u
#define TWSI_ICR_IUE 0x0040u
#define TWSI_ICR_ALDIE 0x1000u
#define TWSI_ICR_UR 0x4000u
#define TWSI_ICR_FM 0x8000u
// START, STOP, TB, MA and the interrupt enables 8..13.
#define TWSI_ICR_TRANSFER_BITS 0x3F1Bu

// ISR
#define TWSI_ISR_UB 0x0004u
#define TWSI_ISR_IBB 0x0008u
#define TWSI_ISR_ALD 0x0020u
#define TWSI_ISR_ITE 0x0040u
#define TWSI_ISR_IRF 0x0080u
#define TWSI_ISR_BED 0x0400u
#define TWSI_ISR_EBB 0x0800u
#define TWSI_ISR_STICKY 0x07F0u

// Time budgets of the byte waits.
#define TWSI_ADDRESS_BUDGET_US 500000u
#define TWSI_DATA_BUDGET_US 5000u

// ---------------------------------------------------------------------------
// Operations: regs is the virtual address of the unit's register block.
// Transfers are serialised by the caller.
// ---------------------------------------------------------------------------

// Resets and enables the unit with its own slave address; ends in standard
// speed.
I2cEngineStatus Twsi_InitUnit(PVOID regs, DWORD ownAddress);
// Sends the address for writing, then length bytes; with stop the last one
// carries STOP.  Length 0 sends the address only, without a STOP.
I2cEngineStatus Twsi_Write(PVOID regs, BYTE slave, const BYTE *data, DWORD length, BOOL stop);
// Sends the address for reading, then receives length bytes, the last
// answered with NAK; with stop it carries STOP.
I2cEngineStatus Twsi_Read(PVOID regs, BYTE slave, BYTE *buffer, DWORD length, BOOL stop);
I2cEngineStatus Twsi_GetSpeed(PVOID regs, I2cSpeed *speed);
I2cEngineStatus Twsi_SetSpeed(PVOID regs, I2cSpeed speed);
// Recovers the unit after a failed transfer; always I2C_OK.
I2cEngineStatus Twsi_ResetBus(PVOID regs);
// Disables the unit before its clock goes off; always I2C_OK.
I2cEngineStatus Twsi_PowerDown(PVOID regs);
// Waits for the byte on the wire to go out within budgetUs.
I2cEngineStatus Twsi_WaitByteSent(PVOID regs, DWORD budgetUs);

// The SCL load counts at +0x28, kept by the caller around a clock switch
// with a reset pulse.
DWORD Twsi_SaveLoadCounts(PVOID regs);
void Twsi_RestoreLoadCounts(PVOID regs, DWORD value);

// Busy-waits ms milliseconds on the SoC timer; 0 returns at once.
void SocTimer_DelayMs(DWORD ms);
