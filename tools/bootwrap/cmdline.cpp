// Reading bootwrap's command line: mode words, options, addresses and segment lists.
#include "cmdline.h"

#include <fcntl.h>

#include <cstring>

#include "boot_constants.h"
#include "console.h"
#include "image_io.h"
#include "inputs.h"
#include "mode_words.h"
#include "number_scan.h"
#include "usage_text.h"

namespace bootwrap {

namespace {

constexpr std::uint64_t kMaxWord = 0xFFFFFFFFu;

// Walks the arguments; every test looks at the current one only.
class ArgCursor {
 public:
  explicit ArgCursor(const std::vector<std::string>& args) : args_(args) {}

  bool AtEnd() const { return pos_ >= args_.size(); }
  std::size_t Left() const { return args_.size() - pos_; }
  bool Is(const char* word) const { return !AtEnd() && args_[pos_] == word; }
  bool StartsWith(const char* prefix) const {
    return !AtEnd() && args_[pos_].compare(0, std::strlen(prefix), prefix) == 0;
  }
  const std::string& Current() const { return args_[pos_]; }
  const std::string& Take() { return args_[pos_++]; }
  const std::string& Last() const { return args_.back(); }

  // Consumes an option word and returns the value after it.
  const std::string& TakeOptionValue() {
    ++pos_;
    if (AtEnd()) Fatal("missing arguments.");
    return Take();
  }

