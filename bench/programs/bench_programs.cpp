// What a program run leaves behind: each device program started and ended as the system ends it, many times in one module, with the resident size and the platform's live objects after each series.
#include <windows.h>

#include <hosted/board.h>
#include <hosted/debug.h>
#include <hosted/devmgr.h>
#include <hosted/gwes.h>
#include <hosted/peertrace.h>
#include <hosted/powermgr.h>
#include <hosted/process.h>
#include <hosted/registry.h>
#include <hosted/text.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#ifndef PXA_DEFAULT_REGISTRY
#error "PXA_DEFAULT_REGISTRY must name the virtual module's .reg file"
#endif

namespace {

namespace gwes = hosted::gwes;

constexpr const char16_t *kPrograms[] = {u"btaudio", u"camview", u"colortune", u"epddemo",
                                         u"screenturn"};

// Resident set size of this process in KiB.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

size_t WindowsBelow(HWND parent)
{
    size_t count = 0;
    for (HWND child : gwes::Children(parent))
        count += 1 + WindowsBelow(child);
    return count;
}

// The platform's live objects, as far as a program can leave them behind.
struct Live {
    long rssKiB = 0;
    size_t handles = 0;   // open handles in every process's table
    size_t processes = 0; // processes made so far
    size_t windows = 0;   // top-level windows and every child
    size_t blocks = 0;    // live LocalAlloc blocks of every process
    size_t programs = 0;  // programs the runner lists
    size_t trace = 0;     // entries of the peer trace
    size_t debug = 0;     // messages the debug sink keeps
};

Live Measure()
{
    Live live;
    live.rssKiB = ResidentKiB();
    for (DWORD id = 0x1001; hosted::Process *process = hosted::FindProcess(id); id += 2) {
        live.handles += hosted::OpenHandleCount(*process);
        live.blocks += hosted::LocalBlockCount(*process);
        ++live.processes;
    }
    for (HWND top : gwes::TopLevelWindows())
        live.windows += 1 + WindowsBelow(top);
    live.programs = gwes::Programs().size();
    live.trace = hosted::peers::TraceLines().size();
    live.debug = hosted::debug::Lines().size();
    return live;
}

void Print(const char *program, unsigned runs, const Live &live)
{
    std::printf("%-11s %6u %10ld %8zu %9zu %8zu %7zu %9zu %7zu %7zu\n", program, runs, live.rssKiB,
                live.handles, live.processes, live.windows, live.blocks, live.programs, live.trace,
                live.debug);
    std::fflush(stdout);
}

// One run: the program starts and is ended, as the system ends it, either
// once it has settled (the quit message to its main thread, and its
// message loop returns) or at once, wherever it stands (its process ends
// and its threads with it).  False when it does not end.
bool RunOnce(const char16_t *name, bool settle)
{
    auto program = gwes::RunProgram(name);
    if (settle && program->WaitIdle(5000) && !program->Ended())
        PostThreadMessageW(program->MainThreadId(), WM_QUIT, 0, 0);
    else if (hosted::Process *process = hosted::FindProcess(program->ProcessId()))
        hosted::EndProcess(*process);
    return program->WaitForExit(10000);
}

bool Series(const char16_t *name, unsigned runs)
{
    for (unsigned i = 0; i < runs; ++i) {
        // Every other run is ended as soon as it has started, wherever it
        // stands then.
        if (!RunOnce(name, i % 2 == 0)) {
            std::fprintf(stderr, "bench_programs: %s did not end (run %u)\n",
                         hosted::ToUtf8(name).c_str(), i + 1);
            return false;
        }
    }
    return true;
}

} // namespace

// bench_programs [RUNS...] [--only NAME]: each program is run and ended the
// given numbers of times in turn (by default 100, then 900 more: 1000 in
// all), and the figures are printed after each series.
int main(int argc, char **argv)
{
    std::vector<unsigned> series;
    const char *only = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else
            series.push_back(unsigned(std::strtoul(argv[i], nullptr, 10)));
    }
    if (series.empty())
        series = {100, 900};

    hosted::board::Build();
    std::string error;
    if (!hosted::registry::LoadFile(PXA_DEFAULT_REGISTRY, &error)) {
        std::fprintf(stderr, "bench_programs: %s\n", error.c_str());
        return 1;
    }
    hosted::pm::Start();
    hosted::devmgr::BootBuiltIn();

    std::printf("%-11s %6s %10s %8s %9s %8s %7s %9s %7s %7s\n", "program", "runs", "RSS KiB",
                "handles", "processes", "windows", "blocks", "programs", "trace", "debug");
    Print("(boot)", 0, Measure());
    int status = 0;
    for (const char16_t *name : kPrograms) {
        std::string program = hosted::ToUtf8(name);
        if (only && program != only)
            continue;
        unsigned total = 0;
        for (unsigned runs : series) {
            if (!Series(name, runs)) {
                status = 1;
                break;
            }
            total += runs;
            Print(program.c_str(), total, Measure());
        }
    }
    hosted::devmgr::DeactivateAll();
    hosted::pm::Stop();
    return status;
}
