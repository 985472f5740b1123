// The virtual module: builds the board, loads the registry, boots the built-in drivers and offers a small console.
#include <windows.h>

#include <hosted/board.h>
#include <hosted/debug.h>
#include <hosted/devmgr.h>
#include <hosted/registry.h>
#include <hosted/text.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#ifndef PXA_DEFAULT_REGISTRY
#error "PXA_DEFAULT_REGISTRY must name the default .reg file"
#endif

namespace {

struct Options {
    std::string registry = PXA_DEFAULT_REGISTRY;
    bool console = false;
};

void PrintUsage(FILE *to)
{
    std::fprintf(to,
                 "usage: vmodule [--registry FILE] [--console]\n"
                 "  --registry FILE  boot with this .reg file instead of the default registry\n"
                 "  --console        keep running and read commands from stdin (try \"help\")\n");
}

// False (after a message) when the command line is not understood.
bool ParseOptions(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--registry") == 0 && i + 1 < argc) {
            options.registry = argv[++i];
        } else if (std::strcmp(argv[i], "--console") == 0) {
            options.console = true;
        } else {
            std::fprintf(stderr, "vmodule: unknown option %s\n", argv[i]);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Console
// ---------------------------------------------------------------------------

void ListDevices()
{
    auto devices = hosted::devmgr::Devices();
    if (devices.empty())
        std::printf("no devices active\n");
    for (const auto &device : devices) {
        std::printf("%-8s %-20s %-32s %d open\n", hosted::ToUtf8(device.name).c_str(),
                    hosted::ToUtf8(device.dll).c_str(), hosted::ToUtf8(device.key).c_str(),
                    device.openHandles);
    }
}

struct Command {
    const char *name;
    const char *help;
    void (*run)();
};

void PrintHelp();

constexpr Command kCommands[] = {
    {"help", "list the commands", PrintHelp},
    {"devices", "list the active devices", ListDevices},
    {"powerdown", "broadcast PowerDown to every device, last loaded first",
     [] {
         hosted::devmgr::PowerDownAll();
         std::printf("PowerDown sent to %zu device(s)\n", hosted::devmgr::Devices().size());
     }},
    {"powerup", "broadcast PowerUp to every device, in load order",
     [] {
         hosted::devmgr::PowerUpAll();
         std::printf("PowerUp sent to %zu device(s)\n", hosted::devmgr::Devices().size());
     }},
};

void PrintHelp()
{
    for (const Command &command : kCommands)
        std::printf("  %-10s %s\n", command.name, command.help);
    std::printf("  %-10s %s\n", "quit", "shut the module down and exit");
}

// Reads commands until "quit" or the end of the input.
void RunConsole()
{
    std::string line;
    for (;;) {
        std::printf("vmodule> ");
        std::fflush(stdout);
        if (!std::getline(std::cin, line))
            break;
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos)
            continue;
        std::string word = line.substr(start, line.find_first_of(" \t\r", start) - start);
        if (word == "quit" || word == "exit")
            break;
        bool known = false;
        for (const Command &command : kCommands) {
            if (word == command.name) {
                command.run();
                known = true;
            }
        }
        if (!known)
            std::printf("unknown command: %s (try help)\n", word.c_str());
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        PrintUsage(stderr);
        return 2;
    }

    // The boot log is the debug output, printed as it is written.
    hosted::debug::SetEchoTarget(stdout);
    hosted::debug::SetEcho(true);

    hosted::board::Build();
    std::string error;
    if (!hosted::registry::LoadFile(options.registry, &error)) {
        std::fprintf(stderr, "vmodule: %s\n", error.c_str());
        return 1;
    }
    std::printf("vmodule: registry %s\n", options.registry.c_str());
    int active = hosted::devmgr::BootBuiltIn();
    std::printf("vmodule: %d device(s) active\n", active);

    if (options.console)
        RunConsole();

    hosted::devmgr::DeactivateAll();
    std::printf("vmodule: shut down\n");
    return 0;
}
