// The virtual module console's numeric arguments, checked against the range the user counts in.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hosted::gwes {

// What a numeric argument of a console command may be: its name in the
// command's usage and its range as the user counts (keys 1 to 16, sizes in
// bytes), said in hexadecimal for addresses, registers and codes.
struct ConsoleRange {
    const char *name;           // "KEY", "SIZE"
    long long min;
    long long max;
    const char *unit = nullptr; // "bytes": "a number of bytes from ..."
    bool hex = false;
};

// The word as a whole number in decimal or 0x hexadecimal within the range;
// otherwise nothing, and `refusal` is the line that says what the command
// expects: "KEY must be a number from 1 to 16, not 99\n".
std::optional<long long> ConsoleNumber(const std::string &word, const ConsoleRange &range,
                                       std::string &refusal);

// What there is to choose from, for a refusal: "(timers: I2C UserActivity)",
// "(timers: none)".
std::string ConsoleChoices(const char *what, const std::vector<std::string> &names);

} // namespace hosted::gwes
