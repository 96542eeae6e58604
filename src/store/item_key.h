// The item key: the AES-128 key of stored items, derived from the signing
// certificate's public-key bytes, and the per-thread cache of the last one
// with a cipher keyed with it.
#ifndef VRAXEG_STORE_ITEM_KEY_H_
#define VRAXEG_STORE_ITEM_KEY_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/cipher.h"
#include "vraxeg/public_key.h"

namespace vraxeg {

using ItemKey = std::array<uint8_t, 16>;

// ItemKeyDerivation scrambles the key material (the public-key bytes, at
// most 384 of them in practice) in place and returns the 16-byte item key;
// all zero for fewer than 64 bytes or a null material.
ItemKey ItemKeyDerivation(uint8_t* material, size_t length);

// DeriveItemKey copies the public-key bytes and derives their item key;
// the copy is wiped. All zero for null.
ItemKey DeriveItemKey(const uint8_t* publicKey, size_t length);

// ItemKeyFold is the derivation's fold of one byte, for tests.
int ItemKeyFold(int x);

// ItemKeyMemo: the item key of the last public key a thread saw, with an
// AES object keyed with it. valid says the memo is the key of publicKey's
// first length bytes; cipher, when not null, is keyed with key and is
// made only by the library's own cipher routines (DefaultCipherSlots).
// Forgetting closes the cipher (which wipes its key schedule) and wipes
// the key.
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

  void Forget();
};

// ThreadItemKeyMemo: the calling thread's memo, gone when the thread ends.
ItemKeyMemo& ThreadItemKeyMemo();

// RememberItemKey makes memo->key the item key of the public-key bytes:
// kept when the memo holds that key already; otherwise the memo forgets its
// key and cipher and takes the derived key, and is valid unless the bytes
// are longer than it holds (a replaced slot 22), when the key is derived
// on every call. False, with the memo emptied, when the derivation's work
// area cannot be had.
bool RememberItemKey(ItemKeyMemo* memo, const uint8_t* publicKey, size_t length);

// DefaultCipherSlots: the routines are the library's own AES-128 ECB
// constructor and destructor, whose objects a memo may keep.
bool DefaultCipherSlots(VoNewAesEcbCipherFn newCipher, VoFreeAesEcbCipherFn freeCipher);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_ITEM_KEY_H_
