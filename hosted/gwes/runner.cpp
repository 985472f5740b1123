// The program runner: WinMain of a module on the main thread of a new simulated user process, its exit code, the end of its process.
#include "gwes_internal.h"

#include <hosted/debug.h>
#include <hosted/process.h>
#include <hosted/text.h>
#include <winbase.h>
#include <winloader.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>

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
    bool Ended() const override { return ended_.load(); }
    int ExitCode() const override { return exitCode_.load(); }

    bool WaitForExit(unsigned boundMs) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return done_.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return Ended(); });
    }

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
        HMODULE module = LoadLibraryW(self->name_.c_str());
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

    // Ends the process; the program has ended once its other threads have.
    void Finished(int code)
    {
        EndProcess(process_);
        AwaitProcessThreads(process_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            exitCode_ = code;
            ended_ = true;
        }
        done_.notify_all();
        std::lock_guard<std::mutex> wait(WaitLock());
        NotifySettled();
    }

    DWORD mainThread_ = 0;

private:
    const std::u16string name_;
    const std::u16string commandLine_;
    const int show_;
    Process &process_;
    std::atomic<bool> ended_{false};
    std::atomic<int> exitCode_{STILL_ACTIVE};
    std::mutex mutex_;
    std::condition_variable done_;
};

struct ProgramList {
    std::mutex mutex;
    std::vector<std::shared_ptr<Program>> programs;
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
            List().programs.push_back(program);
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
    std::vector<std::pair<std::shared_ptr<Program>, Process *>> running;
    for (auto &program : Programs()) {
        Process *process = FindProcess(program->ProcessId());
        if (program->Ended() && (!process || ProcessThreadCount(*process) == 0))
            continue;
        if (process)
            EndProcess(*process);
        running.emplace_back(program, process);
    }
    // A program has ended once its main thread is through as well: the
    // thread's own end (its windows destroyed, their procedures called)
    // comes after the exit code is kept.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    std::vector<std::shared_ptr<Program>> left;
    for (auto &[program, process] : running) {
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        bool ended = WaitUntil(
            [process = process, program = program.get()] {
                return program->Ended() && (!process || ProcessThreadCount(*process) == 0);
            },
            unsigned(std::max<long>(rest.count(), 0)));
        if (!ended)
            left.push_back(program);
    }
    return left;
}

} // namespace hosted::gwes
