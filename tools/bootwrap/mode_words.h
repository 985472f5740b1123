// The mode words that build a boot header for a raw image made from a .bin file.
#pragma once

#include <cstdint>

#include "boot_constants.h"
#include "run_state.h"

namespace bootwrap {

struct RawImageMode {
  const char* word;  // matched on its first eight characters
  Form form;
  std::uint16_t debugMode;
  const char* announcement;  // printed with the .bin file's name
};

// Tested in this order, each once, at the current argument.
inline constexpr RawImageMode kRawImageModes[] = {
    {.word = "ramimage",
     .form = Form::RamImage,
     .debugMode = kRamImageDebugMode,
     .announcement = "[bootwrap] Building RAM-image from %s.\r\n"},
    {.word = "romimage",
     .form = Form::RomImage,
     .debugMode = kRomImageDebugMode,
     .announcement = "[bootwrap] Building ROM-image from %s.\r\n"},
};

}  // namespace bootwrap
