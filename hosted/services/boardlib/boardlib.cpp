// boardlib.dll stand-in: the board library's exports, each handed to the hosted platform's boardlib peer.
#include <boardlib.h>

#include <hosted/boardlib.h>

extern "C" {

// Each export has C linkage and only forwards to the hosted::boardlib call of the same purpose, so
// the arguments and result pass through unchanged and any behaviour lives in that peer.
__declspec(dllexport) BOOL BoardI2cBegin(void)
{
    return hosted::boardlib::I2cBegin();
}

__declspec(dllexport) BOOL BoardI2cStart(void)
{
    return hosted::boardlib::I2cStart();
}

__declspec(dllexport) BOOL BoardI2cSendByte(DWORD value)
{
    return hosted::boardlib::I2cSendByte(value);
}

__declspec(dllexport) BOOL BoardI2cStop(void)
{
    return hosted::boardlib::I2cStop();
}

// The address and the read flag are handed on as given; nothing here checks their range.
__declspec(dllexport) BOOL BoardI2cSendAddress(DWORD address, DWORD read)
{
    return hosted::boardlib::I2cSendAddress(address, read);
}

__declspec(dllexport) BOOL BoardSaveRegistry(void)
{
    return hosted::boardlib::SaveRegistry();
}

__declspec(dllexport) BOOL BoardReboot(DWORD flags)
{
    return hosted::boardlib::Reboot(flags);
}

// This and SetContrastIntensity return the peer's DWORD result, not a BOOL like the I2C exports.
__declspec(dllexport) DWORD SetBacklightIntensity(DWORD level, DWORD flag)
{
    return hosted::boardlib::SetBacklightIntensity(level, flag);
}

__declspec(dllexport) DWORD SetContrastIntensity(DWORD level, DWORD flag)
{
    return hosted::boardlib::SetContrastIntensity(level, flag);
}

} // extern "C"
