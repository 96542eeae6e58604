#include "store/item_decoder.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error_record.h"
#include "core/owned.h"
#include "crypto/cipher.h"
#include "crypto/wipe.h"
#include "jni/slots.h"
#include "store/public_key_cache.h"
#include "store/store_profile.h"
#include "vraxeg/cipher.h"
#include "vraxeg/public_key.h"
#include "vraxeg/store.h"

namespace vraxeg {

namespace {

constexpr char kTag[] = "_NS_Pc_0_";

// Bytes at or below ' ' are rare in the text; only four of them are skipped.
bool IsSkipped(uint8_t c) {
  return c <= ' ' && (c == ' ' || c == '\r' || c == '\n' || c == '\t');
}

// One lifting pass over n even-position values s and n odd-position
// values d, all modulo 256.
void Lift(uint8_t* s, uint8_t* d, size_t n) {
  if (n > 1) {
    for (size_t i = 0; i + 1 < n; ++i) d[i] = static_cast<uint8_t>(d[i] - ((s[i] + s[i + 1]) >> 1));
    d[n - 1] = static_cast<uint8_t>(d[n - 1] - ((s[n - 2] + s[n - 1]) >> 1));
    s[0] = static_cast<uint8_t>(s[0] + ((d[0] + d[1]) >> 2));
    for (size_t i = 1; i < n; ++i) s[i] = static_cast<uint8_t>(s[i] + ((d[i - 1] + d[i]) >> 2));
  }
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<uint8_t>(s[i] * 2);
    d[i] = static_cast<uint8_t>(d[i] >> 1);
  }
}

// LiftLine lifts count values found stride bytes apart and stores the
// even-position results first. With an odd count the last value has no
// partner and stays where it is.
void LiftLine(uint8_t* first, size_t count, size_t stride) {
  const size_t n = count / 2;
  if (n == 0) return;
  uint8_t small[128];
  std::vector<uint8_t> large;
  uint8_t* s = small;
  if (n > sizeof(small) / 2) {
    large.resize(2 * n);
    s = large.data();
  }
  uint8_t* d = s + n;
  for (size_t i = 0; i < n; ++i) {
    s[i] = first[2 * i * stride];
    d[i] = first[(2 * i + 1) * stride];
  }
  Lift(s, d, n);
  for (size_t i = 0; i < n; ++i) {
    first[i * stride] = s[i];
    first[(n + i) * stride] = d[i];
  }
}

void LiftLevel(uint8_t* bytes, size_t width, size_t height) {
  for (size_t r = 0; r < height; ++r) LiftLine(bytes + 16 * r, width, 1);
  for (size_t k = 0; k < width; ++k) LiftLine(bytes + k, height, 16);
}

// The item key of the last public key this thread saw, with an AES object
// keyed with it: every item of a load, and every secret, uses the same key,
// and deriving it, opening a cipher and expanding the key cost more than
// the decryption. Only the default cipher routines are cached, and only
// while slots 15 and 16 still hold them; a key change drops the cipher
// (closing it wipes its key schedule). Nothing here depends on a secret.
struct ItemKeyMemo {
  bool valid = false;
  size_t length = 0;
  uint8_t publicKey[VO_PUBLIC_KEY_CAPACITY];
  ItemKey key{};
  AesEcbCipher* cipher = nullptr;

  ItemKeyMemo() = default;
  ItemKeyMemo(const ItemKeyMemo&) = delete;
  ItemKeyMemo& operator=(const ItemKeyMemo&) = delete;
  ~ItemKeyMemo() { Forget(); }

