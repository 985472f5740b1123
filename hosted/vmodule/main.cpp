// The virtual module: builds the board, loads the registry, starts the power manager, boots the built-in drivers and offers a small console.
#include <windows.h>

#include <hosted/board.h>
#include <hosted/debug.h>
#include <hosted/clock.h>
#include <hosted/console.h>
#include <hosted/devmgr.h>
#include <hosted/ipm.h>
#include <hosted/pmic.h>
#include <hosted/gwes.h>
#include <hosted/keybd.h>
#include <hosted/ndis.h>
#include <hosted/powermgr.h>
#include <hosted/registry.h>
#include <hosted/tempfolders.h>
#include <hosted/text.h>

#include "hpm_heap.h"
#include "cpld_model.h"
#include "i2c_ioctl.h"
#include "ipm.h"
#include "mfu_model.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef PXA_DEFAULT_REGISTRY
#error "PXA_DEFAULT_REGISTRY must name the default .reg file"
#endif

namespace {

struct Options {
    std::string registry = PXA_DEFAULT_REGISTRY;
    bool console = false;
    std::string capture; // pcap file of the Ethernet wire, when set
};

void PrintUsage(FILE *to)
{
    std::fprintf(to,
                 "usage: vmodule [--registry FILE] [--capture FILE] [--console]\n"
                 "  --registry FILE  boot with this .reg file instead of the default registry\n"
                 "  --capture FILE   record every Ethernet frame of both directions to a pcap file\n"
                 "  --console        keep running and read commands from stdin (try \"help\")\n");
}

// False (after a message) when the command line is not understood.
bool ParseOptions(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--registry") == 0 && i + 1 < argc) {
            options.registry = argv[++i];
        } else if (std::strcmp(argv[i], "--capture") == 0 && i + 1 < argc) {
            options.capture = argv[++i];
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
// Signals
// ---------------------------------------------------------------------------

// SIGINT and SIGTERM shut the module down as quit does, after which it exits
// with the shell's status for the signal (128 + its number).  The handler
// only writes the signal's number to a pipe.  A thread of the module's own
// reads it: the first signal asks the console to quit (the console watches
// a second pipe beside its input); a second one, while the module shuts
// down, ends it at once, its temporary folders removed, even when its
// output is blocked.
int g_signalPipe[2] = {-1, -1};
int g_quitPipe[2] = {-1, -1};
std::atomic<int> g_quitSignal{0};

const char *SignalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

void OnSignal(int signal)
{
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t written = write(g_signalPipe[1], &number, 1);
    errno = saved;
}

// Says so on the standard output, unless writing there would block.
void SayIfOutputFree(const std::string &text)
{
    pollfd output{.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
    if (poll(&output, 1, 0) == 1 && (output.revents & POLLOUT))
        [[maybe_unused]] ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
}

void WatchSignals()
{
    for (;;) {
        unsigned char number = 0;
        ssize_t got = read(g_signalPipe[0], &number, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            return;
        int first = 0;
        if (g_quitSignal.compare_exchange_strong(first, number)) {
            unsigned char wake = 1;
            [[maybe_unused]] ssize_t written = write(g_quitPipe[1], &wake, 1);
            continue;
        }
        hosted::RemoveTemporaryFolders();
        SayIfOutputFree(std::string("\nvmodule: ") + SignalName(number) +
                        " while shutting down after " + SignalName(first) + ": ended at once\n");
        std::_Exit(128 + first);
    }
}

// Without its pipes, the module leaves the signals their default action.
void HandleSignals()
{
    // A handler never blocks: signals beyond what the pipe holds are dropped.
    if (pipe2(g_signalPipe, O_CLOEXEC) != 0 || pipe2(g_quitPipe, O_CLOEXEC) != 0 ||
        fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK) != 0)
        return;
    std::thread(WatchSignals).detach();
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// ---------------------------------------------------------------------------
// Console
// ---------------------------------------------------------------------------

// The words after a command.
using Args = std::vector<std::string>;

// A number in its range, or nothing after the line that says what was expected.
std::optional<unsigned long> ParseNumber(const std::string &text, const hosted::gwes::ConsoleRange &range)
{
    std::string refusal;
    auto value = hosted::gwes::ConsoleNumber(text, range, refusal);
    if (!value) {
        std::printf("%s", refusal.c_str());
        return std::nullopt;
    }
    return static_cast<unsigned long>(*value);
}

void ListDevices(const Args &)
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

void ListTimers(const Args &)
{
    auto timers = hosted::pm::Timers();
    if (timers.empty())
        std::printf("no activity timers\n");
    for (const auto &timer : timers) {
        std::printf("%-16s %-8s ", hosted::ToUtf8(timer.name).c_str(),
                    timer.active ? "Active" : "Inactive");
        if (timer.timeoutMs)
            std::printf("time-out %llu ms", static_cast<unsigned long long>(timer.timeoutMs));
        else
            std::printf("no time-out");
        for (DWORD sysIntr : timer.wakeSources)
            std::printf(" wake 0x%X", sysIntr);
        std::printf("\n");
    }
}

void ReportTimerActivity(const Args &args)
{
    if (hosted::pm::ReportActivity(hosted::FromUtf8(args[0]))) {
        std::printf("activity on %s\n", args[0].c_str());
        return;
    }
    std::vector<std::string> names;
    for (const auto &timer : hosted::pm::Timers())
        names.push_back(hosted::ToUtf8(timer.name));
    std::printf("no activity timer %s %s\n", args[0].c_str(),
                hosted::gwes::ConsoleChoices("timers", names).c_str());
}

// One transfer on an open bus through the driver's I/O control; true when
// every byte moved.
bool I2cTransferBytes(HANDLE bus, bool read, BYTE *bytes, DWORD length, bool stop)
{
    I2cTransfer transfer{.retries = I2C_RETRIES_DEFAULT, .stop = stop, .buffer = bytes,
                         .length = length};
    DWORD moved = 0;
    // A read takes its record from the output buffer, a write from the input.
    BOOL ok = read ? DeviceIoControl(bus, IOCTL_I2C_READ, nullptr, 0, &transfer, sizeof(transfer),
                                     &moved, nullptr)
                   : DeviceIoControl(bus, IOCTL_I2C_WRITE, &transfer, sizeof(transfer), nullptr, 0,
                                     &moved, nullptr);
    return ok && moved == length;
}

// Reads one register (pointer write, repeated start, one byte read) or
// writes one (pointer and value in one write).
void I2cRegister(const Args &args)
{
    auto bus = ParseNumber(args[0], {.name = "BUS", .min = 0, .max = 9});
    if (!bus)
        return;
    auto address = ParseNumber(args[1], {.name = "ADDR", .min = 0, .max = I2C_MAX_SLAVE_ADDRESS, .hex = true});
    if (!address)
        return;
    auto reg = ParseNumber(args[2], {.name = "REG", .min = 0, .max = 0xFF, .hex = true});
    if (!reg)
        return;
    std::optional<unsigned long> value =
        args.size() > 3 ? ParseNumber(args[3], {.name = "VALUE", .min = 0, .max = 0xFF, .hex = true}) : 0;
    if (!value)
        return;
    std::string name = "I2C" + std::to_string(*bus) + ":";
    HANDLE handle = CreateFileW(hosted::FromUtf8(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        std::vector<std::string> buses;
        for (const auto &device : hosted::devmgr::Devices())
            if (device.name.starts_with(u"I2C"))
                buses.push_back(hosted::ToUtf8(device.name));
        std::printf("%s cannot be opened, error %u %s\n", name.c_str(), error,
                    hosted::gwes::ConsoleChoices("buses", buses).c_str());
        return;
    }
    DWORD slave = *address;
    BYTE bytes[2] = {BYTE(*reg), BYTE(*value)};
    bool ok = DeviceIoControl(handle, IOCTL_I2C_SET_SLAVE_ADDRESS, &slave, sizeof(slave), nullptr,
                              0, nullptr, nullptr);
    if (args.size() > 3) {
        ok = ok && I2cTransferBytes(handle, false, bytes, 2, true);
        std::printf("%s 0x%02lX[0x%02lX] <- 0x%02lX%s\n", name.c_str(), *address, *reg, *value,
                    ok ? "" : " failed");
    } else {
        ok = ok && I2cTransferBytes(handle, false, bytes, 1, false) &&
             I2cTransferBytes(handle, true, &bytes[1], 1, true);
        if (ok)
            std::printf("%s 0x%02lX[0x%02lX] = 0x%02X\n", name.c_str(), *address, *reg, bytes[1]);
        else
            std::printf("%s 0x%02lX[0x%02lX] read failed\n", name.c_str(), *address, *reg);
    }
    CloseHandle(handle);
}

// Lists the blocks of the contiguous heap, read from the driver's device
// context (its heap) as a debugger would; the console is the only thread
// that could call the driver meanwhile.
void ShowHeap(const Args &)
{
    for (const auto &device : hosted::devmgr::Devices()) {
        if (device.name != u"HPM1:")
            continue;
        const auto *heap = reinterpret_cast<const HpmHeap *>(device.context);
        std::printf("HPM1: %u bytes\n", heap->heapSize);
        for (const HpmBlock *block = heap->first; block; block = block->next) {
            std::printf("  0x%08X 0x%08X ", block->start, block->size);
            if (block->inUse)
                std::printf("used handle 0x%08X client %u context %u key %u holders %u\n",
                            block->handle, block->clientId, block->context, block->shareKey,
                            block->refCount);
            else
                std::printf("free\n");
        }
        return;
    }
    std::printf("HPM1: is not active\n");
}

// The power-management service: the operating point and the clients.
void ListIpm(const Args &)
{
    DWORD op = hosted::ipm::CurrentOperatingPoint();
    std::printf("operating point %u (%s), low-power modes allowed 0x%X\n", op,
                hosted::ToUtf8(g_IpmStateNames[op]).c_str(), hosted::ipm::AllowedModes());
    auto clients = hosted::ipm::Clients();
    if (clients.empty())
        std::printf("no IPM clients\n");
    for (const auto &client : clients) {
        std::printf("0x%X %-20s ", client.id, hosted::ToUtf8(client.name).c_str());
        if (client.minOp >= 0)
            std::printf("minimum %s\n", hosted::ToUtf8(g_IpmStateNames[client.minOp]).c_str());
        else
            std::printf("no minimum\n");
    }
}

// The power manager's generic device class, for attach and detach.
constexpr GUID kGenericDeviceClass = {0xA32942B7, 0x920C, 0x486b,
                                      {0xB0, 0xE6, 0x92, 0xA7, 0x02, 0xA9, 0x9B, 0x35}};

void UserState(const Args &args)
{
    if (args[0] != "active" && args[0] != "inactive") {
        std::printf("usage: user active|inactive\n");
        return;
    }
    hosted::pm::SignalUserActivity(args[0] == "active");
    std::printf("user %s\n", args[0].c_str());
}

void DeviceNotice(const Args &args, bool attach)
{
    std::u16string name = hosted::FromUtf8(args[0]);
    if (attach)
        hosted::pm::AttachDevice(kGenericDeviceClass, name);
    else if (!hosted::pm::DetachDevice(kGenericDeviceClass, name)) {
        std::printf("no device %s attached\n", args[0].c_str());
        return;
    }
    std::printf("%s %s\n", args[0].c_str(), attach ? "attached" : "detached");
}

// Key events, one line each.
void PrintKeyEvents(const std::vector<hosted::gwes::KeyEvent> &events)
{
    for (const auto &e : events) {
        std::printf("key event: VK 0x%02X %s, scan %u, flags 0x%X\n", e.vk,
                    (e.flags & KEYEVENTF_KEYUP) ? "up" : "down", e.scan, unsigned(e.flags));
    }
}

// Presses or releases a key of the CPLD, then shows the key events the
// keypad driver sends for it.  The driver leaves the keys alone for its
// first 3 s and debounces each change; the wait for its first event ends
// after 5 s of hosted time.  Events are told apart by their count, which
// goes on growing once the record keeps only the latest.
void SetCpldKey(const Args &args, bool pressed)
{
    auto key = ParseNumber(args[0], {.name = "KEY", .min = 1, .max = 16});
    if (!key)
        return;
    auto cpld = hosted::board::FindAs<hosted::board::CpldModel>("CPLD");
    if (!cpld) {
        std::printf("no CPLD on the board\n");
        return;
    }
    size_t before = hosted::gwes::KeyEventCount();
    cpld->SetKey(unsigned(*key), pressed);
    std::printf("key %lu %s\n", *key, pressed ? "pressed" : "released");
    uint64_t until = hosted::clock::NowMs() + 5000;
    while (hosted::gwes::KeyEventCount() == before && hosted::clock::NowMs() < until)
        Sleep(10);
    auto events = hosted::gwes::KeyEventsSince(before);
    if (events.empty())
        std::printf("no key event within 5 s\n");
    PrintKeyEvents(events);
}

// Every key event kept, and how many of those sent that is.
void ListKeyEvents(const Args &)
{
    auto events = hosted::gwes::KeyEventsSince(0);
    size_t count = std::max(hosted::gwes::KeyEventCount(), events.size());
    if (count == 0)
        std::printf("no key events\n");
    else if (events.size() < count)
        std::printf("the latest %zu of %zu key events:\n", events.size(), count);
    PrintKeyEvents(events);
}

// ---------------------------------------------------------------------------
// Network
// ---------------------------------------------------------------------------

// The Ethernet adapter NDIS opened at boot, and the unit's models.
struct Network {
    std::unique_ptr<hosted::ndis::Bench> adapter;
    std::shared_ptr<hosted::board::MfuModel> mac;
};
Network g_net;

// The cable is plugged in, then NDIS loads the miniport of Comm\FASTNIC and
// opens its adapter FASTNIC1.
void StartNetwork(const std::string &capture)
{
    g_net.mac = hosted::board::FindAs<hosted::board::MfuModel>("MFU");
    if (!g_net.mac)
        return;
    std::string error;
    if (!capture.empty() && !g_net.mac->Wire().StartCapture(capture, &error))
        std::printf("vmodule: no capture: %s\n", error.c_str());
    g_net.mac->Phy(hosted::board::MfuModel::kBoardPhy)->SetLink(true);
    NDIS_STATUS status = hosted::ndis::LoadMiniport(u"FASTNIC");
    if (status == NDIS_STATUS_SUCCESS)
        g_net.adapter = hosted::ndis::Bench::Open(u"FASTNIC", u"FASTNIC1", &status);
    if (g_net.adapter)
        std::printf("vmodule: network adapter FASTNIC1 open\n");
    else
        std::printf("vmodule: no network adapter (0x%08X)\n", status);
}

bool AdapterOpen()
{
    if (!g_net.adapter)
        std::printf("no network adapter\n");
    return g_net.adapter != nullptr;
}

// A broadcast frame of size bytes with a counting payload.
std::vector<BYTE> TestFrame(size_t size)
{
    std::vector<BYTE> frame(size);
    for (size_t i = 0; i < size; ++i)
        frame[i] = BYTE(i);
    std::memset(frame.data(), 0xFF, std::min<size_t>(6, size));
    return frame;
}

DWORD QueryDword(NDIS_OID oid)
{
    DWORD value = 0;
    ULONG written = 0, needed = 0;
    g_net.adapter->Query(oid, &value, sizeof(value), &written, &needed);
    return value;
}

void ShowNetwork(const Args &)
{
    if (!AdapterOpen())
        return;
    BYTE mac[6] = {};
    ULONG written = 0, needed = 0;
    g_net.adapter->Query(OID_802_3_CURRENT_ADDRESS, mac, sizeof(mac), &written, &needed);
    DWORD speed = QueryDword(OID_GEN_LINK_SPEED);
    std::printf("FASTNIC1 %02X-%02X-%02X-%02X-%02X-%02X link %s, %u Mb/s\n", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5], QueryDword(OID_GEN_MEDIA_CONNECT_STATUS) ? "down" : "up", speed / 10000);
    std::printf("sent %u, received %u, send errors %u, receive errors %u, on the wire: %zu sent, %zu waiting\n",
                QueryDword(OID_GEN_XMIT_OK), QueryDword(OID_GEN_RCV_OK), QueryDword(OID_GEN_XMIT_ERROR),
                QueryDword(OID_GEN_RCV_ERROR), g_net.mac->Wire().TransmittedCount(),
                g_net.mac->Wire().Waiting());
}

// An Ethernet frame: its header up to the largest frame without a checksum.
constexpr hosted::gwes::ConsoleRange kFrameSize{.name = "SIZE", .min = 14, .max = 1514, .unit = "bytes"};

void SendFrame(const Args &args)
{
    auto size = ParseNumber(args[0], kFrameSize);
    if (!size || !AdapterOpen())
        return;
    NDIS_STATUS status = g_net.adapter->Send(TestFrame(*size));
    std::printf("send of %lu bytes: 0x%08X\n", *size, status);
}

void InjectFrame(const Args &args)
{
    auto size = ParseNumber(args[0], kFrameSize);
    if (!size || !AdapterOpen())
        return;
    size_t before = g_net.adapter->ReceiveCount();
    g_net.mac->Wire().Inject(TestFrame(*size));
    g_net.mac->Pump();
    if (g_net.adapter->WaitForReceives(before + 1, 5000))
        std::printf("received %lu bytes\n", *size);
    else
        std::printf("frame of %lu bytes not indicated\n", *size);
}

void SetLink(const Args &args)
{
    if (args[0] != "up" && args[0] != "down") {
        std::printf("usage: link up|down\n");
        return;
    }
    if (!AdapterOpen())
        return;
    g_net.mac->Phy(hosted::board::MfuModel::kBoardPhy)->SetLink(args[0] == "up");
    g_net.adapter->WaitForInterruptIdle(5000);
    std::printf("link %s\n", QueryDword(OID_GEN_MEDIA_CONNECT_STATUS) ? "down" : "up");
}

struct Command {
    const char *name;
    const char *args; // what follows the name, for help and usage
    unsigned minArgs;
    unsigned maxArgs;
    const char *help;
    void (*run)(const Args &args);
    // The command waits on hosted time, itself or in the drivers it calls:
    // the I2C driver times its transfers on the SoC timer, the keypad
    // debounces keys.  (The others, the network's among them, wait in real
    // time or not at all.)
    bool takesTime = false;
};

// While the clock is held (`clock hold`), a command that takes time lets it
// run at real time until the command is done, then holds it again and says
// how far it moved: the hold stops the programs between commands, not the
// commands.
class TimeRunsForCommand {
public:
    TimeRunsForCommand() : held_(hosted::clock::Rate() == 0), startMs_(hosted::clock::NowMs())
    {
        if (held_)
            hosted::clock::SetRate(1);
    }
    ~TimeRunsForCommand()
    {
        if (!held_)
            return;
        hosted::clock::SetRate(0);
        std::printf("(the held clock ran %llu ms for this command)\n",
                    static_cast<unsigned long long>(hosted::clock::NowMs() - startMs_));
    }
    TimeRunsForCommand(const TimeRunsForCommand &) = delete;
    TimeRunsForCommand &operator=(const TimeRunsForCommand &) = delete;

private:
    bool held_;
    uint64_t startMs_;
};

void PrintHelp(const Args &);

constexpr Command kCommands[] = {
    {"help", "", 0, 0, "list the commands", PrintHelp},
    {"devices", "", 0, 0, "list the active devices", ListDevices},
    {"powerdown", "", 0, 0, "broadcast PowerDown to every device, last loaded first",
     [](const Args &) {
         hosted::devmgr::PowerDownAll();
         std::printf("PowerDown sent to %zu device(s)\n", hosted::devmgr::Devices().size());
     }},
    {"powerup", "", 0, 0, "broadcast PowerUp to every device, in load order",
     [](const Args &) {
         hosted::devmgr::PowerUpAll();
         std::printf("PowerUp sent to %zu device(s)\n", hosted::devmgr::Devices().size());
     }},
    {"timers", "", 0, 0, "list the power manager's activity timers", ListTimers},
    {"activity", "NAME", 1, 1, "report activity on an activity timer", ReportTimerActivity},
    {"ipm", "", 0, 0, "list the IPM clients and the current operating point", ListIpm},
    {"shell", "", 0, 0, "the shell is up: set SYSTEM/ShellAPIReady",
     [](const Args &) {
         hosted::pm::SignalShellReady();
         std::printf("shell ready\n");
     }},
    {"user", "active|inactive", 1, 1, "report the user active or inactive", UserState},
    {"suspend", "", 0, 0, "broadcast a suspend to the power notification queues",
     [](const Args &) {
         hosted::pm::NotifySuspend();
         std::printf("suspend broadcast\n");
     }},
    {"resume", "", 0, 0, "broadcast a resume to the power notification queues",
     [](const Args &) {
         hosted::pm::NotifyResume();
         std::printf("resume broadcast\n");
     }},
    {"attach", "NAME", 1, 1, "a device of the generic class arrives",
     [](const Args &args) { DeviceNotice(args, true); }},
    {"detach", "NAME", 1, 1, "a device of the generic class leaves",
     [](const Args &args) { DeviceNotice(args, false); }},
    {"profiler", "", 0, 0, "one idle-profiler interrupt (IRQ 15)",
     [](const Args &) {
         if (hosted::ipm::FireProfiler())
             std::printf("IRQ 15 raised\n");
         else
             std::printf("the idle profiler is not running\n");
     }},
    {"press", "KEY", 1, 1, "press key KEY (1-16) of the CPLD keypad and show its key events",
     [](const Args &args) { SetCpldKey(args, true); }, true},
    {"release", "KEY", 1, 1, "release key KEY of the CPLD keypad and show its key events",
     [](const Args &args) { SetCpldKey(args, false); }, true},
    {"keys", "", 0, 0, "list the key events sent since boot (the latest, when there are many)",
     ListKeyEvents},
    {"i2c", "BUS ADDR REG [VALUE]", 3, 4,
     "read (or write) one register of a slave on bus I2C<BUS>:", I2cRegister, true},
    {"heap", "", 0, 0, "list the blocks of the contiguous heap HPM1:", ShowHeap},
    {"nic", "", 0, 0, "show the network adapter's address, link and counters", ShowNetwork},
    {"send", "SIZE", 1, 1, "send a broadcast frame of SIZE bytes through the adapter", SendFrame},
    {"inject", "SIZE", 1, 1, "put a frame of SIZE bytes on the wire for the adapter to receive", InjectFrame},
    {"link", "up|down", 1, 1, "plug the Ethernet cable in or pull it out", SetLink},
};

std::string Usage(const Command &command)
{
    return *command.args ? std::string(command.name) + " " + command.args : command.name;
}

void PrintHelp(const Args &)
{
    for (const Command &command : kCommands)
        std::printf("  %-26s %s\n", Usage(command).c_str(), command.help);
    for (const auto &command : hosted::gwes::ConsoleCommands()) {
        std::string usage = *command.args ? std::string(command.name) + " " + command.args
                                          : command.name;
        std::printf("  %-26s %s\n", usage.c_str(), command.help);
    }
    std::printf("  %-26s %s\n", "quit", "shut the module down and exit");
}

// The console's input, line by line, until its end or a signal that asks
// the module to quit.
class ConsoleInput {
public:
    // The next line without its end; false at the end of the input or once
    // a signal has come.
    bool Next(std::string &line)
    {
        for (;;) {
            if (g_quitSignal != 0)
                return false;
            if (size_t end = buffer_.find('\n'); end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            if (ended_) {
                line = std::exchange(buffer_, {});
                return !line.empty();
            }
            pollfd watched[2] = {{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0},
                                 {.fd = g_quitPipe[0], .events = POLLIN, .revents = 0}};
            if (poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                ended_ = true;
            } else if (watched[0].revents) {
                char chunk[4096];
                ssize_t got = read(STDIN_FILENO, chunk, sizeof(chunk));
                if (got > 0)
                    buffer_.append(chunk, size_t(got));
                else if (got == 0 || errno != EINTR)
                    ended_ = true;
            }
        }
    }

private:
    std::string buffer_;
    bool ended_ = false;
};

// Reads commands until "quit", the end of the input or a signal.
void RunConsole()
{
    ConsoleInput input;
    std::string line;
    for (;;) {
        std::printf("vmodule> ");
        std::fflush(stdout);
        if (!input.Next(line))
            break;
        std::istringstream words(line);
        std::string word;
        if (!(words >> word))
            continue;
        if (word == "quit" || word == "exit")
            break;
        Args args;
        for (std::string arg; words >> arg;)
            args.push_back(arg);
        const Command *found = nullptr;
        for (const Command &command : kCommands) {
            if (word == command.name)
                found = &command;
        }
        const hosted::gwes::ConsoleCommand *windowCommand = nullptr;
        for (const auto &command : hosted::gwes::ConsoleCommands()) {
            if (word == command.name)
                windowCommand = &command;
        }
        if (!found && windowCommand)
            std::printf("%s", windowCommand->run(args).c_str());
        else if (!found)
            std::printf("unknown command: %s (try help)\n", word.c_str());
        else if (args.size() < found->minArgs || args.size() > found->maxArgs)
            std::printf("usage: %s\n", Usage(*found).c_str());
        else {
            std::optional<TimeRunsForCommand> timeRuns;
            if (found->takesTime)
                timeRuns.emplace();
            found->run(args);
        }
    }
    std::printf("\n");
}

// Ends every program still running and says so; false (after saying which)
// when one does not end: its threads may still use the devices and
// stand-ins, so the module leaves them as they are.
bool EndPrograms()
{
    std::vector<std::shared_ptr<hosted::gwes::Program>> running;
    for (auto &program : hosted::gwes::Programs())
        if (!program->Ended())
            running.push_back(program);
    auto stuck = hosted::gwes::EndPrograms();
    for (const auto &program : running) {
        bool ended = std::find(stuck.begin(), stuck.end(), program) == stuck.end();
        std::printf("vmodule: %s (process 0x%X) %s\n", hosted::ToUtf8(program->Name()).c_str(),
                    unsigned(program->ProcessId()), ended ? "ended" : "does not end");
    }
    if (stuck.empty())
        return true;
    std::printf("vmodule: not shut down\n");
    std::fflush(stdout);
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        PrintUsage(stderr);
        return 2;
    }
    // What runs that have gone left in the temporary folder goes, whether
    // or not this run makes folders of its own.
    hosted::RemoveLeftTemporaryFolders();
    HandleSignals();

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
    // Drivers open the power manager's events while they load.
    hosted::pm::Start();
    std::printf("vmodule: %zu activity timer(s)\n", hosted::pm::Timers().size());
    // Operating-point changes are checked against the power bus's lock, from
    // the moment the bus is up: the power drivers after it change them as
    // they load.
    bool watched = false;
    int active = hosted::devmgr::BootBuiltIn([&watched](const std::u16string &name) {
        if (name == u"I2C2:")
            watched = hosted::pmic::WatchBusLock(name);
    });
    std::printf("vmodule: %d device(s) active\n", active);
    if (!watched)
        std::printf("vmodule: no I2C2: bus lock to check the PMIC lock order against\n");

    StartNetwork(options.capture);

    if (options.console)
        RunConsole();

    // The shutdown takes time (threads of programs and drivers may sleep on
    // their way out), so a held clock runs again.  Every program still
    // running ends as the system ends it, and is awaited before the devices
    // and stand-ins it may use go away.
    if (hosted::clock::Rate() == 0)
        hosted::clock::SetRate(1);
    if (int signal = g_quitSignal)
        std::printf("vmodule: %s: shutting down\n", SignalName(signal));
    if (!EndPrograms()) {
        // No exit handlers: they would destroy what its threads use.
        hosted::RemoveTemporaryFolders();
        std::_Exit(1);
    }

    // NDIS halts the adapter before the device manager stops.
    g_net.adapter.reset();
    if (g_net.mac)
        g_net.mac->Wire().StopCapture();
    hosted::devmgr::DeactivateAll();
    hosted::pm::Stop();
    std::printf("vmodule: shut down\n");
    int signal = g_quitSignal;
    return signal ? 128 + signal : 0;
}
