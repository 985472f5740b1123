// Shared by the stream-driver stand-ins: built-in registration and guarded copies of callers' buffers.
#include "stream_peer.h"

#include <hosted/devmgr.h>
#include <hosted/loader.h>
#include <pkfuncs.h>

#include <cstdio>

namespace hosted::peers {

void RegisterStreamPeer(const char16_t *library, const std::string &prefix,
                        const StreamPeerEntries &entries)
{
    // Converts each entry's function pointer to void* for the loader's export table.
    auto exported = [](auto entry) { return reinterpret_cast<void *>(entry); };
    // Each export name is the prefix plus a fixed suffix: "OTG" gives OTG_Init, OTG_Deinit,
    // OTG_Open, OTG_Close and OTG_IOControl.
    hosted::loader::RegisterBuiltin(library, {
                                                 {prefix + "_Init", exported(entries.init)},
                                                 {prefix + "_Deinit", exported(entries.deinit)},
                                                 {prefix + "_Open", exported(entries.open)},
                                                 {prefix + "_Close", exported(entries.close)},
                                                 {prefix + "_IOControl", exported(entries.ioControl)},
                                             });
}

DeviceCall OpenCall(DWORD access, DWORD share)
{
    // Only access and share are filled; kind keeps DeviceCall's default.
    DeviceCall call;
    call.access = access;
    call.share = share;
    return call;
}

DeviceCall CloseCall()
{
    DeviceCall call;
    call.kind = DeviceCall::Kind::Close;
    return call;
}

DeviceCall IoControlCall(DWORD code, const void *in, DWORD inSize, DWORD outSize)
{
    DeviceCall call;
    call.kind = DeviceCall::Kind::IoControl;
    call.code = code;
    call.input = CopyIn(in, inSize);
    call.inSize = inSize;
    call.outSize = outSize;
    // Captures what the device manager reports as the caller's bytes-returned and overlapped
    // arguments at the time of the call.
    call.returnedBytes = hosted::devmgr::CallerBytesReturned();
    call.overlapped = hosted::devmgr::CallerOverlapped();
    return call;
}

std::vector<uint8_t> CopyIn(const void *buffer, DWORD size)
{
    // A null buffer yields an empty copy whatever size says. If the guarded copy fails, the copy
    // is emptied rather than left partly filled.
    std::vector<uint8_t> copy(buffer ? size : 0);
    if (!copy.empty() && !CeSafeCopyMemory(copy.data(), buffer, size))
        copy.clear();
    return copy;
}

bool ReadU32(const void *buffer, DWORD size, DWORD &value)
{
    // Fails without touching value for a null buffer, a buffer under four bytes, or a failed
    // guarded copy. Only the first four bytes are read.
    return buffer && size >= sizeof(DWORD) && CeSafeCopyMemory(&value, buffer, sizeof(DWORD));
}

bool WriteU32(void *buffer, DWORD size, DWORD value)
{
    // Same checks as ReadU32, and only the first four bytes of the caller's buffer are written.
    return buffer && size >= sizeof(DWORD) && CeSafeCopyMemory(buffer, &value, sizeof(DWORD));
}

std::string IoControlText(DWORD code, DWORD inSize, DWORD outSize)
{
    char text[64];
    // The longest possible text, with every number at its widest, is 52 characters, so the 64-byte
    // buffer never truncates.
    std::snprintf(text, sizeof text, "IOControl(0x%X, in %u, out %u)", code, inSize, outSize);
    return text;
}

} // namespace hosted::peers
