// The parameter file and the stamp file that fill the tail of the boot header.
#pragma once

#include <string>

#include "boot_block.h"

namespace bootwrap {

// Fills params and paramCount from a parameter file: a word, the entry count
// in hexadecimal, then entries "name 0xVALUE" or "DisplayName TEXT".
// Returns the word count, or -1 when the file does not open (paramCount stays 0).
// More than 40 words, or an entry that is missing or malformed, is fatal.
long long ReadParameterFile(const std::string& path, BootBlock& header);

// Stores the first line of a stamp file (up to 64 bytes are read; at most 23
// characters fit the field). Returns false, after a message, when the file
// cannot be read; the run then goes on without a stamp.
bool ReadStamp(const std::string& path, BootBlock& header);

}  // namespace bootwrap
