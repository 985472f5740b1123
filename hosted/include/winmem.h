// Virtual memory of the hosted platform: VirtualAlloc/VirtualFree/VirtualProtect, physical copies, page attributes and cache maintenance.
#pragma once

#include <wintypes.h>
#include <winerror.h>

// Allocation types.
#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_DECOMMIT 0x00004000
#define MEM_RELEASE 0x00008000
#define MEM_FREE 0x00010000
#define MEM_PRIVATE 0x00020000
#define MEM_MAPPED 0x00040000
#define MEM_TOP_DOWN 0x00100000

// Page protections.  One base protection, optionally with PAGE_GUARD and
// PAGE_NOCACHE.  PAGE_PHYSICAL is CE's flag for VirtualCopy: the source is
// a physical address in units of 256 bytes.
#define PAGE_NOACCESS 0x0001
#define PAGE_READONLY 0x0002
#define PAGE_READWRITE 0x0004
#define PAGE_WRITECOPY 0x0008
#define PAGE_EXECUTE 0x0010
#define PAGE_EXECUTE_READ 0x0020
#define PAGE_EXECUTE_READWRITE 0x0040
#define PAGE_EXECUTE_WRITECOPY 0x0080
#define PAGE_GUARD 0x0100
#define PAGE_NOCACHE 0x0200
#define PAGE_PHYSICAL 0x0400

// CacheRangeFlush operations; they combine.
#define CACHE_SYNC_DISCARD 0x001
#define CACHE_SYNC_INSTRUCTIONS 0x002
#define CACHE_SYNC_WRITEBACK 0x004
#define CACHE_SYNC_FLUSH_I_TLB 0x008
#define CACHE_SYNC_FLUSH_D_TLB 0x010
#define CACHE_SYNC_FLUSH_TLB (CACHE_SYNC_FLUSH_I_TLB | CACHE_SYNC_FLUSH_D_TLB)
#define CACHE_SYNC_L2_WRITEBACK 0x020
#define CACHE_SYNC_L2_DISCARD 0x040
#define CACHE_SYNC_ALL 0x07F

extern "C" {

// Reserves and/or commits whole 4 KiB pages.  With no address, MEM_RESERVE
// reserves a new range (no access until committed or copied into) and
// MEM_COMMIT alone reserves and commits.  With an address inside a range
// of ours, MEM_COMMIT commits the pages it touches (zero-filled when new).
// Failures: size 0, no MEM_RESERVE/MEM_COMMIT, a bad protection ->
// ERROR_INVALID_PARAMETER; an address that is not ours, is taken, or holds
// pages backed by VirtualCopy -> ERROR_INVALID_ADDRESS; no address space ->
// ERROR_NOT_ENOUGH_MEMORY.
LPVOID VirtualAlloc(LPVOID lpAddress, DWORD dwSize, DWORD flAllocationType, DWORD flProtect);

// MEM_RELEASE frees a whole range: the address is the range's base and the
// size is 0.  MEM_DECOMMIT returns the pages it touches to reserved (their
// contents and physical copies are dropped).  Anything else ->
// ERROR_INVALID_PARAMETER.
BOOL VirtualFree(LPVOID lpAddress, DWORD dwSize, DWORD dwFreeType);

// Changes the protection of committed or copied pages; the old protection
// of the first page goes to *lpflOldProtect (required).  Pages copied from
// I/O space keep no access whatever is asked.  A reserved page or a range
// not ours -> ERROR_INVALID_ADDRESS.
BOOL VirtualProtect(LPVOID lpAddress, DWORD dwSize, DWORD flNewProtect, PDWORD lpflOldProtect);

// Backs reserved pages at lpvDest with other memory.  With PAGE_PHYSICAL,
// lpvSrc is a physical address shifted right by 8 (256-byte units): RAM
// pages become aliases of that RAM, I/O pages become host pages with no
// access that the register accessors route to the device models.  Without
// it, lpvSrc is a virtual address: a range of ours or a static kernel
// address (hosted::mmio::AddStaticMapping).  The destination and the
// source must lie at the same offset within their pages; every
// destination page must be reserved and not yet backed.  Failures set
// ERROR_INVALID_PARAMETER.
BOOL VirtualCopy(LPVOID lpvDest, LPVOID lpvSrc, DWORD cbSize, DWORD fdwProtect);

// Sets page-table attribute bits (on the device the ARM B bit 0x4 and C bit
// 0x8) of mapped pages: new = (old & ~dwMask) | (dwNewFlags & dwMask).  The
// old bits of the first page go to *lpdwOldFlags when given.  Pages start
// with 0xC (cached, buffered) unless mapped with PAGE_NOCACHE (0).  Every
// call is recorded (hosted::mmio::AttributeChanges).
BOOL VirtualSetAttributes(LPVOID lpvAddress, DWORD cbSize, DWORD dwNewFlags, DWORD dwMask,
                          LPDWORD lpdwOldFlags);

// Cache maintenance: the host is coherent, so this only records the call
// (hosted::mmio::CacheFlushes).  A NULL address means the whole cache.
void CacheRangeFlush(LPVOID pAddr, DWORD dwLength, DWORD dwFlags);

} // extern "C"
