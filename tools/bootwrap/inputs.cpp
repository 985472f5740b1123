// The parameter file and the stamp file that fill the tail of the boot header.
#include "inputs.h"

#include <fcntl.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "fd_io.h"
#include "number_scan.h"

namespace bootwrap {

namespace {

constexpr char kTextParameterName[] = "DisplayName";
constexpr std::size_t kStampReadLimit = 64;  // bytes of a stamp file that are looked at

// Reads a text file token by token, tokens separated by any white space as
// formatted input reads them, and only as far as the caller asks: a pipe
// serves as well as a file, and whatever follows the last token wanted is
// never read.
class TokenReader {
 public:
  explicit TokenReader(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "r")) {}
  ~TokenReader() {
    if (file_ != nullptr) std::fclose(file_);
  }
  TokenReader(const TokenReader&) = delete;
  TokenReader& operator=(const TokenReader&) = delete;

  bool IsOpen() const { return file_ != nullptr; }

  // The next token; false at the end of the file. A read error, or a token
  // longer than any valid one (as from an endless file), ends the run.
  bool Next(std::string& token) {
    token.clear();
    int c;
    do {
      c = std::fgetc(file_);
    } while (c != EOF && std::isspace(c));
    for (; c != EOF && !std::isspace(c); c = std::fgetc(file_)) {
      if (token.size() == kMaxTokenLength) {
        Fatal("parameter file %s holds a token longer than %zu bytes.", path_.c_str(), kMaxTokenLength);
      }
      token.push_back(static_cast<char>(c));
    }
    if (std::ferror(file_)) Fatal("cannot read parameter file %s.", path_.c_str());
    return !token.empty();
  }

 private:
  static constexpr std::size_t kMaxTokenLength = 1024;
  const std::string path_;
  std::FILE* const file_;
};

// A whole token of hexadecimal digits (with an optional "0x") that fits 32 bits.
bool ReadHexToken(const std::string& token, bool prefixRequired, std::uint32_t& value) {
  if (prefixRequired && (token.size() < 3 || token[0] != '0' || (token[1] != 'x' && token[1] != 'X'))) {
    return false;
  }
  const char first = token.empty() ? '\0' : token[0];
  if (std::isspace(static_cast<unsigned char>(first)) || first == '+' || first == '-') return false;
  const toolcommon::NumberScan scan = toolcommon::ScanNumber(token, 16);
  if (!scan.digits || scan.end != token.size() || !toolcommon::FitsUnsigned(scan, 0xFFFFFFFFu)) return false;
  value = static_cast<std::uint32_t>(scan.magnitude);
  return true;
}

// Packs a text four characters to a word, the first in the lowest byte, the
// last word filled up with zero bytes.
std::uint32_t PackTextWord(const std::string& text, std::size_t word) {
  std::uint32_t packed = 0;
  for (std::size_t i = 0; i < 4 && 4 * word + i < text.size(); ++i) {
    packed |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[4 * word + i])) << (8 * i);
  }
  return packed;
}

}  // namespace

long long ReadParameterFile(const std::string& path, BootBlock& header) {
  Print("Get Parameter File %s\n\r", path.c_str());
  TokenReader reader(path);
  if (!reader.IsOpen()) return -1;

  std::string name, value;
  std::uint32_t count = 0;
  if (!reader.Next(name) || !reader.Next(value) || !ReadHexToken(value, false, count)) {
    Fatal("malformed parameter file %s.", path.c_str());
  }
  Print("Number of Parameters: %d\n\r", static_cast<int>(count));
  if (count > kMaxParams) Fatal("too many parameters.");

  // A text entry takes one slot per four characters; the count grows by the
  // extra slots, so that every entry of the file is read and the next entry
  // follows the text's last word directly.
  std::size_t slot = 0;
  while (slot < count) {
    if (!reader.Next(name) || !reader.Next(value)) Fatal("malformed parameter file %s.", path.c_str());
    if (name == kTextParameterName) {
      const std::size_t words = (value.size() + 3) / 4;
      if (slot + words > kMaxParams) Fatal("too many parameters.");
      for (std::size_t w = 0; w < words; ++w) {
        header.params[slot + w] = PackTextWord(value, w);
        Print("%20s: 0x%08x\n\r", name.c_str(), header.params[slot + w]);
      }
      count += static_cast<std::uint32_t>(words - 1);
      slot += words;
    } else {
      std::uint32_t word = 0;
      if (!ReadHexToken(value, true, word)) Fatal("malformed parameter file %s.", path.c_str());
      // A text's extra words push the later entries up; they must still fit.
      if (slot >= kMaxParams) Fatal("too many parameters.");
      header.params[slot++] = word;
      Print("%20s: 0x%08x\n\r", name.c_str(), word);
    }
  }
  header.paramCount = count;
  return count;
}

bool ReadStamp(const std::string& path, BootBlock& header) {
  toolcommon::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char bytes[kStampReadLimit];
  const ssize_t got = file.valid() ? toolcommon::ReadFull(file.get(), bytes, sizeof bytes) : -1;
  if (got < 0) {
    Print("Cannot Open %s for Read\n\r", path.c_str());
    return false;
  }
  // The stamp is the first line; a carriage return before the line feed stays.
  std::size_t length = 0;
  while (length < static_cast<std::size_t>(got) && bytes[length] != '\n' && bytes[length] != '\0') ++length;
  if (length > kMaxStampLength) length = kMaxStampLength;
  const std::string stamp(bytes, length);
  Print("[bootwrap] Will patch image with: %s\r\n", stamp.c_str());
  std::memset(header.stamp, 0, sizeof header.stamp);
  std::memcpy(header.stamp, stamp.data(), length);
  return true;
}

}  // namespace bootwrap
