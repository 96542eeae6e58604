// HexDecode and HexDecodeText on arbitrary text: capacity count / 2 + 1,
// pair k decoded to byte k when both characters are hex digits (either
// case), length the number of such pairs, so text made only of hex digits
// gives one byte per pair. The input bytes also survive HexEncode followed
// by HexDecodeText, and HexEncodeLower matches the lower-cased digits.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/owned.h"
#include "vraxeg/encoding.h"

namespace {

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  vraxeg::ByteBufferPtr input(g_newByteSize(static_cast<int>(size)));
  if (input == nullptr) return 0;
  input->append(input.get(), data, static_cast<int>(size));

  vraxeg::ByteBufferPtr decoded(_h_x_9_e_(input.get()));
  if (size == 0) {
    if (decoded != nullptr) abort();
    return 0;
  }
  if (decoded == nullptr) abort();
  if (decoded->capacity != static_cast<int>(size / 2 + 1)) abort();
  int valid = 0;
  bool allHex = true;
  for (size_t k = 0; k < size / 2; ++k) {
    const int hi = HexValue(data[2 * k]);
    const int lo = HexValue(data[2 * k + 1]);
    const bool ok = hi >= 0 && lo >= 0;
    allHex = allHex && ok;
    if (decoded->data[k] != (ok ? hi * 16 + lo : 0)) abort();
    valid += ok ? 1 : 0;
  }
  if (decoded->length != valid) abort();
  if (allHex && decoded->length != static_cast<int>(size / 2)) abort();

  if (allHex) {
    vraxeg::CText lower(_h_x_0_e_(decoded.get()));
    if (lower == nullptr || std::strlen(lower.get()) != 2 * (size / 2)) abort();
    for (size_t i = 0; i < 2 * (size / 2); ++i) {
      if (lower.get()[i] != std::tolower(data[i])) abort();
    }
  }

  // Bytes -> upper-case digits -> bytes.
  vraxeg::CText upper(_h_x_5_e_(data, static_cast<int>(size)));
  if (upper == nullptr || std::strlen(upper.get()) != 2 * size) abort();
  vraxeg::ByteBufferPtr back(_h_x_8_e_(upper.get()));
  if (back == nullptr || back->length != static_cast<int>(size)) abort();
  if (std::memcmp(back->data, data, size) != 0) abort();
  return 0;
}
