#include "store/derived_key.h"

#include <cstdlib>
#include <cstring>

#include "core/error_record.h"
#include "core/owned.h"
#include "core/secret.h"
#include "core/slots.h"
#include "crypto/cipher.h"
#include "crypto/encoding.h"
#include "store/public_key_cache.h"
#include "store/runtime.h"
#include "store/secret_memo.h"
#include "vraxeg/cipher.h"
#include "vraxeg/digest.h"
#include "vraxeg/encoding.h"
#include "vraxeg/global_name.h"
#include "vraxeg/public_key.h"

namespace vraxeg {
namespace {

constexpr size_t kEntryTagLength = 7;

// A sealed value of up to this many bytes (a value text of up to 527) is
// encoded and decoded on the stack.
constexpr int kStackSealedBytes = 528;

// The text of a buffer after its trailing 0 byte was appended: usable only
// when the buffer really holds a NUL (a failed append leaves none).
const char* TextOf(const ByteBuffer* bb) {
  if (bb->data == nullptr || bb->length <= 0) return nullptr;
  const void* nul = std::memchr(bb->data, 0, static_cast<size_t>(bb->length));
  return nul != nullptr ? reinterpret_cast<const char*>(bb->data) : nullptr;
}

// Checks the arguments of the encrypt / decrypt pair: code -2 with extra
// 0..4 for a, b, data, output missing or data empty.
bool CheckCryptArguments(ByteBuffer* a, ByteBuffer* b, ByteBuffer* data, ByteBuffer* output,
                         ErrorRecord* err, const char* tag) {
  const void* required[] = {a, b, data, output};
  for (int i = 0; i < 4; ++i) {
    if (required[i] == nullptr) return Fail(err, tag, VO_NULL_ARGUMENT, i);
  }
  if (data->length <= 0 || data->data == nullptr) return Fail(err, tag, VO_NULL_ARGUMENT, 4);
  return true;
}

}  // namespace

void FreeKeyText(char* key) { SecretTextDeleter()(key); }

namespace {

// Step one of the key: the interleave of the two texts, or null.
SecretBuffer Interleave(const char* a, const char* b) {
  auto interleave = Slot<VO_SLOT_XOR_INTERLEAVE>();
  if (interleave == nullptr || a == nullptr || b == nullptr) return nullptr;
  return SecretBuffer(interleave(a, b));
}

// Step two: SHA-1 text of the interleave followed by the key bytes.
char* KeyOfMaterial(ByteBuffer* material, const ByteBuffer* publicKey) {
  if (publicKey != nullptr && publicKey->length > 0 && publicKey->data != nullptr) {
    material->append(material, publicKey->data, publicKey->length);
  }
  auto sha1Base64 = Slot<VO_SLOT_SHA1_BASE64>();
  char* key = sha1Base64 != nullptr ? sha1Base64(material) : nullptr;
  // A replaced slot that answers with a short text must not make the
  // ciphers read past it.
  if (key != nullptr && strnlen(key, kDerivedKeyBytes) < static_cast<size_t>(kDerivedKeyBytes)) {
    FreeKeyText(key);
    key = nullptr;
  }
  return key;
}

}  // namespace

char* DeriveKeyText(const char* a, const char* b, const ByteBuffer* publicKey, int* failure) {
  int ignored = 0;
  if (failure == nullptr) failure = &ignored;
  *failure = 0;
  SecretBuffer material = Interleave(a, b);
  if (material == nullptr) {
    *failure = VO_DERIVED_KEY_NO_MATERIAL;
    return nullptr;
  }
  char* key = KeyOfMaterial(material.get(), publicKey);
  if (key == nullptr) *failure = VO_DERIVED_KEY_NO_TEXT;
  return key;
}

namespace {

// DerivedKey's steps after its checks, every routine asked through its slot.
char* MakeDerivedKey(ByteBuffer* a, ByteBuffer* b, ErrorRecord* err) {
  SecretBuffer material = Interleave(TextOf(a), TextOf(b));
  if (material == nullptr) return Fail(err, kDerivedKeyTag, VO_DERIVED_KEY_NO_MATERIAL);
  auto getPublicKey = Slot<VO_SLOT_GET_PUBLIC_KEY>();
  ByteBufferPtr publicKey(getPublicKey != nullptr ? getPublicKey(err) : nullptr);
  if (Failed(err)) return nullptr;
  if (publicKey == nullptr) return Fail(err, kDerivedKeyTag, VO_DERIVED_KEY_NO_PUBLIC_KEY);
  char* key = KeyOfMaterial(material.get(), publicKey.get());
  if (key == nullptr) return Fail(err, kDerivedKeyTag, VO_DERIVED_KEY_NO_TEXT);
  return key;
}

// The memo's material of a derived key: both texts with their NULs, then
// the public key's bytes, as three pieces. False when it does not fit.
using MemoPieces = SecretMemo::Piece[3];
bool MemoMaterial(const char* a, const char* b, const uint8_t* key, int keyLength,
                  MemoPieces& out) {
  const size_t la = std::strlen(a) + 1;
  const size_t lb = std::strlen(b) + 1;
  const size_t lk = keyLength > 0 ? static_cast<size_t>(keyLength) : 0;
  if (la + lb + lk > SecretMemo::kMaxItem) return false;
  out[0] = {reinterpret_cast<const uint8_t*>(a), la};
  out[1] = {reinterpret_cast<const uint8_t*>(b), lb};
  out[2] = {key, lk};
  return true;
}

// One call's derived key text: the thread's memo unmasks it into the
// object itself, off the heap; a key made now is held as made. Wiped when
// it goes.
class KeyText {
 public:
  KeyText() = default;
  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;
  ~KeyText() { SecureWipe(remembered_, sizeof(remembered_)); }

