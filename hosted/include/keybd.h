// Keyboard input of the window system: keybd_event, its flags and the virtual-key codes the product sends.
#pragma once

#include <wintypes.h>

// keybd_event flags.
#define KEYEVENTF_EXTENDEDKEY 0x0001
#define KEYEVENTF_KEYUP 0x0002
#define KEYEVENTF_SILENT 0x0004 // no key click

// Virtual-key codes.
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_OFF 0xDF

extern "C" {

// Injects one key event into the window system's input: bVk goes down, or
// up with KEYEVENTF_KEYUP; bScan is the device's scan code.  Events are
// taken in the order of the calls.
void keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, DWORD dwExtraInfo);

} // extern "C"
