// bootwrap: puts the boot loader's 512-byte header into and in front of an operating-system image.
#include <string>
#include <vector>

#include "bin_image.h"
#include "cmdline.h"
#include "console.h"
#include "stages.h"

int main(int argc, char** argv) {
  using namespace bootwrap;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (HelpRequested(args)) {
    PrintUsage();
    Exit(kExitOk);
  }
  RunState run = ParseCommandLine(args);
  if (run.form == Form::Image) CreateImage(run);
  if (run.placement == Placement::RawImage) PrepareRawImage(run);
  FirstPlacement(run);
  FinalStage(run);
  Print("[bootwrap] Done.\r\n");
  Exit(kExitOk);
}