 private:
  const std::vector<std::string>& args_;
  std::size_t pos_ = 0;
};

bool IsParameterMode(std::uint16_t debugMode) {
  const unsigned field = debugMode & kModeFieldMask;
  return field == kParamModeLow || field == kParamModeHigh;
}

[[noreturn]] void OutOfRange(const std::string& text) { Fatal("number out of range: %s.", text.c_str()); }

// A C number: the whole argument read like strtoul with base 0; an empty
// argument is 0. A bad number ends the run with `badMessage`.
std::uint32_t TakeCNumber(ArgCursor& args, const char* badMessage) {
  if (args.AtEnd()) Fatal("%s", badMessage);
  const std::string& text = args.Take();
  const toolcommon::NumberScan scan = toolcommon::ScanNumber(text, 0);
  if (scan.end != text.size()) Fatal("%s", badMessage);
  if (!toolcommon::FitsUnsigned(scan, kMaxWord)) OutOfRange(text);
  return static_cast<std::uint32_t>(scan.magnitude);
}

// A hexadecimal option value, read like strtoul with base 16 up to the first
// character that is not a digit.
std::uint32_t ReadHexValue(const std::string& text) {
  const toolcommon::NumberScan scan = toolcommon::ScanNumber(text, 16);
  if (!toolcommon::FitsUnsigned(scan, kMaxWord)) OutOfRange(text);
  return static_cast<std::uint32_t>(scan.magnitude);
}

// The number after "-d", read like atol (decimal with a sign, no digits give
// 0) within the range of a 32-bit long, kept to its low 16 bits.
std::uint16_t ReadDebugMode(const std::string& option) {
  const std::string text = option.substr(2);
  std::int64_t value = 0;
  if (!toolcommon::FitsSigned(toolcommon::ScanNumber(text, 10), INT32_MIN, INT32_MAX, value)) {
    OutOfRange(option);
  }
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0xFFFF);
}

// Mode words, each tested once in this order at the current argument.
void ReadModeWords(ArgCursor& args, RunState& run) {
  if (args.Is("WINCE")) {
    run.outFile = args.TakeOptionValue();
    Print("Patching into existing Header of File %s\n\r", run.outFile.c_str());
    run.form = Form::Wince;
  }
  if (args.StartsWith("image")) {
    run.binFile = args.TakeOptionValue();
    run.form = Form::Image;
    SendMessagesTo(stdout);
    Print("[bootwrap] Create image from %s.\r\n", run.binFile.c_str());
    return;
  }
  for (const RawImageMode& mode : kRawImageModes) {
    if (!args.StartsWith(mode.word)) continue;
    run.binFile = args.TakeOptionValue();
    run.header.debugMode = mode.debugMode;
    run.header.segments[0].flags = kRawImageSegmentFlags;
    run.form = mode.form;
    Print(mode.announcement, run.binFile.c_str());
  }
}

// Options, each tested exactly once in this fixed order at the current argument.
void ReadOptions(ArgCursor& args, RunState& run) {
  BootBlock& header = run.header;
  if (args.StartsWith("-d")) {
    header.debugMode = ReadDebugMode(args.Take());
    if (IsParameterMode(header.debugMode)) {
      if (args.AtEnd()) Fatal("missing arguments.");
      ReadParameterFile(args.Take(), header);
    }
  }
  if (args.Is("-w")) {
    args.Take();
    header.rwMarker = kWriteMarker;
  }
  if (args.Is("-r")) {
    args.Take();
    header.rwMarker = kReadMarker;
  }
  if (args.Is("-x")) {
    const std::string& name = args.TakeOptionValue();
    header.xMarker = kXFileMarker;
    std::memset(header.xFile, 0, sizeof header.xFile);
    std::memcpy(header.xFile, name.data(), std::min(name.size(), sizeof header.xFile));
  }
  if (args.Is("-stamp")) {
    if (ReadStamp(args.TakeOptionValue(), header)) run.stampGiven = true;
  }
  if (args.Is("-o")) run.outFile = args.TakeOptionValue();
  if (args.Is("-f")) {
    header.segments[0].flags = ReadHexValue(args.TakeOptionValue());
    Print("Use Flag: 0x%08x\r\n", header.segments[0].flags);
  }
  if (args.Is("-e")) {
    header.execAdr = ReadHexValue(args.TakeOptionValue());
    Print("Use Exec_Adr: 0x%08x\r\n", header.execAdr);
  }
  if (args.Is("-b")) {
    header.segments[0].baseAdr = ReadHexValue(args.TakeOptionValue());
    Print("Use Base_Adr: 0x%08x\r\n", header.segments[0].baseAdr);
  }
  if (args.Is("ZIP")) {
    args.Take();
    run.zip = true;
  }
}

// EXECADR NSEG {BASE LENGTH} [FILE]: FILE takes the header, else standard output.
void ReadSegmentList(ArgCursor& args, RunState& run) {
  BootBlock& header = run.header;
  header.execAdr = TakeCNumber(args, "missing execution address.");
  const std::uint32_t segmentCount = TakeCNumber(args, "missing number of segments.");
  if (segmentCount > kMaxSegments) Fatal("too many segments.");
  header.segmentCount = segmentCount;

  const std::size_t pairWords = 2 * static_cast<std::size_t>(segmentCount);
  if (args.Left() == pairWords + 1) {
    run.outFile = args.Last();
    run.placement = Placement::SegmentFile;
    SendMessagesTo(stdout);
    Print("Use: %s\n", run.outFile.c_str());
    run.segmentFile = toolcommon::UniqueFd(::open(run.outFile.c_str(), O_RDWR | O_CLOEXEC));
    if (!run.segmentFile.valid()) {
      Print("Cannot open file %s.\n", run.outFile.c_str());
      Exit(kExitFatal);
    }
    RequireRegularFile(run.segmentFile.get(), run.outFile);
  } else if (args.Left() == pairWords) {
    run.placement = Placement::StandardOutput;
    SendMessagesTo(stderr);
  } else {
    Fatal("wrong number of arguments (segments).");
  }

  for (std::uint32_t i = 0; i < segmentCount; ++i) {
    header.segments[i].baseAdr = TakeCNumber(args, "missing segment base address.");
    header.segments[i].length = TakeCNumber(args, "missing length of segment.");
  }
}

// WINCE FILE: EXECADR, then LOADADR when it is the one argument left or the
// debug mode came with a parameter file; otherwise a segment list follows.
void ReadWinceAddresses(ArgCursor& args, RunState& run) {
  BootBlock& header = run.header;
  header.execAdr = TakeCNumber(args, "missing execution address.");
  if (args.Left() != 1 && !IsParameterMode(header.debugMode)) {
    ReadSegmentList(args, run);
    return;
  }
  if (args.AtEnd()) Fatal("missing segment base address.");
  const std::string loadText = args.Current();
  std::uint64_t baseAdr = TakeCNumber(args, "missing segment base address.");
  if (header.debugMode != kLoadAtBaseDebugMode) baseAdr += kWinceLoadOffset;
  // The final header stands 0x400 lower; neither address may wrap.
  if (baseAdr > kMaxWord || baseAdr < kWinceFinalShift) {
    Fatal("address out of range: %s.", loadText.c_str());
  }
  header.segments[0].baseAdr = static_cast<std::uint32_t>(baseAdr);
  run.placement = Placement::WinceFile;
  SendMessagesTo(stdout);
  Print("%20s: %s 0x%08x\n\r", "Load Base Adr", loadText.c_str(), header.segments[0].baseAdr);
}

}  // namespace

bool HelpRequested(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") return true;
  }
  return false;
}

void PrintUsage() {
  for (const char* line : kUsageLines) Print("%s", line);
}

RunState ParseCommandLine(const std::vector<std::string>& args) {
  RunState run;
  if (args.size() < 2) Fatal("Wrong number of arguments. See bootwrap --help!");
  ArgCursor cursor(args);
  ReadModeWords(cursor, run);
  if (run.form == Form::Image) return run;
  const bool rawImage = run.form == Form::RamImage || run.form == Form::RomImage;
  if (rawImage) SendMessagesTo(stdout);
  ReadOptions(cursor, run);
  if (rawImage) {
    run.placement = Placement::RawImage;  // remaining arguments are ignored
  } else if (run.form == Form::Wince) {
    ReadWinceAddresses(cursor, run);
  } else {
    ReadSegmentList(cursor, run);
  }
  return run;
}

}  // namespace bootwrap
