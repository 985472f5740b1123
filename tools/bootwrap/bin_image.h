// The .bin side of bootwrap: the image length, the raw image's name and the cvrtbin run.
#pragma once

#include <cstdint>
#include <string>

#include "run_state.h"

namespace bootwrap {

// Image length from the first 16 bytes of a .bin file (or of a raw image);
// -1 after a message when the file does not open or is shorter than 16 bytes.
long long getbinsize(const std::string& path);

// The raw image's name: ".bin" at the end becomes ".nb0", any other name gets
// ".nb0" appended. A path too long for the name is fatal.
std::string MakeNb0Name(const std::string& binPath);

// Runs cvrtbin on a .bin file with its argument vector; cvrtbin's standard
// output is discarded. A failure to start it or a non-zero exit is fatal.
void RunCvrtbin(const std::string& binPath, std::uint32_t length, std::uint32_t loadAddress);

// The image form: turns BINFILE into its raw image and ends the run.
[[noreturn]] void CreateImage(RunState& run);

// The RAM and ROM forms: makes the raw image nb0Name and completes segment 0.
void PrepareRawImage(RunState& run);

}  // namespace bootwrap
