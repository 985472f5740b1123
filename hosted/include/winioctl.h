// I/O-control code layout (CTL_CODE) and the device types and transfer methods the product uses.
#pragma once

#include <wintypes.h>

// An I/O-control code: device type in bits 16-31, required access in bits
// 14-15, function in bits 2-13, transfer method in bits 0-1.
#define CTL_CODE(DeviceType, Function, Method, Access) \
    (((DWORD)(DeviceType) << 16) | ((DWORD)(Access) << 14) | ((DWORD)(Function) << 2) | (DWORD)(Method))

#define DEVICE_TYPE_FROM_CTL_CODE(ctrlCode) (((DWORD)(ctrlCode) & 0xFFFF0000u) >> 16)
#define FUNCTION_FROM_CTL_CODE(ctrlCode) (((DWORD)(ctrlCode) >> 2) & 0xFFFu)
#define METHOD_FROM_CTL_CODE(ctrlCode) ((DWORD)(ctrlCode) & 3u)

// Transfer methods.
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3

// Required access.
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002

// Device types.
#define FILE_DEVICE_BATTERY 0x00000029
#define FILE_DEVICE_BUS_EXTENDER 0x0000002a
#define FILE_DEVICE_DISK 0x00000007
#define FILE_DEVICE_KEYBOARD 0x0000000b
#define FILE_DEVICE_NETWORK 0x00000012
#define FILE_DEVICE_SERIAL_PORT 0x0000001b
#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_VIDEO 0x00000023
#define FILE_DEVICE_HAL 0x00000101
#define FILE_DEVICE_CONSOLE 0x00000102
#define FILE_DEVICE_PSL 0x00000103
#define FILE_DEVICE_SERVICE 0x00000104
#define FILE_DEVICE_NLED 0x00000105
#define FILE_DEVICE_NOTIFY 0x00000106
#define FILE_DEVICE_POWER_MANAGER 0x0000010b
