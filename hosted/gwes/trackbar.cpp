// The trackbar control: range, position, page and line sizes, tick frequency, and the scroll notifications of drags, clicks and keys.
#include "gwes_internal.h"

#include <algorithm>

namespace hosted::gwes {
namespace {

struct TrackbarData : ControlData {
    int min = 0;
    int max = 100;
    int pos = 0;
    int page = 20;
    int line = 1;
    int ticFreq = 1;
};

// The scroll notification to the parent: WM_VSCROLL for a vertical trackbar.
void Scroll(HWND hwnd, WORD code, int pos)
{
    // The parent and orientation are copied under the lock and the message is sent after the
    // guard's scope ends, so the parent's handler runs without this lock held. The position is
    // truncated to a WORD in wParam; for example, -5 arrives as 65531.
    HWND parent;
    bool vertical;
    {
        Guard g(Lock());
        Window *w = Find(hwnd);
        if (!w || !w->parent)
            return;
        parent = w->parent;
        vertical = w->style & TBS_VERT;
    }
    SendMessageW(parent, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, WORD(pos)),
                 reinterpret_cast<LPARAM>(hwnd));
}

// Moves the position by a user action: true when it changed.
bool MoveTo(HWND hwnd, int pos, int *now)
{
    Guard g(Lock());
    Window *w = Find(hwnd);
    if (!w)
        return false;
    TrackbarData &d = DataOf<TrackbarData>(*w);
    // Using max(min, max) as the upper bound keeps std::clamp's lo <= hi precondition. With min 10
    // and max 5, any request becomes 10.
    int clamped = std::clamp(pos, d.min, std::max(d.min, d.max));
    // The clamped value is written to *now even when nothing changed, so callers always report the
    // real position.
    bool changed = clamped != d.pos;
    d.pos = clamped;
    *now = clamped;
    return changed;
}

TrackbarData Snapshot(HWND hwnd)
{
    // Returns a copy, so callers can read the fields after the lock is released. An unknown window
    // yields the defaults.
    Guard g(Lock());
    Window *w = Find(hwnd);
    return w ? DataOf<TrackbarData>(*w) : TrackbarData{};
}

// The thumb's centre along the channel, in client pixels.
int ThumbAt(const TrackbarData &d, int length)
{
    // Both terms are floored at 1, so an empty range or a tiny control never divides by zero. For
    // example, with range 0..100, pos 50 and length 2*kTrackbarMargin+100, the thumb sits at
    // kTrackbarMargin+50.
    int span = std::max(d.max - d.min, 1);
    int usable = std::max(length - 2 * kTrackbarMargin, 1);
    return kTrackbarMargin + (d.pos - d.min) * usable / span;
}

} // namespace

std::optional<TrackbarState> TrackbarOf(Window &w)
{
    if (w.cls->kind != Kind::Trackbar)
        return std::nullopt;
    TrackbarData &d = DataOf<TrackbarData>(w);
    return TrackbarState{d.min, d.max, d.pos, d.page, d.ticFreq, bool(w.style & TBS_VERT)};
}

int TrackbarThumbPixel(Window &w)
{
    RECT c = ScreenClientRect(w);
    // The length is measured along the axis the thumb moves on.
    int length = (w.style & TBS_VERT) ? c.bottom - c.top : c.right - c.left;
    return ThumbAt(DataOf<TrackbarData>(w), length);
}

