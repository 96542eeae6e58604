// SecretMemo: a thread's last few derived keys of the derived-key
// encryption, so that a put or get with the same texts and public key does
// not derive its key again. An entry is the material's bytes (the two texts
// and the public key) and the key text, held masked with a pad the thread
// drew at random; another material misses. Kept only while slots 22, 48
// and 49 hold the library's own routines, so that a component that replaces
// one of them is still called. Decoded secrets are never kept: the pad
// sits beside the masked text, so masking is no wipe.
#ifndef VRAXEG_STORE_SECRET_MEMO_H_
#define VRAXEG_STORE_SECRET_MEMO_H_

#include <cstddef>
#include <cstdint>

namespace vraxeg {

class SecretMemo {
 public:
  // Materials and texts longer than these are derived on every call.
  static constexpr size_t kMaxItem = 640;
  static constexpr size_t kMaxText = 128;

  SecretMemo() = default;
  SecretMemo(const SecretMemo&) = delete;
  SecretMemo& operator=(const SecretMemo&) = delete;
  ~SecretMemo() { Forget(); }

  // An item given in pieces, taken one after another: compared where they
  // lie, so that a hit copies none of them.
  struct Piece {
    const uint8_t* bytes;
    size_t length;
  };

  // Find unmasks the text kept for the item into out (kMaxText bytes) and
  // returns its length, or -1 when the memo has no such entry.
  int Find(const Piece* pieces, int count, uint8_t* out);

  // Keep remembers text as made from the item, replacing the oldest entry;
  // nothing when either is too long or no pad could be had.
  void Keep(const Piece* pieces, int count, const uint8_t* text, size_t textLength);

  // Forget wipes every entry and the pad.
  void Forget();

 private:
  static constexpr int kEntries = 4;
  struct Entry {
    size_t itemLength = 0;  // 0: empty
    size_t textLength = 0;
    uint8_t item[kMaxItem];
    uint8_t masked[kMaxText];
  };
  bool ready_ = false;
  int next_ = 0;
  uint8_t pad_[kMaxText];
  Entry entries_[kEntries];
};

// ThreadDerivedKeyMemo: the calling thread's memo, wiped when the thread
// ends.
SecretMemo& ThreadDerivedKeyMemo();

}  // namespace vraxeg

#endif  // VRAXEG_STORE_SECRET_MEMO_H_
