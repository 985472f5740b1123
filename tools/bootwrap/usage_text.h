// The usage text of bootwrap, printed line by line.
#pragma once

namespace bootwrap {

// The usage lines in the order they are shown. Each entry carries its own line ending, so they are
// output one after another with nothing added between them; the first ends in two newlines,
// leaving a blank line under the title. Five command forms come first, then one line for each
// bracketed argument.
inline constexpr const char* kUsageLines[] = {
    "bootwrap V1.1 - adding a header for the Bootloader.\n\n",
    "Usage: bootwrap      [-d[n]] [-w] [-r][-x FILE] [-stamp STAMPFILE] [0xEXECADR] nseg base1 len1 [base len]\n",
    "or:    bootwrap WINCE       [FILE] [-d[n]] [-w] [-stamp STAMPFILE] [-f FLAGS] [ZIP] [0xEXECADR] [0xLOADADR]\n",
    "or:    bootwrap ramimage [BINFILE] [-d[n]] [-w] [-stamp STAMPFILE] [-o FILE]  [-f FLAGS] [-e EXECADR] [-b base] [ZIP] \n",
    "or:    bootwrap romimage [BINFILE] [-d[n]] [-w] [-stamp STAMPFILE] [-o FILE]  [-f FLAGS] [-e EXECADR] [-b base] [ZIP] \n",
    "or:    bootwrap image [BINFILE]\n",
    "[FILE]      = image file name where header is added.\n",
    "[BINFILE]   = nk.bin file name from which to create nk.nb0 file.\n",
    "[STAMPFILE] = file, to stamp image with.\n",
    "[-d[n]]     = debug mode. 3 = image will be burnt to Flash.\n",
    "[0xEXECADR] = image's execution address\n",
    "[0xLOADADR] = image's loader address\n",
    "[ZIP]\t\t= zip this image ( only makes sense for rom-images\n",
};

}  // namespace bootwrap