  const char* get() const {
    if (made_ != nullptr) return made_.get();
    return remembered_[0] != '\0' ? remembered_ : nullptr;
  }
  // Release gives the text as DerivedKey returns it, malloc'd; null when
  // there is none or no room for the copy.
  char* Release() {
    if (made_ != nullptr) return made_.release();
    if (remembered_[0] == '\0') return nullptr;
    const size_t length = std::strlen(remembered_);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr) std::memcpy(copy, remembered_, length + 1);
    return copy;
  }

  // Remember takes the memo's text for material; false when it has none.
  bool Remember(const MemoPieces& material) {
    const int found =
        ThreadDerivedKeyMemo().Find(material, 3, reinterpret_cast<uint8_t*>(remembered_));
    if (found >= kDerivedKeyBytes) {
      remembered_[found] = '\0';
      return true;
    }
    SecureWipe(remembered_, sizeof(remembered_));
    return false;
  }
  void Hold(char* made) { made_.reset(made); }

 private:
  char remembered_[SecretMemo::kMaxText + 1] = {};
  SecretText made_;
};

// The key of a and b from the thread's memo into *key, or false when the
// memo may not serve or has no such key. The memo serves only while slots
// 22, 48 and 49 hold the library's own routines and the default runtime
// holds its key; err is then left as GetPublicKey leaves it. *material
// (when *memo) names what a key made now is kept under.
bool RememberedKey(const char* a, const char* b, ErrorRecord* err, MemoPieces& material, bool* memo,
                   KeyText* key) {
  *memo = false;
  if (a == nullptr || b == nullptr || Slot<VO_SLOT_GET_PUBLIC_KEY>() != &__SI_a__ ||
      Slot<VO_SLOT_XOR_INTERLEAVE>() != &_h_x_1_e_ || Slot<VO_SLOT_SHA1_BASE64>() != &_h_x_13_e_) {
    return false;
  }
  int keyLength = 0;
  const uint8_t* publicKey = PeekPublicKey(DefaultRuntime(), err, &keyLength);
  if (publicKey == nullptr) return false;
  *memo = MemoMaterial(a, b, publicKey, keyLength, material);
  return *memo && key->Remember(material);
}

// DerivedKey's steps into *key, for the callers in this file.
void DeriveInto(ByteBuffer* a, ByteBuffer* b, ErrorRecord* err, KeyText* key) {
  ResetErrorRecord(err, kDerivedKeyTag, kEntryTagLength);
  if (a == nullptr || b == nullptr) {
    FailErrorRecord(err, kDerivedKeyTag, VO_NULL_ARGUMENT, a == nullptr ? 0 : 1);
    return;
  }
  a->appendByte(a, 0);
  b->appendByte(b, 0);
  MemoPieces memoMaterial;
  bool memo = false;
  ErrorRecord peek = *err;
  if (RememberedKey(TextOf(a), TextOf(b), &peek, memoMaterial, &memo, key)) {
    *err = peek;
    return;
  }
  char* made = MakeDerivedKey(a, b, err);
  if (made != nullptr && memo && !Failed(err)) {
    ThreadDerivedKeyMemo().Keep(memoMaterial, 3, reinterpret_cast<const uint8_t*>(made),
                                std::strlen(made));
  }
  key->Hold(made);
}

}  // namespace

