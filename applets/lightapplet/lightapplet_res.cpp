// Resources of the backlight applet: the page and sheet titles, its icon and the page dialog.
#include "lightapplet_res.h"

#include <commctrl.h>
#include <winres.h>

namespace {

// BacklightAdvApplet passes these two ids through MAKEINTRESOURCE as the page title and the sheet
// caption.
const RESOURCE_STRING kStrings[] = {
    {IDS_PAGE_TITLE, TEXT("Settings")},
    {IDS_SHEET_CAPTION, TEXT("Advanced Backlight Options")},
};

// A sun.
const char *const kIconRows16[] = {
    "................",
    ".......yy.......",
    "..y....yy....y..",
    "...y........y...",
    "......oooo......",
    ".....oyyyyo.....",
    "....oyyyyyyo....",
    "yy..oyyyyyyo..yy",
    "yy..oyyyyyyo..yy",
    "....oyyyyyyo....",
    ".....oyyyyo.....",
    "......oooo......",
    "...y........y...",
    "..y....yy....y..",
    ".......yy.......",
    "................",
};

// The 32-pixel image: one string of 32 characters for each row, using the same letters as the
// 16-pixel image.
const char *const kIconRows32[] = {
    "................................",
    "................................",
    "..............yyyy..............",
    "..............yyyy..............",
    "....yy........yyyy........yy....",
    "....yy........yyyy........yy....",
    "......yy................yy......",
    "......yy................yy......",
    "............oooooooo............",
    "............oooooooo............",
    "..........ooyyyyyyyyoo..........",
    "..........ooyyyyyyyyoo..........",
    "........ooyyyyyyyyyyyyoo........",
    "........ooyyyyyyyyyyyyoo........",
    "yyyy....ooyyyyyyyyyyyyoo....yyyy",
    "yyyy....ooyyyyyyyyyyyyoo....yyyy",
    "yyyy....ooyyyyyyyyyyyyoo....yyyy",
    "yyyy....ooyyyyyyyyyyyyoo....yyyy",
    "........ooyyyyyyyyyyyyoo........",
    "........ooyyyyyyyyyyyyoo........",
    "..........ooyyyyyyyyoo..........",
    "..........ooyyyyyyyyoo..........",
    "............oooooooo............",
    "............oooooooo............",
    "......yy................yy......",
    "......yy................yy......",
    "....yy........yyyy........yy....",
    "....yy........yyyy........yy....",
    "..............yyyy..............",
    "..............yyyy..............",
    "................................",
    "................................",
};

// Each image gives its width, its height, its rows and a key that maps letters to colours; both
// sizes share one key, so they match.
const ICON_IMAGE kIconImages[] = {
    {16, 16, kIconRows16, "y=F0C000 o=A06000"},
    {32, 32, kIconRows32, "y=F0C000 o=A06000"},
};
// The count 2 must match the entries in kIconImages. The icon also appears on the page through the
// SS_ICON static item.
const RESOURCE_ICON kIcons[] = {
    {IDI_BACKLIGHT, kIconImages, 2},
};

// All three sliders are vertical, and a vertical trackbar puts its lowest position at the top.
// That is why lightapplet.cpp sets up the two brightness bars at 100 minus the level.
constexpr DWORD kSliderStyle = TBS_VERT | TBS_BOTH | TBS_NOTICKS | WS_TABSTOP | WS_VISIBLE;
// Labels and group boxes that the code never looks up all share this id.
constexpr WORD kNoId = WORD(-1);

// lightapplet.cpp looks up the three sliders and the three check boxes by id. When a slider is
// missing, SliderPos returns -1 and SetUpSlider skips that slider.
const DLGITEMTEMPLATE kPageItems[] = {
    {TRACKBAR_CLASS, TEXT(""), IDC_BRIGHTNESS, kSliderStyle, 0, 17, 52, 18, 53},
    {TRACKBAR_CLASS, TEXT(""), IDC_BRIGHTNESS_OFF, kSliderStyle, 0, 42, 52, 18, 53},
    {TRACKBAR_CLASS, TEXT(""), IDC_CONTRAST, kSliderStyle, 0, 89, 40, 18, 66},
    {TEXT("STATIC"), TEXT("ON"), kNoId, SS_LEFT | WS_VISIBLE, 0, 22, 43, 11, 8},
    {TEXT("STATIC"), TEXT("OFF"), kNoId, SS_LEFT | WS_VISIBLE, 0, 44, 43, 14, 8},
    {TEXT("STATIC"), MAKEINTRESOURCE(IDI_BACKLIGHT), kNoId, SS_ICON | WS_VISIBLE, 0, 4, 3, 21, 20},
    {TEXT("BUTTON"), TEXT("Brightness"), kNoId, BS_GROUPBOX | WS_VISIBLE, 0, 5, 33, 65, 75},
    {TEXT("BUTTON"), TEXT("Contrast"), kNoId, BS_GROUPBOX | WS_VISIBLE, 0, 78, 33, 39, 75},
    {TEXT("STATIC"), TEXT("Turn backlight back on with:"), kNoId, SS_LEFT | WS_VISIBLE, 0, 34, 0, 92, 8},
    {TEXT("BUTTON"), TEXT("Touch"), IDC_WAKE_TOUCH, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 0, 38, 12, 35, 10},
    {TEXT("BUTTON"), TEXT("Input"), IDC_WAKE_INPUT, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 0, 38, 22, 29, 10},
    {TEXT("BUTTON"), TEXT("Keyboard"), IDC_WAKE_KEYBOARD, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 0, 76, 22, 45,
     10},
};

// The item count is computed from kPageItems, so adding or removing an item keeps it right.
// DS_SETFONT makes the page use the 8-point font named below.
const DLGTEMPLATE kPageDialog = {
    DS_SETFONT | WS_CHILD | WS_VISIBLE | WS_BORDER,
    0,
    WORD(sizeof kPageItems / sizeof kPageItems[0]),
    0,
    0,
    128,
    108,
    nullptr,
    8,
    TEXT("MS Shell Dlg"),
    kPageItems,
    nullptr,
};

// IDD_BACKLIGHT_PAGE is the template that BacklightAdvApplet names in pszTemplate.
const RESOURCE_DIALOG kDialogs[] = {
    {IDD_BACKLIGHT_PAGE, &kPageDialog},
};

} // namespace

// Publishes the three lists as this module's resources, so the ids above can be found when
// g_instance is used for loading.
MODULE_RESOURCES_EXPORT = {RESOURCE_LIST(kStrings), RESOURCE_LIST(kIcons), RESOURCE_LIST(kDialogs)};
