// Test and start-up controls of the hosted registry: reset, loading .reg files, dumping.
#pragma once

#include <wintypes.h>

#include <string>
#include <string_view>

namespace hosted::registry {

// Empties the registry: the root keys remain, with no subkeys or values;
// every open key handle becomes invalid; the flush count returns to 0.
void Reset();

// Applies a .reg file in the format platform images use:
//   REGEDIT4                       optional first line
//   ; comment                      (also after a value, outside quotes)
//   [HKEY_LOCAL_MACHINE\Path]      HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER,
//                                  HKEY_CLASSES_ROOT or HKEY_USERS; the key
//                                  and any missing parents are created; the
//                                  line is read as it stands up to its last
//                                  ']', only a comment may follow
//   [-HKEY_LOCAL_MACHINE\Path]     deletes the key and its subtree
//   "Name"="text"                  REG_SZ; \\ and \" are the only escapes
//   @="text"                       the default value
//   "Name"=dword:0000000a          REG_DWORD, 1 to 8 hex digits
//   "Name"=hex:01,02,...           REG_BINARY; a line ending in \ continues
//   "Name"=hex(N):..               type N (hex): hex(2) REG_EXPAND_SZ,
//                                  hex(7) REG_MULTI_SZ, bytes UTF-16LE
//   "Name"=multi_sz:"a","b"        REG_MULTI_SZ (each string terminated,
//                                  plus the closing empty string)
//   "Name"=-                       deletes the value
// The text is UTF-8 (a UTF-8 or UTF-16LE byte-order mark is accepted).
// A malformed file is refused whole, nothing applied, and *error (when not
// null) gets "<name>:<line>: <reason>".  Returns true when applied.
bool LoadText(std::string_view text, std::string_view name, std::string *error);
// LoadText of a file's contents, named by its path in messages.  A file that
// cannot be read gives "<path>: cannot read file".
bool LoadFile(const std::string &path, std::string *error);

// The subtree at root\path (path empty: the whole root) as .reg text that
// LoadText reads back: keys in creation order, "[ROOT\Path]" headers with
// the case names were created with, strings as "..." (REG_SZ), dword: for
// REG_DWORD, multi_sz:"a","b" for REG_MULTI_SZ and hex(N): otherwise (also
// for strings with a line break or an unpaired surrogate, which the UTF-8
// text cannot carry).  Empty when the key is absent.  A key or value whose
// name the text cannot carry (a line break, an unpaired surrogate) is left
// out, a key with its subtree, and named in *error (when not null), one line
// each; *error is empty when everything was written.
std::string Dump(HKEY root, std::u16string_view path = u"", std::string *error = nullptr);

// RegFlushKey calls that succeeded since start or Reset().
unsigned FlushCount();
// Key handles open now (for leak checks in tests).
size_t OpenHandleCount();

} // namespace hosted::registry
