// Resources of the Bluetooth pairing program: the pairing and PIN dialogs and the three device-state icons.
#include "btaudio_res.h"

#include <commctrl.h>
#include <winres.h>

namespace {

// A gold key lying across the icon.
const char *const kKeyRows[] = {
    "................",
    "................",
    "..kkkk..........",
    ".kyyyyk.........",
    "kyykkyyk........",
    "kyk..kyk........",
    "kyk..kykkkkkkkk.",
    "kyykkyyyyyyyyyyk",
    ".kyyyykkkkykkyk.",
    "..kkkk....k..k..",
    "................",
    "................",
    "................",
    "................",
    "................",
    "................",
};

// The same key struck through by a red cross.
const char *const kPinOnlyRows[] = {
    "rr............rr",
    "rrr..........rrr",
    ".rrrk.......rrr.",
    ".krrrk.....rrr..",
    "kyyrrrk...rrr...",
    "kyk.rrr..rrr....",
    "kyk..rrrrrrkkkk.",
    "kyykkyrrrryyyyyk",
    ".kyyyyrrrrykkyk.",
    "..kkkrrr..rrrk..",
    "....rrr....rrr..",
    "...rrr......rrr.",
    "..rrr........rrr",
    ".rrr..........rr",
    "rrr............r",
    "rr..............",
};

// An opaque white square.
const char *const kUnpairedRows[] = {
    "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww",
    "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww",
    "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww",
    "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww",
};

// Each letter in a row picks the colour given for it in the palette string, as hex RGB; the key
// and struck-through key share k and y, so both keys match.
const ICON_IMAGE kKeyImages[] = {{16, 16, kKeyRows, "k=604000 y=E8C040"}};
// The red cross overlays the key's pixels, so this image keeps the key's k and y colours and adds
// r.
const ICON_IMAGE kPinOnlyImages[] = {{16, 16, kPinOnlyRows, "k=604000 y=E8C040 r=E01010"}};
const ICON_IMAGE kUnpairedImages[] = {{16, 16, kUnpairedRows, "w=FFFFFF"}};

// Each icon has one 16×16 image. CreateDeviceImageList loads these ids in its own order (key, PIN
// only, unpaired), and that order gives image indexes 0, 1 and 2 for ImageOf.
const RESOURCE_ICON kIcons[] = {
    {IDI_KEY, kKeyImages, 1},
    {IDI_PIN_ONLY, kPinOnlyImages, 1},
    {IDI_UNPAIRED, kUnpairedImages, 1},
};

// Fields run class, text, id, style, extended style, then x, y, width and height in dialog units.
// Pair and Exit use IDOK and IDCANCEL. The device list has no column header, and its one column is
// resized to fit by LVM_SETCOLUMNWIDTH after each insert.
const DLGITEMTEMPLATE kPairingItems[] = {
    {TEXT("STATIC"), TEXT("Bluetooth Devices:"), IDC_DEVICES_LABEL, SS_LEFT | WS_VISIBLE, 0, 7, 2, 141, 12},
    {WC_LISTVIEW, TEXT(""), IDC_DEVICE_LIST,
     LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SHAREIMAGELISTS | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 0, 7, 14, 141, 33},
    {TEXT("BUTTON"), TEXT("Inquiry"), IDC_INQUIRY, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 7, 50, 38, 24},
    {TEXT("BUTTON"), TEXT("Pair"), IDOK, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 59, 50, 38, 24},
    {TEXT("BUTTON"), TEXT("Unpair"), IDC_UNPAIR, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 110, 50, 38, 24},
    {TEXT("STATIC"), TEXT("Playback Drivers:"), IDC_PLAYBACK_LABEL, SS_LEFT | WS_VISIBLE, 0, 7, 84, 141, 12},
    {TEXT("LISTBOX"), TEXT(""), IDC_PLAYBACK_LIST,
     LBS_SORT | LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 0, 7, 96, 141, 33},
    {TEXT("BUTTON"), TEXT("Switch"), IDC_SWITCH, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 7, 132, 70, 21},
    {TEXT("BUTTON"), TEXT("Exit"), IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 102, 132, 46, 21},
};

// The item count comes from the array's size, so adding an item to kPairingItems needs no other
// change here. DS_SETFONT makes the 8-point font below apply.
const DLGTEMPLATE kPairingDialog = {
    DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
    0,
    WORD(sizeof kPairingItems / sizeof kPairingItems[0]),
    0,
    0,
    155,
    160,
    TEXT("Bluetooth Pairing"),
    8,
    TEXT("MS Shell Dlg"),
    kPairingItems,
    nullptr,
};

// OK is the default button, so Enter in the edit box confirms the PIN.
const DLGITEMTEMPLATE kPinItems[] = {
    {TEXT("EDIT"), TEXT(""), IDC_PIN, ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 0, 7, 7, 100, 12},
    {TEXT("BUTTON"), TEXT("OK"), IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 7, 24, 50, 14},
    {TEXT("BUTTON"), TEXT("Cancel"), IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 59, 24, 50, 14},
};

// Unlike the pairing dialog, this one has no DS_CENTER style. The tests find it by this caption.
const DLGTEMPLATE kPinDialog = {
    DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
    0,
    WORD(sizeof kPinItems / sizeof kPinItems[0]),
    0,
    0,
    116,
    45,
    TEXT("Enter numeric PIN code"),
    8,
    TEXT("System"),
    kPinItems,
    nullptr,
};

// Pairs each dialog id from btaudio_res.h with its template.
const RESOURCE_DIALOG kDialogs[] = {
    {IDD_PAIRING, &kPairingDialog},
    {IDD_PIN, &kPinDialog},
};

} // namespace

// The slots hold no list first, then the icons, then the dialogs.
MODULE_RESOURCES_EXPORT = {RESOURCE_LIST_NONE, RESOURCE_LIST(kIcons), RESOURCE_LIST(kDialogs)};
