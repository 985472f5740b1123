// The name-space query records of the sockets interface, as the Bluetooth stack's lookups use them.
#pragma once

#include <wintypes.h>

// A socket address: the family, then the family's own bytes.
typedef struct _SOCKADDR {
    USHORT sa_family;
    CHAR sa_data[14];
} SOCKADDR, *PSOCKADDR, *LPSOCKADDR;

typedef struct _SOCKET_ADDRESS {
    LPSOCKADDR lpSockaddr;
    INT iSockaddrLength;
} SOCKET_ADDRESS, *PSOCKET_ADDRESS, *LPSOCKET_ADDRESS;

typedef struct _CSADDR_INFO {
    SOCKET_ADDRESS LocalAddr;
    SOCKET_ADDRESS RemoteAddr;
    INT iSocketType;
    INT iProtocol;
} CSADDR_INFO, *PCSADDR_INFO, *LPCSADDR_INFO;

typedef struct _BLOB {
    ULONG cbSize;
    BYTE *pBlobData;
} BLOB, *LPBLOB;

typedef struct _WSAVersion {
    DWORD dwVersion;
    INT ecHow;
} WSAVERSION, *LPWSAVERSION;

typedef struct _AFPROTOCOLS {
    INT iAddressFamily;
    INT iProtocol;
} AFPROTOCOLS, *LPAFPROTOCOLS;

// A query, and each result of a lookup (the strings and addresses a result
// points to lie in the caller's result buffer, after the record).
typedef struct _WSAQuerySetW {
    DWORD dwSize; // sizeof(WSAQUERYSETW)
    LPWSTR lpszServiceInstanceName;
    LPGUID lpServiceClassId;
    LPWSAVERSION lpVersion;
    LPWSTR lpszComment;
    DWORD dwNameSpace;
    LPGUID lpNSProviderId;
    LPWSTR lpszContext;
    DWORD dwNumberOfProtocols;
    LPAFPROTOCOLS lpafpProtocols;
    LPWSTR lpszQueryString;
    DWORD dwNumberOfCsAddrs;
    LPCSADDR_INFO lpcsaBuffer;
    DWORD dwOutputFlags;
    LPBLOB lpBlob;
} WSAQUERYSETW, *PWSAQUERYSETW, *LPWSAQUERYSETW;
typedef WSAQUERYSETW WSAQUERYSET;
typedef LPWSAQUERYSETW LPWSAQUERYSET;
typedef PWSAQUERYSETW PWSAQUERYSET;

// Lookup flags.
#define LUP_DEEP 0x0001
#define LUP_CONTAINERS 0x0002
#define LUP_RETURN_NAME 0x0010
#define LUP_RETURN_TYPE 0x0020
#define LUP_RETURN_VERSION 0x0040
#define LUP_RETURN_COMMENT 0x0080
#define LUP_RETURN_ADDR 0x0100
#define LUP_RETURN_BLOB 0x0200

// Errors of the lookups.
#define WSA_INVALID_HANDLE 6
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSA_E_NO_MORE 10110
