// Contiguous heap driver interface for its library: I/O-control codes, the records they carry, memory properties and cache operations.
#pragma once

#include <windows.h>

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

// Free-form number a client passes with each allocation.
typedef DWORD HpmClientId;
// Open context of the driver, 1..HPM_MAX_CONTEXTS.
typedef DWORD HpmContextId;
// Key of a shared block, 1..HPM_MAX_SHARE_KEY; 0 means none.
typedef DWORD HpmShareKey;

#define HPM_MAX_CONTEXTS 32u
#define HPM_MAX_SHARE_KEY 65535u

// Memory properties of a buffer.
#define HPM_PROPERTY_BUFFERABLE 0x1u
#define HPM_PROPERTY_CACHEABLE 0x2u

// Cache operations of IOCTL_HPM_CACHE_OPERATION.
#define HPM_CACHE_FLUSH 1u      // write back the data and level-2 caches
#define HPM_CACHE_INVALIDATE 2u // discard both

// ---------------------------------------------------------------------------
// I/O-control codes
// ---------------------------------------------------------------------------

// Every code checks its buffers exactly: "none" is a NULL pointer with
// length 0, a record is present with exactly its sizeof.
//
// In HpmAllocRequest, out HpmAllocResult.
#define IOCTL_HPM_ALLOCATE 0xABABABABu
// In HpmFreeRequest.
#define IOCTL_HPM_FREE 0xABABABACu
// Out: a DWORD, the free bytes / the region's size.
#define IOCTL_HPM_GET_FREE_SIZE 0xABABABADu
#define IOCTL_HPM_GET_HEAP_SIZE 0xABABABAEu
// No buffers: writes the allocation history to "HeapManagerDump.txt".
#define IOCTL_HPM_DUMP_HISTORY 0xABABABAFu
// In HpmMappingRecord.
#define IOCTL_HPM_ADD_MAPPING 0xABABABB0u
// In HpmMappingKey, out a DWORD_PTR: the slot's reserved base.
#define IOCTL_HPM_REMOVE_MAPPING 0xABABABB1u
// In and out HpmAddressQuery; the answer goes to the output's address.
#define IOCTL_HPM_VA_TO_PA 0xABABABB2u
#define IOCTL_HPM_PA_TO_VA 0xABABABB3u
// 0xABABABB4 and 0xABABABB5 are not served.
// In HpmMappingKey, out a DWORD: the mapped size.
#define IOCTL_HPM_GET_BLOCK_SIZE 0xABABABB6u
// In a DWORD process id, out a DWORD: the bytes the process has mapped.
#define IOCTL_HPM_GET_PROCESS_TOTAL 0xABABABB7u
// In HpmMapRequest.
#define IOCTL_HPM_MAP_TO_CALLER 0xABABABB8u
// In HpmCacheRequest.
#define IOCTL_HPM_CACHE_OPERATION 0xABABABB9u

#define IOCTL_HPM_FIRST IOCTL_HPM_ALLOCATE
#define IOCTL_HPM_LAST IOCTL_HPM_CACHE_OPERATION

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Fields that hold a virtual address are pointer-wide; on the device they
// are 32 bits and the sizes in the comments are the device's.  The driver
// checks lengths against this build's sizeof.

// 24 bytes on the device.
typedef struct HpmAllocRequest {
    HpmClientId clientId;
    DWORD size;         // bytes asked for
    DWORD alignment;    // of the physical handle: 0, or a power of two
    HpmShareKey *shareKey; // the caller's key word; NULL for a private block
    DWORD reserved;     // not read
    DWORD granule;      // rounding unit; one that is not a whole number of pages (0 included) is taken as a page
} HpmAllocRequest;

typedef struct HpmAllocResult {
    DWORD handle;        // physical address of the block; 0 on failure
    DWORD allocatedSize; // rounded size of a new block; of a joined one, the bytes from the handle to its end
    DWORD isNew;         // 1 new block, 0 joined shared block
} HpmAllocResult;

typedef struct HpmFreeRequest {
    HpmClientId clientId; // not read by the driver
    DWORD handle;
} HpmFreeRequest;

// 20 bytes on the device.  The driver files the mapping under the calling
// process, whatever processId says.
typedef struct HpmMappingRecord {
    DWORD processId;
    DWORD_PTR va;
    DWORD_PTR reservedBase;
    DWORD pa;            // the handle of a block
    DWORD requestedSize;
} HpmMappingRecord;

// 12 bytes on the device.  Looked up for the calling process.
typedef struct HpmMappingKey {
    DWORD processId;
    DWORD_PTR va;
    DWORD pa;
} HpmMappingKey;

// 8 bytes on the device.  Input: the address to translate for the calling
// process.  Output: address receives the answer (0 when none); processId
// is left as the caller had it.
typedef struct HpmAddressQuery {
    DWORD processId;
    DWORD_PTR address;
} HpmAddressQuery;

// 12 bytes on the device.
typedef struct HpmMapRequest {
    DWORD_PTR va; // start in a range the caller reserved; not 0
    DWORD pa;     // first physical address to map
    DWORD size;   // bytes
} HpmMapRequest;

// 12 bytes on the device.
typedef struct HpmCacheRequest {
    DWORD_PTR address; // in the caller's address space
    DWORD size;
    DWORD op;          // HPM_CACHE_FLUSH or HPM_CACHE_INVALIDATE
} HpmCacheRequest;
