// The program runner: WinMain of a module on the main thread of a new simulated user process, its exit code, the end of its process.
#include "gwes_internal.h"

#include <hosted/debug.h>
#include <hosted/loader.h>
#include <hosted/process.h>
#include <hosted/text.h>
#include <hosted/threads.h>
#include <winbase.h>
#include <winloader.h>

#include <algorithm>
#include <chrono>

namespace hosted::gwes {
namespace {

using WinMainEntry = int (*)(HINSTANCE, HINSTANCE, LPWSTR, int);

class RunningProgram : public Program {
public:
    RunningProgram(std::u16string name, std::u16string commandLine, int show, Process &process)
        : name_(std::move(name)), commandLine_(std::move(commandLine)), show_(show),
          process_(process)
    {
    }

    DWORD ProcessId() const override { return hosted::ProcessId(process_); }
    DWORD MainThreadId() const override { return mainThread_; }
    const std::u16string &Name() const override { return name_; }
    // The process is gone once its threads, the main thread last or not,
    // have ended and its end hooks have run.
    bool Ended() const override { return IsProcessGone(process_); }
    // A program ended before its main thread could start never ran WinMain.
    int ExitCode() const override
    {
        int code = exitCode_.load();
        return code == int(STILL_ACTIVE) && Ended() ? -1 : code;
    }

    bool WaitForExit(unsigned boundMs) override { return AwaitProcessGone(process_, boundMs); }

    bool WaitIdle(unsigned boundMs) override
    {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (!Ended()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                giveUp - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            // Short slices, so an end while waiting is seen.
            if (gwes::WaitIdle(mainThread_, unsigned(std::min<long>(left.count(), 20))))
                return true;
        }
        return true;
    }

    static DWORD Main(LPVOID param)
    {
        auto *self = static_cast<RunningProgram *>(param);
        // The end is reported however the main thread ends: by returning
        // from WinMain, or ended at a platform call because the process has
        // ended meanwhile.
        struct Finish {
            RunningProgram *self;
            int code = -1;
            ~Finish() { self->Finished(code); }
        } finish{self};
        // Parked in the program's code (ended where it cannot unwind), the
        // main thread never comes back here: the end is reported all the same.
        UndoIfParked parked([&finish] { finish.self->Finished(finish.code); });
        // The image with static data of this process's own, as on the device.
        HMODULE module = loader::LoadProgramImage(self->name_);
        auto entry = module ? reinterpret_cast<WinMainEntry>(GetProcAddressA(module, "WinMain"))
                            : nullptr;
        if (entry) {
            std::u16string commandLine = self->commandLine_;
            finish.code = entry(module, nullptr, commandLine.data(), self->show_);
        } else {
            debug::Write(Format(u"RunProgram: %s has no WinMain\r\n", self->name_.c_str()));
        }
        return DWORD(finish.code);
    }

    // Keeps the exit code and ends the process (a second end, when the
    // process was ended from outside, does nothing).  The program has ended
    // once the process is gone: the main thread does not wait for the
    // other threads here, the last of them to end completes the end.
    void Finished(int code)
    {
        exitCode_ = code;
        EndProcess(process_);
    }

    DWORD mainThread_ = 0;

private:
    const std::u16string name_;
    const std::u16string commandLine_;
    const int show_;
    Process &process_;
    std::atomic<int> exitCode_{STILL_ACTIVE};
};

// How many ended programs the list keeps, besides every running one.
constexpr size_t kEndedProgramsKept = 64;

struct ProgramList {
    std::mutex mutex;
    std::vector<std::shared_ptr<Program>> programs;

    // With the mutex held: adds a program and drops the oldest ended ones
    // beyond those kept, so a module that runs programs for days keeps a
    // short list.
    void Add(std::shared_ptr<Program> program)
    {
        programs.push_back(std::move(program));
        size_t ended = std::count_if(programs.begin(), programs.end(),
                                     [](const auto &p) { return p->Ended(); });
        for (auto it = programs.begin(); ended > kEndedProgramsKept && it != programs.end();) {
            if ((*it)->Ended()) {
                it = programs.erase(it);
                --ended;
            } else {
                ++it;
            }
        }
    }
};

ProgramList &List()
{
    static auto *list = new ProgramList;
    return *list;
}

} // namespace

std::shared_ptr<Program> RunProgram(std::u16string_view module, std::u16string_view commandLine,
                                    int show)
{
    Process &process = CreateProcess(std::u16string(module), false);
    auto program = std::make_shared<RunningProgram>(std::u16string(module),
                                                    std::u16string(commandLine), show, process);
    {
        ProcessScope scope(process);
        DWORD tid = 0;
        HANDLE thread =
            CreateThread(nullptr, 0, RunningProgram::Main, program.get(), CREATE_SUSPENDED, &tid);
        program->mainThread_ = tid;
        {
            std::lock_guard<std::mutex> lock(List().mutex);
            List().Add(program);
        }
        if (thread) {
            ResumeThread(thread);
            CloseHandle(thread);
        }
    }
    return program;
}

std::vector<std::shared_ptr<Program>> Programs()
{
    std::lock_guard<std::mutex> lock(List().mutex);
    return List().programs;
}

std::vector<std::shared_ptr<Program>> EndPrograms(unsigned boundMs)
{
    std::vector<std::shared_ptr<Program>> running;
    for (auto &program : Programs()) {
        if (program->Ended())
            continue;
        if (Process *process = FindProcess(program->ProcessId()))
            EndProcess(*process);
        running.push_back(program);
    }
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    std::vector<std::shared_ptr<Program>> left;
    for (auto &program : running) {
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
            giveUp - std::chrono::steady_clock::now());
        if (!program->WaitForExit(unsigned(std::max<long>(rest.count(), 0))))
            left.push_back(program);
    }
    return left;
}

} // namespace hosted::gwes
