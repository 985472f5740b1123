// Resource and control ids of the backlight applet.
#pragma once

#define IDS_PAGE_TITLE 101
#define IDS_SHEET_CAPTION 102
#define IDD_BACKLIGHT_PAGE 103
#define IDI_BACKLIGHT 202

// Controls of the page.
#define IDC_BRIGHTNESS 1002
#define IDC_BRIGHTNESS_OFF 1003
#define IDC_CONTRAST 1004
#define IDC_WAKE_TOUCH 1007
#define IDC_WAKE_INPUT 1008
#define IDC_WAKE_KEYBOARD 1009