  void DropCipher() { FreeAesEcbCipher(&cipher); }
  void Forget() {
    DropCipher();
    valid = false;
    length = 0;
    SecureWipe(key.data(), key.size());
  }
};
thread_local ItemKeyMemo g_itemKeyMemo;

bool DefaultCipherSlots(VoNewAesEcbCipherFn newCipher, VoFreeAesEcbCipherFn freeCipher) {
  return newCipher == &_SaGMo__ && freeCipher == &_SaGMp__;
}

// Items are short: the 6-bit text, its bytes and the output block live on
// the stack up to these sizes, on the heap beyond.
constexpr size_t kStackDecoded = 768;
constexpr size_t kStackBlock = 4 * kStackDecoded;

// Scratch is a zeroed work area of n bytes, on the stack when it fits, and
// wiped when it goes.
template <size_t kInline>
class Scratch {
 public:
  explicit Scratch(size_t n) : size_(n) {
    if (n <= kInline) {
      std::memset(inline_, 0, n);
      data_ = inline_;
    } else {
      data_ = static_cast<uint8_t*>(std::calloc(n, 1));
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (data_ == nullptr) return;
    SecureWipe(data_, size_);
    if (data_ != inline_) std::free(data_);
  }
  uint8_t* get() { return data_; }

 private:
  size_t size_;
  uint8_t* data_;
  uint8_t inline_[kInline];
};

// GroupOf: the 24 bits of four data characters; StoreGroup writes them as
// three bytes.
uint32_t GroupOf(const uint8_t* c) {
  return (uint32_t{c[0] & 0x3Fu} << 18) | (uint32_t{c[1] & 0x3Fu} << 12) |
         (uint32_t{c[2] & 0x3Fu} << 6) | (c[3] & 0x3Fu);
}

void StoreGroup(uint32_t group, uint8_t* out) {
  out[0] = static_cast<uint8_t>(group >> 16);
  out[1] = static_cast<uint8_t>(group >> 8);
  out[2] = static_cast<uint8_t>(group);
}

// SixBitDecodeInto writes the decoded bytes to out, which holds at least
// SixBitDecodedBound(length) bytes, and returns their number.
size_t SixBitDecodedBound(size_t length) { return length / 4 * 3 + 2; }

size_t SixBitDecodeInto(const uint8_t* text, size_t length, uint8_t* out) {
  size_t end = length;
  int padding = 0;
  while (end > 0) {
    const uint8_t c = text[end - 1];
    if (IsSkipped(c)) {
      --end;
    } else if (c == '@') {
      ++padding;
      --end;
    } else {
      break;
    }
  }
  size_t n = 0;
  uint32_t accumulator = 0;
  unsigned pending = 0;
  for (size_t i = 0; i < end; ++i) {
    // Data characters at a group boundary make whole groups at once; a
    // word with no byte at or below ' ' holds eight of them.
    while (pending == 0 && end - i >= 8) {
      uint64_t word;
      std::memcpy(&word, text + i, sizeof(word));
      if (((word - 0x2121212121212121u) & ~word & 0x8080808080808080u) != 0) break;
      const uint32_t first = GroupOf(text + i);
      const uint32_t second = GroupOf(text + i + 4);
      accumulator = (first << 24) | second;
      StoreGroup(first, out + n);
      StoreGroup(second, out + n + 3);
      n += 6;
      i += 8;
    }
    while (pending == 0 && end - i >= 4 && text[i] > ' ' && text[i + 1] > ' ' &&
           text[i + 2] > ' ' && text[i + 3] > ' ') {
      const uint32_t group = GroupOf(text + i);
      accumulator = (accumulator << 24) | group;
      StoreGroup(group, out + n);
      n += 3;
      i += 4;
    }
    if (i == end) break;
    const uint8_t c = text[i];
    if (IsSkipped(c)) continue;
    accumulator = accumulator * 64 + (c & 0x3F);
    if (++pending == 4) {
      pending = 0;
      out[n] = static_cast<uint8_t>(accumulator >> 16);
      out[n + 1] = static_cast<uint8_t>(accumulator >> 8);
      out[n + 2] = static_cast<uint8_t>(accumulator);
      n += 3;
    }
  }
  if (padding > 0) {
    const int shift = 6 * padding;
    accumulator = shift >= 32 ? 0 : accumulator << shift;
    out[n++] = static_cast<uint8_t>(accumulator >> 16);
    if (padding == 1) out[n++] = static_cast<uint8_t>(accumulator >> 8);
  }
  return n;
}

// The decryption steps shared by ItemDecoder and DecodeWithItemKey. With a
// memo whose key this is, the cipher is taken from it (or made into it).
void DecryptItem(const uint8_t* decoded, int length, const ItemKey& key, ItemKeyMemo* memo,
                 ByteBuffer* destination, ErrorRecord* err) {
  const size_t blockSize = 4 * static_cast<size_t>(length);
  Scratch<kStackBlock> block(blockSize);
  if (block.get() == nullptr) {
    FailErrorRecord(err, kTag, -4, 4);
    return;
  }
  auto newCipher = Slot<VoNewAesEcbCipherFn>(VO_SLOT_NEW_AES_ECB_CIPHER);
  auto freeCipher = Slot<VoFreeAesEcbCipherFn>(VO_SLOT_FREE_AES_ECB_CIPHER);
  const bool cached = memo != nullptr && DefaultCipherSlots(newCipher, freeCipher);
  AesEcbCipher* cipher = cached ? memo->cipher : nullptr;
  if (cipher == nullptr) {
    cipher = newCipher == nullptr ? nullptr : newCipher();
    if (cipher == nullptr) {
      FailErrorRecord(err, kTag, -4, 3);
      return;
    }
    const int keyResult = cipher->setKey(cipher, key.data(), 128);
    if (keyResult != 0) {
      FailErrorRecord(err, kTag, -109, keyResult);
      if (freeCipher != nullptr) freeCipher(&cipher);
      return;
    }
    if (cached) memo->cipher = cipher;
  }
  cipher->decrypt(cipher, decoded, block.get(), length);
  const size_t text = strnlen(reinterpret_cast<const char*>(block.get()), blockSize - 1);
  destination->append(destination, block.get(), static_cast<int>(text));
  if (!cached && freeCipher != nullptr) freeCipher(&cipher);
}

uint32_t RotateLeft(uint32_t value, int bits) {
  bits &= 31;
  return bits == 0 ? value : (value << bits) | (value >> (32 - bits));
}

}  // namespace

void SixBitDecode(const uint8_t* text, size_t length, ByteBuffer* out) {
  if (text == nullptr || out == nullptr) return;
  Scratch<kStackDecoded> decoded(SixBitDecodedBound(length));
  if (decoded.get() == nullptr) return;
  const size_t n = SixBitDecodeInto(text, length, decoded.get());
  if (n > 0) out->append(out, decoded.get(), static_cast<int>(n));
}

int ItemKeyFold(int x) {
  using namespace profile;
  return ((x - kFoldC) * kFoldA + kFoldB) % kFoldM + kFoldC;
}

void LiftingMix(uint8_t* bytes, size_t rows) {
  if (bytes == nullptr) return;
  LiftLevel(bytes, 16, rows);
  LiftLevel(bytes, 8, rows / 2);
}

ItemKey ItemKeyDerivation(uint8_t* k, size_t length) {
  using namespace profile;
  ItemKey key{};
  if (k == nullptr) return key;
  for (size_t i = 0; i < length; ++i) k[i] = static_cast<uint8_t>(k[i] ^ ((i + 1) & 0xFF));
  for (size_t i = 0; i < length; ++i) {
    const int folded = i < 256 ? ItemKeyFold(k[i] & kItemKeyTable[i])
                               : ItemKeyFold(kItemKeyTable[17 * ((i - 256) % 16)]);
    k[i] = static_cast<uint8_t>(folded);
  }
  const size_t blocks = length / 32;
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t* block = k + 32 * b;
    for (int w = 0; w < 8; ++w) {
      uint8_t* p = block + 4 * w;
      uint32_t word = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
      word = RotateLeft(word, kRotateR + w);
      p[0] = static_cast<uint8_t>(word >> 24);
      p[1] = static_cast<uint8_t>(word >> 16);
      p[2] = static_cast<uint8_t>(word >> 8);
      p[3] = static_cast<uint8_t>(word);
    }
    const size_t c = blocks + b;
    block[c % 32] = static_cast<uint8_t>(c % 32);
  }
  LiftingMix(k, length / 16);
  if (length >= 64) {
    for (size_t row = 0; row < 4; ++row) std::memcpy(key.data() + 4 * row, k + 16 * row, 4);
  }
  return key;
}

