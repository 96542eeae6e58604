// SecretMemo: a thread's last few texts made from secret-bearing material,
// so that a request with the same material does not make its text again.
// An entry is the material's bytes, an item key and the text; the text is
// held masked with a pad the thread drew at random, so it is never in the
// clear between calls. Entries serve only texts that are a function of the
// material and the key alone: another material or key misses.
//
// Two memos per thread: the decoded secrets (material: the stored item,
// key: the item key it was decoded with; kept only while slots 15, 16 and
// 22 hold the library's own routines) and the derived keys of the
// derived-key encryption (material: the two texts and the public key, key
// unused; kept only while slots 22, 48 and 49 do), so that a component that
// replaces one of those routines is still called.
#ifndef VRAXEG_STORE_SECRET_MEMO_H_
#define VRAXEG_STORE_SECRET_MEMO_H_

#include <cstddef>
#include <cstdint>

#include "store/item_key.h"

namespace vraxeg {

class SecretMemo {
 public:
  // Items and texts longer than these are decoded on every call.
  static constexpr size_t kMaxItem = 640;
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

// ThreadSecretMemo and ThreadDerivedKeyMemo: the calling thread's memos,
// wiped when the thread ends.
SecretMemo& ThreadSecretMemo();
SecretMemo& ThreadDerivedKeyMemo();

}  // namespace vraxeg

#endif  // VRAXEG_STORE_SECRET_MEMO_H_
