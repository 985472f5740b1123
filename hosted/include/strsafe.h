// Bounded UTF-16 string functions returning HRESULT (the StringCch/StringCb family).
#pragma once

#include <wintypes.h>
#include <winerror.h>

#include <cstdarg>
#include <cstddef>

#ifndef STRSAFE_E_INSUFFICIENT_BUFFER
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007AL)
#endif
#ifndef STRSAFE_E_INVALID_PARAMETER
#define STRSAFE_E_INVALID_PARAMETER ((HRESULT)0x80070057L)
#endif
#ifndef STRSAFE_E_END_OF_FILE
#define STRSAFE_E_END_OF_FILE ((HRESULT)0x80070026L)
#endif

// The largest buffer the functions accept, in characters.
#define STRSAFE_MAX_CCH 2147483647

// Common rules:
// - cchDest (cbDest / sizeof(WCHAR)) of 0 or above STRSAFE_MAX_CCH is
//   STRSAFE_E_INVALID_PARAMETER and nothing is written.
// - A result that does not fit is cut to cchDest - 1 units and terminated;
//   the return is STRSAFE_E_INSUFFICIENT_BUFFER.
// - A NULL source string counts as "".
// Formatting follows the wide printf conventions of <wcstr.h>.
extern "C" {

HRESULT StringCchCopyW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc);
// Copies at most cchToCopy units of pszSrc (less when it ends sooner).
HRESULT StringCchCopyNW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc, size_t cchToCopy);
// pszDest must be terminated within cchDest, else STRSAFE_E_INVALID_PARAMETER.
HRESULT StringCchCatW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc);
HRESULT StringCchCatNW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc, size_t cchToAppend);
HRESULT StringCchPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, ...);
HRESULT StringCchVPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, va_list argList);
// *pcchLength (optional) gets the length when psz is terminated within
// cchMax; otherwise (or for NULL psz) STRSAFE_E_INVALID_PARAMETER and 0.
HRESULT StringCchLengthW(LPCWSTR psz, size_t cchMax, size_t *pcchLength);

HRESULT StringCbCopyW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszSrc);
HRESULT StringCbCatW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszSrc);
HRESULT StringCbPrintfW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszFormat, ...);
HRESULT StringCbVPrintfW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszFormat, va_list argList);
// *pcbLength gets the length in bytes, terminator excluded.
HRESULT StringCbLengthW(LPCWSTR psz, size_t cbMax, size_t *pcbLength);

} // extern "C"

#define StringCchCopy StringCchCopyW
#define StringCchCopyN StringCchCopyNW
#define StringCchCat StringCchCatW
#define StringCchCatN StringCchCatNW
#define StringCchPrintf StringCchPrintfW
#define StringCchVPrintf StringCchVPrintfW
#define StringCchLength StringCchLengthW
#define StringCbCopy StringCbCopyW
#define StringCbCat StringCbCatW
#define StringCbPrintf StringCbPrintfW
#define StringCbVPrintf StringCbVPrintfW
#define StringCbLength StringCbLengthW
