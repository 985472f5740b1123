// Shared between the NDIS wrapper files: registered miniports, the adapter block behind a miniport adapter handle, and the interrupt record.
#pragma once

#include <hosted/ndis.h>
#include <hosted/records.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace hosted::ndis {

// A driver that called NdisMRegisterMiniport.
struct Miniport {
    std::u16string driver;
    NDIS40_MINIPORT_CHARACTERISTICS chars{};
    HMODULE module = nullptr;
};

// The registered miniport of driver, copied; false when none.
bool FindMiniport(std::u16string_view driver, Miniport *out);

// A bound interrupt: the SYSINTR of its line and the thread that serves it.
struct Interrupt {
    Bench::Block *block = nullptr;
    DWORD sysIntr = 0;
    HANDLE event = nullptr;
    HANDLE stopEvent = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    std::thread thread;
};

// The adapter: the miniport adapter handle and wrapper configuration
// context NDIS hands the miniport point at it.
struct Bench::Block {
    Miniport miniport;
    std::u16string parmsKey; // "Comm\<instance>\Parms"
    NDIS_HANDLE context = nullptr;
    UINT medium = 0;
    bool halted = false;
    // Serializes every call into the miniport.
    std::recursive_mutex serial;
    AdapterAttributes attributes;
    Interrupt *interrupt = nullptr;

    // Records, under recordLock; each keeps its latest entries.
    mutable std::mutex recordLock;
    mutable std::condition_variable recordChanged;
    RecentRecords<std::string> log;
    RecentRecords<NDIS_STATUS> statuses;
    RecentRecords<ReceiveRecord> receives;
    unsigned receiveCompletes = 0;
    std::list<std::pair<PNDIS_PACKET, NDIS_STATUS>> sendCompletes;

    // Receive-time transfer.
    bool transfer = false;
    UINT transferOffset = 0;
    UINT transferBytes = 0;
    std::vector<UINT> transferSizes;

    void Record(std::string line);
};

// Failure injection: true when this call of the kind is to fail.
bool ShouldFail(Failure what);

} // namespace hosted::ndis
