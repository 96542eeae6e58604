// SHA-1 compression on the ARMv8 cryptography extensions, for 64-bit ARM
// and for 32-bit ARM code running on an ARMv8 processor. Each group of four
// rounds takes four message words; the schedule is kept four groups deep
// in msg[0..3], rotating by group number. This file alone is compiled for
// the extensions (CMakeLists.txt), and holds nothing that runs before the
// processor was found to have them: the choice is in sha1_armv8_cpu.cc.
#include "crypto/sha1_compress.h"

#if (defined(__aarch64__) || defined(__arm__)) && \
    (defined(__ARM_FEATURE_SHA2) || defined(__ARM_FEATURE_CRYPTO))

#include <arm_neon.h>

#include <utility>

namespace vraxeg {
namespace {

constexpr uint32_t kRoundConstants[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

template <int G>
__attribute__((always_inline)) inline void Group(uint32x4_t& abcd, uint32_t& e,
                                                 uint32x4_t (&msg)[4]) {
  if constexpr (G >= 4) {
    msg[G % 4] = vsha1su1q_u32(vsha1su0q_u32(msg[G % 4], msg[(G + 1) % 4], msg[(G + 2) % 4]),
                               msg[(G + 3) % 4]);
  }
  const uint32x4_t wk = vaddq_u32(msg[G % 4], vdupq_n_u32(kRoundConstants[G / 5]));
  // Four rounds later E is the A they started from, rotated by 30.
  const uint32_t next = vsha1h_u32(vgetq_lane_u32(abcd, 0));
  if constexpr (G / 5 == 0) {
    abcd = vsha1cq_u32(abcd, e, wk);
  } else if constexpr (G / 5 == 2) {
    abcd = vsha1mq_u32(abcd, e, wk);
  } else {
    abcd = vsha1pq_u32(abcd, e, wk);
  }
  e = next;
}

template <int... G>
__attribute__((always_inline)) inline void AllGroups(uint32x4_t& abcd, uint32_t& e,
                                                     uint32x4_t (&msg)[4],
                                                     std::integer_sequence<int, G...>) {
  (Group<G>(abcd, e, msg), ...);
}

}  // namespace

void Sha1CompressArmv8(uint32_t state[5], const uint8_t* blocks, size_t count) {
  uint32x4_t abcd = vld1q_u32(state);
  uint32_t e = state[4];
  for (; count > 0; --count, blocks += 64) {
    const uint32x4_t abcdSaved = abcd;
    const uint32_t eSaved = e;
    uint32x4_t msg[4];
    // Byte loads: ARMv7 faults on some unaligned word loads.
    for (int i = 0; i < 4; ++i)
      msg[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(blocks + 16 * i)));
    AllGroups(abcd, e, msg, std::make_integer_sequence<int, 20>{});
    abcd = vaddq_u32(abcd, abcdSaved);
    e += eSaved;
  }
  vst1q_u32(state, abcd);
  state[4] = e;
}

}  // namespace vraxeg

#else  // a build without the extensions

namespace vraxeg {

void Sha1CompressArmv8(uint32_t state[5], const uint8_t* blocks, size_t count) {
  Sha1CompressPortable(state, blocks, count);
}

}  // namespace vraxeg

#endif
