// One call on a stream-driver stand-in ("PIN1:", "OTG1:"), as its test handle records it.
#pragma once

#include <wintypes.h>

#include <cstdint>
#include <vector>

namespace hosted::peers {

struct DeviceCall {
    enum class Kind { Open, Close, IoControl } kind = Kind::Open;
    DWORD access = 0; // Open
    DWORD share = 0;  // Open
    DWORD code = 0;   // IoControl, and below
    std::vector<uint8_t> input{}; // a copy of the input buffer
    DWORD inSize = 0;
    DWORD outSize = 0;
    const void *returnedBytes = nullptr; // the caller's returned-bytes pointer
    const void *overlapped = nullptr;    // the caller's lpOverlapped
};

} // namespace hosted::peers
