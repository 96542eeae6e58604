/*
 * Converts bytes to and from hex and base64, escapes text for URLs and mixes two strings by XOR.
 * The lookup tables are built at compile time and never change, and the encoders copy ready-made
 * character pairs out of them. The functions ending in Into write to memory the caller has sized;
 * the others check their input, allocate, convert and set the length. Except for HexAppend, which
 * adds to an existing buffer, those allocating functions return a new block for the caller to
 * release, or null on failure.
 */
#include "crypto/encoding.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/owned.h"

namespace vraxeg {
namespace {

// Each digit's index is its value; the upper-case pairs and the decoding table are both built from
// this string.
constexpr char kUpperDigits[] = "0123456789ABCDEF";
// The index of a character is its 6-bit value. Encoding and decoding tables both come from this
// string, so they cannot drift apart.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per table entry, stored in memory order, so the hot
// loops write whole pairs.
struct CharPair {
  // Exactly two characters with no terminator, because PutPair copies both bytes straight into the
  // output.
  char c[2];
};

constexpr std::array<CharPair, 256> MakeHexPairs(bool upper) {
  std::array<CharPair, 256> table{};
  for (int b = 0; b < 256; ++b) {
    const int hi = b >> 4;
    const int lo = b & 15;
    if (upper) {
      table[b] = {{kUpperDigits[hi], kUpperDigits[lo]}};
    } else {
      table[b] = {{static_cast<char>(hi < 10 ? '0' + hi : 'a' + hi - 10),
                   static_cast<char>(lo < 10 ? '0' + lo : 'a' + lo - 10)}};
    }
  }
  return table;
}
constexpr auto kUpperPairs = MakeHexPairs(true);
constexpr auto kLowerPairs = MakeHexPairs(false);

// Hex digit values after folding lower-case letters up; 0xFF marks a
// character that is not a digit.
constexpr uint8_t kNotHex = 0xFF;
// Starts with every entry marked as no digit, then fills in the 16 digits, with letters entered in
// both cases: 'B' and 'b' both give 11.
constexpr std::array<uint8_t, 256> MakeHexValues() {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) v = kNotHex;
  for (int i = 0; i < 16; ++i) {
    const int c = static_cast<unsigned char>(kUpperDigits[i]);
    table[c] = static_cast<uint8_t>(i);
    if (c >= 'A' && c <= 'Z') table[c - 'A' + 'a'] = static_cast<uint8_t>(i);
  }
  return table;
}
constexpr auto kHexValues = MakeHexValues();

// 12 input bits map to two base64 characters.
constexpr std::array<CharPair, 4096> MakeBase64Pairs() {
  std::array<CharPair, 4096> table{};
  // The upper six bits choose the first character. For v = 0x4D6 these are 19 and the lower six
  // are 22, giving "TW".
  for (int v = 0; v < 4096; ++v) table[v] = {{kBase64Alphabet[v >> 6], kBase64Alphabet[v & 63]}};
  return table;
}
constexpr auto kBase64Pairs = MakeBase64Pairs();

// Both marks lie above the largest digit value, 63, so one comparison against 64 tells digits from
// everything else.
constexpr uint8_t kSkip = 0x40;     // CR, LF, TAB, space
constexpr uint8_t kInvalid = 0x80;  // anything else outside the alphabet, '=' included
constexpr std::array<uint8_t, 256> MakeBase64Values() {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i)
    table[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<uint8_t>(i);
  table['\r'] = table['\n'] = table['\t'] = table[' '] = kSkip;
  return table;
}
constexpr auto kBase64Values = MakeBase64Values();

inline bool IsBase64Space(uint8_t c) { return kBase64Values[c] == kSkip; }

// memcpy lets the pair go to any address, aligned or not.
inline void PutPair(char* out, const CharPair& pair) { std::memcpy(out, pair.c, 2); }

// Needs 2 * n bytes at out and writes no terminator.
void WriteHexUpper(const VoUInt8* bytes, size_t n, char* out) {
  for (size_t i = 0; i < n; ++i) PutPair(out + 2 * i, kUpperPairs[bytes[i]]);
}

ByteBuffer* DecodeHex(const char* text, int count) {
  if (text == nullptr || count < 1) return nullptr;
  ByteBuffer* result = g_newByteSize(count / 2 + 1);
  if (result == nullptr) return nullptr;
  // Read as unsigned, so characters from 0x80 up index the upper half of the table and not a
  // negative position.
  const auto* in = reinterpret_cast<const uint8_t*>(text);
  // An odd last digit is ignored: a count of 5 decodes two pairs.
  const int pairs = count / 2;
  int valid = 0;
  for (int k = 0; k < pairs; ++k) {
    // A non-digit maps to 0xFF, so a bad character in either place lifts hi | lo to 16 or more.
    const uint8_t hi = kHexValues[in[2 * k]];
    const uint8_t lo = kHexValues[in[2 * k + 1]];
    // Pair k stays at byte k; a bad pair leaves a 0 there rather than
    // whatever the fresh block held.
    const bool ok = (hi | lo) < 16;
    result->data[k] = ok ? static_cast<VoUInt8>((hi << 4) | lo) : 0;
    valid += ok ? 1 : 0;
  }
  result->length = valid;
  return result;
}

// Spelled out as ranges, so the result does not depend on the locale as isalnum would.
bool IsUrlSafe(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '*' || c == '_';
}

char* EncodeUrl(const char* text, bool spaceAsPlus) {
  if (text == nullptr) return nullptr;
  const auto* in = reinterpret_cast<const uint8_t*>(text);
  const size_t n = std::strlen(text);
  size_t outLength = 0;
  // This pass sizes the block and the next one fills it, so both must sort characters the same way
  // or the writes would overrun. "a b/" needs 6 characters as "a+b%2F", or 8 when the space
  // becomes %20.
  for (size_t i = 0; i < n; ++i) {
    outLength += (IsUrlSafe(in[i]) || (spaceAsPlus && in[i] == ' ')) ? 1 : 3;
  }
  auto* out = static_cast<char*>(std::malloc(outLength + 1));
  if (out == nullptr) return nullptr;
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = in[i];
    if (IsUrlSafe(c)) {
      out[w++] = static_cast<char>(c);
    } else if (spaceAsPlus && c == ' ') {
      out[w++] = '+';
    } else {
      out[w++] = '%';
      PutPair(out + w, kUpperPairs[c]);
      w += 2;
    }
  }
  out[w] = '\0';
  return out;
}

}  // namespace

