// Reading bootwrap's command line: mode words, options, addresses and segment lists.
#pragma once

#include <string>
#include <vector>

#include "run_state.h"

namespace bootwrap {

// True when any argument is exactly "-h" or "--help".
bool HelpRequested(const std::vector<std::string>& args);

void PrintUsage();

// Fills a run state from the arguments after the program name, reading the
// parameter and stamp files they name and opening a segment list's FILE.
// Fatal errors end the run. The image form returns as soon as its BINFILE is known.
RunState ParseCommandLine(const std::vector<std::string>& args);

}  // namespace bootwrap
