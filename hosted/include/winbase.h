// Win32/CE kernel interfaces of the hosted platform: handles, synchronisation, threads, waits, time, last error and local memory.
#pragma once

#include <wintypes.h>
#include <winerror.h>

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 0x00000103L

// CreateThread flags.
#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000

// EventModify functions (values as the CE kernel numbers them).
#define EVENT_PULSE 1
#define EVENT_RESET 2
#define EVENT_SET 3

// Access masks; recorded nowhere, accepted for source compatibility.
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)
#define MUTEX_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1)

// Thread priorities.  CE has 256 levels, 0 highest; the eight Win32 levels
// are the lowest eight CE levels (248 + level), THREAD_PRIORITY_NORMAL = 251.
#define THREAD_PRIORITY_TIME_CRITICAL 0
#define THREAD_PRIORITY_HIGHEST 1
#define THREAD_PRIORITY_ABOVE_NORMAL 2
#define THREAD_PRIORITY_NORMAL 3
#define THREAD_PRIORITY_BELOW_NORMAL 4
#define THREAD_PRIORITY_LOWEST 5
#define THREAD_PRIORITY_ABOVE_IDLE 6
#define THREAD_PRIORITY_IDLE 7
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF
#define CE_THREAD_PRIO_256_BASE 248

// LocalAlloc flags.
#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

typedef HANDLE HLOCAL;

typedef DWORD (*PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

// A critical section.  LockCount (the owner's nesting depth, 0 when free)
// and OwnerThread (the owner's thread id as a handle, NULL when free) may be
// read by product code as on CE; Storage is private to the platform.
typedef struct _CRITICAL_SECTION {
    volatile LONG LockCount;
    volatile HANDLE OwnerThread;
    void *Storage[8];
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

extern "C" {

// ---------------------------------------------------------------------------
// Handles and last error
// ---------------------------------------------------------------------------

// Closes a handle of the current process.  NULL, INVALID_HANDLE_VALUE and
// unknown handles fail with ERROR_INVALID_HANDLE; the pseudo handles of
// GetCurrentProcess/GetCurrentThread close successfully and do nothing.
BOOL CloseHandle(HANDLE hObject);

DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);

// ---------------------------------------------------------------------------
// Processes and threads
// ---------------------------------------------------------------------------

// Pseudo handles naming the calling process and thread (CE values).
HANDLE GetCurrentProcess(void);
HANDLE GetCurrentThread(void);
DWORD GetCurrentProcessId(void);
DWORD GetCurrentThreadId(void);

// The process that made the current call (see hosted::CallerProcess): its
// process id, as a handle-sized value.
HANDLE GetCallerProcess(void);

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, DWORD dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId);
// Ends the calling thread with dwExitCode.
[[noreturn]] void ExitThread(DWORD dwExitCode);
// Returns the previous suspend count, 0xFFFFFFFF on failure.
DWORD ResumeThread(HANDLE hThread);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

// Priorities are recorded only; the host schedules every thread alike.
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);
BOOL CeSetThreadPriority(HANDLE hThread, int nPriority);
int CeGetThreadPriority(HANDLE hThread);

// Tells the start-up sequence that the program started with launch number
// dw has done its start-up work.  Recorded in the peer trace as
// "kernel: SignalStarted <dw>".
void SignalStarted(DWORD dw);

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                    BOOL bInitialState, LPCWSTR lpName);
HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL EventModify(HANDLE hEvent, DWORD func);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
BOOL PulseEvent(HANDLE hEvent);
// A DWORD carried by the event object, shared by every handle to it.
BOOL SetEventData(HANDLE hEvent, DWORD dwData);
DWORD GetEventData(HANDLE hEvent);

#define CreateEvent CreateEventW
#define OpenEvent OpenEventW

// ---------------------------------------------------------------------------
// Mutexes
// ---------------------------------------------------------------------------

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                    LPCWSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);

#define CreateMutex CreateMutexW

// ---------------------------------------------------------------------------
// Critical sections (recursive)
// ---------------------------------------------------------------------------

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// ---------------------------------------------------------------------------
// Waits
// ---------------------------------------------------------------------------

// Waits on events, mutexes, threads and message queues.  As on CE,
// bWaitAll must be FALSE; the lowest signalled index wins.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, CONST HANDLE *lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds);

// ---------------------------------------------------------------------------
// Time (all read the hosted clock)
// ---------------------------------------------------------------------------

// Sleep(0) yields the processor.
void Sleep(DWORD dwMilliseconds);
// Hosted milliseconds since platform start; wraps after 49.7 days.
DWORD GetTickCount(void);
// The performance counter counts hosted microseconds: frequency 1 MHz.
BOOL QueryPerformanceCounter(LARGE_INTEGER *lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER *lpFrequency);

// ---------------------------------------------------------------------------
// Local memory
// ---------------------------------------------------------------------------

// Memory is always fixed: the HLOCAL is the block's address.
HLOCAL LocalAlloc(UINT uFlags, UINT uBytes);
// Returns NULL on success (and for NULL), hMem on failure.
HLOCAL LocalFree(HLOCAL hMem);
// Without LMEM_MOVEABLE a block only changes size in place, up to the size
// it was allocated with; with it the block may move.
HLOCAL LocalReAlloc(HLOCAL hMem, UINT uBytes, UINT uFlags);
UINT LocalSize(HLOCAL hMem);

// ---------------------------------------------------------------------------
// Interlocked operations (full barriers)
// ---------------------------------------------------------------------------

inline LONG InterlockedIncrement(LONG volatile *lpAddend)
{
    return __atomic_add_fetch(lpAddend, 1, __ATOMIC_SEQ_CST);
}

inline LONG InterlockedDecrement(LONG volatile *lpAddend)
{
    return __atomic_sub_fetch(lpAddend, 1, __ATOMIC_SEQ_CST);
}

inline LONG InterlockedExchange(LONG volatile *Target, LONG Value)
{
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

// Returns the initial value of *Destination.  Tests can make it fail on a
// word (hosted::InterfereWithCompareExchange).
LONG InterlockedCompareExchange(LONG volatile *Destination, LONG Exchange, LONG Comperand);

// Returns the initial value of *Addend.
inline LONG InterlockedExchangeAdd(LONG volatile *Addend, LONG Value)
{
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}

inline PVOID InterlockedExchangePointer(PVOID volatile *Target, PVOID Value)
{
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

inline PVOID InterlockedCompareExchangePointer(PVOID volatile *Destination, PVOID Exchange,
                                               PVOID Comperand)
{
    __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comperand;
}

} // extern "C"
