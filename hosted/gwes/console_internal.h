// Helpers the window system's console command files share: naming windows, letting programs settle, the quoted-word commands.
#pragma once

#include <hosted/gwes.h>

#include <string>
#include <vector>

namespace hosted::gwes::console {

using Words = std::vector<std::string>;

// How long each action lets the programs settle.
constexpr unsigned kSettleMs = 3000;

// A top-level window by handle ("0x10010") or by caption or class (case
// ignored), visible ones first; null when none.
HWND WindowArg(const std::string &arg);
// Lets every running program settle after an action.
void Settle();
// "<what>: done" after settling, or why nothing happened.
std::string Acted(bool ok, const std::string &what);
std::string NoWindow(const std::string &arg);
// A command whose words are regrouped by double quotes and counted first.
ConsoleCommand Quoted(const char *name, const char *args, unsigned min, unsigned max,
                      const char *help, std::string (*run)(const Words &));

// The commands list followed by those of the notification area, display
// settings, program end and registry (console_shell.cpp).
std::vector<ConsoleCommand> WithShellCommands(const std::vector<ConsoleCommand> &commands);

} // namespace hosted::gwes::console
