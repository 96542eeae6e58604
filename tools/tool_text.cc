/*
 * Moves text and bytes between the command line, files, standard input and the terminal, and
 * refuses malformed or oversized input by throwing ToolError or UsageError. File input runs
 * through one path: the public readers choose a byte limit and the wording of a refusal,
 * ReadLimited opens and checks the descriptor, and ReadBounded fills the buffer. The limit comes
 * from a per-thread setting, so it must be set on the thread that reads. LineReader stands apart,
 * keeping its own chunk and position between calls. User text quoted in number errors goes through
 * Shown first, so control bytes don't reach the terminal raw.
 */
#include "tool_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "core/secret.h"
#include "tool_config.h"

namespace vraxeg::tool {
namespace {

// Utf8Length: the length of the valid UTF-8 sequence at text[i], or 0.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // The lead byte's high bits give the length: 0xE2 >> 4 is 14, so E2 82 AC is taken as three
  // bytes. A continuation byte (0x80 to 0xBF) matches no case and gives 0.
  const size_t n = lead < 0x80         ? 1
                   : (lead >> 5) == 6  ? 2
                   : (lead >> 4) == 14 ? 3
                   : (lead >> 3) == 30 ? 4
                                       : 0;
  // Must come before the loop, which reads up to text[i + n - 1]. Leads 0xC0 and 0xC1 could only
  // start overlong two-byte forms, and leads above 0xF4 lie beyond U+10FFFF.
  if (n == 0 || i + n > text.size() || (n > 1 && lead < 0xC2) || lead > 0xF4) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  // Overlong three- and four-byte forms, surrogates, and beyond U+10FFFF.
  if (n == 3 && lead == 0xE0 && byte(i + 1) < 0xA0) return 0;
  // ED A0 80 would decode to U+D800, the first surrogate, while ED 9F BF is U+D7FF and still
  // valid.
  if (n == 3 && lead == 0xED && byte(i + 1) >= 0xA0) return 0;
  if (n == 4 && lead == 0xF0 && byte(i + 1) < 0x90) return 0;
  if (n == 4 && lead == 0xF4 && byte(i + 1) >= 0x90) return 0;
  return n;
}

// Per thread: the server library sets it for the files of one open.
thread_local size_t g_maxInput = kDefaultMaxInput;
// One value for the whole process, unlike the per-thread limit above.
bool g_verbose = false;

// The first buffer size for input of unknown length, and the least size a buffer grows to unless
// the limit is smaller.
constexpr size_t kReadChunk = size_t{64} << 10;

// TooLarge: the refusal of an input of size bytes, or of more than the
// limit when its size is unknown (a pipe).
std::string TooLarge(const std::string& name, std::optional<uint64_t> size, size_t limit) {
  const std::string bytes = std::to_string(limit) + " bytes";
  return name +
         (size ? " is " + std::to_string(*size) + " bytes, over the limit of " + bytes
               : " holds more than " + bytes + ", the limit") +
         " of an input (--max-input BYTES raises it)";
}

// ReadBounded reads fd to its end into a buffer it wipes whenever it moves
// to a larger one.
std::string ReadBounded(int fd, size_t expected, size_t limit,
                        const std::function<std::string()>& tooLarge, const std::string& name) {
  // One byte more than expected lets a file of the stated size reach its end without growing the
  // buffer. The cap of limit + 1 lets one surplus byte prove the input too long: with a limit of
  // 10, an 11th byte fills the buffer and is refused.
  std::string bytes(std::min(expected + 1, limit + 1), '\0');
  size_t have = 0;
  // Wipes what was read so far before throwing, since the string's destructor would free the bytes
  // without clearing them.
  const auto fail = [&](const std::string& message) {
    SecureWipe(bytes.data(), bytes.size());
    throw ToolError(message);
  };
  for (;;) {
    if (have == bytes.size()) {
      if (have > limit) fail(tooLarge());
      // At least doubles, within the cap. A regular file reporting size 0 starts with a 1-byte
      // buffer, and its first byte takes that straight to kReadChunk when the limit allows. A
      // plain resize could move the bytes and leave an unwiped copy behind, hence the copy, wipe
      // and swap by hand.
      std::string larger(std::min(std::max(2 * have, kReadChunk), limit + 1), '\0');
      std::memcpy(larger.data(), bytes.data(), have);
      SecureWipe(bytes.data(), bytes.size());
      bytes.swap(larger);
    }
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read " + name + ": " + std::strerror(errno));
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  if (have > limit) fail(tooLarge());
  bytes.resize(have);
  return bytes;
}

// ReadLimited reads the file ("-" reads standard input) of at most limit
// bytes: a regular file over it is refused by its size, a pipe once more has
// come. tooLarge(size) words the refusal (the size unknown for a pipe).
std::string ReadLimited(const std::string& path, const std::string& name, size_t limit,
                        const std::function<std::string(std::optional<uint64_t>)>& tooLarge) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ToolError("cannot read " + name + ": " + std::strerror(errno));
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  // Saved at once, because the close below may change errno before the message is built.
  const int statError = errno;
  // Standard input belongs to the process, so it stays open.
  const auto closeFd = [&] {
    if (!standardInput) ::close(fd);
  };
  if (!known || S_ISDIR(st.st_mode)) {
    closeFd();
    throw ToolError("cannot read " + name + ": " + std::strerror(known ? EISDIR : statError));
  }
  const bool regular = S_ISREG(st.st_mode);
  if (regular && static_cast<uint64_t>(st.st_size) > limit) {
    closeFd();
    throw ToolError(tooLarge(static_cast<uint64_t>(st.st_size)));
  }
  // ReadBounded throws on read errors and on oversized input, so the descriptor is closed on both
  // ways out.
  try {
    // A regular file is read into a buffer of its size; a pipe or a file
    // that grows meanwhile is cut off at the limit.
    std::string bytes = ReadBounded(
        fd, regular ? static_cast<size_t>(st.st_size) : kReadChunk, limit,
        [&] { return tooLarge(std::nullopt); }, name);
    closeFd();
    return bytes;
  } catch (...) {
    closeFd();
    throw;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A bad byte is escaped alone and scanning resumes at the next one, so valid characters after the
// damage still show. A valid sequence is copied whole, except control characters below 0x20 and
// 0x7F: ESC becomes \x1b.
std::string Shown(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = Utf8Length(text, i);
    if (n == 0 || c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      out += escaped;
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string LowerHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps both indexes within 0 to 15: 0xA7 gives digits 10 and 7, "a7".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string DecodeHex(std::string_view hex, const std::string& what) {
  // Checked first, so that hex[i + 1] in the loop stays in range.
  if (hex.size() % 2 != 0) throw ToolError(what + ": an odd number of hex digits");
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) throw ToolError(what + ": not hex digits");
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

void SetMaxInput(size_t bytes) { g_maxInput = bytes; }

size_t MaxInput() { return g_maxInput; }

void SetVerbose(bool verbose) { g_verbose = verbose; }

bool Verbose() { return g_verbose; }

std::string ReadFileBytes(const std::string& path, const std::string& what) {
  const std::string name = what.empty() ? (path == "-" ? "standard input" : path) : what;
  const size_t limit = MaxInput();
  return ReadLimited(path, name, limit,
                     [&](std::optional<uint64_t> size) { return TooLarge(name, size, limit); });
}

// A chunk of 0 is raised to 1, since a zero-length read returns 0 and Fill would take that for the
// end of input.
LineReader::LineReader(int fd, size_t maxLine, size_t chunk)
    : fd_(fd), maxLine_(maxLine), chunk_(std::max<size_t>(chunk, 1)) {}

// Replaces the whole chunk, so it may be called only once start_ has reached end_. The end is
// remembered in ended_, and later calls return false without reading again.
bool LineReader::Fill() {
  while (!ended_) {
    const ssize_t n = ::read(fd_, chunk_.data(), chunk_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ToolError(std::string("cannot read standard input: ") + std::strerror(errno));
    if (n == 0) {
      ended_ = true;
      break;
    }
    start_ = 0;
    end_ = static_cast<size_t>(n);
    return true;
  }
  return false;
}

// A line may span several chunks. With maxLine 4 and chunk 3, "abcdef" first keeps "abc"; then 3 +
// 3 exceeds 4, the text is dropped, and the rest is skipped up to the line feed before kTooLong is
// returned.
LineReader::Status LineReader::Next(std::string* line) {
  line->clear();
  bool tooLong = false;
  bool begun = false;
  for (;;) {
    if (start_ == end_ && !Fill()) {
      // begun tells a last line without a line feed from no line at all, so input ending in a line
      // feed yields no extra empty line.
      if (!begun) return Status::kEnd;
      return tooLong ? Status::kTooLong : Status::kLine;
    }
    begun = true;
    const char* from = chunk_.data() + start_;
    const auto* feed = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
    const size_t n = feed != nullptr ? static_cast<size_t>(feed - from) : end_ - start_;
    if (!tooLong && line->size() + n > maxLine_) {
      tooLong = true;
      line->clear();
    }
    if (!tooLong) line->append(from, n);
    start_ += n;
    if (feed != nullptr) {
      ++start_;
      return tooLong ? Status::kTooLong : Status::kLine;
    }
  }
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Taken before the write and flush, which may change errno. A failed open leaves the stream in a
  // failed state, so the one check after flush covers opening, writing and flushing.
  const int openError = out ? 0 : errno;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    throw ToolError(
        "cannot write " + path +
        (openError != 0 ? std::string(": ") + std::strerror(openError) : std::string()));
  }
}

void WriteNewPrivateFile(const std::string& path, std::string_view bytes, const std::string& kind) {
  // O_EXCL makes the existence check and the creation one step, and the mode applies from
  // creation, so the file is at no time open to other users.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) throw ToolError(path + " exists; the tool never replaces " + kind);
    throw ToolError("cannot create " + path + ": " + std::strerror(errno));
  }
  size_t written = 0;
  // write may accept fewer bytes than asked, so the loop continues from where it stopped.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool ok = written == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  // Removing the path is right here because O_EXCL guarantees that this call created the file.
  if (!ok) {
    ::unlink(path.c_str());
    throw ToolError("cannot write " + path);
  }
}

std::string TakeInput(const TextInput& input, const std::string& option) {
  const bool fileGiven = !input.file.empty();
  // Equal flags mean both or neither were given. textGiven is separate from the text so that an
  // empty inline value still counts as given.
  if (input.textGiven == fileGiven) {
    throw UsageError("give exactly one of " + option + " and " + option + "-file");
  }
  if (input.textGiven) return input.text;
  // Every trailing CR and LF goes, not just one pair, so a file holding only line ends gives an
  // empty value. Inline text is returned untrimmed.
  std::string bytes = ReadFileBytes(input.file);
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  return bytes;
}

std::string TakeInputAtMost(const TextInput& input, const std::string& option, size_t limit,
                            const std::string& why) {
  const bool fileGiven = !input.file.empty();
  if (input.textGiven == fileGiven) {
    throw UsageError("give exactly one of " + option + " and " + option + "-file");
  }
  const auto refuse = [&](const std::string& where) {
    return where + " is longer than " + std::to_string(limit) + " bytes, " + why;
  };
  if (input.textGiven) {
    if (input.text.size() > limit) throw ToolError(refuse(option));
    return input.text;
  }
  // Room for a CR LF after the value; the smaller of the value's limit and
  // MaxInput() is the one that refuses.
  const std::string name = option + "-file " + input.file;
  // With a limit of 32, up to 34 bytes are read: 32 and a CR LF pass, while 35 bytes are refused
  // here even if the surplus is line ends.
  std::string bytes = limit + 2 < MaxInput()
                          ? ReadLimited(input.file, name, limit + 2,
                                        [&](std::optional<uint64_t>) { return refuse(name); })
                          : ReadFileBytes(input.file);
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  // Still needed after the bounded read: with a limit of 32, a 33-byte value without a line end
  // gets this far.
  if (bytes.size() > limit) throw ToolError(refuse(name));
  return bytes;
}

int32_t ParseInt32(const std::string& text, const std::string& what) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // strtoll and strtoull would skip leading blanks and accept a plus sign, so these are refused
  // beforehand.
  if (digits.empty() || digits.find_first_of(" \t\n+") != std::string::npos) {
    throw ToolError(what + ": \"" + Shown(text) + "\" is not a number");
  }
  // The conversions set errno on overflow but don't clear it on success, so an older error would
  // look like a failure.
  errno = 0;
  char* end = nullptr;
  if (hex) {
    // strtoull accepts a minus sign and negates modulo 2^64, so "0x-FFFFFFFFFFFFFFFF" would
    // otherwise pass as 1.
    if (digits[0] == '-') throw ToolError(what + ": \"" + Shown(text) + "\" is not a number");
    const unsigned long long value = std::strtoull(digits.c_str(), &end, 16);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) {
      throw ToolError(what + ": \"" + Shown(text) + "\" is not a 32-bit number");
    }
    // Keeps the bit pattern: 0xFFFFFFFF becomes -1 and 0x80000000 becomes INT32_MIN.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }
  const long long value = std::strtoll(digits.c_str(), &end, 10);
  // A stop before the terminator means trailing characters, as in "12ab". The explicit base 10
  // reads "010" as ten, not as octal.
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
    throw ToolError(what + ": \"" + Shown(text) + "\" is not a 32-bit number");
  }
  return static_cast<int32_t>(value);
}

}  // namespace vraxeg::tool
