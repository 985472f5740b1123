// Loads socbase by name, as its users do, and binds its exports for the tests.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "socbase.h"

class SocbaseLibrary {
public:
    SocbaseLibrary()
    {
        module_ = LoadLibraryW(TEXT("socbase.dll"));
        EXPECT_NE(module_, nullptr) << "socbase.dll not found, error " << GetLastError();
    }
    ~SocbaseLibrary()
    {
        if (module_)
            FreeLibrary(module_);
    }

    template <class Fn>
    Fn *Bind(const WCHAR *name)
    {
        FARPROC entry = module_ ? GetProcAddressW(module_, name) : nullptr;
        EXPECT_NE(entry, nullptr);
        return reinterpret_cast<Fn *>(entry);
    }

    HMODULE module() const { return module_; }

private:
    HMODULE module_;
};
