// SHA-1 compression on the x86 SHA extensions. Each group of four rounds
// takes four message words; the schedule is kept four groups ahead in
// msg[0..3], rotating by group number.
#include "crypto/sha1_compress.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

#include <utility>

#define VRAXEG_SHANI __attribute__((target("sha,sse4.1")))

namespace vraxeg {
namespace {

template <int G>
VRAXEG_SHANI __attribute__((always_inline)) inline void Group(__m128i& abcd, __m128i& e0,
                                                              __m128i& e1, __m128i (&msg)[4]) {
  __m128i& cur = msg[G % 4];
  __m128i& ecur = (G % 2 == 0) ? e0 : e1;
  __m128i& enext = (G % 2 == 0) ? e1 : e0;
  if constexpr (G == 0) {
    ecur = _mm_add_epi32(ecur, cur);
  } else {
    ecur = _mm_sha1nexte_epu32(ecur, cur);
  }
  enext = abcd;
  if constexpr (G >= 3 && G <= 18) msg[(G + 1) % 4] = _mm_sha1msg2_epu32(msg[(G + 1) % 4], cur);
  abcd = _mm_sha1rnds4_epu32(abcd, ecur, G / 5);
  if constexpr (G >= 1 && G <= 16) msg[(G + 3) % 4] = _mm_sha1msg1_epu32(msg[(G + 3) % 4], cur);
  if constexpr (G >= 2 && G <= 17) msg[(G + 2) % 4] = _mm_xor_si128(msg[(G + 2) % 4], cur);
}

template <int... G>
VRAXEG_SHANI __attribute__((always_inline)) inline void AllGroups(
    __m128i& abcd, __m128i& e0, __m128i& e1, __m128i (&msg)[4], std::integer_sequence<int, G...>) {
  (Group<G>(abcd, e0, e1, msg), ...);
}

}  // namespace

VRAXEG_SHANI void Sha1CompressShaNi(uint32_t state[5], const uint8_t* blocks, size_t count) {
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; count > 0; --count, blocks += 64) {
    const __m128i abcdSaved = abcd;
    const __m128i eSaved = e0;
    __m128i e1;
    __m128i msg[4];
    for (int i = 0; i < 4; ++i) {
      msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)),
                                byteSwap);
    }
    AllGroups(abcd, e0, e1, msg, std::make_integer_sequence<int, 20>{});
    // After group 19 e0 holds the A that becomes the next E.
    e0 = _mm_sha1nexte_epu32(e0, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

namespace {

bool DetectShaNi() {
#if defined(__clang__)
  // clang 14 knows no "sha" feature name for __builtin_cpu_supports; ask
  // CPUID directly: leaf 1 ECX bit 19 is SSE4.1, leaf 7 EBX bit 29 is SHA.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & (1u << 19)) == 0) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & (1u << 29)) != 0;
#else
  return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
#endif
}

}  // namespace

bool Sha1HaveShaNi() {
  static const bool have = DetectShaNi();
  return have;
}

}  // namespace vraxeg

#else  // !__x86_64__

namespace vraxeg {

void Sha1CompressShaNi(uint32_t state[5], const uint8_t* blocks, size_t count) {
  Sha1CompressPortable(state, blocks, count);
}

bool Sha1HaveShaNi() { return false; }

}  // namespace vraxeg

#endif
