// The Bluetooth stack's run-time library: device inquiry, PINs and link keys, connections and authentication.
#pragma once

#include <ws2bth.h>

// Every function returns ERROR_SUCCESS (0) or an error code.
extern "C" {

// Device inquiry: Begin with a WSAQUERYSET (dwSize sizeof(WSAQUERYSET),
// dwNameSpace NS_BTH) and LUP_CONTAINERS; each Next gives one device found
// (LUP_RETURN_ADDR: its SOCKADDR_BTH as the remote address of the first
// CSADDR_INFO; LUP_RETURN_NAME: its name, when known) into the result buffer
// of *lpdwBufferLength bytes (WSAEFAULT with the size needed when it is too
// small) until WSA_E_NO_MORE; End frees the lookup.
int BthNsLookupServiceBegin(LPWSAQUERYSET pQuerySet, DWORD dwFlags, LPHANDLE lphLookup);
int BthNsLookupServiceNext(HANDLE hLookup, DWORD dwFlags, LPDWORD lpdwBufferLength,
                           LPWSAQUERYSET pResults);
int BthNsLookupServiceEnd(HANDLE hLookup);

// The PIN for pairing with a device (0 to 16 bytes), kept until revoked.
int BthSetPIN(BT_ADDR *pba, int cPinLength, unsigned char *ppin);
int BthRevokePIN(BT_ADDR *pba);
// Forgets the link key a pairing left.
int BthRevokeLinkKey(BT_ADDR *pba);

// A baseband connection to the device; *phandle names it.
int BthCreateACLConnection(BT_ADDR *pbt, unsigned short *phandle);
int BthCloseConnection(unsigned short handle);
// Pairs with the device (its PIN, or the link key of an earlier pairing);
// on success the link key is kept.
int BthAuthenticate(BT_ADDR *pbt);

} // extern "C"
