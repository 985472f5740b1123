// Resource and control ids of the colour settings program.
#pragma once

#define IDD_MAIN 102
#define IDI_MAIN 103
#define IDS_OWNER_TITLE 104
#define IDS_OWNER_CLASS 105

// View-mode radio buttons: Standard, Vivid, Soft, Landscape, Portrait, Sepia,
// Platinum (view modes 1..7), then Custom.
#define IDC_STANDARD 1000
#define IDC_VIVID 1001
#define IDC_SOFT 1002
#define IDC_LANDSCAPE 1003
#define IDC_PORTRAIT 1004
#define IDC_SEPIA 1005
#define IDC_PLATINUM 1006
#define IDC_CUSTOM 1007

#define IDC_CONTRAST 1008
#define IDC_FLESH_TONE 1010
#define IDC_GAMUT 1011
#define IDC_OK 1012
#define IDC_CANCEL 1013
#define IDC_APPLY 1014
#define IDC_PLAYBACK_TOGGLE 1016
#define IDC_PLAYBACK_STATE 1017
#define IDC_BRIGHTNESS 1028
#define IDC_SATURATION 1030
#define IDC_HUE 1032
#define IDC_TONE 1034
#define IDC_PLAYBACK_LABEL 1035
#define IDC_CONTRAST_LABEL 1036
#define IDC_BRIGHTNESS_LABEL 1037
#define IDC_SATURATION_LABEL 1038
#define IDC_HUE_LABEL 1039
#define IDC_TONE_LABEL 1040
#define IDC_MODE_GROUP 1041
