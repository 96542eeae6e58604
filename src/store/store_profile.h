// The build's profile of scramble constants (VRAXEG_PROFILE in CMake), and
// the checks that keep a supplied profile from producing unreadable images.
#ifndef VRAXEG_STORE_STORE_PROFILE_H_
#define VRAXEG_STORE_STORE_PROFILE_H_

#ifndef VRAXEG_PROFILE_HEADER
#define VRAXEG_PROFILE_HEADER "vraxeg/profile/development.h"
#endif
#include VRAXEG_PROFILE_HEADER

#include <cstddef>
#include <cstdint>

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

static_assert(sizeof(kOffsetTable) / sizeof(kOffsetTable[0]) == 16);
static_assert(sizeof(kMaskBytes) == 32);
static_assert(sizeof(kFixedRecordKey) == 4);
static_assert(sizeof(kFixedRecordBytes) == 32);
static_assert(sizeof(kItemKeyTable) == 256);
static_assert(SpansFitAndDoNotOverlap(), "payload spans must lie inside the chunk, apart");
static_assert(IsSpellableKey(kFixedRecordKey), "the fixed record key must be reachable by name");
static_assert(IsSpellableKey(kCheckRecordKey), "the check record key must be storable");
static_assert(kFoldM > 0, "Fold needs a positive modulus");
static_assert(kRotateR >= 0 && kRotateR + 7 < 32, "word rotations must stay below 32 bits");

}  // namespace vraxeg::profile

#endif  // VRAXEG_STORE_STORE_PROFILE_H_
