#include "tool_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "tool_config.h"

namespace vraxeg::tool {
namespace {

// Utf8Length: the length of the valid UTF-8 sequence at text[i], or 0.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const size_t n = lead < 0x80         ? 1
                   : (lead >> 5) == 6  ? 2
                   : (lead >> 4) == 14 ? 3
                   : (lead >> 3) == 30 ? 4
                                       : 0;
  if (n == 0 || i + n > text.size() || (n > 1 && lead < 0xC2) || lead > 0xF4) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  // Overlong three- and four-byte forms, surrogates, and beyond U+10FFFF.
  if (n == 3 && lead == 0xE0 && byte(i + 1) < 0xA0) return 0;
  if (n == 3 && lead == 0xED && byte(i + 1) >= 0xA0) return 0;
  if (n == 4 && lead == 0xF0 && byte(i + 1) < 0x90) return 0;
  if (n == 4 && lead == 0xF4 && byte(i + 1) >= 0x90) return 0;
  return n;
}

// ReadAtMost reads at most n bytes of the file ("-" reads standard input).
std::string ReadAtMost(const std::string& path, size_t n) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) throw ToolError("cannot read " + path);
    in = &file;
  }
  std::string bytes;
  std::string buffer(size_t{1} << 16, '\0');
  while (bytes.size() < n) {
    const size_t want = std::min(buffer.size(), n - bytes.size());
    in->read(buffer.data(), static_cast<std::streamsize>(want));
    const auto got = static_cast<size_t>(in->gcount());
    bytes.append(buffer, 0, got);
    if (got < want) break;
  }
  if (in->bad()) throw ToolError("cannot read " + path);
  return bytes;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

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
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string DecodeHex(std::string_view hex, const std::string& what) {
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

std::string ReadFileBytes(const std::string& path) {
  if (path == "-") {
    return std::string((std::istreambuf_iterator<char>(std::cin)),
                       std::istreambuf_iterator<char>());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot read " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ToolError("cannot read " + path);
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw ToolError("cannot write " + path);
}

std::string TakeInput(const TextInput& input, const std::string& option) {
  const bool fileGiven = !input.file.empty();
  if (input.textGiven == fileGiven) {
    throw ToolError("give exactly one of " + option + " and " + option + "-file");
  }
  if (input.textGiven) return input.text;
  std::string bytes = ReadFileBytes(input.file);
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  return bytes;
}

std::string TakeInputAtMost(const TextInput& input, const std::string& option, size_t limit,
                            const std::string& why) {
  const bool fileGiven = !input.file.empty();
  if (input.textGiven == fileGiven) {
    throw ToolError("give exactly one of " + option + " and " + option + "-file");
  }
  const auto refuse = [&](const std::string& where) {
    return ToolError(where + " is longer than " + std::to_string(limit) + " bytes, " + why);
  };
  if (input.textGiven) {
    if (input.text.size() > limit) throw refuse(option);
    return input.text;
  }
  // Room for a CR LF after the value, and one byte to tell a longer file.
  std::string bytes = ReadAtMost(input.file, limit + 3);
  if (bytes.size() > limit + 2) throw refuse(option + "-file " + input.file);
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  if (bytes.size() > limit) throw refuse(option + "-file " + input.file);
  return bytes;
}

int32_t ParseInt32(const std::string& text, const std::string& what) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.find_first_of(" \t\n+") != std::string::npos) {
    throw ToolError(what + ": \"" + Shown(text) + "\" is not a number");
  }
  errno = 0;
  char* end = nullptr;
  if (hex) {
    if (digits[0] == '-') throw ToolError(what + ": \"" + Shown(text) + "\" is not a number");
    const unsigned long long value = std::strtoull(digits.c_str(), &end, 16);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) {
      throw ToolError(what + ": \"" + Shown(text) + "\" is not a 32-bit number");
    }
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }
  const long long value = std::strtoll(digits.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
    throw ToolError(what + ": \"" + Shown(text) + "\" is not a 32-bit number");
  }
  return static_cast<int32_t>(value);
}

}  // namespace vraxeg::tool
