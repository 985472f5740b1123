// Shared set-up of the physpool and physpoolapi tests: the driver loaded by the device manager from its registry key, and I/O-control calls with marker values.
#pragma once

#include <windows.h>
#include <devload.h>
#include <pkfuncs.h>

#include <hosted/clock.h>
#include <hosted/debug.h>
#include <hosted/devmgr.h>
#include <hosted/oal.h>
#include <hosted/registry.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hpm_ioctl.h"

namespace hpmtest {

constexpr DWORD kMarker = 0xdeadbeef;
constexpr DWORD kPage = 4096;
// The region the adaptation layer answers with.
constexpr DWORD kRegionBase = 0x04000000;
constexpr DWORD kRegionSize = 0x03000000;

// What a DeviceIoControl call gave back.
struct IoResult {
    BOOL result;
    DWORD error;  // kMarker when the call set none
    DWORD actual; // kMarker when the call wrote none
};

inline IoResult Io(HANDLE h, DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize)
{
    IoResult r{FALSE, kMarker, kMarker};
    SetLastError(kMarker);
    r.result = DeviceIoControl(h, code, const_cast<void *>(in), inSize, out, outSize, &r.actual, nullptr);
    r.error = GetLastError();
    return r;
}

template <class In>
inline IoResult IoIn(HANDLE h, DWORD code, const In &in)
{
    return Io(h, code, &in, sizeof(in), nullptr, 0);
}

inline DWORD GetDword(HANDLE h, DWORD code)
{
    DWORD value = kMarker;
    Io(h, code, nullptr, 0, &value, sizeof(value));
    return value;
}

inline HpmAllocResult Allocate(HANDLE h, DWORD size, HpmShareKey *key = nullptr, DWORD alignment = 0)
{
    HpmAllocRequest request{0x55, size, alignment, key, 0, kPage};
    HpmAllocResult result{kMarker, kMarker, kMarker};
    Io(h, IOCTL_HPM_ALLOCATE, &request, sizeof(request), &result, sizeof(result));
    return result;
}

inline IoResult Free(HANDLE h, DWORD handle)
{
    return IoIn(h, IOCTL_HPM_FREE, HpmFreeRequest{0x55, handle});
}

// The history file's lines.
inline std::vector<std::string> DumpLines()
{
    std::ifstream file(hosted::devmgr::FileRoot() + "/HeapManagerDump.txt", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

inline void LoadRegistry(const std::string &text)
{
    std::string error;
    ASSERT_TRUE(hosted::registry::LoadText(text, "test.reg", &error)) << error;
}

const char16_t *const kDriverKey = u"Drivers\\BuiltIn\\HPM";

class HpmTest : public testing::Test {
protected:
    void SetUp() override { hosted::clock::SetRate(0); }

    void TearDown() override
    {
        for (HANDLE h : handles_)
            CloseHandle(h);
        hosted::devmgr::DeactivateAll();
    }

    // Loads "HPM1:" with the extra registry values; NULL when it did not load.
    HANDLE Load(const std::string &values = "")
    {
        LoadRegistry("[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\HPM]\n"
                     "\"Dll\"=\"physpool.dll\"\n\"Prefix\"=\"HPM\"\n\"Index\"=dword:1\n" +
                     values);
        return ActivateDeviceEx(kDriverKey, nullptr, 0, nullptr);
    }

    // Opens "HPM1:" (closed at the end).
    HANDLE Open()
    {
        HANDLE h = CreateFileW(u"HPM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            handles_.push_back(h);
        return h;
    }

    void Close(HANDLE h)
    {
        std::erase(handles_, h);
        EXPECT_TRUE(CloseHandle(h));
    }

    std::vector<HANDLE> handles_;
};

} // namespace hpmtest
