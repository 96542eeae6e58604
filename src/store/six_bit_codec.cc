#include "store/six_bit_codec.h"

#include <cstring>

#include "store/scratch.h"

namespace vraxeg {
namespace {

// Bytes at or below ' ' are rare in the text; only four of them are skipped.
bool IsSkipped(uint8_t c) { return c <= ' ' && (c == ' ' || c == '\r' || c == '\n' || c == '\t'); }

// GroupOf: the 24 bits of four data characters; StoreGroup writes them as
// three bytes. The text carries no lengths, and out always has room for
// the bound: the loop stores directly, as a bounded writer would cost the
// hottest loop of a load about a twentieth of its time.
uint32_t GroupOf(const uint8_t* c) {
  return (uint32_t{c[0] & 0x3Fu} << 18) | (uint32_t{c[1] & 0x3Fu} << 12) |
         (uint32_t{c[2] & 0x3Fu} << 6) | (c[3] & 0x3Fu);
}

void StoreGroup(uint32_t group, uint8_t* out) {
  out[0] = static_cast<uint8_t>(group >> 16);
  out[1] = static_cast<uint8_t>(group >> 8);
  out[2] = static_cast<uint8_t>(group);
}

}  // namespace

size_t SixBitDecodedBound(size_t length) { return length / 4 * 3 + 2; }

size_t SixBitDecodeInto(const uint8_t* text, size_t length, uint8_t* out) {
  size_t end = length;
  int padding = 0;
  while (end > 0) {
    const uint8_t c = text[end - 1];
    if (IsSkipped(c)) {
      --end;
    } else if (c == '@') {
      ++padding;
      --end;
    } else {
      break;
    }
  }
  size_t n = 0;
  uint32_t accumulator = 0;
  unsigned pending = 0;
  for (size_t i = 0; i < end; ++i) {
    // Data characters at a group boundary make whole groups at once; a
    // word with no byte at or below ' ' holds eight of them.
    while (pending == 0 && end - i >= 8) {
      uint64_t word;
      std::memcpy(&word, text + i, sizeof(word));
      if (((word - 0x2121212121212121u) & ~word & 0x8080808080808080u) != 0) break;
      const uint32_t first = GroupOf(text + i);
      const uint32_t second = GroupOf(text + i + 4);
      accumulator = (first << 24) | second;
      StoreGroup(first, out + n);
      StoreGroup(second, out + n + 3);
      n += 6;
      i += 8;
    }
    while (pending == 0 && end - i >= 4 && text[i] > ' ' && text[i + 1] > ' ' &&
           text[i + 2] > ' ' && text[i + 3] > ' ') {
      const uint32_t group = GroupOf(text + i);
      accumulator = (accumulator << 24) | group;
      StoreGroup(group, out + n);
      n += 3;
      i += 4;
    }
    if (i == end) break;
    const uint8_t c = text[i];
    if (IsSkipped(c)) continue;
    accumulator = accumulator * 64 + (c & 0x3F);
    if (++pending == 4) {
      pending = 0;
      out[n] = static_cast<uint8_t>(accumulator >> 16);
      out[n + 1] = static_cast<uint8_t>(accumulator >> 8);
      out[n + 2] = static_cast<uint8_t>(accumulator);
      n += 3;
    }
  }
  if (padding > 0) {
    const int shift = 6 * padding;
    accumulator = shift >= 32 ? 0 : accumulator << shift;
    out[n++] = static_cast<uint8_t>(accumulator >> 16);
    if (padding == 1) out[n++] = static_cast<uint8_t>(accumulator >> 8);
  }
  return n;
}

void SixBitDecode(const uint8_t* text, size_t length, ByteBuffer* out) {
  if (text == nullptr || out == nullptr) return;
  Scratch<kStackDecoded> decoded(SixBitDecodedBound(length));
  if (decoded.get() == nullptr) return;
  const size_t n = SixBitDecodeInto(text, length, decoded.get());
  if (n > 0) out->append(out, decoded.get(), static_cast<int>(n));
}

}  // namespace vraxeg
