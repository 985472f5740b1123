// The system classes every process has: the dialog class, the basic and the common controls.
#include "gwes_internal.h"

#include <mutex>

namespace hosted::gwes {

// Registers the nine system classes at most once per process. std::call_once makes threads that
// call at the same time wait until the first registration finishes, so any caller that returns can
// create these windows.
void EnsureSystemClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The dialog class is the only one that reserves DLGWINDOWEXTRA bytes per window; the
        // others pass no extra-bytes argument.
        RegisterSystemClass(u"#32770", Kind::Dialog, DialogClassProc, CS_DBLCLKS, DLGWINDOWEXTRA);
        RegisterSystemClass(u"BUTTON", Kind::Button, ButtonProc, CS_DBLCLKS);
        RegisterSystemClass(u"STATIC", Kind::Static, StaticProc);
        RegisterSystemClass(u"EDIT", Kind::Edit, EditProc, CS_DBLCLKS);
        RegisterSystemClass(u"LISTBOX", Kind::ListBox, ListBoxProc, CS_DBLCLKS);
        RegisterSystemClass(u"COMBOBOX", Kind::ComboBox, ComboBoxProc, CS_DBLCLKS);
        RegisterSystemClass(WC_LISTVIEWW, Kind::ListView, ListViewProc, CS_DBLCLKS);
        RegisterSystemClass(TRACKBAR_CLASSW, Kind::Trackbar, TrackbarProc);
        RegisterSystemClass(u"SysTabControl32", Kind::Tab, TabProc);
    });
}

} // namespace hosted::gwes
