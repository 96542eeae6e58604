#include "store/item_decoder.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error_record.h"
#include "core/owned.h"
#include "crypto/wipe.h"
#include "jni/slots.h"
#include "store/store_profile.h"
#include "vraxeg/cipher.h"
#include "vraxeg/public_key.h"
#include "vraxeg/store.h"

namespace vraxeg {

namespace {

constexpr char kTag[] = "_NS_Pc_0_";

bool IsSkipped(uint8_t c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

void AppendBits(ByteBuffer* out, uint32_t accumulator, int shift) {
  out->appendByte(out, static_cast<int>((accumulator >> shift) & 0xFF));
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

// The item key of the last public key this thread saw: every item of a
// load, and every secret, uses the same key, and deriving it costs more
// than the decryption.
struct ItemKeyMemo {
  bool valid = false;
  size_t length = 0;
  uint8_t publicKey[384];
  ItemKey key{};
};
thread_local ItemKeyMemo g_itemKeyMemo;

uint32_t RotateLeft(uint32_t value, int bits) {
  bits &= 31;
  return bits == 0 ? value : (value << bits) | (value >> (32 - bits));
}

}  // namespace

void SixBitDecode(const uint8_t* text, size_t length, ByteBuffer* out) {
  if (text == nullptr || out == nullptr) return;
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
  uint32_t accumulator = 0;
  unsigned contributed = 0;
  for (size_t i = 0; i < end; ++i) {
    if (IsSkipped(text[i])) continue;
    accumulator = accumulator * 64 + (text[i] & 0x3F);
    if (++contributed % 4 == 0) {
      AppendBits(out, accumulator, 16);
      AppendBits(out, accumulator, 8);
      AppendBits(out, accumulator, 0);
    }
  }
  if (padding > 0) {
    const int shift = 6 * padding;
    accumulator = shift >= 32 ? 0 : accumulator << shift;
    AppendBits(out, accumulator, 16);
    if (padding == 1) AppendBits(out, accumulator, 8);
  }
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
  const size_t blockSize = 4 * static_cast<size_t>(length);
  CText block(static_cast<char*>(std::calloc(blockSize, 1)));
  if (block == nullptr) {
    FailErrorRecord(err, kTag, -4, 4);
    return;
  }
  auto newCipher = Slot<VoNewAesEcbCipherFn>(VO_SLOT_NEW_AES_ECB_CIPHER);
  auto freeCipher = Slot<VoFreeAesEcbCipherFn>(VO_SLOT_FREE_AES_ECB_CIPHER);
  AesEcbCipher* cipher = newCipher == nullptr ? nullptr : newCipher();
  if (cipher == nullptr) {
    FailErrorRecord(err, kTag, -4, 3);
    return;
  }
  const int keyResult = cipher->setKey(cipher, key.data(), 128);
  if (keyResult != 0) {
    FailErrorRecord(err, kTag, -109, keyResult);
  } else {
    auto* out = reinterpret_cast<VoUInt8*>(block.get());
    cipher->decrypt(cipher, decoded, out, length);
    const size_t text = strnlen(block.get(), blockSize - 1);
    destination->append(destination, out, static_cast<int>(text));
  }
  SecureWipe(block.get(), blockSize);
  if (freeCipher != nullptr) freeCipher(&cipher);
}

void ItemDecoder(ByteBuffer* item, ByteBuffer* destination, ErrorRecord* err) {
  ErrorRecord local;
  if (err == nullptr) err = &local;
  ResetErrorRecord(err, kTag, 7);
  if (item == nullptr) {
    FailErrorRecord(err, kTag, -2, 0);
    return;
  }
  if (destination == nullptr) {
    FailErrorRecord(err, kTag, -2, 1);
    return;
  }
  ByteBufferPtr decoded = NewByteBuffer();
  if (decoded == nullptr) {
    FailErrorRecord(err, kTag, -4, 1);
    return;
  }
  ByteBufferPtr material = NewByteBuffer();
  if (material == nullptr) {
    FailErrorRecord(err, kTag, -4, 2);
    return;
  }
  SixBitDecode(item->data, static_cast<size_t>(item->length), decoded.get());
  if (decoded->length == 0) {
    FailErrorRecord(err, kTag, -46);
    return;
  }
  auto getPublicKey = Slot<VoGetPublicKeyFn>(VO_SLOT_GET_PUBLIC_KEY);
  ByteBufferPtr publicKey(getPublicKey == nullptr ? nullptr : getPublicKey(err));
  if (Failed(err)) return;
  if (publicKey == nullptr) {
    FailErrorRecord(err, kTag, -106);
    return;
  }
  material->append(material.get(), publicKey->data, publicKey->length);
  if (material->length != publicKey->length || material->length == 0) {
    FailErrorRecord(err, kTag, -107);
    return;
  }
  ItemKeyMemo& memo = g_itemKeyMemo;
  const size_t length = static_cast<size_t>(material->length);
  ItemKey key;
  if (memo.valid && memo.length == length && std::memcmp(memo.publicKey, publicKey->data, length) == 0) {
    key = memo.key;
  } else {
    key = ItemKeyDerivation(material->data, length);
    memo.valid = length <= sizeof(memo.publicKey);
    if (memo.valid) {
      memo.length = length;
      std::memcpy(memo.publicKey, publicKey->data, length);
      memo.key = key;
    }
  }
  SecureWipe(material->data, static_cast<size_t>(material->capacity));
  DecodeWithItemKey(decoded->data, decoded->length, key, destination, err);
  SecureWipe(key.data(), key.size());
  SecureWipe(decoded->data, static_cast<size_t>(decoded->capacity));
}

}  // namespace vraxeg