void HexUpperInto(const VoUInt8* bytes, size_t n, char* out) { WriteHexUpper(bytes, n, out); }

char* HexEncode(const VoUInt8* bytes, int length) {
  // The upper limit keeps 2 * length within an int. An empty input gives null, not an empty
  // string.
  if (bytes == nullptr || length <= 0 || length > INT_MAX / 2) return nullptr;
  // Only a scratch buffer: its owner releases it on return, once toCString has produced the
  // result.
  ByteBufferPtr digits(g_newByteSize(2 * length));
  if (digits == nullptr) return nullptr;
  WriteHexUpper(bytes, static_cast<size_t>(length), reinterpret_cast<char*>(digits->data));
  digits->length = 2 * length;
  return digits->toCString(digits.get());
}

char* HexEncodeText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  // Checked before the cast, since HexEncode takes an int length.
  if (n > static_cast<size_t>(INT_MAX)) return nullptr;
  return HexEncode(reinterpret_cast<const VoUInt8*>(text), static_cast<int>(n));
}

void HexAppend(ByteBuffer* source, ByteBuffer* destination) {
  if (source == nullptr || destination == nullptr || source->data == nullptr ||
      source->length <= 0 || source->length > INT_MAX / 2) {
    return;
  }
  // Encoded into a block of its own first: the source may be the
  // destination, whose storage the append can move.
  const size_t n = static_cast<size_t>(source->length);
  auto* digits = static_cast<char*>(std::malloc(2 * n));
  // Failure is silent: destination stays as it was and the caller gets no sign of it.
  if (digits == nullptr) return;
  WriteHexUpper(source->data, n, digits);
  destination->append(destination, reinterpret_cast<const VoUInt8*>(digits),
                      static_cast<int>(2 * n));
  std::free(digits);
}

char* HexEncodeLower(ByteBuffer* buffer) {
  if (buffer == nullptr || buffer->length < 0) return nullptr;
  const size_t n = static_cast<size_t>(buffer->length);
  if (n > 0 && buffer->data == nullptr) return nullptr;
  // One byte beyond the digits for the terminator, so an empty buffer still yields a valid empty
  // string.
  auto* text = static_cast<char*>(std::malloc(2 * n + 1));
  if (text == nullptr) return nullptr;
  for (size_t i = 0; i < n; ++i) PutPair(text + 2 * i, kLowerPairs[buffer->data[i]]);
  text[2 * n] = '\0';
  return text;
}

