// 64 x 64 -> 128-bit multiplication and the three-word accumulation the
// Montgomery loops of nn.cc run on, for targets without a 128-bit integer
// type (32-bit ARM and x86). Where the compiler has unsigned __int128 the
// loops use it instead; these forms give the same words. Internal to the
// multi-precision code; exposed so that tests can hold the two against each
// other.
#ifndef VRAXEG_CRYPTO_WIDE_ARITH_H_
#define VRAXEG_CRYPTO_WIDE_ARITH_H_

#include <cstdint>

namespace vraxeg {

// MulWidePortable returns the low 64 bits of x * y and stores the high 64
// bits in *hi, from four 32 x 32 -> 64-bit products.
inline uint64_t MulWidePortable(uint64_t x, uint64_t y, uint64_t* hi) {
  const uint64_t x0 = static_cast<uint32_t>(x), x1 = x >> 32;
  const uint64_t y0 = static_cast<uint32_t>(y), y1 = y >> 32;
  const uint64_t p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
  // Below 3 * 2^32: the carry into the high word fits.
  const uint64_t mid = (p00 >> 32) + static_cast<uint32_t>(p01) + static_cast<uint32_t>(p10);
  *hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  return (mid << 32) | static_cast<uint32_t>(p00);
}

// AddWidePortable adds the 128-bit value xhi:xlo to the accumulator
// top:hi:lo; a carry out of hi goes into top (which wraps only past 2^64).
inline void AddWidePortable(uint64_t& lo, uint64_t& hi, uint64_t& top, uint64_t xlo, uint64_t xhi) {
  lo += xlo;
  const uint64_t carry = lo < xlo ? 1 : 0;
  const uint64_t sum = hi + xhi;
  top += sum < xhi ? 1 : 0;
  hi = sum + carry;
  top += hi < carry ? 1 : 0;
}

}  // namespace vraxeg

#endif  // VRAXEG_CRYPTO_WIDE_ARITH_H_
