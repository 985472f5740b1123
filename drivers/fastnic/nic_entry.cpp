// The miniport's entry: the boot-argument test, registration of the handlers with NDIS, and the library's entry point.
#include "nic.h"

#include <pkfuncs.h>

#include <cstring>

// Debug-zone names for bits 0 to 15; the initial mask 0xC001 turns on bits 0, 14 and 15, that is
// Init, Warnings and Errors.
DBGPARAM dpCurSettings = {
    TEXT("FASTNIC"),
    {TEXT("Init"), TEXT("Link"), TEXT("Power"), TEXT("Data"), TEXT("Undefined"), TEXT("Undefined"),
     TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"),
     TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Warnings"), TEXT("Errors")},
    0xC001,
};

namespace {

// Reads a DWORD at any byte offset through memcpy, so the offset need not be aligned; callers keep
// offset plus 4 inside the record.
DWORD Word(const BYTE *record, DWORD offset)
{
    DWORD value;
    std::memcpy(&value, record + offset, sizeof(value));
    return value;
}

} // namespace

BOOL NicCheckBootArgs()
{
    // The record is static so that its 4096 bytes do not sit on the stack. It is zeroed on each
    // call so that any word the kernel does not fill reads as 0.
    static BYTE record[NIC_BOOT_ARGS_SIZE];
    std::memset(record, 0, sizeof(record));
    DWORD returned = 0;
    // A failing kernel call counts as no boot arguments, and the driver does not load.
    if (!KernelIoControl(NIC_IOCTL_BOOT_ARGS, nullptr, 0, record, sizeof(record), &returned))
        return FALSE;
    if ((Word(record, NIC_BOOT_FLAGS) & 1) && Word(record, NIC_BOOT_ADDRESS) == NIC_BOOT_NO_NIC_ADDRESS)
        return FALSE;
    return Word(record, NIC_BOOT_WORD) != 0;
}

extern "C" __declspec(dllexport) NDIS_STATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    // Checked before the wrapper exists, so a refusal has nothing to undo.
    if (!NicCheckBootArgs()) {
        RETAILMSG(1, (TEXT("FASTNIC: not loaded (boot arguments)\r\n")));
        return NDIS_STATUS_FAILURE;
    }
    NDIS_HANDLE wrapper = nullptr;
    NdisInitializeWrapper(&wrapper, DriverObject, RegistryPath, nullptr);

    NDIS40_MINIPORT_CHARACTERISTICS chars;
    NdisZeroMemory(&chars, sizeof(chars));
    chars.MajorNdisVersion = 4;
    chars.MinorNdisVersion = 0;
    chars.CheckForHangHandler = NicCheckForHang;
    chars.DisableInterruptHandler = NicDisableInterrupt;
    chars.EnableInterruptHandler = NicEnableInterrupt;
    chars.HaltHandler = NicHalt;
    chars.HandleInterruptHandler = NicHandleInterrupt;
    chars.InitializeHandler = NicInitialize;
    chars.ISRHandler = NicIsr;
    chars.QueryInformationHandler = NicQueryInformation;
    chars.ReconfigureHandler = nullptr;
    chars.ResetHandler = NicReset;
    chars.SendHandler = NicSend;
    chars.SetInformationHandler = NicSetInformation;
    chars.TransferDataHandler = NicTransferData;
    chars.ReturnPacketHandler = nullptr;
    chars.SendPacketsHandler = nullptr;
    chars.AllocateCompleteHandler = nullptr;

    NDIS_STATUS status = NdisMRegisterMiniport(wrapper, &chars, sizeof(chars));
    // On failure the wrapper is terminated before the status is returned.
    if (status != NDIS_STATUS_SUCCESS) {
        RETAILMSG(1, (TEXT("FASTNIC: NdisMRegisterMiniport failed, 0x%08x\r\n"), status));
        NdisTerminateWrapper(wrapper, nullptr);
    }
    return status;
}

extern "C" __declspec(dllexport) BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    // Thread attach and detach notices are switched off, since this library does nothing for them.
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
