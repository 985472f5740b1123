// Resource and control ids of the screen rotation tray program.
#pragma once

#define IDD_SCREENTURN 101
#define IDI_SCREENTURN 103

#define IDC_PRIMARY_ANGLE 1000
#define IDC_SECONDARY_ANGLE 1001
#define IDC_PRIMARY 1002
#define IDC_SECOND 1003