ItemKey DeriveItemKey(const uint8_t* publicKey, size_t length) {
  if (publicKey == nullptr) return ItemKey{};
  std::vector<uint8_t> material(publicKey, publicKey + length);
  ItemKey key = ItemKeyDerivation(material.data(), material.size());
  SecureWipe(material.data(), material.size());
  return key;
}

void DecodeWithItemKey(const uint8_t* decoded, int length, const ItemKey& key,
                       ByteBuffer* destination, ErrorRecord* err) {
  if (decoded == nullptr || length <= 0 || destination == nullptr) return;
  DecryptItem(decoded, length, key, nullptr, destination, err);
}

namespace {

// The steps of ItemDecoder after its entry checks.
void DecodeCheckedItem(const uint8_t* item, size_t textLength, ByteBuffer* destination,
                       ErrorRecord* err) {
  Scratch<kStackDecoded> decoded(SixBitDecodedBound(textLength));
  if (decoded.get() == nullptr) {
    FailErrorRecord(err, kTag, -4, 1);
    return;
  }
  const size_t decodedLength =
      item != nullptr ? SixBitDecodeInto(item, textLength, decoded.get()) : 0;
  if (decodedLength == 0) {
    FailErrorRecord(err, kTag, -46);
    return;
  }
  // The library's own GetPublicKey in slot 22 lends its cached bytes
  // instead of copying them; anything else is asked as usual.
  auto getPublicKey = Slot<VoGetPublicKeyFn>(VO_SLOT_GET_PUBLIC_KEY);
  int keyLength = 0;
  const uint8_t* keyBytes = getPublicKey == &__SI_a__ ? PeekPublicKey(err, &keyLength) : nullptr;
  ByteBufferPtr publicKey;
  if (keyBytes == nullptr) {
    publicKey.reset(getPublicKey == nullptr ? nullptr : getPublicKey(err));
    if (Failed(err)) return;
    if (publicKey == nullptr) {
      FailErrorRecord(err, kTag, -106);
      return;
    }
    if (publicKey->length <= 0 || publicKey->data == nullptr) {
      FailErrorRecord(err, kTag, -107);
      return;
    }
    keyBytes = publicKey->data;
    keyLength = publicKey->length;
  }
  ItemKeyMemo& memo = g_itemKeyMemo;
  const size_t length = static_cast<size_t>(keyLength);
  if (!memo.valid || memo.length != length ||
      std::memcmp(memo.publicKey, keyBytes, length) != 0) {
    memo.Forget();
    // The derivation scrambles its material in place.
    Scratch<VO_PUBLIC_KEY_CAPACITY> material(length);
    if (material.get() == nullptr) {
      FailErrorRecord(err, kTag, -4, 2);
      return;
    }
    std::memcpy(material.get(), keyBytes, length);
    memo.key = ItemKeyDerivation(material.get(), length);
    // A key longer than the cache holds (a replaced slot 22) is derived
    // on every use.
    if (length <= sizeof(memo.publicKey)) {
      std::memcpy(memo.publicKey, keyBytes, length);
      memo.length = length;
      memo.valid = true;
    }
  }
  DecryptItem(decoded.get(), static_cast<int>(decodedLength), memo.key,
              memo.valid ? &memo : nullptr, destination, err);
}

// ItemEntry resets err and runs the entry checks; false when one failed.
bool ItemEntry(const void* item, const ByteBuffer* destination, ErrorRecord* err) {
  ResetErrorRecord(err, kTag, 7);
  if (item == nullptr) {
    FailErrorRecord(err, kTag, -2, 0);
    return false;
  }
  if (destination == nullptr) {
    FailErrorRecord(err, kTag, -2, 1);
    return false;
  }
  return true;
}

}  // namespace

void ItemDecoder(ByteBuffer* item, ByteBuffer* destination, ErrorRecord* err) {
  ErrorRecord local;
  if (err == nullptr) err = &local;
  if (!ItemEntry(item, destination, err)) return;
  DecodeCheckedItem(item->data, item->length > 0 ? static_cast<size_t>(item->length) : 0,
                    destination, err);
}

void DecodeItemBytes(const uint8_t* item, int length, ByteBuffer* destination, ErrorRecord* err) {
  ErrorRecord local;
  if (err == nullptr) err = &local;
  if (!ItemEntry(item, destination, err)) return;
  DecodeCheckedItem(item, length > 0 ? static_cast<size_t>(length) : 0, destination, err);
}

}  // namespace vraxeg
