// Message-log exports: the logger is not part of this build yet; every call refuses or does nothing.
#include "socbase.h"

SOCBASE_API Loggee *PXA_CTX_RegisterLoggee(const WCHAR *, DWORD, const MessageTableEntry *, DWORD,
                                           DWORD)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}

SOCBASE_API void PXA_CTX_DeRegisterLoggee(Loggee *) {}

SOCBASE_API void PXA_CTX_SetLogLevel(Loggee *, DWORD) {}

SOCBASE_API void PXA_CTX_LogMessage(Loggee *, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) {}

SOCBASE_API void PXA_CTX_PrintMyMessages(Loggee *) {}

SOCBASE_API void PXA_CTX_DumpMemory(const void *, DWORD) {}