char* DerivedKey(ByteBuffer* a, ByteBuffer* b, ErrorRecord* err) {
  if (err == nullptr) return nullptr;
  KeyText key;
  DeriveInto(a, b, err, &key);
  if (Failed(err)) return nullptr;
  char* text = key.Release();
  if (text == nullptr && key.get() != nullptr) return Fail(err, kDerivedKeyTag, VO_NO_MEMORY);
  return text;
}

void EncryptWithDerivedKey(ByteBuffer* a, ByteBuffer* b, ByteBuffer* data, ByteBuffer* output,
                           ErrorRecord* err) {
  if (err == nullptr) return;
  ResetErrorRecord(err, kDerivedEncryptTag, kEntryTagLength);
  if (!CheckCryptArguments(a, b, data, output, err, kDerivedEncryptTag)) return;
  KeyText key;
  DeriveInto(a, b, err, &key);
  if (Failed(err)) return;
  if (key.get() == nullptr) return FailErrorRecord(err, kDerivedEncryptTag, VO_NO_DERIVED_KEY);
  auto encrypt = Slot<VO_SLOT_AES_ENCRYPT_BUFFER>();
  if (encrypt != nullptr) {
    encrypt(reinterpret_cast<const VoUInt8*>(key.get()), data, output);
  }
  auto encode = Slot<VO_SLOT_BASE64_ENCODE>();
  // The library's own encoder writes a value's short text on the stack;
  // anything else is asked for a buffer as usual.
  if (encode == &_h_x_2_e_ && output->length > 0 && output->length <= kStackSealedBytes) {
    char text[Base64TextLength(kStackSealedBytes)];
    const size_t length = Base64EncodeInto(output->data, static_cast<size_t>(output->length), text);
    output->clear(output);
    output->append(output, reinterpret_cast<const VoUInt8*>(text), static_cast<int>(length));
    return;
  }
  // A cipher that gave nothing leaves nothing to convert: no text.
  ByteBufferPtr text(encode != nullptr && output->length > 0 ? encode(output) : nullptr);
  output->clear(output);
  if (text == nullptr) return FailErrorRecord(err, kDerivedEncryptTag, VO_BASE64_FAILED);
  output->appendBuffer(output, text.get());
}

void DecryptWithDerivedKey(ByteBuffer* a, ByteBuffer* b, ByteBuffer* data, ByteBuffer* output,
                           ErrorRecord* err) {
  if (err == nullptr) return;
  ResetErrorRecord(err, kDerivedDecryptTag, kEntryTagLength);
  if (!CheckCryptArguments(a, b, data, output, err, kDerivedDecryptTag)) return;
  KeyText key;
  DeriveInto(a, b, err, &key);
  if (Failed(err)) return;
  if (key.get() == nullptr) return FailErrorRecord(err, kDerivedDecryptTag, VO_NO_DERIVED_KEY);
  auto decode = Slot<VO_SLOT_BASE64_DECODE>();
  auto decrypt = Slot<VO_SLOT_AES_DECRYPT_BUFFER>();
  // With the library's own decoder and cipher a stored text's bytes stay on
  // the stack; anything else is asked for buffers as usual.
  constexpr int kStackSealedText = static_cast<int>(Base64TextLength(kStackSealedBytes));
  if (decode == &_h_x_3_e_ && decrypt == &_SaGMb__ && data->length <= kStackSealedText) {
    VoUInt8 ciphertext[kStackSealedBytes];
    const long length = Base64DecodeInto(data->data, static_cast<size_t>(data->length), ciphertext);
    if (length < 0) return FailErrorRecord(err, kDerivedDecryptTag, VO_BASE64_FAILED);
    if (length > 0) {
      AesDecryptBytes(reinterpret_cast<const VoUInt8*>(key.get()), ciphertext,
                      static_cast<int>(length), output);
    }
    return;
  }
  ByteBufferPtr ciphertext(decode != nullptr ? decode(data) : nullptr);
  if (ciphertext == nullptr) return FailErrorRecord(err, kDerivedDecryptTag, VO_BASE64_FAILED);
  if (decrypt != nullptr) {
    decrypt(reinterpret_cast<const VoUInt8*>(key.get()), ciphertext.get(), output);
  }
}

}  // namespace vraxeg
