// The AES-128 ECB object and the whole-buffer helpers the configuration
// store uses.
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/owned.h"
#include "core/secret.h"
#include "core/slots.h"
#include "crypto/cipher.h"

namespace vraxeg {
namespace {

constexpr int kAesBlock = 16;

CipherHandle* HandleOf(AesEcbCipher* self) { return self ? self->handle : nullptr; }

int AesSetKey(AesEcbCipher* self, const VoUInt8* key, int bits) {
  if (bits != 128) return kCipherRejected;
  return CipherSetKey(HandleOf(self), key, 128 / 8);
}

int AesEncrypt(AesEcbCipher* self, const VoUInt8* input, VoUInt8* output, int n) {
  if (n < 0 || n > INT_MAX - kAesBlock) return kCipherInvalidParameter;
  return CipherEncrypt(HandleOf(self), output, (n + kAesBlock) / kAesBlock * kAesBlock, input, n);
}

int AesDecrypt(AesEcbCipher* self, const VoUInt8* input, VoUInt8* output, int n) {
  int length = n;
  // Any failure counts as "everything was padding", so n minus the result
  // is never more plaintext than was produced.
  if (CipherDecrypt(HandleOf(self), output, &length, input, n) != kCipherOk) return n;
  return n - length;
}

struct WorkAreaDeleter {
  size_t size;
  void operator()(VoUInt8* p) const {
    SecureWipe(p, size);
    std::free(p);
  }
};
using WorkArea = std::unique_ptr<VoUInt8, WorkAreaDeleter>;

WorkArea NewWorkArea(int size) {
  return WorkArea(static_cast<VoUInt8*>(std::calloc(static_cast<size_t>(size), 1)),
                  WorkAreaDeleter{static_cast<size_t>(size)});
}

bool Usable(const VoUInt8* key, const ByteBuffer* input, const ByteBuffer* output) {
  return key != nullptr && input != nullptr && output != nullptr && output->append != nullptr &&
         input->length >= 1 && input->data != nullptr;
}

}  // namespace

AesEcbCipher* NewAesEcbCipher() {
  auto* cipher = static_cast<AesEcbCipher*>(std::calloc(1, sizeof(AesEcbCipher)));
  if (cipher == nullptr) return nullptr;
  CipherHandle* handle = nullptr;
  if (CipherOpen(&handle, VO_CIPHER_AES128, VO_CIPHER_MODE_ECB, 0, VO_CIPHER_PADDING_PKCS7) !=
      kCipherOk) {
    CipherClose(handle);
    std::free(cipher);
    return nullptr;
  }
  cipher->handle = handle;
  cipher->setKey = AesSetKey;
  cipher->encrypt = AesEncrypt;
  cipher->decrypt = AesDecrypt;
  return cipher;
}

void FreeAesEcbCipher(AesEcbCipher** cipher) {
  if (cipher == nullptr || *cipher == nullptr) return;
  CipherClose((*cipher)->handle);
  std::free(*cipher);
  *cipher = nullptr;
}

void AesEncryptBuffer(const VoUInt8* key, ByteBuffer* input, ByteBuffer* output) {
  if (!Usable(key, input, output) || input->length > INT_MAX - kAesBlock) return;
  const auto newCipher = Slot<VO_SLOT_NEW_AES_ECB_CIPHER>();
  const auto freeCipher = Slot<VO_SLOT_FREE_AES_ECB_CIPHER>();
  if (newCipher == nullptr || freeCipher == nullptr) return;
  const int size = (input->length / kAesBlock + 1) * kAesBlock;
  WorkArea work = NewWorkArea(size);
  if (!work) return;
  AesEcbCipher* cipher = newCipher();
  if (cipher != nullptr && cipher->setKey != nullptr && cipher->encrypt != nullptr &&
      cipher->setKey(cipher, key, 128) == kCipherOk) {
    cipher->encrypt(cipher, input->data, work.get(), input->length);
    output->append(output, work.get(), size);
  }
  freeCipher(&cipher);
}

void AesDecryptBuffer(const VoUInt8* key, ByteBuffer* input, ByteBuffer* output) {
  if (!Usable(key, input, output) || input->length > INT_MAX / 2) return;
  const auto newCipher = Slot<VO_SLOT_NEW_AES_ECB_CIPHER>();
  const auto freeCipher = Slot<VO_SLOT_FREE_AES_ECB_CIPHER>();
  if (newCipher == nullptr || freeCipher == nullptr) return;
  const int length = input->length;
  WorkArea work = NewWorkArea(2 * length);
  if (!work) return;
  AesEcbCipher* cipher = newCipher();
  if (cipher != nullptr && cipher->setKey != nullptr && cipher->decrypt != nullptr &&
      cipher->setKey(cipher, key, 128) == kCipherOk) {
    const int removed = cipher->decrypt(cipher, input->data, work.get(), length);
    if (removed >= 0 && removed < length) output->append(output, work.get(), length - removed);
  }
  freeCipher(&cipher);
}

}  // namespace vraxeg
