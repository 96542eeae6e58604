// Padding removal on arbitrary ciphertext and keys. Input: algorithm byte,
// padding byte, mode byte, the key (the algorithm's key length, zero-filled
// when the input runs out), then the body.
//
// Invariants: a decryption never reports more bytes than it was given,
// reports 0 and leaves a cleared area on failure, and clears everything past
// the result; it succeeds exactly when the key is accepted and the body is
// whole blocks. The body, encrypted by us with any padding type, decrypts to
// itself (zero padding: to itself less trailing zeros, at most one block).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/cipher.h"
#include "vraxeg/cipher.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Cleared(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

int Transform(bool encrypt, int algorithm, int mode, int padding, const uint8_t* key, int keyLength,
              const uint8_t* input, int inputLength, uint8_t* output, int* outputLength) {
  CipherJob job{algorithm, mode,      0,     padding,     nullptr, 0,
                key,       keyLength, input, inputLength, output,  outputLength};
  return encrypt ? vraxeg::CipherEncryptJob(&job) : vraxeg::CipherDecryptJob(&job);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 1 << 14) return 0;
  const int algorithm = data[0] % VO_CIPHER_ALGORITHM_COUNT;
  const int padding = data[1] % 8;  // 5-7: the "any other type" rows
  const int b = vraxeg::CipherBlockLength(algorithm);
  const bool stream = algorithm == VO_CIPHER_ARCFOUR;
  const int mode = stream ? VO_CIPHER_MODE_STREAM : (data[2] & 1);
  const int k = vraxeg::CipherKeyLength(algorithm);
  std::vector<uint8_t> key(static_cast<size_t>(k), 0);
  size_t at = 3;
  for (int i = 0; i < k && at < size; ++i) key[static_cast<size_t>(i)] = data[at++];
  const std::vector<uint8_t> body(data + at, data + size);
  const int n = static_cast<int>(body.size());
  if (n == 0) return 0;

  // Arbitrary ciphertext; the simple form only for PKCS #7.
  const int capacity = n + 8;
  std::vector<uint8_t> out(static_cast<size_t>(capacity), 0xEE);
  int length = capacity;
  int code;
  if (padding == VO_CIPHER_PADDING_PKCS7 && mode == VO_CIPHER_MODE_ECB) {
    code =
        vraxeg::CipherDecryptSimple(algorithm, key.data(), k, body.data(), n, out.data(), &length);
  } else {
    code = Transform(false, algorithm, mode, padding, key.data(), k, body.data(), n, out.data(),
                     &length);
  }
  const bool weakKey = code == vraxeg::kCipherWeakKey;
  if (stream) {
    Check(code == 0 && length == capacity);
  } else if (weakKey) {
    Check(length == 0 && Cleared(out.data(), out.size()));
  } else {
    Check((code == 0) == (n % b == 0));
    Check(code == 0 || code == vraxeg::kCipherInvalidLength);
    Check(length >= 0 && length <= n);
    Check(Cleared(out.data() + length, out.size() - static_cast<size_t>(length)));
  }
  if (weakKey) return 0;

  // Our own encryption of the body comes back.
  if (!stream && padding == VO_CIPHER_PADDING_NONE && n % b != 0) return 0;
  std::vector<uint8_t> sealed(static_cast<size_t>(n + b));
  int sealedCapacity = static_cast<int>(sealed.size());
  Check(Transform(true, algorithm, mode, padding, key.data(), k, body.data(), n, sealed.data(),
                  &sealedCapacity) == 0);
  const int sealedLength = stream || padding == VO_CIPHER_PADDING_NONE ? n : n + b - n % b;
  std::vector<uint8_t> back(static_cast<size_t>(sealedLength), 0xEE);
  length = sealedLength;
  Check(Transform(false, algorithm, mode, padding, key.data(), k, sealed.data(), sealedLength,
                  back.data(), &length) == 0);
  if (stream) length = n;
  const bool zeroPadding = !stream && padding != VO_CIPHER_PADDING_NONE &&
                           padding != VO_CIPHER_PADDING_PKCS7 &&
                           padding != VO_CIPHER_PADDING_X923 &&
                           padding != VO_CIPHER_PADDING_ISO10126;
  if (zeroPadding) {
    Check(length <= n && std::memcmp(back.data(), body.data(), static_cast<size_t>(length)) == 0);
    Check(sealedLength - length <= b &&
          Cleared(body.data() + length, static_cast<size_t>(n - length)));
  } else {
    Check(length == n && std::memcmp(back.data(), body.data(), static_cast<size_t>(n)) == 0);
  }
  return 0;
}
