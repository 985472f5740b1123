// NDIS wrapper: interrupt registration and the interrupt thread that runs the miniport's interrupt handlers.
#include "ndis_internal.h"

#include <pkfuncs.h>

#include <hosted/oal.h>
#include <hosted/process.h>

#include <chrono>
#include <thread>

namespace hosted::ndis {

namespace {

std::atomic<size_t> g_registered{0};

// One interrupt, as NDIS handles it for a serialized miniport: the ISR
// (when asked for) decides whether the handler runs; otherwise the
// interrupt is disabled around the handler.
void Serve(Bench::Block *block)
{
    const auto &c = block->miniport.chars;
    CallScope asKernel;
    NDIS_HANDLE ctx = block->context;
    if (block->attributes.requestIsr && c.ISRHandler) {
        BOOLEAN recognized = FALSE, queue = FALSE;
        c.ISRHandler(&recognized, &queue, ctx);
        if (recognized && queue && c.HandleInterruptHandler)
            c.HandleInterruptHandler(ctx);
        return;
    }
    if (c.DisableInterruptHandler)
        c.DisableInterruptHandler(ctx);
    if (c.HandleInterruptHandler)
        c.HandleInterruptHandler(ctx);
    if (c.EnableInterruptHandler)
        c.EnableInterruptHandler(ctx);
}

void InterruptThread(Interrupt *in)
{
    ProcessScope kernel(KernelProcess());
    HANDLE events[2] = {in->event, in->stopEvent};
    for (;;) {
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 || in->stop)
            break;
        in->running = true;
        // Halt deregisters the interrupt while it holds the adapter, so the
        // thread gives up its turn when it is told to stop.  It polls with a
        // plain try_lock: the thread sanitizer of gcc 12 misreads the timed
        // lock of the standard library as an unlock of an unlocked mutex.
        bool locked = false;
        while (!in->stop && !(locked = in->block->serial.try_lock()))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (locked) {
            if (!in->stop)
                Serve(in->block);
            in->block->serial.unlock();
        }
        InterruptDone(in->sysIntr);
        in->running = false;
    }
    in->running = false;
}

} // namespace

size_t RegisteredInterrupts()
{
    return g_registered;
}

} // namespace hosted::ndis

using namespace hosted;
using namespace hosted::ndis;

extern "C" NDIS_STATUS NdisMRegisterInterrupt(PNDIS_MINIPORT_INTERRUPT Interrupt, NDIS_HANDLE MiniportAdapterHandle,
                                              UINT InterruptVector, UINT InterruptLevel, BOOLEAN RequestIsr,
                                              BOOLEAN SharedInterrupt, NDIS_INTERRUPT_MODE InterruptMode)
{
    auto *block = static_cast<Bench::Block *>(MiniportAdapterHandle);
    if (!Interrupt || !block)
        return NDIS_STATUS_FAILURE;
    if (ShouldFail(Failure::RegisterInterrupt))
        return NDIS_STATUS_RESOURCES;
    ProcessScope kernel(KernelProcess());
    DWORD sysIntr = oal::RequestSysIntr({InterruptVector}, false);
    if (sysIntr == SYSINTR_UNDEFINED)
        return NDIS_STATUS_RESOURCES;
    auto *in = new struct Interrupt;
    in->block = block;
    in->sysIntr = sysIntr;
    in->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    in->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    block->attributes.vector = InterruptVector;
    block->attributes.level = InterruptLevel;
    block->attributes.requestIsr = RequestIsr;
    block->attributes.shared = SharedInterrupt;
    block->attributes.mode = InterruptMode;
    if (!in->event || !in->stopEvent || !InterruptInitialize(sysIntr, in->event, nullptr, 0)) {
        CloseHandle(in->event);
        CloseHandle(in->stopEvent);
        oal::ReleaseSysIntr(sysIntr);
        delete in;
        return NDIS_STATUS_RESOURCES;
    }
    block->interrupt = in;
    in->thread = std::thread(InterruptThread, in);
    Interrupt->Reserved = in;
    Interrupt->SysIntr = sysIntr;
    ++g_registered;
    return NDIS_STATUS_SUCCESS;
}

extern "C" void NdisMDeregisterInterrupt(PNDIS_MINIPORT_INTERRUPT Interrupt)
{
    if (!Interrupt || !Interrupt->Reserved)
        return;
    auto *in = static_cast<struct Interrupt *>(Interrupt->Reserved);
    ProcessScope kernel(KernelProcess());
    in->stop = true;
    SetEvent(in->stopEvent);
    if (in->thread.joinable())
        in->thread.join();
    InterruptDisable(in->sysIntr);
    oal::ReleaseSysIntr(in->sysIntr);
    CloseHandle(in->event);
    CloseHandle(in->stopEvent);
    if (in->block->interrupt == in)
        in->block->interrupt = nullptr;
    delete in;
    Interrupt->Reserved = nullptr;
    --g_registered;
}
