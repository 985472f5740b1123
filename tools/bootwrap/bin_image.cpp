// The .bin side of bootwrap: the image length, the raw image's name and the cvrtbin run.
#include "bin_image.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot_constants.h"
#include "console.h"
#include "fd_io.h"

extern char** environ;

namespace bootwrap {

namespace {

// Only ".bin" in this exact case is stripped; "IMAGE.BIN" keeps its name and becomes
// "IMAGE.BIN.nb0".
constexpr char kBinSuffix[] = ".bin";
constexpr char kNb0Suffix[] = ".nb0";
// The same bare name goes into the printed command line and serves as the last lookup, found on
// the search path by posix_spawnp.
constexpr char kCvrtbinName[] = "cvrtbin";

// Assembles four bytes least significant first; for example the bytes 0x10 0x00 0x02 0x00 give
// 0x00020010.
std::uint32_t Little32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The cvrtbin to start: the one the environment names, else the one beside
// this program, else the first on the search path.
std::string CvrtbinProgram() {
  // An empty variable counts as unset, so the lookup falls through to the program beside this one.
  if (const char* named = std::getenv(kCvrtbinEnvironment); named != nullptr && *named != '\0') {
    return named;
  }
  char self[PATH_MAX];
  // readlink adds no terminator, so only the returned length is used; a result of 0 or -1 skips
  // straight to the bare name.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string beside(self, static_cast<std::size_t>(length));
    // Cuts everything after the last slash; for example "/opt/tools/bootwrap" becomes
    // "/opt/tools/", then "/opt/tools/cvrtbin".
    beside.erase(beside.rfind('/') + 1);
    beside += kCvrtbinName;
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return kCvrtbinName;
}

// Converts BINFILE to nb0Name with cvrtbin; returns the image length.
std::uint32_t ConvertBinFile(RunState& run, std::uint32_t loadAddress, std::uint32_t minimumLength) {
  // getbinsize gives -1 when the file cannot be read and 0 when the length field holds zero; both
  // end the run here.
  const long long length = getbinsize(run.binFile);
  if (length <= 0) Fatal("Could not extract imagesize from bin-file.");
  // minimumLength is 512 in the RAM and ROM forms, so that PrepareRawImage can subtract the header
  // without wrapping.
  if (length < minimumLength) {
    Fatal("image length 0x%08llx is smaller than the %u-byte boot header.", length, minimumLength);
  }
  run.nb0Name = MakeNb0Name(run.binFile);
  Print("[bootwrap] Creating %s file with 0x%08x Bytes of size from %s.\r\n", run.nb0Name.c_str(),
        static_cast<unsigned>(length), run.binFile.c_str());
  RunCvrtbin(run.binFile, static_cast<std::uint32_t>(length), loadAddress);
  return static_cast<std::uint32_t>(length);
}

}  // namespace

// Returns long long so that -1 stays apart from every 32-bit length.
long long getbinsize(const std::string& path) {
  Print("getbinsize\r\n");
  toolcommon::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    Print("Cannot open file: %s\r\n", path.c_str());
    return -1;
  }
  std::uint8_t head[kBinHeadBytes];
  if (toolcommon::ReadFull(file.get(), head, sizeof head) != static_cast<ssize_t>(sizeof head)) {
    Print("Cannot read the first %u bytes of file: %s\r\n", kBinHeadBytes, path.c_str());
    return -1;
  }
  // Only the seven signature bytes are compared, not its zero byte; a match reads the length at
  // offset 11, anything else at offset 4.
  const bool binFormat = std::memcmp(head, kBinSignature, kBinSignatureLength) == 0;
  const std::uint32_t length = Little32(head + (binFormat ? kBinLengthOffset : kRawLengthOffset));
  Print("[bootwrap] Size of Image is 0x%08x\r\n", length);
  return length;
}

std::string MakeNb0Name(const std::string& binPath) {
  // The length check runs before the suffix is stripped; a 1020-byte path is already fatal.
  if (binPath.size() + 5 > kMaxNb0Path) Fatal("name ( including path) of bin-file to long");
  const std::size_t suffix = sizeof kBinSuffix - 1;
  std::string name = binPath;
  // A name that is just ".bin" is not stripped and becomes ".bin.nb0".
  if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kBinSuffix) == 0) {
    name.erase(name.size() - suffix);
  }
  return name + kNb0Suffix;
}

void RunCvrtbin(const std::string& binPath, std::uint32_t length, std::uint32_t loadAddress) {
  char address[16];
  char lengthText[16];
  // Eight hex digits without "0x"; for example 0x80000000 becomes "80000000".
  std::snprintf(address, sizeof address, "%08x", loadAddress);
  std::snprintf(lengthText, sizeof lengthText, "%08x", length);
  Print("will run [%s -r -a %s -l %s -w 32 %s]\r\n", kCvrtbinName, address, lengthText, binPath.c_str());
  FlushMessages();

  const std::string program = CvrtbinProgram();
  std::vector<std::string> words = {program, "-r", "-a", address, "-l", lengthText, "-w", "32", binPath};
  std::vector<char*> argv;
  // argv points into the strings of words, so words must stay unchanged until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // cvrtbin shares our standard input and standard error; its output is dropped.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  // posix_spawnp returns its error number instead of setting errno, which is why started goes to
  // strerror.
  const int started = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    Print("Could not run cvrtbin (%d).\n", started);
    Fatal("cannot start %s: %s.", program.c_str(), std::strerror(started));
  }

  int status = 0;
  // A wait cut short by a signal is retried; any other failure is fatal.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) Fatal("cannot wait for cvrtbin: %s.", std::strerror(errno));
  }
  if (WIFSIGNALED(status)) Fatal("cvrtbin ended by signal %d.", WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) Fatal("cvrtbin failed with exit code %d.", WEXITSTATUS(status));
}

void CreateImage(RunState& run) {
  // A minimum of 1 accepts any non-zero length; Exit then ends the run, so CreateImage never
  // returns.
  ConvertBinFile(run, kImageFormLoadAddress, 1);
  Exit(kExitOk);
}

void PrepareRawImage(RunState& run) {
  // The raw image includes the 512-byte header; for example a length of 0x00100200 leaves segment
  // lengths of 0x00100000.
  const std::uint32_t length = ConvertBinFile(run, kRawImageLoadAddress, kBootBlockSize);
  BootSegment& segment = run.header.segments[0];
  // A base still 0, with no -b given, becomes 0xFFFFFFFF.
  if (segment.baseAdr == 0) segment.baseAdr = kUnsetBaseAdr;
  segment.length = length - kBootBlockSize;
  segment.imageLength = length - kBootBlockSize;
}

}  // namespace bootwrap
