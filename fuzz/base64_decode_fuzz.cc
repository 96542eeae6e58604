// Base64Decode on arbitrary text: it fails exactly when the text breaks the
// rules (alphabet, whitespace, trailing padding that fits the data), never
// writes beyond (length / 4) * 3 bytes, and what it returns re-encodes to
// the data characters it was given. The input bytes also go through
// encode-then-decode and must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/owned.h"
#include "vraxeg/encoding.h"

namespace {

bool IsAlphabet(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}
bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

vraxeg::ByteBufferPtr BufferOf(const uint8_t* data, size_t size) {
  vraxeg::ByteBufferPtr bb(g_newByteSize(static_cast<int>(size)));
  if (bb != nullptr) bb->append(bb.get(), data, static_cast<int>(size));
  return bb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  vraxeg::ByteBufferPtr input = BufferOf(data, size);
  if (input == nullptr) return 0;

  // Round trip of the raw bytes.
  vraxeg::ByteBufferPtr encoded(_h_x_2_e_(input.get()));
  if (encoded == nullptr) abort();
  if (encoded->length != static_cast<int>(4 * ((size + 2) / 3))) abort();
  if (encoded->length >= 4) {
    vraxeg::ByteBufferPtr back(_h_x_3_e_(encoded.get()));
    if (back == nullptr || back->length != static_cast<int>(size)) abort();
    if (size > 0 && std::memcmp(back->data, data, size) != 0) abort();
  }

  // The input as base64 text, against a model of the rules.
  std::string kept;
  bool badCharacter = false;
  for (size_t i = 0; i < size; ++i) {
    if (IsSpace(data[i])) continue;
    if (!IsAlphabet(data[i]) && data[i] != '=') badCharacter = true;
    kept += static_cast<char>(data[i]);
  }
  size_t pads = 0;
  while (pads < kept.size() && kept[kept.size() - 1 - pads] == '=') ++pads;
  const std::string body = kept.substr(0, kept.size() - pads);
  const bool padInside = body.find('=') != std::string::npos;
  const size_t d = body.size();
  const bool padFits = pads == 0 || (pads == 1 && d % 4 == 3) || (pads == 2 && d % 4 == 2);
  const bool valid = size >= 4 && !badCharacter && !padInside && padFits;

  vraxeg::ByteBufferPtr decoded(_h_x_3_e_(input.get()));
  if ((decoded != nullptr) != valid) abort();
  if (decoded == nullptr) return 0;
  if (decoded->capacity != static_cast<int>(size / 4) * 3) abort();
  if (decoded->length > decoded->capacity) abort();
  const size_t expected = 3 * (d / 4) + (pads == 0 ? 0 : d % 4 - 1);
  if (decoded->length != static_cast<int>(expected)) abort();

  // The complete groups re-encode to exactly the characters given.
  const size_t groups = d / 4;
  vraxeg::ByteBufferPtr head = BufferOf(decoded->data, 3 * groups);
  if (head == nullptr) return 0;
  vraxeg::ByteBufferPtr again(_h_x_2_e_(head.get()));
  if (again == nullptr || again->length != static_cast<int>(4 * groups)) abort();
  if (groups > 0 && std::memcmp(again->data, body.data(), 4 * groups) != 0) abort();
  return 0;
}
