// Resources of the colour settings program: the main dialog, the owner window's icon, class name and title.
#include "colortune_res.h"

#include <winres.h>

namespace {

// WinMain registers the owner window class under the IDS_OWNER_CLASS text, and RunMainDialog loads
// both strings again to create the owner window. Here the class name and the caption are the same
// text. Each LoadString call in colortune.cpp copies at most kClassNameChars characters, and both
// texts fit well within that.
const RESOURCE_STRING kStrings[] = {
    {IDS_OWNER_TITLE, TEXT("colortune")},
    {IDS_OWNER_CLASS, TEXT("colortune")},
};

// A colour wheel: red, yellow, green and blue quarters on a dark rim.
const char *const kIconRows[] = {
    ".....kkkkkk.....",
    "...kkrrrryykk...",
    "..krrrrrryyyyk..",
    ".krrrrrrryyyyyk.",
    ".krrrrrrryyyyyk.",
    "krrrrrrrryyyyyyk",
    "krrrrrrrryyyyyyk",
    "krrrrrrrwyyyyyyk",
    "kbbbbbbbwggggggk",
    "kbbbbbbbbggggggk",
    "kbbbbbbbbggggggk",
    ".kbbbbbbbgggggk.",
    ".kbbbbbbbgggggk.",
    "..kbbbbbbggggk..",
    "...kkbbbbggkk...",
    ".....kkkkkk.....",
};
// There is one 16 by 16 image. Each letter in the rows picks the colour listed after it in the
// palette string as six hex digits. A '.' cell has no entry in the palette.
const ICON_IMAGE kIconImages[] = {
    {16, 16, kIconRows, "k=202020 r=E03020 y=F0D020 g=30B040 b=2050D0 w=FFFFFF"},
};
// IDI_MAIN has a count of 1, matching the single entry of kIconImages. WinMain loads it with
// LoadIcon as the owner class's icon.
const RESOURCE_ICON kIcons[] = {
    {IDI_MAIN, kIconImages, 1},
};

// Template order is the tab and group order.  Each static starts a group, so
// the eight radio buttons form one.
const DLGITEMTEMPLATE kMainItems[] = {
    {TEXT("BUTTON"), TEXT("Standard"), IDC_STANDARD, BS_AUTORADIOBUTTON | WS_GROUP | WS_VISIBLE, 0, 29, 50, 45, 10},
    {TEXT("BUTTON"), TEXT("Vivid"), IDC_VIVID, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, 29, 67, 31, 10},
    {TEXT("BUTTON"), TEXT("Soft"), IDC_SOFT, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, 29, 84, 29, 10},
    {TEXT("BUTTON"), TEXT("Landscape"), IDC_LANDSCAPE, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, 29, 101, 50, 10},
    {TEXT("BUTTON"), TEXT("Portrait"), IDC_PORTRAIT, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, 29, 118, 40, 10},
    {TEXT("BUTTON"), TEXT("Sepia"), IDC_SEPIA, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, 29, 135, 33, 10},
    {TEXT("BUTTON"), TEXT("Platinum"), IDC_PLATINUM, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, 29, 152, 43, 10},
    {TEXT("BUTTON"), TEXT("Custom"), IDC_CUSTOM, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, 29, 169, 40, 10},
    {TEXT("BUTTON"), TEXT("Predefined Mode"), IDC_MODE_GROUP, BS_GROUPBOX | WS_VISIBLE, 0, 19, 29, 91, 159},
    {TEXT("STATIC"), TEXT("Contrast(-127~128)"), IDC_CONTRAST_LABEL, SS_LEFT | WS_GROUP | WS_VISIBLE, 0, 128, 37, 70, 8},
    {TEXT("STATIC"), TEXT("Brightness(-127~128)"), IDC_BRIGHTNESS_LABEL, SS_LEFT | WS_GROUP | WS_VISIBLE, 0, 128, 56, 72, 8},
    {TEXT("STATIC"), TEXT("Saturation(-127~128)"), IDC_SATURATION_LABEL, SS_LEFT | WS_GROUP | WS_VISIBLE, 0, 128, 75, 72, 8},
    {TEXT("STATIC"), TEXT("Hue(0~360)"), IDC_HUE_LABEL, SS_LEFT | WS_GROUP | WS_VISIBLE, 0, 128, 94, 40, 8},
    {TEXT("STATIC"), TEXT("Tone(4000~10000)"), IDC_TONE_LABEL, SS_LEFT | WS_GROUP | WS_VISIBLE, 0, 128, 113, 64, 8},
    {TEXT("EDIT"), TEXT(""), IDC_CONTRAST, ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 0, 207, 34, 40, 14},
    {TEXT("EDIT"), TEXT(""), IDC_BRIGHTNESS, ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 0, 207, 53, 40, 14},
    {TEXT("EDIT"), TEXT(""), IDC_SATURATION, ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 0, 207, 72, 40, 14},
    {TEXT("EDIT"), TEXT(""), IDC_HUE, ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 0, 207, 91, 40, 14},
    {TEXT("EDIT"), TEXT(""), IDC_TONE, ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 0, 207, 110, 40, 14},
    {TEXT("BUTTON"), TEXT("Flesh Tone Protection"), IDC_FLESH_TONE, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 0, 128, 144, 85, 10},
    {TEXT("BUTTON"), TEXT("Gumat Compression"), IDC_GAMUT, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 0, 128, 165, 79, 10},
    {TEXT("BUTTON"), TEXT("OK"), IDC_OK, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 35, 195, 50, 14},
    {TEXT("BUTTON"), TEXT("Cannel"), IDC_CANCEL, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 118, 195, 50, 14},
    {TEXT("BUTTON"), TEXT("Apply"), IDC_APPLY, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 201, 195, 50, 14},
    {TEXT("STATIC"), TEXT("ICR Status in Video Playback: "), IDC_PLAYBACK_LABEL, SS_LEFT | WS_GROUP | WS_VISIBLE, 0, 23, 16, 97, 10},
    {TEXT("BUTTON"), TEXT("Enable"), IDC_PLAYBACK_TOGGLE, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 198, 12, 50, 14},
    {TEXT("STATIC"), TEXT("Disabled"), IDC_PLAYBACK_STATE, SS_LEFT | WS_GROUP | WS_VISIBLE, 0, 122, 16, 29, 10},
};

// The item count is computed from kMainItems, so adding or removing a control keeps it right.
// WS_EX_CAPTIONOKBTN adds a caption OK button, and MainDlgProc returns FALSE for its IDOK. The
// position is left at 0, 0 because CentreDialog places the dialog on WM_INITDIALOG.
const DLGTEMPLATE kMainDialog = {
    DS_SETFONT | WS_POPUP | WS_VISIBLE | WS_CAPTION,
    WS_EX_CAPTIONOKBTN,
    WORD(sizeof kMainItems / sizeof kMainItems[0]),
    0,
    0,
    277,
    225,
    TEXT("colortune"),
    8,
    TEXT("MS Shell Dlg"),
    kMainItems,
    nullptr,
};

// RunMainDialog finds IDD_MAIN with FindResource as RT_DIALOG and passes the locked template to
// DialogBoxIndirectParam. If the lookup fails, no dialog is shown and the owner window is
// destroyed at once.
const RESOURCE_DIALOG kDialogs[] = {
    {IDD_MAIN, &kMainDialog},
};

} // namespace

// The three tables are published together, and the LoadString, LoadIcon and FindResource calls in
// colortune.cpp look up their ids among them.
MODULE_RESOURCES_EXPORT = {RESOURCE_LIST(kStrings), RESOURCE_LIST(kIcons), RESOURCE_LIST(kDialogs)};
