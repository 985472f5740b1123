// Test handle of the Bluetooth stack stand-in: the devices in range, scripted failures, open lookups and connections.
#pragma once

#include <wintypes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hosted::bluetooth {

// A device in range.  The stack keeps its pairing records as REG_BINARY
// values "pin%04x%08x" (the PIN) and "key%04x%08x" (a 16-byte link key),
// NAP and SAP in lower case, under HKLM "comm\security\bluetooth".
struct Device {
    uint64_t address = 0;          // NAP << 32 | SAP
    std::u16string name{};         // may be empty, or longer than any buffer
    bool nameAtDiscovery = false;  // the discovery pass already gives the name
    bool nameFails = false;        // its name never resolves (results carry none)
    bool hasAddress = true;        // false: its results carry no address
    DWORD discoveryMs = 0;         // hosted time the discovery pass spends on it
    DWORD nameMs = 0;              // hosted time resolving its name takes
    std::vector<uint8_t> pin{};    // the PIN it expects when pairing
    int connectError = 0;          // BthCreateACLConnection's answer (0: connects)
};

// The devices in range, in the order an inquiry finds them.  A lookup
// keeps the list it began with.  No device is in range at start.
void SetDevices(std::vector<Device> devices);

// Scripted failures (0: none): BthNsLookupServiceBegin; the call-th
// BthNsLookupServiceNext of each lookup (counting from 1, resets excluded);
// the reset of the results.
void FailBegin(int error);
void FailNextAt(unsigned call, int error);
void FailReset(int error);

// Hosted time that BthNsLookupServiceBegin spends before it answers (0:
// none); a scripted failure comes at its end.
void DelayBegin(DWORD ms);

// Lookups begun and not ended, connections created and not closed.  Each
// belongs to the process that made it; the process's end closes them, and
// cuts short a request of its threads spending air time (kCancelled).
unsigned OpenLookups();
unsigned OpenConnections();
// BthNsLookupServiceBegin and BthNsLookupServiceNext calls spending their
// delay now: a test waits for them before it advances the hosted clock.
unsigned PendingRequests();

// BthCreateACLConnection for a device not in range, and BthAuthenticate
// without a key or the device's PIN.
constexpr int kPageTimeout = 1460;      // ERROR_TIMEOUT
constexpr int kNotAuthenticated = 1244; // ERROR_NOT_AUTHENTICATED
// A request of a process that has ended, or ends during its air time.
constexpr int kCancelled = 995;         // ERROR_OPERATION_ABORTED

// Every call is traced under "bluetooth", addresses as "%04x%08x":
//   BthNsLookupServiceBegin(0x2) -> 0, lookup 1
//   BthNsLookupServiceNext(1, 0x110) -> 0: 000100000002 "Phone"
//       (no address / no name when the result has none)
//   BthNsLookupServiceNext(1, 0x10000) -> 0
//   BthNsLookupServiceEnd(1) -> 0
//   BthSetPIN(000100000002, 4, 31323334) -> 0
//   BthCreateACLConnection(000100000002) -> 0, handle 1
//   BthAuthenticate(000100000002) -> 0
//   BthCloseConnection(1) -> 0
//   BthRevokePIN(000100000002) -> 0, BthRevokeLinkKey(...) -> 2

} // namespace hosted::bluetooth
