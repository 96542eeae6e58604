// Texts in and out of the tool's commands: what a terminal may show, what a
// JSON value may hold, and inputs given on the command line, in a file or
// on standard input.
#ifndef VRAXEG_TOOLS_TOOL_TEXT_H_
#define VRAXEG_TOOLS_TOOL_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// ReadFileBytes reads the whole file ("-" reads standard input); throws
// ToolError naming the path when it cannot.
std::string ReadFileBytes(const std::string& path);

// WriteFileBytes replaces the file's content; throws ToolError.
void WriteFileBytes(const std::string& path, const std::string& bytes);

// TextInput: a value given either inline (--x TEXT) or by file
// (--x-file PATH, "-" for standard input).
struct TextInput {
  std::string text;
  std::string file;
  bool textGiven = false;
};

// TakeInput returns the value: the inline text as it is, or the file's
// bytes without the line ends (CR, LF) at its end, which editors and echo
// add. Throws ToolError naming option when neither or both are given.
std::string TakeInput(const TextInput& input, const std::string& option);

// TakeInputAtMost is TakeInput for a value of at most limit bytes: a file
// or standard input is read no further than limit and a CR LF after it, so
// a longer one is refused unread. Throws ToolError naming option and
// ending in why for a longer value.
std::string TakeInputAtMost(const TextInput& input, const std::string& option, size_t limit,
                            const std::string& why);

// ParseInt32 reads a decimal or 0x-prefixed hex number (a leading '-' for
// decimal) that fits a signed 32-bit value; hex up to 0xFFFFFFFF is taken
// as the same bits. Throws ToolError naming what otherwise.
int32_t ParseInt32(const std::string& text, const std::string& what);

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_TEXT_H_
