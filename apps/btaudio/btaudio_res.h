// Resource and control ids of the Bluetooth pairing and A2DP switch program.
#pragma once

#define IDD_PAIRING 101
#define IDD_PIN 102

#define IDI_KEY 201
#define IDI_PIN_ONLY 202
#define IDI_UNPAIRED 203

// Pairing dialog.  Pair and Exit are IDOK and IDCANCEL.
#define IDC_DEVICE_LIST 1000
#define IDC_INQUIRY 1001
#define IDC_UNPAIR 1003
#define IDC_DEVICES_LABEL 2001
#define IDC_PLAYBACK_LABEL 2002
#define IDC_PLAYBACK_LIST 2003
#define IDC_SWITCH 2004

// PIN dialog.
#define IDC_PIN 1002
