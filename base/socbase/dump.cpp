// Memory dump: a memory area as hexadecimal and printable lines on the debug output.
#include <windows.h>

#include <cstdint>

#include "socbase.h"

namespace {

constexpr DWORD kBytesPerLine = 16;
// "OOOO " + 16 x "HH " + "  " + 16 characters.
constexpr size_t kLineChars = 5 + kBytesPerLine * 3 + 2 + kBytesPerLine;

constexpr WCHAR kHexDigits[] = u"0123456789ABCDEF";

WCHAR *PutHex(WCHAR *out, DWORD value, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        *out++ = kHexDigits[(value >> shift) & 0xF];
    return out;
}

// One line of up to 16 bytes at offset: the offset's low 16 bits, each byte
// as two digits ("-" after the eighth, a space after the others, blanks past
// the data), two spaces, then the printable bytes with "." for the rest.
void FormatLine(WCHAR (&line)[kLineChars + 1], const BYTE *bytes, DWORD present, uint64_t offset)
{
    WCHAR *out = PutHex(line, static_cast<DWORD>(offset & 0xFFFF), 4);
    *out++ = u' ';
    for (DWORD i = 0; i < kBytesPerLine; ++i) {
        if (i < present) {
            out = PutHex(out, bytes[i], 2);
        } else {
            *out++ = u' ';
            *out++ = u' ';
        }
        *out++ = i == 7 ? u'-' : u' ';
    }
    *out++ = u' ';
    *out++ = u' ';
    for (DWORD i = 0; i < kBytesPerLine; ++i) {
        if (i >= present)
            *out++ = u' ';
        else
            *out++ = bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<WCHAR>(bytes[i]) : u'.';
    }
    *out = 0;
}

} // namespace

SOCBASE_API void PXA_CTX_DumpMemory(const void *data, DWORD length)
{
    if (!data && length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return;
    }
    const BYTE *bytes = static_cast<const BYTE *>(data);
    WCHAR line[kLineChars + 1];
    NKDbgPrintfW(TEXT("\r\n"));
    for (uint64_t offset = 0; offset < length; offset += kBytesPerLine) {
        uint64_t left = length - offset;
        DWORD present = left < kBytesPerLine ? static_cast<DWORD>(left) : kBytesPerLine;
        FormatLine(line, bytes + offset, present, offset);
        NKDbgPrintfW(TEXT("%s\r\n"), line);
    }
    NKDbgPrintfW(TEXT("\r\n"));
}
