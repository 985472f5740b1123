// Benchmark of the I2C bus driver: CPU cost of one transfer of 1, 16 or 256 bytes through DeviceIoControl, against the time the bytes take on the bus at 100 and 400 kHz.
#include <windows.h>
#include <devload.h>

#include <ceddk.h>

#include <hosted/board.h>
#include <hosted/clock.h>
#include <hosted/registry.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "i2c_ioctl.h"
#include "i2c_slaves.h"
#include "timer_model.h"
#include "twsi_model.h"

namespace {

constexpr BYTE kDevice = 0x48;
// PMUA core clock source and divider (boot: 624 MHz undivided).
constexpr uint32_t kPmuaCoreSource = 0xD4282800 + 0xC4;
constexpr uint32_t kPmuaCoreDivider = 0xD4282800 + 0x0C;
constexpr uint32_t kBootSource = 1u << 2;
// 26 MHz divided by 8: one core cycle per timer count.
constexpr uint32_t kSlowSource = 3u << 2;
constexpr uint32_t kSlowDivider = 7;

// Two ways to run the bus.
enum class Mode {
    // Driver cost: every timer read moves the SoC time on by 4096 counts
    // (1.26 ms) and the core clock is one cycle per count, so each
    // busy-wait is one or two counter reads and every byte is done at the
    // first poll.  What remains is the driver, the device manager and the
    // register accesses.
    Cpu,
    // Real time: the hosted clock at rate 1 and the timer following it, so
    // the driver's waits take their real length and bytes their bus time.
    Wall,
};

struct Bench {
    HANDLE bus = INVALID_HANDLE_VALUE;
    std::shared_ptr<hosted::board::TimerModel> timer;
};

Bench &Setup()
{
    static Bench bench = [] {
        Bench b;
        hosted::board::Build();
        b.timer = hosted::board::FindAs<hosted::board::TimerModel>("TIMER_U1");
        auto twsi = hosted::board::FindAs<hosted::board::TwsiModel>("TWSI5");
        if (!b.timer || !twsi) {
            std::fprintf(stderr, "bench_i2cbus: board models missing\n");
            std::exit(1);
        }
        twsi->AttachSlave(kDevice, std::make_shared<hosted::board::I2cRegisterDevice>(256, 0));
        std::string error;
        if (!hosted::registry::LoadText("[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\I2C2]\n"
                                        "\"Dll\"=\"i2cbus.dll\"\n\"Prefix\"=\"I2C\"\n\"Index\"=dword:2\n",
                                        "bench.reg", &error) ||
            !ActivateDeviceEx(u"Drivers\\BuiltIn\\I2C2", nullptr, 0, nullptr)) {
            std::fprintf(stderr, "bench_i2cbus: cannot load the driver (%s, error %u)\n", error.c_str(),
                         GetLastError());
            std::exit(1);
        }
        b.bus = CreateFileW(u"I2C2:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD address = kDevice;
        DeviceIoControl(b.bus, IOCTL_I2C_SET_SLAVE_ADDRESS, &address, sizeof(address), nullptr, 0,
                        nullptr, nullptr);
        return b;
    }();
    return bench;
}

void Use(Mode mode, Bench &b)
{
    if (mode == Mode::Cpu) {
        hosted::clock::SetRate(0);
        hosted::board::BusWrite(kPmuaCoreSource, kSlowSource, 4);
        hosted::board::BusWrite(kPmuaCoreDivider, kSlowDivider, 4);
        b.timer->StepPerRead(0, 4096);
    } else {
        hosted::board::BusWrite(kPmuaCoreSource, kBootSource, 4);
        hosted::board::BusWrite(kPmuaCoreDivider, 0, 4);
        b.timer->FollowClock(0);
        hosted::clock::SetRate(1);
    }
}

// args: bytes, bus kHz (100 or 400).
void Transfer(benchmark::State &state, Mode mode, bool read)
{
    Bench &b = Setup();
    Use(mode, b);
    const DWORD bytes = DWORD(state.range(0));
    const DWORD khz = DWORD(state.range(1));
    DWORD speed = khz == 400 ? I2C_SPEED_FAST : I2C_SPEED_STANDARD;
    DeviceIoControl(b.bus, IOCTL_I2C_SET_HANDLE_SPEED, &speed, sizeof(speed), nullptr, 0, nullptr, nullptr);
    std::vector<BYTE> data(bytes, 0x5A);
    I2cTransfer t{0, 1, data.data(), bytes};
    DWORD code = read ? IOCTL_I2C_READ : IOCTL_I2C_WRITE;
    for (auto _ : state) {
        DWORD done = 0;
        BOOL ok = read ? DeviceIoControl(b.bus, code, nullptr, 0, &t, sizeof(t), &done, nullptr)
                       : DeviceIoControl(b.bus, code, &t, sizeof(t), nullptr, 0, &done, nullptr);
        if (!ok || done != bytes) {
            state.SkipWithError("transfer failed");
            break;
        }
        benchmark::DoNotOptimize(data.data());
    }
    // The address byte and the data, nine clocks each.
    double busUs = (bytes + 1) * 9.0 * 1000.0 / khz;
    state.counters["bus_us"] = busUs;
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void Sizes(benchmark::internal::Benchmark *b)
{
    for (int khz : {100, 400})
        for (int bytes : {1, 16, 256})
            b->Args({bytes, khz});
}

void BM_WriteCpu(benchmark::State &state)
{
    Transfer(state, Mode::Cpu, false);
}

void BM_ReadCpu(benchmark::State &state)
{
    Transfer(state, Mode::Cpu, true);
}

void BM_WriteWall(benchmark::State &state)
{
    Transfer(state, Mode::Wall, false);
}

// Baselines of what every transfer is made of: one device-manager round
// trip (a handle-speed query) and one register read routed to the model.
void BM_IoControlRoundTrip(benchmark::State &state)
{
    Bench &b = Setup();
    Use(Mode::Cpu, b);
    for (auto _ : state) {
        DWORD speed = 0;
        DeviceIoControl(b.bus, IOCTL_I2C_GET_HANDLE_SPEED, nullptr, 0, &speed, sizeof(speed), nullptr,
                        nullptr);
        benchmark::DoNotOptimize(speed);
    }
}

void BM_RegisterRead(benchmark::State &state)
{
    Setup();
    PHYSICAL_ADDRESS isr{};
    isr.QuadPart = 0xD4025018;
    auto *reg = static_cast<volatile ULONG *>(MmMapIoSpace(isr, 4, FALSE));
    for (auto _ : state)
        benchmark::DoNotOptimize(READ_REGISTER_ULONG(reg));
}

} // namespace

BENCHMARK(BM_IoControlRoundTrip);
BENCHMARK(BM_RegisterRead);
BENCHMARK(BM_WriteCpu)->Apply(Sizes)->ArgNames({"bytes", "kHz"});
BENCHMARK(BM_ReadCpu)->Apply(Sizes)->ArgNames({"bytes", "kHz"});
BENCHMARK(BM_WriteWall)->Apply(Sizes)->ArgNames({"bytes", "kHz"})->UseRealTime();

BENCHMARK_MAIN();
