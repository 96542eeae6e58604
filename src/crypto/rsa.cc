#include "crypto/rsa.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/owned.h"
#include "core/secret.h"
#include "core/slots.h"
#include "crypto/nn.h"

namespace vraxeg {
namespace {

enum class KeyPart { kOk, kMalformed, kTooLong };

bool IsHexDigit(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// Reads one hex part of a key text right-aligned into field (128 bytes).
// An odd digit count reads as if a '0' stood in front; a character that is
// not a hex digit makes the part malformed rather than silently shortening
// the number, which would give a different key.
KeyPart ReadKeyPart(const char* text, size_t count, unsigned char* field, unsigned* bytes) {
  if (count == 0) return KeyPart::kMalformed;
  if (!std::all_of(text, text + count, IsHexDigit)) return KeyPart::kMalformed;
  const size_t decoded = (count + 1) / 2;
  if (decoded > kRsaMaxModulusBytes) return KeyPart::kTooLong;
  const auto hexDecode = Slot<VO_SLOT_HEX_DECODE>();
  if (hexDecode == nullptr) return KeyPart::kMalformed;
  const int padded = static_cast<int>(count + (count & 1));
  ByteBufferPtr digits(g_newByteSize(padded));
  if (!digits) return KeyPart::kMalformed;
  if ((count & 1) != 0) digits->appendByte(digits.get(), '0');
  digits->append(digits.get(), reinterpret_cast<const VoUInt8*>(text), static_cast<int>(count));
  if (digits->length != padded) return KeyPart::kMalformed;
  ByteBufferPtr value(hexDecode(digits.get()));
  if (!value || value->length != static_cast<int>(decoded)) return KeyPart::kMalformed;
  std::memcpy(field + kRsaMaxModulusBytes - decoded, value->data, decoded);
  *bytes = static_cast<unsigned>(decoded);
  return KeyPart::kOk;
}

}  // namespace

int RsaPublicBlock(unsigned char* output, unsigned* outputLength, const unsigned char* input,
                   unsigned length, RsaPublicKey* key) {
  if (output == nullptr || outputLength == nullptr || key == nullptr ||
      (input == nullptr && length != 0) || key->bits > 8 * kRsaMaxModulusBytes) {
    return VO_RSA_BAD_LENGTH;
  }
  const unsigned k = (key->bits + 7u) / 8u;
  if (length > kRsaChunkBytes || length + 1 > k) return VO_RSA_BAD_LENGTH;

  unsigned char work[kRsaMaxModulusBytes] = {};
  if (length != 0) std::memcpy(work, input, length);
  NnDigit m[kNnMaxDigits];
  NnDigit n[kNnMaxDigits];
  NnDigit e[kNnMaxDigits];
  NnDigit c[kNnMaxDigits] = {};
  NnDecode(m, kNnMaxDigits, work, length);
  NnDecode(n, kNnMaxDigits, key->modulus, kRsaMaxModulusBytes);
  NnDecode(e, kNnMaxDigits, key->exponent, kRsaMaxModulusBytes);
  const unsigned nDigits = NnDigits(n, kNnMaxDigits);
  const unsigned eDigits = NnDigits(e, kNnMaxDigits);

  int code = VO_RSA_OK;
  // m >= n also when m has more digits than n (a key whose bits claim more
  // than its modulus holds): comparing only n's digits would let such an m
  // through and exponentiate a truncated value.
  if (NnDigits(m, kNnMaxDigits) > nDigits || NnCmp(m, n, nDigits) >= 0) {
    code = VO_RSA_DATA_TOO_LARGE;
  } else {
    NnModExp(c, m, e, eDigits, n, nDigits);
    *outputLength = k;
    NnEncode(output, k, c, nDigits);
  }
  SecureWipe(c, sizeof(c));
  SecureWipe(m, sizeof(m));
  SecureWipe(work, sizeof(work));
  return code;
}

void RsaPublicTransform(ByteBuffer* input, const char* keyText, ByteBuffer* output) {
  if (input == nullptr || keyText == nullptr || output == nullptr) return;

  RsaPublicKey key = {};
  if (const char* lineFeed = std::strchr(keyText, '\n'); lineFeed != nullptr) {
    RsaPublicKey parsed = {};
    unsigned modulusBytes = 0;
    unsigned exponentBytes = 0;
    KeyPart part = ReadKeyPart(keyText, static_cast<size_t>(lineFeed - keyText), parsed.modulus,
                               &modulusBytes);
    if (part == KeyPart::kOk) {
      part = ReadKeyPart(lineFeed + 1, std::strlen(lineFeed + 1), parsed.exponent, &exponentBytes);
    }
    if (part == KeyPart::kTooLong) {
      output->clear(output);
      return;
    }
    if (part == KeyPart::kOk) {
      // The bit length follows the modulus bytes actually read, so an odd
      // digit count keeps its top byte.
      parsed.bits = static_cast<uint16_t>(8 * modulusBytes);
      key = parsed;
    }
  }

  if (input->length <= 0) return;
  const auto publicBlock = Slot<VO_SLOT_RSA_PUBLIC_BLOCK>();
  unsigned char block[kRsaMaxModulusBytes];
  for (int pos = 0; pos < input->length; pos += static_cast<int>(kRsaChunkBytes)) {
    const unsigned count =
        std::min<unsigned>(kRsaChunkBytes, static_cast<unsigned>(input->length - pos));
    std::memset(block, 0, sizeof(block));
    unsigned blockLength = 0;
    if (publicBlock == nullptr || input->data == nullptr ||
        publicBlock(block, &blockLength, input->data + pos, count, &key) != VO_RSA_OK) {
      output->clear(output);
      break;
    }
    output->append(output, block, static_cast<int>(sizeof(block)));
  }
  SecureWipe(block, sizeof(block));
}

}  // namespace vraxeg

extern "C" {

int _t_o_X_b_s_(unsigned char* output, unsigned int* outputLength, const unsigned char* input,
                unsigned int length, RsaPublicKey* key) {
  return vraxeg::RsaPublicBlock(output, outputLength, input, length, key);
}

void _SaGMd__(ByteBuffer* input, const char* keyText, ByteBuffer* output) {
  vraxeg::RsaPublicTransform(input, keyText, output);
}

}  // extern "C"
