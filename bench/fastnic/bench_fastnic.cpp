// Benchmark of the fast-Ethernet miniport: frames per second and CPU per frame for send plus transmit DMA and for receive DMA plus indication, at 64, 512 and 1514 bytes, against a memcpy of the same bytes.
#include <windows.h>
#include <ndis.h>

#include <hosted/board.h>
#include <hosted/clock.h>
#include <hosted/ndis.h>
#include <hosted/registry.h>

#include <benchmark/benchmark.h>

#include "mfu_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Setup {
    std::shared_ptr<hosted::board::MfuModel> mac;
    std::unique_ptr<hosted::ndis::Bench> bench;
};

Setup &Adapter()
{
    static Setup setup = [] {
        Setup s;
        // The driver's millisecond sleeps at bring-up pass quickly.
        hosted::clock::SetRate(1000);
        hosted::board::Build();
        s.mac = hosted::board::FindAs<hosted::board::MfuModel>("MFU");
        s.mac->Phy(31)->SetLink(true);
        std::string error;
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        if (hosted::registry::LoadText("[HKEY_LOCAL_MACHINE\\Comm\\FASTNIC]\n\"ImagePath\"=\"fastnic.dll\"\n"
                                       "[HKEY_LOCAL_MACHINE\\Comm\\FASTNIC1\\Parms]\n\"BusType\"=dword:0\n"
                                       "\"BusNumber\"=dword:0\n\"InterruptNumber\"=dword:16\n",
                                       "bench.reg", &error) &&
            hosted::ndis::LoadMiniport(u"FASTNIC") == NDIS_STATUS_SUCCESS)
            s.bench = hosted::ndis::Bench::Open(u"FASTNIC", u"FASTNIC1", &status);
        if (!s.bench) {
            std::fprintf(stderr, "bench_fastnic: cannot open the adapter (0x%08x) %s\n", status, error.c_str());
            std::exit(1);
        }
        s.bench->WaitForInterruptIdle();
        return s;
    }();
    return setup;
}

std::vector<BYTE> Frame(size_t size)
{
    std::vector<BYTE> f(size);
    for (size_t i = 0; i < size; ++i)
        f[i] = BYTE(i);
    std::memset(f.data(), 0xFF, 6);
    return f;
}

// One send through NDIS and the driver, then the transmit DMA puts it on the wire.
void BM_Send(benchmark::State &state)
{
    Setup &s = Adapter();
    auto frame = Frame(size_t(state.range(0)));
    for (auto _ : state) {
        if (s.bench->Send(frame) != NDIS_STATUS_SUCCESS) {
            state.SkipWithError("send failed");
            break;
        }
        s.mac->Pump();
        s.mac->Wire().ClearTransmitted();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Sixteen frames per round, the ring's worth: the receive DMA fills the
// descriptors, the interrupt thread takes them and indicates each one.
void BM_Receive(benchmark::State &state)
{
    Setup &s = Adapter();
    auto frame = Frame(size_t(state.range(0)));
    constexpr int kBatch = 16;
    for (auto _ : state) {
        s.bench->ClearRecords();
        for (int i = 0; i < kBatch; ++i)
            s.mac->Wire().Inject(frame);
        s.mac->Pump();
        if (!s.bench->WaitForReceives(kBatch) || !s.bench->WaitForInterruptIdle()) {
            state.SkipWithError("frames not indicated");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * state.range(0));
}

// The floor: copying the frame's bytes once.
void BM_Memcpy(benchmark::State &state)
{
    auto frame = Frame(size_t(state.range(0)));
    std::vector<BYTE> to(frame.size());
    for (auto _ : state) {
        std::memcpy(to.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_Memcpy)->Arg(64)->Arg(512)->Arg(1514);
BENCHMARK(BM_Send)->Arg(64)->Arg(512)->Arg(1514)->MeasureProcessCPUTime();
BENCHMARK(BM_Receive)->Arg(64)->Arg(512)->Arg(1514)->MeasureProcessCPUTime()->UseRealTime();

BENCHMARK_MAIN();
