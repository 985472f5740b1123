// The control panel that hosts applets for tests: a user process whose UI thread owns a window and drives an applet library through CPlApplet, recording every message and result.
#pragma once

#include <cpl.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace hosted::controlpanel {

// One message sent to the applet's CPlApplet, with its result.
struct Message {
    UINT message = 0;
    LPARAM lParam1 = 0;
    LPARAM lParam2 = 0;
    LONG result = 0;
    // CPL_NEWINQUIRE: the record as the applet left it (it was zeroed before
    // the call), and whether its dwSize was sizeof(NEWCPLINFOW) so that the
    // panel took it.
    std::optional<NEWCPLINFOW> info{};
    bool infoTaken = false;
};

// A control panel: the program "controlpanel" started as a user process,
// its window "Control Panel" (class "ControlPanel", the size of the
// screen) and its UI thread.  Everything an applet does runs on that
// thread; the calls below queue their work there.  One panel at a time.
class Panel {
public:
    virtual ~Panel() = default;
    virtual HWND Window() const = 0;
    virtual DWORD ProcessId() const = 0;
    virtual DWORD ThreadId() const = 0;

    // Loads an applet library (by the loader's name, "usbfnapplet") and
    // sends CPL_INIT; a result of 0 frees the library and nothing more is
    // sent.  Otherwise CPL_GETCOUNT and CPL_NEWINQUIRE for each applet.
    // Returns once that is done: false when the library did not load or
    // refused CPL_INIT.
    virtual bool Load(std::u16string_view module) = 0;
    // CPL_DBLCLK(applet, lData of its record) on the UI thread; returns at
    // once, since the applet's dialog runs there modally.  WaitIdle, drive
    // the dialog, then WaitDone.
    virtual void Open(int applet = 0) = 0;
    // CPL_STOP for each applet (with its lData), CPL_EXIT, FreeLibrary.
    // Returns once done; false when nothing was loaded.
    virtual bool Unload() = 0;
    // The module loaded by Load (NULL when none).
    virtual HMODULE Module() const = 0;

    // BacklightAdvApplet(panel window) of a library loaded by name on the
    // first call and kept until the panel ends; returns at once.  WaitDone
    // gives its result.
    virtual void CallBacklight(std::u16string_view module = u"lightapplet") = 0;

    // Waits (real time, a bound only) until the call queued last has
    // returned; its result (CPL_DBLCLK's LONG, BacklightAdvApplet's
    // result), nullopt when the bound passed first.
    virtual std::optional<LONG_PTR> WaitDone(unsigned boundMs = 10000) = 0;
    // Waits until the UI thread waits for messages with none to serve.
    virtual bool WaitIdle(unsigned boundMs = 10000) = 0;

    // Every CPlApplet message sent, in order.
    virtual std::vector<Message> Messages() const = 0;
    virtual void ClearMessages() = 0;
};

// Starts a panel and waits for its window.  Ending the panel (the last
// reference dropped) frees what it loaded and ends its process.
std::shared_ptr<Panel> Start();

} // namespace hosted::controlpanel
