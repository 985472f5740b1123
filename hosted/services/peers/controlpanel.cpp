// The control panel for tests: the program "controlpanel" (a built-in module with WinMain), its window and the applet calls it makes on its UI thread.
#include <hosted/controlpanel.h>
#include <hosted/gwes.h>
#include <hosted/loader.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace hosted::controlpanel {
namespace {

// Used both to register the built-in module and to run it, so the run finds PanelWinMain.
constexpr char16_t kModule[] = u"controlpanel";
constexpr char16_t kClass[] = u"ControlPanel";
constexpr char16_t kTitle[] = u"Control Panel";
// Posted to the panel's window: lParam is a Job to run on the UI thread.
constexpr UINT kRunJob = WM_APP + 0x43;

using BacklightProc = BOOL (*)(HWND);

// Work queued to the UI thread and its result.
struct Job {
    // Runs on the UI thread; its return value becomes result.
    std::function<LONG_PTR()> work;
    std::mutex mutex;
    std::condition_variable doneSignal;
    // Guarded by mutex. Wait's predicate checks it, so a Run that finishes before Wait starts is
    // not missed.
    bool done = false;
    LONG_PTR result = 0;

    void Run()
    {
        // The work runs without the job's mutex; the lock is taken only to publish result and
        // done.
        LONG_PTR r = work();
        {
            std::lock_guard<std::mutex> lock(mutex);
            result = r;
            done = true;
        }
        doneSignal.notify_all();
    }

    // Returns nullopt if the job has not run within boundMs. The job stays queued and may still
    // run later.
    std::optional<LONG_PTR> Wait(unsigned boundMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!doneSignal.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return done; }))
            return std::nullopt;
        return result;
    }
};

class PanelImpl;

// The panel being started: WinMain finds it here.  Starts are one at a time.
std::mutex startMutex;
// Set by Start only while Begin runs under startMutex, so PanelWinMain on the new program's thread
// picks up exactly that panel.
std::atomic<PanelImpl *> starting{nullptr};

class PanelImpl : public Panel {
public:
    ~PanelImpl() override
    {
        // Teardown happens only if the program still runs. The queued job frees loaded modules and
        // destroys the window, and WM_DESTROY posts quit so Main returns. Each wait is bounded at
        // ten seconds.
        if (program_ && window_ && !program_->Ended()) {
            // A dialog still open would run this job nested; the test
            // should have closed it.
            Queue([this] {
                FreeLoaded();
                DestroyWindow(window_);
                return LONG_PTR(0);
            });
            last_->Wait(10000);
            program_->WaitForExit(10000);
        }
    }

    HWND Window() const override { return window_; }
    DWORD ProcessId() const override { return program_->ProcessId(); }
    DWORD ThreadId() const override { return program_->MainThreadId(); }
    HMODULE Module() const override { return module_; }

    bool Load(std::u16string_view name) override
    {
        std::u16string module(name);
        // The name is copied so the job owns it after the caller's view goes away.
        Queue([this, module] { return LONG_PTR(LoadApplet(module)); });
        // A Load that times out reports false even if the applet loads later. A Load while a
        // module is already loaded also fails, in LoadApplet.
        return last_->Wait(10000).value_or(0) != 0;
    }

    void Open(int applet) override
    {
        // Does not wait; WaitDone gives the CPL_DBLCLK result. An index outside the inquired
        // applets is sent with lData 0.
        Queue([this, applet] {
            LPARAM data = applet >= 0 && size_t(applet) < lData_.size() ? lData_[applet] : 0;
            return LONG_PTR(Send(CPL_DBLCLK, applet, data));
        });
    }

    bool Unload() override
    {
        // Sends CPL_STOP to each applet with its lData, then CPL_EXIT, then frees the module. With
        // nothing loaded the job answers 0 and Unload returns false.
        Queue([this] {
            if (!module_)
                return LONG_PTR(0);
            for (size_t i = 0; i < lData_.size(); ++i)
                Send(CPL_STOP, LPARAM(i), lData_[i]);
            Send(CPL_EXIT, 0, 0);
            FreeLibrary(module_);
            module_ = nullptr;
            proc_ = nullptr;
            lData_.clear();
            return LONG_PTR(1);
        });
        return last_->Wait(10000).value_or(0) != 0;
    }

    void CallBacklight(std::u16string_view name) override
    {
        std::u16string module(name);
        // The backlight module is loaded once and kept until FreeLoaded. The job answers the
        // entry's BOOL, or -1 when the module or its BacklightAdvApplet export is missing. Read it
        // with WaitDone.
        Queue([this, module] {
            if (!backlight_)
                backlight_ = LoadLibraryW(module.c_str());
            auto entry = backlight_ ? reinterpret_cast<BacklightProc>(
                                          GetProcAddressW(backlight_, u"BacklightAdvApplet"))
                                    : nullptr;
            return entry ? LONG_PTR(entry(window_)) : LONG_PTR(-1);
        });
    }

    std::optional<LONG_PTR> WaitDone(unsigned boundMs) override
    {
        std::shared_ptr<Job> job;
        {
            // last_ is copied under the lock and waited on without it, so the UI thread can still
            // log messages meanwhile. Returns nullopt when nothing was queued.
            std::lock_guard<std::mutex> lock(mutex_);
            job = last_;
        }
        return job ? job->Wait(boundMs) : std::nullopt;
    }

    bool WaitIdle(unsigned boundMs) override { return program_->WaitIdle(boundMs); }

    std::vector<Message> Messages() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

