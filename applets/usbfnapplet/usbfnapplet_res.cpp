// Resources of the USB function-driver applet: its texts, icon and dialog.
#include "usbfnapplet_res.h"

#include <winres.h>

namespace {

// Declares the applet's resources as static tables: three strings, one icon in two sizes and one
// dialog template, gathered into the module's resource lists at the end. The strings give the
// control panel its title, description and name. The description is longer than the 63 characters
// that the panel's info record can hold, and it is cut there. The dialog holds the client-driver
// list, a label and one check box per composite function, with the IDs that the dialog code and
// the tests use.
const RESOURCE_STRING kStrings[] = {
    {IDS_APPLET_TITLE, TEXT("USB Function Driver Management")},
    {IDS_APPLET_INFO, TEXT("Select and configure default usbfunction function for your device.")},
    {IDS_APPLET_NAME, TEXT("USB Function Driver Properties")},
};

// A USB plug, in blue.
const char *const kIconRows16[] = {
    "................",
    "....kkkkkkkk....",
    "....kwwwwwwk....",
    "....kwkwwkwk....",
    "....kwkwwkwk....",
    "....kwwwwwwk....",
    "...kkkkkkkkkk...",
    "...kwwwwwwwwk...",
    "...kwwwwwwwwk...",
    "...kwwwwwwwwk...",
    "....kwwwwwwk....",
    ".....kwwwwk.....",
    "......kwwk......",
    "......kwwk......",
    "......kwwk......",
    ".......kk.......",
};

// The 32-pixel image doubles each pixel of the 16-pixel one in both directions.
const char *const kIconRows32[] = {
    "................................",
    "................................",
    "........kkkkkkkkkkkkkkkk........",
    "........kkkkkkkkkkkkkkkk........",
    "........kkwwwwwwwwwwwwkk........",
    "........kkwwwwwwwwwwwwkk........",
    "........kkwwkkwwwwkkwwkk........",
    "........kkwwkkwwwwkkwwkk........",
    "........kkwwkkwwwwkkwwkk........",
    "........kkwwkkwwwwkkwwkk........",
    "........kkwwwwwwwwwwwwkk........",
    "........kkwwwwwwwwwwwwkk........",
    "......kkkkkkkkkkkkkkkkkkkk......",
    "......kkkkkkkkkkkkkkkkkkkk......",
    "......kkwwwwwwwwwwwwwwwwkk......",
    "......kkwwwwwwwwwwwwwwwwkk......",
    "......kkwwwwwwwwwwwwwwwwkk......",
    "......kkwwwwwwwwwwwwwwwwkk......",
    "......kkwwwwwwwwwwwwwwwwkk......",
    "......kkwwwwwwwwwwwwwwwwkk......",
    "........kkwwwwwwwwwwwwkk........",
    "........kkwwwwwwwwwwwwkk........",
    "..........kkwwwwwwwwkk..........",
    "..........kkwwwwwwwwkk..........",
    "............kkwwwwkk............",
    "............kkwwwwkk............",
    "............kkwwwwkk............",
    "............kkwwwwkk............",
    "............kkwwwwkk............",
    "............kkwwwwkk............",
    "..............kkkk..............",
    "..............kkkk..............",
};

// Both sizes share one palette string, and the 32-pixel image comes first.
const ICON_IMAGE kIconImages[] = {
    {32, 32, kIconRows32, "k=203040 w=2060C0"},
    {16, 16, kIconRows16, "k=203040 w=2060C0"},
};
// The count 2 must match the number of entries in kIconImages.
const RESOURCE_ICON kIcons[] = {
    {IDI_APPLET, kIconImages, 2},
};

const DLGITEMTEMPLATE kAppletItems[] = {
    {TEXT("BUTTON"), TEXT("OK"), IDOK, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 10, 87, 60, 16},
    {TEXT("BUTTON"), TEXT("Cancel"), IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 80, 87, 60, 16},
    {TEXT("COMBOBOX"), TEXT(""), IDC_CLIENT_DRIVER,
     CBS_DROPDOWNLIST | CBS_AUTOHSCROLL | WS_TABSTOP | WS_VISIBLE, 0, 7, 7, 136, 100},
    {TEXT("STATIC"), TEXT("USB Composite driver Configuration:"), IDC_COMPOSITE_LABEL,
     SS_LEFT | WS_VISIBLE, 0, 10, 28, 136, 12},
    {TEXT("BUTTON"), TEXT("USB Serial"), IDC_SERIAL, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 0, 10, 40, 136, 12},
    {TEXT("BUTTON"), TEXT("USB RNDIS"), IDC_RNDIS, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 0, 10, 53, 136, 12},
    {TEXT("BUTTON"), TEXT("USB Mass-Storage"), IDC_MASS_STORAGE,
     BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 0, 10, 66, 136, 12},
};

// WS_SYSMENU gives the dialog a close box, whose WM_CLOSE the dialog procedure ignores. The
// caption is the one the tests find the dialog by, and the item count follows the array.
const DLGTEMPLATE kAppletDialog = {
    DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    0,
    WORD(sizeof kAppletItems / sizeof kAppletItems[0]),
    0,
    0,
    150,
    110,
    TEXT("USB Function Driver Management"),
    8,
    TEXT("MS Shell Dlg"),
    kAppletItems,
    nullptr,
};

const RESOURCE_DIALOG kDialogs[] = {
    {IDD_APPLET, &kAppletDialog},
};

} // namespace

// Exports the strings, icons and dialog together as this module's resources.
MODULE_RESOURCES_EXPORT = {RESOURCE_LIST(kStrings), RESOURCE_LIST(kIcons), RESOURCE_LIST(kDialogs)};
