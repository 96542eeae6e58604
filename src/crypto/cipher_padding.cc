#include "crypto/cipher_padding.h"

#include <gcrypt.h>

#include <cstring>

#include "vraxeg/cipher.h"

namespace vraxeg {
namespace {

bool Pads(int b) { return b > 0 && b <= kMaxPaddedBlockLength; }

// Whether the last q (1 to 16) of the 16 bytes at tail all equal q, read
// as two words: every stored item's padding is checked on every call.
bool EndsWithCount(const uint8_t* tail, int q) {
  // Bytes q to q + 15 of kLast mark the last q of 16 in any byte order.
  static constexpr uint8_t kLast[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                        0,    0,    0,    0,    0,    0,    0,    0,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint64_t low, high, lowMask, highMask;
  std::memcpy(&low, tail, 8);
  std::memcpy(&high, tail + 8, 8);
  std::memcpy(&lowMask, kLast + q, 8);
  std::memcpy(&highMask, kLast + q + 8, 8);
  const uint64_t filled = 0x0101010101010101ULL * static_cast<uint8_t>(q);
  return (((low ^ filled) & lowMask) | ((high ^ filled) & highMask)) == 0;
}

}  // namespace

int64_t PaddedLength(int64_t n, int b, int padding) {
  if (padding == VO_CIPHER_PADDING_NONE || n <= 0 || !Pads(b)) return n;
  return n + (b - n % b);
}

void FillPadding(uint8_t* out, int count, int padding) {
  switch (padding) {
    case VO_CIPHER_PADDING_PKCS7:
      std::memset(out, count, static_cast<size_t>(count));
      return;
    case VO_CIPHER_PADDING_X923:
      std::memset(out, 0, static_cast<size_t>(count - 1));
      out[count - 1] = static_cast<uint8_t>(count);
      return;
    case VO_CIPHER_PADDING_ISO10126:
      // The filler is unchecked on removal; unpredictable is enough.
      gcry_create_nonce(out, static_cast<size_t>(count - 1));
      out[count - 1] = static_cast<uint8_t>(count);
      return;
    default:  // type 1 and every unknown type
      std::memset(out, 0, static_cast<size_t>(count));
      return;
  }
}

int UnpaddedLength(const uint8_t* data, int m, int b, int padding) {
  if (m <= 0) return 0;
  // Nothing to remove: this also keeps the partial last block of a
  // ciphertext-stealing message, which would otherwise come back empty.
  if (!Pads(b) || padding == VO_CIPHER_PADDING_NONE) return m;
  if (m % b != 0) return 0;
  const int q = data[m - 1];
  switch (padding) {
    case VO_CIPHER_PADDING_PKCS7:
      if (q == 0) return m;
      if (q > m) return 0;
      if (q <= 16 && m >= 16) return EndsWithCount(data + m - 16, q) ? m - q : 0;
      for (int i = m - q; i < m; ++i) {
        if (data[i] != q) return 0;
      }
      return m - q;
    case VO_CIPHER_PADDING_X923:
    case VO_CIPHER_PADDING_ISO10126:
      return q > m ? 0 : m - q;
    default: {
      int kept = m;
      while (kept > m - b && data[kept - 1] == 0) --kept;
      return kept;
    }
  }
}

}  // namespace vraxeg