    void ClearMessages() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.clear();
    }

    // The program's main thread.
    int Main(HINSTANCE instance)
    {
        // Runs on the program's main thread. It registers the class, creates the window, hands it
        // to Begin, then pumps messages until WM_DESTROY posts quit.
        WNDCLASSW wc{};
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = instance;
        wc.lpszClassName = kClass;
        RegisterClassW(&wc);
        HWND window = CreateWindowExW(0, kClass, kTitle, WS_OVERLAPPED | WS_VISIBLE, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                      nullptr, instance, nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            window_ = window;
        }
        // Begin waits on this. If creation failed, Main returns 1 and Begin sees the program end
        // instead.
        created_.notify_all();
        if (!window)
            return 1;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // The quit code from PostQuitMessage(0) becomes the program's exit code.
        return int(msg.wParam);
    }

    bool Begin()
    {
        // The program's main thread calls PanelWinMain, which finds this panel through starting.
        // Begin waits up to ten seconds for the window or the program's end, and succeeds only
        // with a window.
        program_ = gwes::RunProgram(kModule);
        std::unique_lock<std::mutex> lock(mutex_);
        return created_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return window_ != nullptr || program_->Ended(); }) &&
               window_ != nullptr;
    }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
    {
        switch (msg) {
        case kRunJob:
            // lp is the pointer posted by Queue. jobs_ holds the job, so the pointer is still
            // valid here.
            reinterpret_cast<Job *>(lp)->Run();
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    void Queue(std::function<LONG_PTR()> work)
    {
        auto job = std::make_shared<Job>();
        job->work = std::move(work);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Load, Unload and WaitDone all wait on last_, the newest job.
            last_ = job;
            jobs_.push_back(job); // kept alive until the panel ends
        }
        // Posted, not sent, so the caller returns at once and jobs run in order with the UI
        // thread's other messages.
        PostMessageW(window_, kRunJob, 0, reinterpret_cast<LPARAM>(job.get()));
    }

    LONG Send(UINT message, LPARAM lParam1, LPARAM lParam2)
    {
        // Calls the applet procedure on the UI thread and logs the message, parameters and result
        // for Messages(). proc_ must already be set.
        LONG result = proc_(window_, message, lParam1, lParam2);
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(Message{message, lParam1, lParam2, result});
        return result;
    }

    bool LoadApplet(const std::u16string &name)
    {
        // Only one applet module at a time; Unload must run before another Load.
        if (module_)
            return false;
        HMODULE module = LoadLibraryW(name.c_str());
        auto proc = module ? reinterpret_cast<APPLET_PROC>(GetProcAddressW(module, u"CPlApplet"))
                           : nullptr;
        if (!proc) {
            if (module)
                FreeLibrary(module);
            return false;
        }
        module_ = module;
        proc_ = proc;
        // A zero answer to CPL_INIT fails the load and frees the module; CPL_EXIT is not sent in
        // that case.
        if (!Send(CPL_INIT, 0, 0)) {
            FreeLibrary(module_);
            module_ = nullptr;
            proc_ = nullptr;
            return false;
        }
        LONG count = Send(CPL_GETCOUNT, 0, 0);
        for (LONG i = 0; i < count; ++i) {
            NEWCPLINFOW info{};
            // Called directly rather than through Send, so the filled NEWCPLINFOW can be kept in
            // the log.
            LONG result = proc_(window_, CPL_NEWINQUIRE, i, reinterpret_cast<LPARAM>(&info));
            // An applet that leaves dwSize different from the structure size is treated as not
            // answering. Its lData becomes 0 for later CPL_DBLCLK and CPL_STOP calls.
            bool taken = info.dwSize == sizeof(NEWCPLINFOW);
            lData_.push_back(taken ? info.lData : 0);
            std::lock_guard<std::mutex> lock(mutex_);
            // The info copy and the taken flag in the message hold the answer.
            messages_.push_back(Message{CPL_NEWINQUIRE, i, reinterpret_cast<LPARAM>(&info),
                                        result, info, taken});
        }
        return true;
    }

    void FreeLoaded()
    {
        if (module_)
            FreeLibrary(module_);
        if (backlight_)
            FreeLibrary(backlight_);
        // Frees without sending CPL_STOP or CPL_EXIT. proc_ and lData_ keep their values; the
        // destructor destroys the window right after.
        module_ = backlight_ = nullptr;
    }

    std::shared_ptr<gwes::Program> program_;
    mutable std::mutex mutex_;
    std::condition_variable created_;
    HWND window_ = nullptr;
    std::vector<Message> messages_;
    std::shared_ptr<Job> last_;
    std::vector<std::shared_ptr<Job>> jobs_;
    // UI thread only.
    HMODULE module_ = nullptr;
    APPLET_PROC proc_ = nullptr;
    std::vector<LPARAM> lData_;
    HMODULE backlight_ = nullptr;
};

int PanelWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    // Null when the module's WinMain runs outside Start; the program then ends with 1.
    PanelImpl *panel = starting.load();
    return panel ? panel->Main(instance) : 1;
}

} // namespace

std::shared_ptr<Panel> Start()
{
    static std::once_flag registered;
    // Registration happens only once, so panels can be started one after another.
    std::call_once(registered, [] {
        loader::RegisterBuiltin(kModule,
                                {{"WinMain", reinterpret_cast<void *>(&PanelWinMain)}});
    });
    auto panel = std::make_shared<PanelImpl>();
    // Starts are serialised so starting names one panel at a time; it is cleared again before
    // returning.
    std::lock_guard<std::mutex> lock(startMutex);
    starting = panel.get();
    bool ok = panel->Begin();
    starting = nullptr;
    // On failure the panel is released. Its destructor skips teardown when there is no window.
    return ok ? panel : nullptr;
}

} // namespace hosted::controlpanel
