#include "store/secret_memo.h"

#include <cstring>
#include <random>

#include "core/secret.h"

namespace vraxeg {
namespace {

thread_local SecretMemo g_derivedKeyMemo;

void Mask(uint8_t* out, const uint8_t* in, const uint8_t* pad, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] ^ pad[i]);
}

}  // namespace

int SecretMemo::Find(const uint8_t* item, size_t itemLength, uint8_t* out) {
  if (!ready_ || itemLength == 0 || itemLength > kMaxItem) return -1;
  for (const Entry& entry : entries_) {
    if (entry.itemLength != itemLength || std::memcmp(entry.item, item, itemLength) != 0) {
      continue;
    }
    Mask(out, entry.masked, pad_, entry.textLength);
    return static_cast<int>(entry.textLength);
  }
  return -1;
}

void SecretMemo::Keep(const uint8_t* item, size_t itemLength, const uint8_t* text,
                      size_t textLength) {
  if (itemLength == 0 || itemLength > kMaxItem || textLength > kMaxText) return;
  if (!ready_) {
    try {
      std::random_device device;
      for (size_t i = 0; i < kMaxText; i += sizeof(unsigned)) {
        const unsigned word = device();
        std::memcpy(pad_ + i, &word, sizeof(word));
      }
    } catch (...) {
      return;  // no source of randomness: no memo
    }
    ready_ = true;
  }
  Entry& entry = entries_[next_];
  next_ = (next_ + 1) % kEntries;
  std::memcpy(entry.item, item, itemLength);
  entry.itemLength = itemLength;
  Mask(entry.masked, text, pad_, textLength);
  entry.textLength = textLength;
}

void SecretMemo::Forget() {
  SecureWipe(entries_, sizeof(entries_));
  SecureWipe(pad_, sizeof(pad_));
  ready_ = false;
  next_ = 0;
}

SecretMemo& ThreadDerivedKeyMemo() { return g_derivedKeyMemo; }

}  // namespace vraxeg
