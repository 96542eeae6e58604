// Small DER builder and buffer helpers for the DER and certificate tests.
#ifndef VRAXEG_TESTS_CRYPTO_DER_TEST_UTIL_H_
#define VRAXEG_TESTS_CRYPTO_DER_TEST_UTIL_H_

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/owned.h"
#include "vraxeg/byte_buffer.h"

namespace vraxeg::testing {

using Bytes = std::vector<uint8_t>;

// Hex digits with optional spaces: "30 03 02 01 05".
inline Bytes Hex(const std::string& text) {
  std::string digits;
  // Characters other than hex digits are dropped before pairing, so digits pair up across
  // separators: "3 0" gives the single byte 0x30.
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  Bytes out;
  // The i + 1 bound leaves an unpaired last digit out, so "30 0" gives just 0x30.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Tag, definite length (short or minimal long form) and content.
inline Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes length;
    // Putting each low byte in front makes the length big-endian with no leading zero: 300 (0x12C)
    // becomes 01 2C, and the header reads tag, 82, 01, 2C.
    for (size_t v = n; v != 0; v >>= 8) length.insert(length.begin(), static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes Seq(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }
// The parts stay in the order given, so a caller that wants the sorted order DER asks of a SET OF
// must pass them sorted.
inline Bytes Set(std::initializer_list<Bytes> parts) { return Tlv(0x31, Cat(parts)); }

// The returned pointer owns the new buffer and has to outlive any use of its get().
inline ByteBufferPtr Buffer(const Bytes& bytes) {
  ByteBufferPtr bb(g_newByteSize(static_cast<int>(bytes.size())));
  bb->append(bb.get(), bytes.data(), static_cast<int>(bytes.size()));
  return bb;
}

// Null and an empty buffer both give an empty vector; a test that must tell them apart checks the
// pointer itself.
inline Bytes Of(const ByteBuffer* bb) {
  if (bb == nullptr) return {};
  return Bytes(bb->data, bb->data + bb->length);
}

}  // namespace vraxeg::testing

#endif  // VRAXEG_TESTS_CRYPTO_DER_TEST_UTIL_H_
