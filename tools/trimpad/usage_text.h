// The usage text of trimpad, printed line by line.
#pragma once

namespace trimpad {

inline constexpr const char* kUsageLines[] = {
    "Usage:\n",
    "trimpad SRC_FILE DEST_FILE OFFSET LENGTH\n",
    "This tool will delete LENGTH(decimal) bytes from the byte position OFFSET(hex) in the SRC_FILE file and "
    "save the new file as DEST_FILE.\n",
    "Or...\n",
    "trimpad SRC_FILE DEST_FILE 0 LENGTH -p0xff\n",
    "This tool will add padding to the SRC_FILE file to length of LENGTH(decimal) with pattern 0xff specified "
    "with -p, and save the new file as DEST_FILE.\n",
};

}  // namespace trimpad
