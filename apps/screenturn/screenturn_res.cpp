// Resources of the screen rotation tray program: the rotation dialog and the notification-area icon.
#include "screenturn_res.h"

#include <winres.h>

namespace {

// A screen with a turning arrow around it.
const char *const kIconRows[] = {
    "................",
    "....bbbbbb......",
    "..bb......bb....",
    ".b..kkkkkk..b...",
    ".b..kwwwwk...b..",
    "b...kwwwwk...b..",
    "b...kwwwwk..bbb.",
    "b...kwwwwk...b..",
    "b...kwwwwk......",
    "bbb.kwwwwk...b..",
    ".b..kwwwwk...b..",
    "....kkkkkk..b...",
    "..bb......bb....",
    "....bbbbbb......",
    "................",
    "................",
};
// One 16 by 16 image drawn from kIconRows; the string gives each letter used in those rows its
// colour, so a letter added to the rows needs its colour there as well.
const ICON_IMAGE kIconImages[] = {
    {16, 16, kIconRows, "k=202020 w=F0F0F0 b=2060D0"},
};
// IDI_SCREENTURN is the id AddTrayIcon loads at 16 by 16 pixels; the last field is the count of
// kIconImages.
const RESOURCE_ICON kIcons[] = {
    {IDI_SCREENTURN, kIconImages, 1},
};

// Id shared by the static texts, which no handler addresses; the dialog test expects 0xFFFF for
// each of them.
constexpr WORD kNoId = 0xFFFF;

// Fields per item: class, text, id, style, extended style, then x, y, width and height in dialog
// units. The row order is the order of the dialog's children, and the ids are the ones kCommands
// in screenturn.cpp dispatches on. A combo box's height of 30 includes its dropped-down list.
const DLGITEMTEMPLATE kRotationItems[] = {
    {TEXT("STATIC"), TEXT("To rotate screen push task-icon."), kNoId, SS_LEFT | WS_VISIBLE, 0, 13, 9, 105, 8},
    {TEXT("STATIC"), TEXT("Primary pos.:"), kNoId, SS_LEFT | WS_VISIBLE, 0, 13, 25, 44, 8},
    {TEXT("COMBOBOX"), TEXT(""), IDC_PRIMARY_ANGLE, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 0, 73, 25, 48, 30},
    {TEXT("STATIC"), TEXT("Secondary pos.:"), kNoId, SS_LEFT | WS_VISIBLE, 0, 13, 42, 54, 8},
    {TEXT("COMBOBOX"), TEXT(""), IDC_SECONDARY_ANGLE, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 0, 73, 42, 48, 30},
    {TEXT("STATIC"), TEXT("Rotate to:"), kNoId, SS_LEFT | WS_VISIBLE, 0, 13, 60, 34, 8},
    {TEXT("BUTTON"), TEXT("&Primary"), IDC_PRIMARY, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 51, 60, 34, 14},
    {TEXT("BUTTON"), TEXT("&Second"), IDC_SECOND, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 90, 60, 34, 14},
};

// A 133 by 81 dialog-unit modal popup in 8-point "System". DS_SETFONT makes the font fields count.
// The item count is taken from kRotationItems, so adding a row keeps it right. There is no OK
// button, so IDOK only ever comes from the system.
const DLGTEMPLATE kRotationDialog = {
    DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    0,
    WORD(sizeof kRotationItems / sizeof kRotationItems[0]),
    0,
    0,
    133,
    81,
    TEXT("Zov Rotate"),
    8,
    TEXT("System"),
    kRotationItems,
    nullptr,
};

// IDD_SCREENTURN is the id OpenRotationDialog passes to FindResource with RT_DIALOG.
const RESOURCE_DIALOG kDialogs[] = {
    {IDD_SCREENTURN, &kRotationDialog},
};

} // namespace

// Publishes the icon list and the dialog list for the module; the first slot holds no list.
MODULE_RESOURCES_EXPORT = {RESOURCE_LIST_NONE, RESOURCE_LIST(kIcons), RESOURCE_LIST(kDialogs)};
