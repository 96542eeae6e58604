// AES-128 on AES-NI. The key expansion takes RotWord and SubWord of the
// last word from AESENCLAST over a shuffled copy (a zero ShiftRows column
// pattern), which on current processors is quicker than AESKEYGENASSIST.
// Eight blocks go through the rounds side by side to fill the AES unit,
// and a shorter rest in as few groups as it takes.
#include "crypto/aes128_hardware.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define VRAXEG_AESNI __attribute__((target("aes,ssse3")))

namespace vraxeg {
namespace {

constexpr size_t kLanes = 8;

VRAXEG_AESNI inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

VRAXEG_AESNI inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Runs every round over n blocks, unrolled so that the blocks stay in
// registers; key(r) gives round key r (0..10) in the order they apply,
// the first xored in, the last through the final round.
template <bool kEncrypt, size_t n, typename Key>
VRAXEG_AESNI __attribute__((always_inline)) inline void Rounds(const Key& key, const uint8_t* in,
                                                               uint8_t* out) {
  __m128i b[n];
  const __m128i first = key(0);
#pragma GCC unroll 16
  for (size_t i = 0; i < n; ++i) b[i] = _mm_xor_si128(Load(in + 16 * i), first);
#pragma GCC unroll 16
  for (int r = 1; r < kAes128Rounds; ++r) {
    const __m128i k = key(r);
#pragma GCC unroll 16
    for (size_t i = 0; i < n; ++i) {
      b[i] = kEncrypt ? _mm_aesenc_si128(b[i], k) : _mm_aesdec_si128(b[i], k);
    }
  }
  const __m128i last = key(kAes128Rounds);
#pragma GCC unroll 16
  for (size_t i = 0; i < n; ++i) {
    Store(out + 16 * i,
          kEncrypt ? _mm_aesenclast_si128(b[i], last) : _mm_aesdeclast_si128(b[i], last));
  }
}

// Fewer than eight blocks in groups of four, two and one: a stored secret
// or value is a few blocks, and blocks side by side cost little more than
// one.
template <bool kEncrypt, typename Key>
VRAXEG_AESNI __attribute__((always_inline)) inline void Rest(const Key& key, const uint8_t* in,
                                                             uint8_t* out, size_t blocks) {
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
VRAXEG_AESNI void Transform(const uint8_t (&keys)[kAes128Rounds + 1][16], const uint8_t* in,
                            uint8_t* out, size_t blocks) {
  // A few blocks read each round key where the schedule keeps it: no copy
  // of it is made.
  if (blocks < kLanes) {
    return Rest<kEncrypt>([&keys](int r) { return Load(keys[r]); }, in, out, blocks);
  }
  // Eight lanes and eleven keys outnumber the registers: the keys go to an
  // array of their own, wiped once the blocks are done.
  __m128i k[kAes128Rounds + 1];
  for (int r = 0; r <= kAes128Rounds; ++r) k[r] = Load(keys[r]);
  const auto fromArray = [&k](int r) { return k[r]; };
  for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    Rounds<kEncrypt, kLanes>(fromArray, in, out);
  }
  Rest<kEncrypt>(fromArray, in, out, blocks);
  for (int r = 0; r <= kAes128Rounds; ++r) k[r] = _mm_setzero_si128();
  __asm__ __volatile__("" : : "r"(k) : "memory");
}

}  // namespace

VRAXEG_AESNI void Aes128HardwareExpand(const uint8_t* key, Aes128Schedule* schedule) {
  // Each byte of the last word, rotated, in every column.
  const __m128i rotate = _mm_set1_epi32(0x0c0f0e0d);
  __m128i rcon = _mm_set1_epi32(1);
  __m128i k = Load(key);
  Store(schedule->encrypt[0], k);
  for (int r = 1; r <= kAes128Rounds; ++r) {
    if (r == 9) rcon = _mm_set1_epi32(0x1b);
    const __m128i word = _mm_aesenclast_si128(_mm_shuffle_epi8(k, rotate), rcon);
    rcon = _mm_slli_epi32(rcon, 1);
    k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
    k = _mm_xor_si128(k, _mm_slli_si128(k, 8));
    k = _mm_xor_si128(k, word);
    Store(schedule->encrypt[r], k);
  }
}

VRAXEG_AESNI void Aes128HardwarePrepareDecrypt(Aes128Schedule* schedule) {
  Store(schedule->decrypt[0], Load(schedule->encrypt[kAes128Rounds]));
  for (int r = 1; r < kAes128Rounds; ++r) {
    Store(schedule->decrypt[r], _mm_aesimc_si128(Load(schedule->encrypt[kAes128Rounds - r])));
  }
  Store(schedule->decrypt[kAes128Rounds], Load(schedule->encrypt[0]));
}

void Aes128HardwareEncrypt(const Aes128Schedule& schedule, const uint8_t* in, uint8_t* out,
                           size_t blocks) {
  Transform<true>(schedule.encrypt, in, out, blocks);
}

void Aes128HardwareDecrypt(const Aes128Schedule& schedule, const uint8_t* in, uint8_t* out,
                           size_t blocks) {
  Transform<false>(schedule.decrypt, in, out, blocks);
}

VRAXEG_AESNI void Aes128HardwareWipe(Aes128Schedule* schedule, bool withDecrypt) {
  // Volatile, so that the stores stay vector stores and are never dropped.
  auto* keys = reinterpret_cast<volatile __m128i*>(schedule);
  const int count = withDecrypt ? 2 * (kAes128Rounds + 1) : kAes128Rounds + 1;
  for (int i = 0; i < count; ++i) keys[i] = _mm_setzero_si128();
}

}  // namespace vraxeg

#endif
