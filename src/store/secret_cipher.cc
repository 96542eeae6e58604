/*
 * Encrypts and decrypts buffers with AES-128-CBC under a key derived from the stored secret, and
 * computes the mixed signature. Both cipher directions load their key through LoadSecretKey and
 * hand over the result through Deliver. SignMixed interleaves the public key's hex with the input,
 * folds and masks the bytes and takes their SHA-1, then interleaves that digest's hex with a keyed
 * text and writes the MD5 of the outcome as lower hex. The cipher pair reports by return code;
 * SignMixed reports through err, whose tag it resets from stage to stage.
 */
#include "store/secret_cipher.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/append_text.h"
#include "core/error_record.h"
#include "core/owned.h"
#include "core/secret.h"
#include "core/slots.h"
#include "crypto/cipher.h"
#include "store/public_key_cache.h"
#include "store/record_lookup.h"
#include "store/runtime.h"
#include "store/signing_support.h"
#include "store/store_profile.h"
#include "vraxeg/global_name.h"
#include "vraxeg/public_key.h"
#include "vraxeg/store.h"

namespace vraxeg {
namespace {

constexpr size_t kMixedEntryLength = 9;

// Wipes the key on every path out of an operation.
struct SecretKey {
  VoUInt8 bytes[kSecretKeyBytes] = {};
  ~SecretKey() { SecureWipe(bytes, sizeof(bytes)); }
};

// key.bytes goes in twice, as key and as IV, so decryption needs nothing beyond the secret. The
// job only points at the key and the buffers, which must outlive it. outputLength carries the room
// available on the way in and, for decryption, the plaintext's length on the way out.
CipherJob SecretJob(const SecretKey& key, const VoUInt8* input, int inputLength, VoUInt8* output,
                    int* outputLength) {
  return CipherJob{VO_CIPHER_AES128,
                   VO_CIPHER_MODE_CBC,
                   0,
                   VO_CIPHER_PADDING_PKCS7,
                   key.bytes,
                   kSecretKeyBytes,
                   key.bytes,
                   kSecretKeyBytes,
                   input,
                   inputLength,
                   output,
                   outputLength};
}

// Resolves the key and fills key from the secret, using work (which is
// cleared afterwards) to hold the secret. 0, or the record's code.
int LoadSecretKey(Runtime& runtime, ByteBuffer* work, StoreQuery* query, ErrorRecord* err,
                  SecretKey* key) {
  if (!ResolveAppKey(runtime, query, err)) return err->code;
  GetSecret(runtime, work, query, err);
  if (Failed(err)) return err->code;
  DeriveSecretKey(work, key->bytes);
  // GetSecret appends, so work must arrive empty, and it must be emptied again because the caller
  // puts the cipher's output into the same buffer.
  work->clear(work);
  return 0;
}

// Hands result to the caller: into *holder, or as data's new content.
void Deliver(ByteBuffer* data, ByteBuffer** holder, ByteBuffer* result) {
  // With a holder, data keeps its content and the caller owns result; without one, data is
  // overwritten and result is released here.
  if (holder != nullptr) {
    *holder = result;
    return;
  }
  data->clear(data);
  data->appendBuffer(data, result);
  SecretBufferDeleter()(result);
}

// Slot 22, or runtime's key while the slot holds the library's own
// GetPublicKey.
ByteBuffer* RuntimePublicKey(Runtime& runtime, ErrorRecord* err) {
  // An empty slot gives null without touching err, so the caller has to test the buffer as well as
  // the record.
  auto getPublicKey = Slot<VO_SLOT_GET_PUBLIC_KEY>();
  if (getPublicKey == &__SI_a__) return GetPublicKey(runtime, err);
  return getPublicKey != nullptr ? getPublicKey(err) : nullptr;
}

}  // namespace

void DeriveSecretKey(const ByteBuffer* secret, VoUInt8 (&key)[kSecretKeyBytes]) {
  VoUInt8 digest[16] = {};
  if (secret != nullptr) Md5Of(secret->data, secret->length, digest);
  CText hex = LowerHexOf(digest, sizeof(digest));
  if (hex != nullptr && std::strlen(hex.get()) >= kSecretKeyBytes) {
    // The key is the text of the digits, not the bytes they stand for: the secret "abc" has an MD5
    // starting 900150983cd24fb0, and those 16 characters are the key.
    std::memcpy(key, hex.get(), kSecretKeyBytes);
  } else {
    std::memcpy(key, digest, kSecretKeyBytes);
  }
  // The hex text contains the key itself, so it is wiped before its holder frees it.
  if (hex != nullptr) SecureWipe(hex.get(), std::strlen(hex.get()));
  SecureWipe(digest, sizeof(digest));
}

int EncryptWithSecret(ByteBuffer* data, ByteBuffer** holder, StoreQuery* query, ErrorRecord* err) {
  return EncryptWithSecret(DefaultRuntime(), data, holder, query, err);
}

int EncryptWithSecret(Runtime& runtime, ByteBuffer* data, ByteBuffer** holder, StoreQuery* query,
                      ErrorRecord* err) {
  if (query == nullptr || data == nullptr || err == nullptr) return VO_NULL_ARGUMENT;
  // PKCS7 adds 1 to 16 bytes: 15 bytes of data need 16, and 16 need 32. The sum is made in 64 bits
  // because a length near INT_MAX would overflow an int.
  const int64_t padded = (static_cast<int64_t>(data->length) + 16) / 16 * 16;
  SecretBuffer work(padded <= INT_MAX ? g_newByteSize(static_cast<int>(padded)) : nullptr);
  if (work == nullptr) return VO_NO_MEMORY;
  SecretKey key;
  if (const int code = LoadSecretKey(runtime, work.get(), query, err, &key); code != 0) return code;
  // Read only after the key is loaded: appending the secret may have grown work, changing its
  // capacity and moving its data.
  int capacity = work->capacity;
  CipherJob job = SecretJob(key, data->data, data->length, work->data, &capacity);
  if (const int code = CipherEncryptJob(&job); code != 0) return code;
  work->length = static_cast<int>(padded);
  auto encode = Slot<VO_SLOT_BASE64_ENCODE>();
  ByteBuffer* text = encode != nullptr ? encode(work.get()) : nullptr;
  if (text == nullptr) return VO_NO_MEMORY;
  Deliver(data, holder, text);
  return 0;
}

int DecryptWithSecret(ByteBuffer* data, ByteBuffer** holder, StoreQuery* query, ErrorRecord* err) {
  return DecryptWithSecret(DefaultRuntime(), data, holder, query, err);
}

int DecryptWithSecret(Runtime& runtime, ByteBuffer* data, ByteBuffer** holder, StoreQuery* query,
                      ErrorRecord* err) {
  if (query == nullptr || data == nullptr || err == nullptr) return VO_NULL_ARGUMENT;
  // The base64 text is longer than what it decodes to, so its length is room enough for the
  // plaintext: 24 characters hold a 16-byte block, which carries at most 15 bytes of plaintext.
  SecretBuffer work(g_newByteSize(data->length));
  if (work == nullptr) return VO_NO_MEMORY;
  SecretKey key;
  if (const int code = LoadSecretKey(runtime, work.get(), query, err, &key); code != 0) return code;
  auto decode = Slot<VO_SLOT_BASE64_DECODE>();
  ByteBufferPtr ciphertext(decode != nullptr ? decode(data) : nullptr);
  if (ciphertext == nullptr) return VO_NO_MEMORY;
  int length = work->capacity;
  CipherJob job = SecretJob(key, ciphertext->data, ciphertext->length, work->data, &length);
  if (const int code = CipherDecryptJob(&job); code != 0) return code;
  work->length = length;
  // Up to this point the holder disposes of work on each failure; release passes it to Deliver,
  // which must not receive a buffer that is still owned.
  Deliver(data, holder, work.release());
  return 0;
}

int InterleaveTens(ByteBuffer* a, ByteBuffer* b, ByteBuffer* out, ErrorRecord* err) {
  ErrorRecord local;
  if (err == nullptr) err = &local;
  ResetErrorRecord(err, kSignMixedSpreadTag, kMixedEntryLength);
  if (a == nullptr || b == nullptr || out == nullptr) {
    return Fail(err, kSignMixedSpreadTag, VO_NULL_ARGUMENT).code;
  }
  // With 12 bytes in a and 3 in b, spread is 30, so a gains 18 zero bytes. The output is three
  // groups of 11, and since 30 + 3 is odd one more 0 byte follows: 34 in all, which is the total
  // reserved here.
  const int64_t spread = 10 * static_cast<int64_t>(b->length);
  const int64_t total = (spread > a->length ? spread : a->length) + b->length + 1;
  // The limit also keeps the int casts and the 10 * g offsets below in range.
  if (total > INT_MAX / 2) return Fail(err, kSignMixedSpreadTag, VO_NO_MEMORY).code;
  if (a->length < spread) {
    const std::string zeros(static_cast<size_t>(spread - a->length), '\0');
    a->append(a, reinterpret_cast<const VoUInt8*>(zeros.data()), static_cast<int>(zeros.size()));
  }
  // One growth up front: append alone grows by 100 bytes at a time.
  if (out->capacity - out->length < total && out->grow(out, static_cast<int>(total)) != 0) {
    return Fail(err, kSignMixedSpreadTag, VO_NO_MEMORY).code;
  }
  // The padding append is checked by its effect: had it failed, the loop would read past the end
  // of a.
  if (a->length < spread) return Fail(err, kSignMixedSpreadTag, VO_NO_MEMORY).code;
  for (int g = 0; g < b->length; ++g) {
    out->append(out, a->data + 10 * g, 10);
    out->appendByte(out, b->data[g]);
  }
  out->append(out, a->data + spread, a->length - static_cast<int>(spread));
  if ((a->length + b->length) % 2 != 0) out->appendByte(out, 0);
  return 0;
}

void SignMixed(ByteBuffer* output, ByteBuffer* input, StoreQuery* query, ErrorRecord* err) {
  SignMixed(DefaultRuntime(), output, input, query, err);
}

void SignMixed(Runtime& runtime, ByteBuffer* output, ByteBuffer* input, StoreQuery* query,
               ErrorRecord* err) {
  // With no record to report through, the call ends and output keeps its content.
  if (err == nullptr) return;
  ResetErrorRecord(err, kSignMixedTag, kMixedEntryLength);
  if (output == nullptr || input == nullptr) {
    return FailErrorRecord(err, kSignMixedTag, VO_NULL_ARGUMENT);
  }
  if (query == nullptr) return FailErrorRecord(err, kSignMixedTag, VO_NULL_ARGUMENT, 2);
  ByteBufferPtr p = NewByteBuffer();
  if (p == nullptr) return FailErrorRecord(err, kSignMixedTag, VO_NO_MEMORY);

  ByteBufferPtr k(RuntimeAppKey(runtime, query, err));
  if (Failed(err)) return;
  // A text in extData takes the application key's place in the signature, but the key must still
  // have been found, as a failed lookup has already returned.
  if (k != nullptr && query->extData != nullptr) {
    k->clear(k.get());
    AppendText(k.get(), query->extData);
  }
  ByteBufferPtr e(RuntimePublicKey(runtime, err));
  if (Failed(err)) return;
  auto hex = Slot<VO_SLOT_HEX_ENCODE_LOWER>();
  CText keyHex(e != nullptr && hex != nullptr ? hex(e.get()) : nullptr);
  if (keyHex == nullptr) return FailErrorRecord(err, kSignMixedTag, VO_DIGEST_NOT_MADE);
  e->clear(e.get());
  AppendText(e.get(), keyHex.get());
  p->appendBuffer(p.get(), input);

  ResetErrorRecord(err, kSignMixedKeyTag, kMixedEntryLength);
  if (k == nullptr) return FailErrorRecord(err, kSignMixedKeyTag, VO_NULL_ARGUMENT);
  ByteBufferPtr s = NewByteBuffer();
  if (s == nullptr) return FailErrorRecord(err, kSignMixedKeyTag, VO_NO_MEMORY);
  // For input "12" and key text "K" this makes "12K12", which then replaces the content of k. s is
  // emptied because it later receives the SHA-1 hex.
  s->appendBuffer(s.get(), input);
  s->appendBuffer(s.get(), k.get());
  s->appendBuffer(s.get(), input);
  k->clear(k.get());
  k->appendBuffer(k.get(), s.get());
  s->clear(s.get());

  ResetErrorRecord(err, kSignMixedMixTag, kMixedEntryLength);
  ByteBufferPtr m = NewByteBuffer();
  if (m == nullptr) return FailErrorRecord(err, kSignMixedMixTag, VO_NO_MEMORY);
  // e is padded in place when it is short, which is why a local copy is passed here.
  InterleaveTens(e.get(), p.get(), m.get(), err);
  if (Failed(err)) return;

  ResetErrorRecord(err, kSignMixedFoldTag, kMixedEntryLength);
  const int half = m->length / 2;
  // The second half takes the XOR with the first, which stays as it is: of 34 bytes, 17..33 take
  // 0..16. The length is even thanks to InterleaveTens's closing 0 byte; otherwise the last byte
  // would be skipped.
  for (int i = 0; i < half; ++i) m->data[half + i] ^= m->data[i];

  CText number(p->toCString(p.get()));
  if (number == nullptr) return FailErrorRecord(err, kSignMixedMixTag, VO_TEXT_NOT_MADE);
  // atoll's reading, with a defined result on overflow.
  const long long n = std::strtoll(number.get(), nullptr, 10);
  ResetErrorRecord(err, kSignMixedPatternTag, kMixedEntryLength);
  // Reading stops at the first character that is not part of the number, so "123abc" counts as 123
  // and a text without leading digits as 0. A negative remainder wraps into 0..255 in the cast.
  const auto last = static_cast<VoUInt8>(n % profile::kSignMixedModulus);
  // Only whole groups of eight are masked: of 34 bytes the first 32 change and the last 2 stay.
  for (int group = 0; group + 8 <= m->length; group += 8) {
    for (int i = 0; i < 7; ++i) m->data[group + i] ^= profile::kSignMixedPattern[i];
    m->data[group + 7] ^= last;
  }

  auto sha1 = Slot<VO_SLOT_SHA1_DIGEST>();
  VoUInt8 mixed[20] = {};
  if (sha1 == nullptr) return FailErrorRecord(err, kSignMixedMixTag, VO_DIGEST_NOT_MADE);
  sha1(m.get(), mixed);
  if (!AppendLowerHex(s.get(), mixed, sizeof(mixed))) {
    return FailErrorRecord(err, kSignMixedMixTag, VO_DIGEST_NOT_MADE);
  }

  // The interleave slot takes C strings without lengths, so both buffers need a terminator first.
  const char* kText = TerminatedText(k.get());
  const char* sText = TerminatedText(s.get());
  auto interleave = Slot<VO_SLOT_XOR_INTERLEAVE>();
  ByteBufferPtr x(interleave != nullptr && kText != nullptr && sText != nullptr
                      ? interleave(kText, sText)
                      : nullptr);
  if (x == nullptr) return FailErrorRecord(err, kSignMixedKeyTag, VO_MIXED_INTERLEAVE_FAILED);
  CText xText(x->toCString(x.get()));
  if (xText == nullptr) return FailErrorRecord(err, kSignMixedKeyTag, VO_TEXT_NOT_MADE, 1);
  VoUInt8 digest[16];
  // The length is x's and not a strlen, so a zero byte inside the interleaved text does not cut
  // the digest short.
  const bool digested = Md5Of(reinterpret_cast<const VoUInt8*>(xText.get()), x->length, digest);
  // Cleared only now, so the earlier failures leave output as it was, and input has been read for
  // the last time should both be the same buffer.
  output->clear(output);
  if (!digested || !AppendLowerHex(output, digest, sizeof(digest))) {
    FailErrorRecord(err, kSignMixedKeyTag, VO_DIGEST_NOT_MADE);
  }
}

}  // namespace vraxeg
