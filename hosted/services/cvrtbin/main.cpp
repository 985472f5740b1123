// cvrtbin: stand-in for the platform tool that turns a .bin image into a raw image ("-r").
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "bin_convert.h"
#include "bin_format.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Usage(const char* problem) {
  std::fprintf(stderr, "cvrtbin: %s\n", problem);
  std::fprintf(stderr, "usage: cvrtbin -r -a ADDRESS -l LENGTH -w 32 FILE.bin\n");
  return kExitUsage;
}

// A hexadecimal word, with or without "0x", the whole argument.
bool ReadHexWord(const char* text, std::uint32_t& value) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value, 16);
  return text != end && error == std::errc() && stop == end;
}

}  // namespace

int main(int argc, char** argv) {
  bool raw = false;
  bool haveAddress = false;
  bool haveLength = false;
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  const char* binPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued = arg == "-a" || arg == "-l" || arg == "-w";
    if (valued && i + 1 >= argc) return Usage("an option lacks its value");
    if (arg == "-r") {
      raw = true;
    } else if (arg == "-a") {
      if (!ReadHexWord(argv[++i], address)) return Usage("bad address");
      haveAddress = true;
    } else if (arg == "-l") {
      if (!ReadHexWord(argv[++i], length)) return Usage("bad length");
      haveLength = true;
    } else if (arg == "-w") {
      if (argv[++i] != std::to_string(cvrtbin::kSupportedWordWidth)) {
        return Usage("only 32-bit words (-w 32) are supported");
      }
    } else if (binPath == nullptr && (i == argc - 1 || (!arg.empty() && arg[0] != '-'))) {
      // The file comes last, so a last argument that is no option word is the
      // file even when its name begins with '-'.
      binPath = argv[i];
    } else {
      return Usage(("unexpected argument: " + arg).c_str());
    }
  }
  if (!raw) return Usage("only raw output (-r) is supported");
  if (!haveAddress || !haveLength || binPath == nullptr) return Usage("missing address, length or file");

  const std::string rawPath = cvrtbin::RawImageName(binPath);
  std::string error;
  if (!cvrtbin::ConvertBinToRaw(binPath, rawPath, address, length, error)) {
    std::fprintf(stderr, "cvrtbin: %s\n", error.c_str());
    return kExitFailed;
  }
  std::printf("cvrtbin: %s -> %s, 0x%08x bytes from 0x%08x\n", binPath, rawPath.c_str(), length, address);
  return 0;
}