ByteBuffer* HexDecode(ByteBuffer* hexText) {
  if (hexText == nullptr) return nullptr;
  return DecodeHex(reinterpret_cast<const char*>(hexText->data), hexText->length);
}

ByteBuffer* HexDecodeText(const char* hexText) {
  if (hexText == nullptr) return nullptr;
  const size_t n = std::strlen(hexText);
  if (n > static_cast<size_t>(INT_MAX)) return nullptr;
  return DecodeHex(hexText, static_cast<int>(n));
}

// Writes 4 characters for each started group of 3 bytes, without a terminator, and returns how
// many. The caller must provide that room.
size_t Base64EncodeInto(const VoUInt8* in, size_t n, char* out) {
  char* const start = out;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes make 24 bits, looked up as two 12-bit halves. "Man" is 0x4D616E: 0x4D6 gives
    // "TW" and 0x16E gives "Fu".
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    PutPair(out, kBase64Pairs[v >> 12]);
    PutPair(out + 2, kBase64Pairs[v & 0xFFF]);
    out += 4;
  }
  if (n - i == 1) {
    // Four zero bits fill the 8 bits up to 12, enough for two characters: "M" is 0x4D, v is 0x4D0,
    // and the output is "TQ==".
    const uint32_t v = uint32_t{in[i]} << 4;
    PutPair(out, kBase64Pairs[v]);
    out[2] = out[3] = '=';
    out += 4;
  } else if (n - i == 2) {
    // Two zero bits fill 16 bits up to 18, enough for three characters: "Ma" gives v = 0x13584 and
    // the output "TWE=".
    const uint32_t v = (uint32_t{in[i]} << 10) | (uint32_t{in[i + 1]} << 2);
    PutPair(out, kBase64Pairs[v >> 6]);
    out[2] = kBase64Alphabet[v & 63];
    out[3] = '=';
    out += 4;
  }
  return static_cast<size_t>(out - start);
}

ByteBuffer* Base64Encode(ByteBuffer* buffer) {
  if (buffer == nullptr || buffer->length < 0) return nullptr;
  const size_t n = static_cast<size_t>(buffer->length);
  if (n > 0 && buffer->data == nullptr) return nullptr;
  // Never below the 4 characters per started group that are written: n = 1 gives 4, n = 2 gives 5
  // and n = 3 gives 6. The product is formed in long long because it can exceed an int.
  const long long capacity = ((static_cast<long long>(n) + 2) * 4) / 3;
  if (capacity > INT_MAX) return nullptr;
  ByteBuffer* result = g_newByteSize(static_cast<int>(capacity));
  if (result == nullptr) return nullptr;
  const size_t written = Base64EncodeInto(buffer->data, n, reinterpret_cast<char*>(result->data));
  result->length = static_cast<int32_t>(written);
  return result;
}

