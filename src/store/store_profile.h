// The build's profile of scramble constants (VRAXEG_PROFILE in CMake), and
// the checks that keep a supplied profile from producing unreadable images:
// every rule a profile must keep is here, so that including this header
// checks a profile whole.
#ifndef VRAXEG_STORE_STORE_PROFILE_H_
#define VRAXEG_STORE_STORE_PROFILE_H_

#ifndef VRAXEG_PROFILE_HEADER
#define VRAXEG_PROFILE_HEADER "vraxeg/profile/development.h"
#endif
#include VRAXEG_PROFILE_HEADER

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vraxeg/protect.h"

namespace vraxeg::profile {

constexpr bool SpansFitAndDoNotOverlap() {
  for (size_t i = 0; i < 16; ++i) {
    if (kOffsetTable[i] > 960) return false;
    for (size_t j = i + 1; j < 16; ++j) {
      const uint32_t a = kOffsetTable[i];
      const uint32_t b = kOffsetTable[j];
      if (a < b + 64 && b < a + 64) return false;
    }
  }
  return true;
}

template <size_t N>
constexpr bool IsSpellableKey(const uint8_t (&key)[N]) {
  for (uint8_t b : key) {
    if (b == 0 || b == '=') return false;
  }
  return N > 0 && N <= 100;
}

template <size_t N, size_t M>
constexpr bool SameKey(const uint8_t (&a)[N], const uint8_t (&b)[M]) {
  if (N != M) return false;
  for (size_t i = 0; i < N; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

constexpr bool DivisorsAreNonZero() {
  for (uint8_t d : kRowDivisors) {
    if (d == 0) return false;
  }
  return true;
}

constexpr bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The receiver opens only what a full 1024-bit key sealed: a key text of
// another shape would make envelopes nobody can read.
constexpr bool ReceiverKeyHasItsShape() {
  constexpr std::string_view key(kSafeExtendReceiverKey);
  if (key.size() != VO_SAFE_EXTEND_KEY_TEXT_LENGTH || key[256] != '\n') return false;
  if (key[0] == '0') return false;  // the modulus must fill 1024 bits
  for (size_t i = 0; i < key.size(); ++i) {
    if (i != 256 && !IsHexDigit(key[i])) return false;
  }
  return true;
}

// Fold computes in int: no byte may take it past int's range.
constexpr bool FoldStaysInInt() {
  for (int64_t x = 0; x < 256; ++x) {
    const int64_t v = (x - int64_t{kFoldC}) * int64_t{kFoldA} + int64_t{kFoldB};
    if (v > INT32_MAX || v < INT32_MIN) return false;
  }
  return true;
}

// The name travels in diagnostics and the library's note: plain letters,
// digits, '.', '_' and '-'.
constexpr bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

static_assert(sizeof(kOffsetTable) / sizeof(kOffsetTable[0]) == 16);
static_assert(sizeof(kMaskBytes) == 32);
static_assert(sizeof(kFixedRecordKey) == 4);
static_assert(sizeof(kFixedRecordBytes) == 32);
static_assert(sizeof(kItemKeyTable) == 256);
static_assert(SpansFitAndDoNotOverlap(), "payload spans must lie inside the chunk, apart");
static_assert(IsSpellableKey(kFixedRecordKey), "the fixed record key must be reachable by name");
static_assert(IsSpellableKey(kCheckRecordKey), "the check record key must be storable");
static_assert(kFoldM > 0, "Fold needs a positive modulus");
static_assert(FoldStaysInInt(), "Fold's products must stay within int");
static_assert(kRotateR >= 0 && kRotateR + 7 < 32, "word rotations must stay below 32 bits");
static_assert(!SameKey(kFixedRecordKey, kCheckRecordKey),
              "the fixed record and the check record need keys of their own");
static_assert(sizeof(kRowDivisors) == 8);
static_assert(DivisorsAreNonZero(), "a body-key row divisor of 0");
static_assert(ReceiverKeyHasItsShape(),
              "kSafeExtendReceiverKey: 256 hex digits, a line feed, 6 hex digits");
static_assert(sizeof(kSignMixedPattern) == 7);
static_assert(kSignMixedModulus > 1, "the mixed signature needs a modulus above 1");
static_assert(IsPlainName(kProfileName), "kProfileName: 1 to 64 of A-Z a-z 0-9 . _ -");

}  // namespace vraxeg::profile

#endif  // VRAXEG_STORE_STORE_PROFILE_H_
