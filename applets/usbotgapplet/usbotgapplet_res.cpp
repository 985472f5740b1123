// Resources of the USB OTG port applet: its texts, icon and dialog.
#include "usbotgapplet_res.h"

#include <winres.h>

namespace {

// IDS_APPLET_NAME must match the name the tests use to find the frame's owner window.
const RESOURCE_STRING kStrings[] = {
    {IDS_APPLET_TITLE, TEXT("USB Management")},
    {IDS_APPLET_INFO, TEXT("Configure 2nd USB-port of your device.")},
    {IDS_APPLET_NAME, TEXT("USB-OTG Properties")},
};

// The USB trident, in green.
const char *const kIconRows16[] = {
    "................",
    ".......kk.......",
    "......kwwk......",
    ".....kwwwwk.....",
    ".......ww.......",
    "..kk...ww...kkk.",
    ".kwwk..ww...kwk.",
    ".kwwk..ww...kwk.",
    "..ww...ww....w..",
    "..ww...ww....w..",
    "...ww..ww...ww..",
    "....wwwwwwwww...",
    ".......ww.......",
    "......kwwk......",
    ".....kwwwwk.....",
    "......kkkk......",
};

const char *const kIconRows32[] = {
    "................................",
    "................................",
    "..............kkkk..............",
    "..............kkkk..............",
    "............kkwwwwkk............",
    "............kkwwwwkk............",
    "..........kkwwwwwwwwkk..........",
    "..........kkwwwwwwwwkk..........",
    "..............wwww..............",
    "..............wwww..............",
    "....kkkk......wwww......kkkkkk..",
    "....kkkk......wwww......kkkkkk..",
    "..kkwwwwkk....wwww......kkwwkk..",
    "..kkwwwwkk....wwww......kkwwkk..",
    "..kkwwwwkk....wwww......kkwwkk..",
    "..kkwwwwkk....wwww......kkwwkk..",
    "....wwww......wwww........ww....",
    "....wwww......wwww........ww....",
    "....wwww......wwww........ww....",
    "....wwww......wwww........ww....",
    "......wwww....wwww......wwww....",
    "......wwww....wwww......wwww....",
    "........wwwwwwwwwwwwwwwwww......",
    "........wwwwwwwwwwwwwwwwww......",
    "..............wwww..............",
    "..............wwww..............",
    "............kkwwwwkk............",
    "............kkwwwwkk............",
    "..........kkwwwwwwwwkk..........",
    "..........kkwwwwwwwwkk..........",
    "............kkkkkkkk............",
    "............kkkkkkkk............",
};

// The 32-pixel image comes first and the 16-pixel image second, and both use the same two-colour
// palette given as letter-to-colour pairs.
const ICON_IMAGE kIconImages[] = {
    {32, 32, kIconRows32, "k=203040 w=20A060"},
    {16, 16, kIconRows16, "k=203040 w=20A060"},
};
const RESOURCE_ICON kIcons[] = {
    {IDI_APPLET, kIconImages, 2},
};

const DLGITEMTEMPLATE kAppletItems[] = {
    {TEXT("BUTTON"), TEXT("OTG (Host or Slave per ID-pin)"), IDC_MODE_OTG,
     BS_AUTORADIOBUTTON | WS_GROUP | WS_VISIBLE, 0, 14, 17, 114, 10},
    {TEXT("BUTTON"), TEXT("USB-Host only"), IDC_MODE_HOST, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, 14, 31, 61, 10},
    {TEXT("BUTTON"), TEXT("USB-Slave only"), IDC_MODE_DEVICE, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, 14, 45, 64, 10},
    {TEXT("BUTTON"), TEXT("Run 2nd USB-Port as:"), IDC_PORT_GROUP, BS_GROUPBOX | WS_VISIBLE, 0, 5, 4, 137, 59},
    {TEXT("BUTTON"), TEXT("High-Speed (480Mbps)"), IDC_HIGH_SPEED,
     BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 0, 6, 68, 136, 12},
    {TEXT("BUTTON"), TEXT("OK"), IDOK, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 10, 87, 60, 16},
    {TEXT("BUTTON"), TEXT("Cancel"), IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 80, 87, 60, 16},
};

// WS_SYSMENU gives the dialog a close box, whose WM_CLOSE ends it with 0.
const DLGTEMPLATE kAppletDialog = {
    DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    0,
    WORD(sizeof kAppletItems / sizeof kAppletItems[0]),
    0,
    0,
    150,
    110,
    TEXT("USB OTG Management"),
    8,
    TEXT("MS Shell Dlg"),
    kAppletItems,
    nullptr,
};

const RESOURCE_DIALOG kDialogs[] = {
    {IDD_APPLET, &kAppletDialog},
};

} // namespace

// Exports the three lists, and through them the texts, icon and dialog ids the applet frame looks
// up.
MODULE_RESOURCES_EXPORT = {RESOURCE_LIST(kStrings), RESOURCE_LIST(kIcons), RESOURCE_LIST(kDialogs)};
