/*
 * Remembers a few recent texts per thread, each found again by the item it was kept under. Keep
 * stores a text XORed with a random pad drawn on first use, and Find unmasks it into the caller's
 * buffer. Being thread-local, the shared memo needs no lock.
 */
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

size_t TotalLength(const SecretMemo::Piece* pieces, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].length;
  return total;
}

// Pieces are compared as one joined run, so "ab" + "c" matches an item kept as "a" + "bc". The
// total lengths must already be equal, or the comparison could run past the item.
bool Holds(const uint8_t* item, const SecretMemo::Piece* pieces, int count) {
  for (int i = 0; i < count; ++i) {
    if (pieces[i].length > 0 && std::memcmp(item, pieces[i].bytes, pieces[i].length) != 0) {
      return false;
    }
    item += pieces[i].length;
  }
  return true;
}

}  // namespace

int SecretMemo::Find(const Piece* pieces, int count, uint8_t* out) {
  const size_t itemLength = TotalLength(pieces, count);
  // Wiped entries have length 0, so an empty item would match them. A result of 0 is a hit with an
  // empty text; only -1 is a miss.
  if (!ready_ || itemLength == 0 || itemLength > kMaxItem) return -1;
  for (const Entry& entry : entries_) {
    if (entry.itemLength != itemLength || !Holds(entry.item, pieces, count)) continue;
    Mask(out, entry.masked, pad_, entry.textLength);
    return static_cast<int>(entry.textLength);
  }
  return -1;
}

void SecretMemo::Keep(const Piece* pieces, int count, const uint8_t* text, size_t textLength) {
  const size_t itemLength = TotalLength(pieces, count);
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
    // Set only once the whole pad is filled, so a throw midway leaves the memo unused.
    ready_ = true;
  }
  // The entries form a ring: once it is full, the oldest is overwritten.
  Entry& entry = entries_[next_];
  next_ = (next_ + 1) % kEntries;
  uint8_t* at = entry.item;
  for (int i = 0; i < count; ++i) {
    if (pieces[i].length > 0) std::memcpy(at, pieces[i].bytes, pieces[i].length);
    at += pieces[i].length;
  }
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
