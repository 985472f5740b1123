// UTF-16 string and formatting functions of the CE C runtime, as overloads for WCHAR (char16_t).
#pragma once

#include <wintypes.h>

#include <cstdarg>
#include <cstddef>
// The C library's wide functions are declared first, so that the standard
// library's using-declarations (std::wcstol, ...) see only them.
#include <cwchar>
#include <cwctype>

// These are C++ overloads in the global namespace: on the host the C
// library's wcs* functions take 32-bit wchar_t, so a WCHAR argument picks
// these.  None of them accepts NULL where the C runtime would not.

size_t wcslen(const WCHAR *s);
// Length of s, at most maxCount; reads no further than maxCount units.
size_t wcsnlen(const WCHAR *s, size_t maxCount);
WCHAR *wcscpy(WCHAR *dst, const WCHAR *src);
// Copies at most count units; pads with zeros up to count when src is
// shorter and, as in C, leaves dst unterminated when src is count or longer.
WCHAR *wcsncpy(WCHAR *dst, const WCHAR *src, size_t count);
WCHAR *wcscat(WCHAR *dst, const WCHAR *src);
// Appends at most count units of src, then always a terminator.
WCHAR *wcsncat(WCHAR *dst, const WCHAR *src, size_t count);
// Comparisons return <0, 0, >0 by code unit.
int wcscmp(const WCHAR *a, const WCHAR *b);
int wcsncmp(const WCHAR *a, const WCHAR *b, size_t count);
// Case-insensitive comparisons fold ASCII and Latin-1 letters to lower case.
int _wcsicmp(const WCHAR *a, const WCHAR *b);
int _wcsnicmp(const WCHAR *a, const WCHAR *b, size_t count);
const WCHAR *wcschr(const WCHAR *s, WCHAR c);
WCHAR *wcschr(WCHAR *s, WCHAR c);
const WCHAR *wcsrchr(const WCHAR *s, WCHAR c);
WCHAR *wcsrchr(WCHAR *s, WCHAR c);
const WCHAR *wcsstr(const WCHAR *s, const WCHAR *find);
WCHAR *wcsstr(WCHAR *s, const WCHAR *find);
// In-place case change of ASCII and Latin-1 letters; returns s.
WCHAR *_wcslwr(WCHAR *s);
WCHAR *_wcsupr(WCHAR *s);

// Number parsing as strtol/strtoul: leading white space, optional sign,
// base 0 detects 0x and leading 0; *end (when end is not NULL) gets the first
// unparsed unit (s itself when there is no number).  LONG and ULONG are 32
// bits: out-of-range values clamp to 0x80000000/0x7FFFFFFF (0xFFFFFFFF).
LONG wcstol(const WCHAR *s, WCHAR **end, int base);
ULONG wcstoul(const WCHAR *s, WCHAR **end, int base);
// Decimal, as wcstol(s, NULL, 10); 0 when s holds no number.
int _wtoi(const WCHAR *s);
LONG _wtol(const WCHAR *s);

// Character classes and case of ASCII and Latin-1; other units are neither
// letters nor digits nor space, and keep their case.
WCHAR towlower(WCHAR c);
WCHAR towupper(WCHAR c);
int iswspace(WCHAR c);
int iswdigit(WCHAR c);
int iswxdigit(WCHAR c);
int iswalpha(WCHAR c);
int iswalnum(WCHAR c);
int iswupper(WCHAR c);
int iswlower(WCHAR c);

// ---------------------------------------------------------------------------
// Formatting, with the CE wide printf conventions:
//   %s %ls   wide string          %S %hs   narrow (UTF-8/ASCII) string
//   %c %lc   wide character       %C %hc   narrow character
//   %d %i %u %x %X %o %p, %e %f %g (double), sizes h hh l ll I64 I32 and
//   I/z (pointer width), flags - + 0 space #, width, precision, '*' for
//   either, %% .  As on CE, l is 32 bits (DWORD, LONG); 64-bit values take
//   ll or I64.  %n is consumed and ignored; an unknown conversion prints its
//   letter.
// A NULL string prints "(null)".  %p prints the pointer as 8 hex digits when
// it fits in 32 bits and 16 otherwise, upper case, as CE prints addresses.
// ---------------------------------------------------------------------------

// CE form without a count: the caller guarantees room.  Return the number
// of units written, terminator excluded.
int swprintf(WCHAR *buffer, const WCHAR *format, ...);
int vswprintf(WCHAR *buffer, const WCHAR *format, va_list args);
int wsprintfW(WCHAR *buffer, const WCHAR *format, ...);
int wvsprintfW(WCHAR *buffer, const WCHAR *format, va_list args);

// Counted form: writes at most count units.  When the text and its
// terminator fit, returns the length.  When the text is exactly count units
// long it is written without a terminator and count is returned; when it is
// longer, count units are written without a terminator and -1 is returned.
int _snwprintf(WCHAR *buffer, size_t count, const WCHAR *format, ...);
int _vsnwprintf(WCHAR *buffer, size_t count, const WCHAR *format, va_list args);

#define wsprintf wsprintfW
#define wvsprintf wvsprintfW
#define _stprintf swprintf
#define _sntprintf _snwprintf
#define _tcslen wcslen
#define _tcscpy wcscpy
#define _tcsncpy wcsncpy
#define _tcscat wcscat
#define _tcscmp wcscmp
#define _tcsicmp _wcsicmp
#define _tcsnicmp _wcsnicmp
#define _tcschr wcschr
#define _tcsrchr wcsrchr
#define _tcsstr wcsstr
#define _ttoi _wtoi
#define _tcstol wcstol
#define _tcstoul wcstoul
