// Shared by the stream-driver stand-ins: registering one as a built-in library, and copying callers' buffers.
#pragma once

#include <devload.h>
#include <hosted/devicecall.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hosted::peers {

// The entry points of a stand-in stream driver.
struct StreamPeerEntries {
    PFN_DEV_INIT init;
    PFN_DEV_DEINIT deinit;
    PFN_DEV_OPEN open;
    PFN_DEV_CLOSE close;
    PFN_DEV_IOCONTROL ioControl;
};

// Registers library (e.g. "campin.dll") as a built-in that exports
// <prefix>_Init, _Deinit, _Open, _Close and _IOControl.
void RegisterStreamPeer(const char16_t *library, const std::string &prefix,
                        const StreamPeerEntries &entries);

// The records of an open, a close and a request (input copied, the
// caller's pointers kept).
DeviceCall OpenCall(DWORD access, DWORD share);
DeviceCall CloseCall();
DeviceCall IoControlCall(DWORD code, const void *in, DWORD inSize, DWORD outSize);

// A copy of a caller's buffer; empty when buffer is null or unreadable.
std::vector<uint8_t> CopyIn(const void *buffer, DWORD size);

// A u32 at the start of a caller's buffer of size bytes, when it has one.
bool ReadU32(const void *buffer, DWORD size, DWORD &value);
// Writes a u32 to the start of a caller's buffer; false when it is shorter
// than 4 bytes or not writable.
bool WriteU32(void *buffer, DWORD size, DWORD value);

// "IOControl(0x<code>, in <inSize>, out <outSize>)": how the stand-ins
// trace a request.
std::string IoControlText(DWORD code, DWORD inSize, DWORD outSize);

} // namespace hosted::peers
