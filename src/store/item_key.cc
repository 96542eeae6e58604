/*
 * Turns public-key bytes into the 16-byte AES key of stored items and keeps the last result for
 * each thread. ItemKeyDerivation works in place, so its callers here hand it a copy that may be
 * destroyed. RememberItemKey skips the derivation when the same bytes come again, and otherwise
 * empties the memo before refilling it.
 */
#include "store/item_key.h"

#include <cstring>
#include <vector>

#include "core/byte_reader.h"
#include "core/secret.h"
#include "store/lifting_transform.h"
#include "store/scratch.h"
#include "store/store_profile.h"

namespace vraxeg {
namespace {

uint32_t RotateLeft(uint32_t value, int bits) {
  // Reduced first, so 33 turns by 1; a shift by 32 would be undefined, hence the zero case.
  bits &= 31;
  return bits == 0 ? value : (value << bits) | (value >> (32 - bits));
}

// Every item of a load, and every secret, uses the same key, and deriving
// it, opening a cipher and expanding the key cost more than the
// decryption. Nothing here depends on a secret.
thread_local ItemKeyMemo g_itemKeyMemo;

}  // namespace

int ItemKeyFold(int x) {
  using namespace profile;
  return ((x - kFoldC) * kFoldA + kFoldB) % kFoldM + kFoldC;
}

ItemKey ItemKeyDerivation(uint8_t* k, size_t length) {
  using namespace profile;
  ItemKey key{};
  if (k == nullptr) return key;
  // Positions count from 1: byte 0 is XORed with 1, byte 254 with 255, byte 255 with 0.
  for (size_t i = 0; i < length; ++i) k[i] = static_cast<uint8_t>(k[i] ^ ((i + 1) & 0xFF));
  for (size_t i = 0; i < length; ++i) {
    // From byte 256 on, the table alone decides the value: i = 256 takes entry 0, 257 entry 17,
    // 271 entry 255, and 272 entry 0 again.
    const int folded = i < 256 ? ItemKeyFold(k[i] & kItemKeyTable[i])
                               : ItemKeyFold(kItemKeyTable[17 * ((i - 256) % 16)]);
    k[i] = static_cast<uint8_t>(folded);
  }
  constexpr size_t kBlock = 32;
  const size_t blocks = length / kBlock;
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t* block = k + kBlock * b;
    // Each big-endian word is read before it is written back.
    ByteReader words(block, kBlock);
    ByteWriter rotated(block, kBlock);
    for (int w = 0; w < 8; ++w) {
      uint32_t word = 0;
      words.ReadU32BE(&word);
      rotated.WriteU32BE(RotateLeft(word, kRotateR + w));
    }
    // For 64 bytes blocks is 2, so block 0 gets 2 at offset 2 and block 1 gets 3 at offset 3.
    const size_t c = blocks + b;
    block[c % kBlock] = static_cast<uint8_t>(c % kBlock);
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

void ItemKeyMemo::Forget() {
  FreeAesEcbCipher(&cipher);
  valid = false;
  length = 0;
  SecureWipe(key.data(), key.size());
}

ItemKeyMemo& ThreadItemKeyMemo() { return g_itemKeyMemo; }

bool RememberItemKey(ItemKeyMemo* memo, const uint8_t* publicKey, size_t length) {
  if (memo->valid && memo->length == length &&
      std::memcmp(memo->publicKey, publicKey, length) == 0) {
    return true;
  }
  memo->Forget();
  // The derivation scrambles its material in place.
  Scratch<VO_PUBLIC_KEY_CAPACITY> material(length);
  if (material.get() == nullptr) return false;
  std::memcpy(material.get(), publicKey, length);
  memo->key = ItemKeyDerivation(material.get(), length);
  // Longer bytes leave valid false though key is set, which is why DecodeCheckedItem then passes
  // no memo to DecryptItem.
  if (length <= sizeof(memo->publicKey)) {
    std::memcpy(memo->publicKey, publicKey, length);
    memo->length = length;
    memo->valid = true;
  }
  return true;
}

bool DefaultCipherSlots(VoNewAesEcbCipherFn newCipher, VoFreeAesEcbCipherFn freeCipher) {
  return newCipher == &_SaGMo__ && freeCipher == &_SaGMp__;
}

}  // namespace vraxeg
