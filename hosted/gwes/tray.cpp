// The notification area (tray): Shell_NotifyIcon adds, changes and removes icons per process, every call recorded and traced; icons go with their process; clicks post the icon's callback message.
#include "gwes_internal.h"

#include <hosted/guard.h>
#include <hosted/peertrace.h>
#include <hosted/process.h>
#include <hosted/records.h>
#include <hosted/text.h>
#include <hosted/threads.h>
#include <hosted/tray.h>

#include <algorithm>
#include <cstdio>

namespace hosted::gwes {
namespace {

// Shared by Shell_NotifyIconW, the process-end hook and the query functions, and every one of them
// touches it under mutex. icons holds at most one entry per (hwnd, id) pair. refuseAdds is how
// many of the next NIM_ADD calls fail with ERROR_NOT_ENOUGH_MEMORY.
struct Tray {
    std::mutex mutex;
    RecentRecords<TrayCall> calls;
    std::vector<TrayIcon> icons;
    unsigned refuseAdds = 0;
};

Tray &T()
{
    // The Tray is allocated once and never deleted, so its destructor never runs and late callers
    // during process exit still find it.
    static auto *tray = new Tray;
    return *tray;
}

TrayIconImage ImageOf(HICON icon)
{
    // The handle is always kept, but resource and size are filled in only when IconOf knows the
    // icon; otherwise they stay as TrayIconImage{icon} leaves them.
    TrayIconImage image{icon};
    if (auto picture = IconOf(icon)) {
        image.resource = picture->resource;
        image.cx = picture->cx;
        image.cy = picture->cy;
    }
    return image;
}

std::u16string TipOf(const WCHAR (&tip)[64])
{
    // The tip ends at the first NUL. If none of the 64 characters is NUL, all 64 are taken; for
    // example u"Hi\0..." gives u"Hi".
    const WCHAR *end = std::find(std::begin(tip), std::end(tip), u'\0');
    return std::u16string(std::begin(tip), end);
}

const char *CommandName(DWORD command)
{
    switch (command) {
    case NIM_ADD:
        return "NIM_ADD";
    case NIM_MODIFY:
        return "NIM_MODIFY";
    case NIM_DELETE:
        return "NIM_DELETE";
    }
    // Any other command traces as "?", and Apply refuses it.
    return "?";
}

void TraceCall(const TrayCall &c)
{
    std::string text = "Shell_NotifyIcon(" + std::string(CommandName(c.command));
    char buf[160];
    std::snprintf(buf, sizeof buf, ", cbSize %u", unsigned(c.cbSize));
    text += buf;
    // The fields are printed only when cbSize matched, because only then did Shell_NotifyIconW
    // copy anything past cbSize into the call.
    if (c.cbSize == sizeof(NOTIFYICONDATA)) {
        std::snprintf(buf, sizeof buf, ", hwnd %p, id %u, flags 0x%X, callback 0x%X, icon %u %dx%d, tip \"",
                      static_cast<void *>(c.hwnd), c.id, c.flags, c.callback, c.icon.resource,
                      c.icon.cx, c.icon.cy);
        text += buf + ToUtf8(c.tip) + "\"";
    }
    text += c.result ? ") -> TRUE" : ") -> FALSE";
    peers::Trace("shell", std::move(text));
}

// Applies a call to the icons (tray lock held); the error code on a refusal.
DWORD Apply(Tray &t, const TrayCall &c)
{
    // The (hwnd, id) lookup happens once, before the switch, so each command knows whether the
    // icon already exists.
    auto it = std::find_if(t.icons.begin(), t.icons.end(),
                           [&](const TrayIcon &i) { return i.hwnd == c.hwnd && i.id == c.id; });
    switch (c.command) {
    case NIM_ADD: {
        // A duplicate add is refused before the refusal counter is checked, so a duplicate never
        // uses up a pending refusal.
        if (it != t.icons.end())
            return ERROR_INVALID_PARAMETER;
        if (t.refuseAdds > 0) {
            --t.refuseAdds;
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        // A new icon starts with no flags and takes its fields from the shared tail below. The
        // iterator is reset after push_back because push_back may invalidate it.
        t.icons.push_back(TrayIcon{c.hwnd, c.id, 0, 0, {}, {}, c.processId});
        it = t.icons.end() - 1;
        break;
    }
    case NIM_MODIFY:
        if (it == t.icons.end())
            return ERROR_INVALID_PARAMETER;
        break;
    case NIM_DELETE:
        if (it == t.icons.end())
            return ERROR_INVALID_PARAMETER;
        // Delete returns here and skips the flag merge below.
        t.icons.erase(it);
        return ERROR_SUCCESS;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    // Flags accumulate, and a field changes only when this call carries its bit; other bits are
    // dropped. Example: NIM_ADD with NIF_ICON, then NIM_MODIFY with NIF_TIP, leaves flags
    // NIF_ICON|NIF_TIP and keeps the icon.
    it->flags |= c.flags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
    if (c.flags & NIF_MESSAGE)
        it->callback = c.callback;
    if (c.flags & NIF_ICON)
        it->icon = c.icon;
    if (c.flags & NIF_TIP)
        it->tip = c.tip;
    return ERROR_SUCCESS;
}

// Process end: the process's icons leave the notification area.
void EndProcessIcons(Process &process)
{
    DWORD pid = ProcessId(process);
    std::lock_guard lock(T().mutex);
    // Icons are matched on the processId recorded when the icon was added.
    std::erase_if(T().icons, [pid](const TrayIcon &i) { return i.processId == pid; });
}

// Registers the hook during static initialisation; the int itself is never read.
[[maybe_unused]] const int g_processHook = AddProcessEndHook(EndProcessIcons);

} // namespace

std::vector<TrayCall> TrayCalls()
{
    std::lock_guard lock(T().mutex);
    // Returns a copy taken under the lock, so callers can read it while other threads keep
    // calling.
    return T().calls;
}

void ClearTrayCalls()
{
    std::lock_guard lock(T().mutex);
    T().calls.clear();
}

std::vector<TrayIcon> TrayIcons()
{
    std::lock_guard lock(T().mutex);
    return T().icons;
}

void RefuseTrayAdd(unsigned count)
{
    std::lock_guard lock(T().mutex);
    // This replaces the count rather than adding to it; 0 stops refusals.
    T().refuseAdds = count;
}

bool ClickTray(HWND hwnd, UINT id, bool doubleClick)
{
    UINT callback = 0;
    {
        std::lock_guard lock(T().mutex);
        auto it = std::find_if(T().icons.begin(), T().icons.end(),
                               [&](const TrayIcon &i) { return i.hwnd == hwnd && i.id == id; });
        // An icon without NIF_MESSAGE has no callback message to post.
        if (it == T().icons.end() || !(it->flags & NIF_MESSAGE))
            return false;
        // When the icon's window is gone, the icon is dropped on this click.
        if (!IsWindow(hwnd)) {
            T().icons.erase(it);
            return false;
        }
        // The callback is copied so the posts happen after the lock is released.
        callback = it->callback;
    }
    // The mouse message travels in lParam and the icon id in wParam. A double click posts down,
    // up, dblclk, up.
    std::vector<LPARAM> sequence = {WM_LBUTTONDOWN, WM_LBUTTONUP};
    if (doubleClick)
        sequence.insert(sequence.end(), {WM_LBUTTONDBLCLK, WM_LBUTTONUP});
    // The loop stops at the first failed post; posts already made stay queued.
    for (LPARAM mouse : sequence)
        if (!PostMessageW(hwnd, callback, id, mouse))
            return false;
    return true;
}

} // namespace hosted::gwes

using namespace hosted::gwes;

extern "C" BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData)
{
    hosted::EndThreadOfEndedProcess();
    TrayCall call;
    call.command = dwMessage;
    call.processId = hosted::ProcessId(hosted::CurrentProcess());
    call.threadId = GetCurrentThreadId();
    NOTIFYICONDATAW data{};
    DWORD error = ERROR_INVALID_PARAMETER;
    // cbSize is read on its own first, so a structure of another size is rejected before the full
    // copy. A null pointer or a failed copy leaves ERROR_INVALID_PARAMETER.
    if (lpData && hosted::SafeCopy(&call.cbSize, &lpData->cbSize, sizeof call.cbSize) &&
        call.cbSize == sizeof(NOTIFYICONDATAW) && hosted::SafeCopy(&data, lpData, sizeof data)) {
        call.hwnd = data.hWnd;
        call.id = data.uID;
        call.flags = data.uFlags;
        call.callback = data.uCallbackMessage;
        call.icon = ImageOf(data.hIcon);
        call.tip = TipOf(data.szTip);
        // The window is checked before the tray lock is taken; a dead window gives
        // ERROR_INVALID_WINDOW_HANDLE without touching the icons.
        if (IsWindow(data.hWnd)) {
            std::lock_guard lock(T().mutex);
            error = Apply(T(), call);
        } else {
            error = ERROR_INVALID_WINDOW_HANDLE;
        }
    }
    // Every call is recorded and traced, refused ones too, along with its result.
    call.result = error == ERROR_SUCCESS;
    {
        std::lock_guard lock(T().mutex);
        T().calls.push_back(call);
    }
    TraceCall(call);
    // The last error is set only on failure; a success leaves it unchanged.
    if (!call.result)
        SetLastError(error);
    return call.result;
}