LRESULT CALLBACK TrackbarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    {
        // Control messages are answered inside this locked block. Anything not handled falls out
        // when the guard ends, and the input cases below then take the lock again through
        // Snapshot, MoveTo and Scroll.
        Guard g(Lock());
        Window *w = Find(hwnd);
        if (!w)
            return 0;
        TrackbarData &d = DataOf<TrackbarData>(*w);
        auto clampPos = [&] { d.pos = std::clamp(d.pos, d.min, std::max(d.min, d.max)); };
        switch (msg) {
        case TBM_GETPOS:
            return d.pos;
        case TBM_GETRANGEMIN:
            return d.min;
        case TBM_GETRANGEMAX:
            return d.max;
        case TBM_SETPOS:
            d.pos = int(lp);
            clampPos();
            return 0;
        case TBM_SETRANGE:
            // The low word carries min and the high word carries max, each sign-extended through
            // short, so 0xFFFF reads as -1.
            d.min = short(LOWORD(lp));
            d.max = short(HIWORD(lp));
            clampPos();
            return 0;
        case TBM_SETRANGEMIN:
            d.min = int(lp);
            clampPos();
            return 0;
        case TBM_SETRANGEMAX:
            d.max = int(lp);
            clampPos();
            return 0;
        case TBM_SETPAGESIZE: {
            // Page and line setters return the previous size.
            int old = d.page;
            d.page = int(lp);
            return old;
        }
        case TBM_GETPAGESIZE:
            return d.page;
        case TBM_SETLINESIZE: {
            int old = d.line;
            d.line = int(lp);
            return old;
        }
        case TBM_GETLINESIZE:
            return d.line;
        case TBM_SETTICFREQ:
            // The floor of 1 keeps the division in TBM_GETNUMTICS defined. For example, range
            // 0..100 with frequency 10 gives 11 tics.
            d.ticFreq = std::max(int(wp), 1);
            return 0;
        case TBM_GETNUMTICS:
            return (w->style & TBS_NOTICKS) ? 0 : (d.max - d.min) / d.ticFreq + 1;
        // Individual tics are not stored; both messages just report success.
        case TBM_SETTIC:
        case TBM_CLEARTICS:
            return TRUE;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS;
        }
    }
    switch (msg) {
    case kMsgDrag: {
        // A drag of the thumb: one TB_THUMBTRACK per position passed, then
        // TB_THUMBPOSITION and TB_ENDTRACK.
        SetFocus(hwnd);
        TrackbarData d = Snapshot(hwnd);
        // The target passes through LONG_PTR so negative positions keep their sign.
        int target = std::clamp(int(LONG_PTR(wp)), d.min, std::max(d.min, d.max));
        int step = target >= d.pos ? 1 : -1;
        int now = d.pos;
        // From pos 3 to target 6 the parent gets TB_THUMBTRACK for 4, 5 and 6. When the target
        // equals pos, the loop is skipped and only the closing pair is sent.
        for (int p = d.pos; p != target;) {
            p += step;
            MoveTo(hwnd, p, &now);
            Scroll(hwnd, TB_THUMBTRACK, now);
        }
        Scroll(hwnd, TB_THUMBPOSITION, now);
        Scroll(hwnd, TB_ENDTRACK, now);
        return 0;
    }
    case WM_LBUTTONDOWN: {
        // A click on the channel pages towards the click.
        SetFocus(hwnd);
        bool vertical;
        RECT c;
        {
            Guard g(Lock());
            Window *w = Find(hwnd);
            if (!w)
                return 0;
            vertical = w->style & TBS_VERT;
            c = ScreenClientRect(*w);
        }
        TrackbarData d = Snapshot(hwnd);
        int at = vertical ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp);
        int thumb = ThumbAt(d, vertical ? c.bottom - c.top : c.right - c.left);
        int now;
        // Clicks within 2 pixels of the thumb centre do nothing. Otherwise the position moves one
        // page, and MoveTo clamps it to the range.
        if (at < thumb - 2) {
            MoveTo(hwnd, d.pos - d.page, &now);
            Scroll(hwnd, TB_PAGEUP, now);
        } else if (at > thumb + 2) {
            MoveTo(hwnd, d.pos + d.page, &now);
            Scroll(hwnd, TB_PAGEDOWN, now);
        }
        return 0;
    }
    case WM_LBUTTONUP:
        Scroll(hwnd, TB_ENDTRACK, Snapshot(hwnd).pos);
        return 0;
    case WM_KEYDOWN: {
        TrackbarData d = Snapshot(hwnd);
        int target;
        WORD code;
        // Unlisted keys return 0 here without reaching DefWindowProcW.
        switch (wp) {
        case VK_LEFT:
        case VK_UP:
            target = d.pos - d.line;
            code = TB_LINEUP;
            break;
        case VK_RIGHT:
        case VK_DOWN:
            target = d.pos + d.line;
            code = TB_LINEDOWN;
            break;
        case VK_PRIOR:
            target = d.pos - d.page;
            code = TB_PAGEUP;
            break;
        case VK_NEXT:
            target = d.pos + d.page;
            code = TB_PAGEDOWN;
            break;
        case VK_HOME:
            target = d.min;
            code = TB_TOP;
            break;
        case VK_END:
            target = d.max;
            code = TB_BOTTOM;
            break;
        default:
            return 0;
        }
        int now;
        MoveTo(hwnd, target, &now);
        Scroll(hwnd, code, now);
        return 0;
    }
    case WM_KEYUP:
        // Only releases of the navigation keys close the action with TB_ENDTRACK.
        if (wp == VK_LEFT || wp == VK_UP || wp == VK_RIGHT || wp == VK_DOWN || wp == VK_PRIOR ||
            wp == VK_NEXT || wp == VK_HOME || wp == VK_END)
            Scroll(hwnd, TB_ENDTRACK, Snapshot(hwnd).pos);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace hosted::gwes
