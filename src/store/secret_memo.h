// SecretMemo: a thread's last few decoded secrets, so that a request signed
// with the same secret does not decode its item again. An entry is the
// stored item's bytes, the item key it was decoded with and the decoded
// text; the text is held masked with a pad the thread drew at random, so
// it is never in the clear between calls. Decoding is a function of the
// item and the key alone, which is why an entry stands for as long as
// both are the same: a reloaded store or another public key misses.
//
// Callers keep the memo only while slots 15 and 16 hold the library's own
// cipher routines and slot 22 its own GetPublicKey, so that a component
// that replaces one of them is still called.
#ifndef VRAXEG_STORE_SECRET_MEMO_H_
#define VRAXEG_STORE_SECRET_MEMO_H_

#include <cstddef>
#include <cstdint>

#include "store/item_key.h"

namespace vraxeg {

class SecretMemo {
 public:
  // Items and texts longer than these are decoded on every call.
  static constexpr size_t kMaxItem = 256;
  static constexpr size_t kMaxText = 128;

  SecretMemo() = default;
  SecretMemo(const SecretMemo&) = delete;
  SecretMemo& operator=(const SecretMemo&) = delete;
  ~SecretMemo() { Forget(); }

  // Find unmasks the text of item decoded with key into out (kMaxText
  // bytes) and returns its length, or -1 when the memo has no such entry.
  int Find(const uint8_t* item, size_t itemLength, const ItemKey& key, uint8_t* out);

  // Keep remembers text as the decoding of item with key, replacing the
  // oldest entry; nothing when either is too long or no pad could be had.
  void Keep(const uint8_t* item, size_t itemLength, const ItemKey& key, const uint8_t* text,
            size_t textLength);

  // Forget wipes every entry and the pad.
  void Forget();

 private:
  static constexpr int kEntries = 4;
  struct Entry {
    size_t itemLength = 0;  // 0: empty
    size_t textLength = 0;
    ItemKey key{};
    uint8_t item[kMaxItem];
    uint8_t masked[kMaxText];
  };
  bool ready_ = false;
  int next_ = 0;
  uint8_t pad_[kMaxText];
  Entry entries_[kEntries];
};

// ThreadSecretMemo: the calling thread's memo, wiped when the thread ends.
SecretMemo& ThreadSecretMemo();

}  // namespace vraxeg

#endif  // VRAXEG_STORE_SECRET_MEMO_H_
