// What one bootwrap run has read from its command line and inputs.
#pragma once

#include <string>

#include "boot_block.h"
#include "fd_io.h"

namespace bootwrap {

// The kind of image the mode word chose.
enum class Form {
  SegmentList,  // no mode word
  Wince,        // "WINCE FILE"
  Image,        // "image BINFILE": cvrtbin only, no header
  RamImage,     // "ramimage BINFILE"
  RomImage,     // "romimage BINFILE"
};

// Where the first header goes.
enum class Placement {
  RawImage,        // over the first 512 bytes of the raw image (RAM and ROM forms)
  WinceFile,       // over the first 512 bytes of WINCE's FILE, its size giving the length
  SegmentFile,     // over the first 512 bytes of the segment list's FILE
  StandardOutput,  // alone on standard output
};

struct RunState {
  BootBlock header = MakeInitialBootBlock();
  Form form = Form::SegmentList;
  Placement placement = Placement::StandardOutput;
  std::string outFile = "nk.nb0";
  std::string binFile;
  std::string nb0Name;
  bool stampGiven = false;
  bool zip = false;
  toolcommon::UniqueFd segmentFile;  // the segment list's FILE, opened while reading arguments
};

// The file the final stage puts its header in front of.
inline const std::string& ResultPath(const RunState& run) {
  return run.placement == Placement::RawImage ? run.nb0Name : run.outFile;
}

}  // namespace bootwrap
