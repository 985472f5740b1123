// The StringCch/StringCb family: bounded copies, appends and formatting that always terminate.
#include <strsafe.h>

#include <hosted/text.h>

#include <cstring>
#include <string_view>

namespace {

bool BadCount(size_t cch)
{
    // Rejecting zero guarantees that Put always has room for a terminator at dest[cch - 1].
    return cch == 0 || cch > STRSAFE_MAX_CCH;
}

// Writes as much of text as fits in dest[0..cch-1] and terminates.
HRESULT Put(LPWSTR dest, size_t cch, std::u16string_view text)
{
    // Copies min(size, cch - 1) units and always terminates, so cch 4 with "hello" leaves "hel"
    // and reports STRSAFE_E_INSUFFICIENT_BUFFER.
    size_t n = text.size() < cch ? text.size() : cch - 1;
    if (n)
        std::memcpy(dest, text.data(), n * sizeof(WCHAR));
    dest[n] = 0;
    return n == text.size() ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}

std::u16string_view Prefix(LPCWSTR src, size_t maxUnits)
{
    // A null source reads as empty, so copying it writes just a terminator and succeeds.
    if (!src)
        return {};
    size_t n = 0;
    while (n < maxUnits && src[n])
        ++n;
    return {src, n};
}

// Length of a string terminated within cch units, or cch when it is not.
size_t BoundedLength(LPCWSTR s, size_t cch)
{
    size_t n = 0;
    while (n < cch && s[n])
        ++n;
    return n;
}

HRESULT Append(LPWSTR dest, size_t cch, LPCWSTR src, size_t maxUnits)
{
    if (BadCount(cch) || !dest)
        return STRSAFE_E_INVALID_PARAMETER;
    size_t used = BoundedLength(dest, cch);
    // A dest with no terminator inside cch is refused and left unchanged.
    if (used == cch)
        return STRSAFE_E_INVALID_PARAMETER;
    // The append gets only the cch - used units left after the existing text, and used < cch keeps
    // that at least 1.
    return Put(dest + used, cch - used, Prefix(src, maxUnits));
}

HRESULT PrintV(LPWSTR dest, size_t cch, LPCWSTR format, va_list args)
{
    if (BadCount(cch) || !dest)
        return STRSAFE_E_INVALID_PARAMETER;
    // A null format still leaves dest terminated as an empty string.
    if (!format) {
        dest[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    // Formats in full first, then truncates the result to fit.
    return Put(dest, cch, hosted::FormatV(format, args));
}

} // namespace

extern "C" {

HRESULT StringCchCopyW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc)
{
    return StringCchCopyNW(pszDest, cchDest, pszSrc, STRSAFE_MAX_CCH);
}

HRESULT StringCchCopyNW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc, size_t cchToCopy)
{
    if (BadCount(cchDest) || !pszDest || cchToCopy > STRSAFE_MAX_CCH)
        return STRSAFE_E_INVALID_PARAMETER;
    // cchToCopy limits how many source units are read.
    return Put(pszDest, cchDest, Prefix(pszSrc, cchToCopy));
}

HRESULT StringCchCatW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc)
{
    return Append(pszDest, cchDest, pszSrc, STRSAFE_MAX_CCH);
}

HRESULT StringCchCatNW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc, size_t cchToAppend)
{
    if (cchToAppend > STRSAFE_MAX_CCH)
        return STRSAFE_E_INVALID_PARAMETER;
    return Append(pszDest, cchDest, pszSrc, cchToAppend);
}

HRESULT StringCchVPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, va_list argList)
{
    return PrintV(pszDest, cchDest, pszFormat, argList);
}

HRESULT StringCchPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    HRESULT hr = PrintV(pszDest, cchDest, pszFormat, args);
    va_end(args);
    return hr;
}

HRESULT StringCchLengthW(LPCWSTR psz, size_t cchMax, size_t *pcchLength)
{
    // Succeeds only when a terminator lies within cchMax; the length excludes the terminator and
    // is 0 on any failure.
    size_t n = psz && !BadCount(cchMax) ? BoundedLength(psz, cchMax) : cchMax;
    bool ok = psz && !BadCount(cchMax) && n < cchMax;
    if (pcchLength)
        *pcchLength = ok ? n : 0;
    return ok ? S_OK : STRSAFE_E_INVALID_PARAMETER;
}

HRESULT StringCbCopyW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszSrc)
{
    // Byte counts are divided by sizeof(WCHAR), rounding an odd count down, so a cbDest of 1 gives
    // 0 and is rejected as invalid.
    return StringCchCopyW(pszDest, cbDest / sizeof(WCHAR), pszSrc);
}

HRESULT StringCbCatW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszSrc)
{
    return StringCchCatW(pszDest, cbDest / sizeof(WCHAR), pszSrc);
}

HRESULT StringCbVPrintfW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszFormat, va_list argList)
{
    return PrintV(pszDest, cbDest / sizeof(WCHAR), pszFormat, argList);
}

HRESULT StringCbPrintfW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    HRESULT hr = PrintV(pszDest, cbDest / sizeof(WCHAR), pszFormat, args);
    va_end(args);
    return hr;
}

HRESULT StringCbLengthW(LPCWSTR psz, size_t cbMax, size_t *pcbLength)
{
    size_t cch = 0;
    HRESULT hr = StringCchLengthW(psz, cbMax / sizeof(WCHAR), &cch);
    // On failure cch stays 0, so the byte length reported is 0 too.
    if (pcbLength)
        *pcbLength = cch * sizeof(WCHAR);
    return hr;
}

} // extern "C"
