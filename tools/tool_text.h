// Texts in and out of the tool's commands: what a terminal may show, what a
// JSON value may hold, and inputs given on the command line, in a file or
// on standard input.
#ifndef VRAXEG_TOOLS_TOOL_TEXT_H_
#define VRAXEG_TOOLS_TOOL_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vraxeg::tool {

// Shown: the text for a terminal; control bytes and bytes that are not
// UTF-8 (a damaged record) are written as \xNN.
std::string Shown(std::string_view text);

// IsUtf8: true when every byte belongs to a valid UTF-8 sequence (no
// overlong forms, no surrogates, nothing above U+10FFFF). 0 bytes count as
// valid.
bool IsUtf8(std::string_view text);

// LowerHex: two lower-case digits per byte.
std::string LowerHex(std::string_view bytes);

// DecodeHex reads pairs of hex digits of either case; throws ToolError
// naming what for an odd count or another character.
std::string DecodeHex(std::string_view hex, const std::string& what);

// The most bytes a file or standard input given to a command may hold
// (--max-input). The default is the largest signature block the library
// reads; a configuration, key, certificate, token, envelope or stored text
// the kit makes is far smaller.
inline constexpr size_t kDefaultMaxInput = size_t{16} << 20;

// SetMaxInput sets the limit for every later read on the calling thread;
// MaxInput returns it.
void SetMaxInput(size_t bytes);
size_t MaxInput();

// SetVerbose makes messages carry the library's own records (its internal
// tags, "functionName:..."); by default they name the code alone.
void SetVerbose(bool verbose);
bool Verbose();

// ReadFileBytes reads the whole file ("-" reads standard input). A regular
// file over MaxInput() bytes is refused before any of it is read, a pipe or
// terminal as soon as more than MaxInput() bytes have come. Throws
// ToolError naming what (by default the path) and the system's reason when
// it cannot, or when the input is too large. The bytes pass through no other buffer, and a buffer
// outgrown on the way is wiped: the input may be a private key.
std::string ReadFileBytes(const std::string& path, const std::string& what = {});

// WriteFileBytes replaces the file's content; throws ToolError.
void WriteFileBytes(const std::string& path, const std::string& bytes);

// WriteNewPrivateFile creates path for its owner alone (mode 600) and
// syncs it; an existing file is never replaced, since it may hold a key or
// profile already in use ("<path> exists; the tool never replaces <kind>").
// A file not wholly written is removed. Throws ToolError.
void WriteNewPrivateFile(const std::string& path, std::string_view bytes, const std::string& kind);

// TextInput: a value given either inline (--x TEXT) or by file
// (--x-file PATH, "-" for standard input).
struct TextInput {
  std::string text;
  std::string file;
  bool textGiven = false;
};

// TakeInput returns the value: the inline text as it is, or the file's
// bytes without the line ends (CR, LF) at its end, which editors and echo
// add. Throws UsageError naming option when neither or both are given.
std::string TakeInput(const TextInput& input, const std::string& option);

// TakeInputAtMost is TakeInput for a value of at most limit bytes: a file
// or standard input is read no further than limit and a CR LF after it, so
// a longer one is refused unread (by MaxInput()'s refusal when that is the
// smaller limit). Throws ToolError naming option and
// ending in why for a longer value.
std::string TakeInputAtMost(const TextInput& input, const std::string& option, size_t limit,
                            const std::string& why);

// LineReader reads lines of at most maxLine bytes (the line feed not
// counted) from a file descriptor, in chunks: a longer line is skipped to
// its line feed without being kept, so memory stays bounded whatever the
// input holds.
class LineReader {
 public:
  enum class Status {
    kLine,     // *line holds the line, without its line feed
    kTooLong,  // the line was over maxLine bytes and is skipped; *line is empty
    kEnd,      // the input ended
  };

  // chunk: the bytes one read asks for (the default suits a pipe).
  LineReader(int fd, size_t maxLine, size_t chunk = size_t{64} << 10);

  // Next reads the next line. A last line without a line feed is still a
  // line. Throws ToolError when the descriptor cannot be read.
  Status Next(std::string* line);

 private:
  bool Fill();

  int fd_;
  size_t maxLine_;
  std::vector<char> chunk_;
  size_t start_ = 0, end_ = 0;
  bool ended_ = false;
};

// ParseInt32 reads a decimal or 0x-prefixed hex number (a leading '-' for
// decimal) that fits a signed 32-bit value; hex up to 0xFFFFFFFF is taken
// as the same bits. Throws ToolError naming what otherwise.
int32_t ParseInt32(const std::string& text, const std::string& what);

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_TEXT_H_
