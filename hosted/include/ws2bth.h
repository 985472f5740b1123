// Bluetooth addresses and the Bluetooth name space of the sockets interface.
#pragma once

#include <winsock2.h>

// A Bluetooth address: the SAP in the low 32 bits, the NAP in the next 16.
typedef ULONGLONG BT_ADDR, *PBT_ADDR;
#define NAP_MASK 0xFFFF00000000ull
#define SAP_MASK 0x0000FFFFFFFFull
#define GET_NAP(ba) ((USHORT)(((ba) & NAP_MASK) >> 32))
#define GET_SAP(ba) ((ULONG)((ba) & SAP_MASK))
#define SET_NAP_SAP(nap, sap) (((BT_ADDR)(USHORT)(nap) << 32) | (BT_ADDR)(ULONG)(sap))

#define AF_BTH 32
#define NS_BTH 16

typedef struct _SOCKADDR_BTH {
    USHORT addressFamily; // AF_BTH
    BT_ADDR btAddr;
    GUID serviceClassId;
    ULONG port;
} SOCKADDR_BTH, *PSOCKADDR_BTH;

// BthNsLookupServiceNext flag: start the results of the lookup over (no
// result buffer).  Device names asked for after it are resolved over the air.
#define BTHNS_LUP_RESET_ITERATOR 0x00010000