// Returns the number of bytes stored, or -1 for bad input. On -1 some bytes may already have been
// written to out.
long Base64DecodeInto(const uint8_t* in, size_t length, VoUInt8* out) {
  if (in == nullptr || length / 4 == 0) return -1;
  VoUInt8* const start = out;
  size_t end = length;
  int pads = 0;
  // Padding is counted from the end, with white space allowed around and between the signs. An '='
  // before the last digit is not reached here and fails later as an invalid character.
  while (end > 0) {
    const uint8_t c = in[end - 1];
    if (c == '=') {
      ++pads;
    } else if (!IsBase64Space(c)) {
      break;
    }
    --end;
  }
  if (pads > 2) return -1;

  // Writes stay within (length / 4) * 3: every stored byte is backed by the
  // characters (data and padding) it came from.
  uint32_t acc = 0;
  // Counts the digits collected in acc since the last full group. The fast loop may run only while
  // it is 0.
  int pending = 0;
  size_t i = 0;
  while (i < end) {
    if (pending == 0) {
      // Turns eight clean digits into six bytes per round.
      while (end - i >= 8) {
        const uint32_t a = kBase64Values[in[i]], b = kBase64Values[in[i + 1]];
        const uint32_t c = kBase64Values[in[i + 2]], d = kBase64Values[in[i + 3]];
        const uint32_t e = kBase64Values[in[i + 4]], f = kBase64Values[in[i + 5]];
        const uint32_t g = kBase64Values[in[i + 6]], h = kBase64Values[in[i + 7]];
        // One digit test covers all eight characters. On a miss nothing has been consumed or
        // stored, so the loop below takes them one at a time and returns here at the next group
        // boundary.
        if ((a | b | c | d | e | f | g | h) >= 64) break;
        const uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        const uint32_t w = (e << 18) | (f << 12) | (g << 6) | h;
        out[0] = static_cast<VoUInt8>(v >> 16);
        out[1] = static_cast<VoUInt8>(v >> 8);
        out[2] = static_cast<VoUInt8>(v);
        out[3] = static_cast<VoUInt8>(w >> 16);
        out[4] = static_cast<VoUInt8>(w >> 8);
        out[5] = static_cast<VoUInt8>(w);
        out += 6;
        i += 8;
      }
      if (i >= end) break;
    }
    const uint8_t v = kBase64Values[in[i++]];
    if (v == kSkip) continue;
    if (v == kInvalid) return -1;
    acc = (acc << 6) | v;
    // Four digits fill 24 bits, which leave as three bytes; clearing acc starts the next group
    // afresh.
    if (++pending == 4) {
      out[0] = static_cast<VoUInt8>(acc >> 16);
      out[1] = static_cast<VoUInt8>(acc >> 8);
      out[2] = static_cast<VoUInt8>(acc);
      out += 3;
      pending = 0;
      acc = 0;
    }
  }

  if (pads == 1) {
    // One '=' must follow exactly three digits, so "TWFu=" fails. Three digits carry 18 bits, of
    // which the lowest 2 are dropped: "TWE=" gives 0x13584, then 0x4D and 0x61.
    if (pending != 3) return -1;
    out[0] = static_cast<VoUInt8>(acc >> 10);
    out[1] = static_cast<VoUInt8>(acc >> 2);
    out += 2;
  } else if (pads == 2) {
    // Two signs must follow exactly two digits. Of their 12 bits the lowest 4 are dropped: "TQ=="
    // gives 0x4D0, then 0x4D.
    if (pending != 2) return -1;
    out[0] = static_cast<VoUInt8>(acc >> 4);
    out += 1;
  }
  return static_cast<long>(out - start);
}

ByteBuffer* Base64Decode(ByteBuffer* base64Text) {
  // Dividing before the comparison turns away negative lengths along with those under four
  // characters.
  if (base64Text == nullptr || base64Text->data == nullptr || base64Text->length / 4 <= 0) {
    return nullptr;
  }
  ByteBufferPtr result(g_newByteSize((base64Text->length / 4) * 3));
  if (result == nullptr) return nullptr;
  const long written =
      Base64DecodeInto(base64Text->data, static_cast<size_t>(base64Text->length), result->data);
  // The owner frees the partly filled buffer here; release() hands it over only on success.
  if (written < 0) return nullptr;
  result->length = static_cast<int32_t>(written);
  return result.release();
}

// For the length both strings share, writes a character of a and then its XOR with that of b: "A"
// and "B" give 41 03. Equal lengths add nothing more.
ByteBuffer* XorInterleave(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return nullptr;
  ByteBuffer* out = g_newByte();
  if (out == nullptr) return nullptr;
  const auto* ua = reinterpret_cast<const VoUInt8*>(a);
  const auto* ub = reinterpret_cast<const VoUInt8*>(b);
  const size_t la = std::strlen(a);
  const size_t lb = std::strlen(b);
  const size_t n = la < lb ? la : lb;
  // The tails are appended with int counts, hence the limit. The buffer already exists at this
  // point and has to be freed.
  if (la > static_cast<size_t>(INT_MAX) || lb > static_cast<size_t>(INT_MAX)) {
    g_freeByte(out);
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i) {
    out->appendByte(out, ua[i]);
    out->appendByte(out, ua[i] ^ ub[i]);
  }
  // When b is longer, a tab comes first and then the rest of b: "A" and "Bcd" give 41 03 09 63 64.
  if (n < lb) {
    out->appendByte(out, '\t');
    out->append(out, ub + n, static_cast<int>(lb - n));
  } else if (n < la) {
    // When a is longer, its next character comes before the tab and the rest after it: "Axy" and
    // "B" give 41 03 78 09 79.
    out->appendByte(out, ua[n]);
    out->appendByte(out, '\t');
    out->append(out, ua + n + 1, static_cast<int>(la - n - 1));
  }
  return out;
}

char* Urlencode(const char* text) { return EncodeUrl(text, true); }

char* UrlencodeEnc(const char* text, int enable) {
  // Zero means no result at all, so the caller must handle null even for valid text.
  if (enable == 0) return nullptr;
  return EncodeUrl(text, false);
}

}  // namespace vraxeg
