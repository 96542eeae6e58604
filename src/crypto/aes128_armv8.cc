// AES-128 on the ARMv8 cryptography extensions, for 64-bit ARM and for
// 32-bit ARM code running on an ARMv8 processor. SubWord of the key
// expansion is AESE with a zero key over the word in every column, where
// ShiftRows moves nothing. This file alone is compiled for the extensions
// (CMakeLists.txt), and holds nothing that runs before the processor was
// found to have them: the choice is in aes128_cpu.cc.
#include "crypto/aes128_hardware.h"

#if (defined(__aarch64__) || defined(__arm__)) && \
    (defined(__ARM_FEATURE_AES) || defined(__ARM_FEATURE_CRYPTO))

#include <arm_neon.h>

namespace vraxeg {
namespace {

constexpr size_t kLanes = 8;

uint32_t SubWord(uint32_t word) {
  const uint8x16_t all = vreinterpretq_u8_u32(vdupq_n_u32(word));
  return vgetq_lane_u32(vreinterpretq_u32_u8(vaeseq_u8(all, vdupq_n_u8(0))), 0);
}

// key(r) gives round key r (0..10) in the order they apply.
template <bool kEncrypt, size_t n, typename Key>
__attribute__((always_inline)) inline void Rounds(const Key& key, const uint8_t* in, uint8_t* out) {
  uint8x16_t b[n];
#pragma GCC unroll 16
  for (size_t i = 0; i < n; ++i) b[i] = vld1q_u8(in + 16 * i);
#pragma GCC unroll 16
  for (int r = 0; r < kAes128Rounds - 1; ++r) {
    const uint8x16_t k = key(r);
#pragma GCC unroll 16
    for (size_t i = 0; i < n; ++i) {
      b[i] = kEncrypt ? vaesmcq_u8(vaeseq_u8(b[i], k)) : vaesimcq_u8(vaesdq_u8(b[i], k));
    }
  }
  const uint8x16_t penultimate = key(kAes128Rounds - 1);
  const uint8x16_t last = key(kAes128Rounds);
#pragma GCC unroll 16
  for (size_t i = 0; i < n; ++i) {
    const uint8x16_t state = kEncrypt ? vaeseq_u8(b[i], penultimate) : vaesdq_u8(b[i], penultimate);
    vst1q_u8(out + 16 * i, veorq_u8(state, last));
  }
}

// Fewer than eight blocks in groups of four, two and one, side by side as
// above.
template <bool kEncrypt, typename Key>
__attribute__((always_inline)) inline void Rest(const Key& key, const uint8_t* in, uint8_t* out,
                                                size_t blocks) {
  if (blocks >= 4) {
    Rounds<kEncrypt, 4>(key, in, out);
    blocks -= 4;
    in += 64;
    out += 64;
  }
  if (blocks >= 2) {
    Rounds<kEncrypt, 2>(key, in, out);
    blocks -= 2;
    in += 32;
    out += 32;
  }
  if (blocks > 0) Rounds<kEncrypt, 1>(key, in, out);
}

template <bool kEncrypt>
void Transform(const uint8_t (&keys)[kAes128Rounds + 1][16], const uint8_t* in, uint8_t* out,
               size_t blocks) {
  // A few blocks read each round key where the schedule keeps it.
  if (blocks < kLanes) {
    return Rest<kEncrypt>([&keys](int r) { return vld1q_u8(keys[r]); }, in, out, blocks);
  }
  uint8x16_t k[kAes128Rounds + 1];
  for (int r = 0; r <= kAes128Rounds; ++r) k[r] = vld1q_u8(keys[r]);
  const auto fromArray = [&k](int r) { return k[r]; };
  for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    Rounds<kEncrypt, kLanes>(fromArray, in, out);
  }
  Rest<kEncrypt>(fromArray, in, out, blocks);
  // The registers held the schedule; nothing of it stays on the stack.
  for (int r = 0; r <= kAes128Rounds; ++r) k[r] = vdupq_n_u8(0);
  __asm__ __volatile__("" : : "r"(k) : "memory");
}

}  // namespace

void Aes128HardwareExpand(const uint8_t* key, Aes128Schedule* schedule) {
  uint32_t w[4 * (kAes128Rounds + 1)];
  for (int i = 0; i < 4; ++i) {
    w[i] = static_cast<uint32_t>(key[4 * i]) | static_cast<uint32_t>(key[4 * i + 1]) << 8 |
           static_cast<uint32_t>(key[4 * i + 2]) << 16 |
           static_cast<uint32_t>(key[4 * i + 3]) << 24;
  }
  uint32_t rcon = 1;
  for (int i = 4; i < 4 * (kAes128Rounds + 1); ++i) {
    uint32_t t = w[i - 1];
    if (i % 4 == 0) {
      // RotWord of a little-endian word is a rotation right by a byte.
      t = SubWord((t >> 8) | (t << 24)) ^ rcon;
      rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11b);
    }
    w[i] = w[i - 4] ^ t;
  }
  for (int r = 0; r <= kAes128Rounds; ++r) {
    vst1q_u8(schedule->encrypt[r], vreinterpretq_u8_u32(vld1q_u32(&w[4 * r])));
  }
  for (uint32_t& word : w) word = 0;
  __asm__ __volatile__("" : : "r"(w) : "memory");
}

void Aes128HardwarePrepareDecrypt(Aes128Schedule* schedule) {
  vst1q_u8(schedule->decrypt[0], vld1q_u8(schedule->encrypt[kAes128Rounds]));
  for (int r = 1; r < kAes128Rounds; ++r) {
    vst1q_u8(schedule->decrypt[r], vaesimcq_u8(vld1q_u8(schedule->encrypt[kAes128Rounds - r])));
  }
  vst1q_u8(schedule->decrypt[kAes128Rounds], vld1q_u8(schedule->encrypt[0]));
}

void Aes128HardwareEncrypt(const Aes128Schedule& schedule, const uint8_t* in, uint8_t* out,
                           size_t blocks) {
  Transform<true>(schedule.encrypt, in, out, blocks);
}

void Aes128HardwareDecrypt(const Aes128Schedule& schedule, const uint8_t* in, uint8_t* out,
                           size_t blocks) {
  Transform<false>(schedule.decrypt, in, out, blocks);
}

void Aes128HardwareWipe(Aes128Schedule* schedule, bool withDecrypt) {
  // Volatile, so that the stores stay vector stores and are never dropped.
  auto* keys = reinterpret_cast<volatile uint8x16_t*>(schedule);
  const int count = withDecrypt ? 2 * (kAes128Rounds + 1) : kAes128Rounds + 1;
  for (int i = 0; i < count; ++i) keys[i] = vdupq_n_u8(0);
}

}  // namespace vraxeg

#endif
