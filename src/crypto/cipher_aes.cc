// The AES-128 ECB object and the whole-buffer helpers the configuration
// store uses.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/owned.h"
#include "core/secret.h"
#include "core/slots.h"
#include "crypto/cipher.h"
#include "vraxeg/cipher.h"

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

// The zeroed output area of one helper call, wiped when it goes: on the
// stack for the short texts the store keeps, on the heap beyond.
class WorkArea {
 public:
  explicit WorkArea(int size) : size_(static_cast<size_t>(size)) {
    if (size_ <= sizeof(inline_)) {
      std::memset(inline_, 0, size_);
      data_ = inline_;
    } else {
      data_ = static_cast<VoUInt8*>(std::calloc(size_, 1));
    }
  }
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  ~WorkArea() {
    if (data_ == nullptr) return;
    SecureWipe(data_, size_);
    if (data_ != inline_) std::free(data_);
  }
  explicit operator bool() const { return data_ != nullptr; }
  VoUInt8* get() const { return data_; }

 private:
  size_t size_;
  VoUInt8* data_ = nullptr;
  VoUInt8 inline_[256];
};

bool Usable(const VoUInt8* key, const ByteBuffer* input, const ByteBuffer* output) {
  return key != nullptr && input != nullptr && output != nullptr && output->append != nullptr &&
         input->length >= 1 && input->data != nullptr;
}

// The thread's AES object of the whole-buffer helpers: opening one costs
// more than the few blocks of a stored value. Kept only while slots 48 and
// 49 hold the library's own routines, so a replaced one is still called.
struct KeptCipher {
  AesEcbCipher* cipher = nullptr;
  bool lent = false;

  KeptCipher() = default;
  KeptCipher(const KeptCipher&) = delete;
  KeptCipher& operator=(const KeptCipher&) = delete;
  ~KeptCipher() { FreeAesEcbCipher(&cipher); }
};
thread_local KeptCipher g_keptCipher;

// One helper call's cipher with key set: the thread's kept one, or one of
// the slots' own (a nested call, or replaced slots).
class CallCipher {
 public:
  CallCipher(const VoUInt8* key, VoNewAesEcbCipherFn newCipher, VoFreeAesEcbCipherFn freeCipher)
      : free_(freeCipher) {
    KeptCipher& kept = g_keptCipher;
    if (newCipher == &_SaGMo__ && freeCipher == &_SaGMp__ && !kept.lent) {
      if (kept.cipher == nullptr) kept.cipher = NewAesEcbCipher();
      if (kept.cipher != nullptr) {
        kept.lent = true;
        kept_ = &kept;
        cipher_ = kept.cipher;
      }
    }
    if (kept_ == nullptr) cipher_ = newCipher();
    keyed_ = cipher_ != nullptr && cipher_->setKey != nullptr &&
             cipher_->setKey(cipher_, key, 128) == kCipherOk;
  }
  CallCipher(const CallCipher&) = delete;
  CallCipher& operator=(const CallCipher&) = delete;
  ~CallCipher() {
    if (kept_ == nullptr) {
      free_(&cipher_);
      return;
    }
    // The kept object must hold no key between calls.
    CipherForgetKey(cipher_->handle);
    kept_->lent = false;
  }

  AesEcbCipher* keyed() const { return keyed_ ? cipher_ : nullptr; }  // null: no key set

 private:
  VoFreeAesEcbCipherFn free_;
  KeptCipher* kept_ = nullptr;
  AesEcbCipher* cipher_ = nullptr;
  bool keyed_ = false;
};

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
  WorkArea work(size);
  if (!work) return;
  CallCipher call(key, newCipher, freeCipher);
  AesEcbCipher* cipher = call.keyed();
  if (cipher != nullptr && cipher->encrypt != nullptr) {
    cipher->encrypt(cipher, input->data, work.get(), input->length);
    output->append(output, work.get(), size);
  }
}

void AesDecryptBuffer(const VoUInt8* key, ByteBuffer* input, ByteBuffer* output) {
  if (!Usable(key, input, output)) return;
  AesDecryptBytes(key, input->data, input->length, output);
}

void AesDecryptBytes(const VoUInt8* key, const VoUInt8* input, int length, ByteBuffer* output) {
  if (key == nullptr || input == nullptr || length < 1 || length > INT_MAX / 2 ||
      output == nullptr || output->append == nullptr) {
    return;
  }
  const auto newCipher = Slot<VO_SLOT_NEW_AES_ECB_CIPHER>();
  const auto freeCipher = Slot<VO_SLOT_FREE_AES_ECB_CIPHER>();
  if (newCipher == nullptr || freeCipher == nullptr) return;
  WorkArea work(2 * length);
  if (!work) return;
  CallCipher call(key, newCipher, freeCipher);
  AesEcbCipher* cipher = call.keyed();
  if (cipher != nullptr && cipher->decrypt != nullptr) {
    const int removed = cipher->decrypt(cipher, input, work.get(), length);
    if (removed >= 0 && removed < length) output->append(output, work.get(), length - removed);
  }
}

}  // namespace vraxeg
