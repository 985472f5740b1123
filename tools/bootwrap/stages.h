// The two image stages of bootwrap: the first placement of the header and the final stage.
#pragma once

#include <string>

#include "run_state.h"

namespace bootwrap {

// Puts the header into the target of the form: over the first 512 bytes of
// the raw image, of WINCE's FILE or of the segment list's FILE, or alone on
// standard output. Then changes the header as the final stage needs it.
void FirstPlacement(RunState& run);

// Puts the header in front of the result path: inserted in place, or with
// "ZIP" in front of a gzip stream of the result, which stays beside it as ".gz".
void FinalStage(RunState& run);

// Compresses `source` into a new gzip file at level 9; a failure ends the run
// with exit code 1.
void GzipImage(const std::string& source, const std::string& gzipPath);

// Prints a size with dots between groups of three digits: "1.234.567 Bytes".
void PrintByteCount(long long size);

}  // namespace bootwrap
