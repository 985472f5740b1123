// Per-process state of the socbase client stub, shared by its loader and wrappers.
#pragma once

#include <windows.h>

#include <hosted/process.h>

#include <atomic>

namespace ctxclient {

// Exports the stub binds, in the order of StubState::entries.
enum Export { kGetRegAddr2, kCreateLock3, kDoLock, kDoUnlock, kExportCount };

// The library handle (0 until a load succeeds) and one cached entry address
// per wrapper (NULL until bound).  Threads whose first calls overlap may
// both load and bind; they store the same values, the last store wins.
struct StubState {
    std::atomic<HMODULE> library{nullptr};
    std::atomic<FARPROC> entries[kExportCount] = {};
};

// A library's data lives once per process, as a DLL's data does.
StubState &State();

// The cached entry for `which`, binding it by name on first use; NULL when
// the library or the export cannot be reached.
FARPROC Bind(Export which);

} // namespace ctxclient
