/*
 * Checks a 64 by 64 bit multiplication with a 128-bit result, and the addition of a 128-bit value
 * to a 192-bit sum, both built from 64-bit words. Tables of exact results cover the carry
 * boundaries. Where the compiler has a 128-bit integer, random operands are compared with it too,
 * and each product is then used as the value to add.
 */
#include "crypto/wide_arith.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace vraxeg {
namespace {

// Products from Python's integers: the carries out of each 32-bit column,
// all-ones operands and the 2^32 and 2^63 boundaries.
TEST(WideArithTest, MulWideMatchesExactProducts) {
  // x * y equals hi * 2^64 + lo. For two all-ones operands that is 2^128 - 2^65 + 1, so hi is 2^64
  // - 2 and lo is 1.
  struct Case {
    uint64_t x, y, hi, lo;
  };
  const Case kCases[] = {
      {0x0000000000000000ULL, 0x0000000000000000ULL, 0x0000000000000000ULL, 0x0000000000000000ULL},
      {0x0000000000000001ULL, 0xFFFFFFFFFFFFFFFFULL, 0x0000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL},
      {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFEULL, 0x0000000000000001ULL},
      {0x00000000FFFFFFFFULL, 0x00000000FFFFFFFFULL, 0x0000000000000000ULL, 0xFFFFFFFE00000001ULL},
      {0x0000000100000000ULL, 0x0000000100000000ULL, 0x0000000000000001ULL, 0x0000000000000000ULL},
      {0xFFFFFFFF00000000ULL, 0x00000000FFFFFFFFULL, 0x00000000FFFFFFFEULL, 0x0000000100000000ULL},
      {0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL, 0x0121FA00AD77D742ULL, 0x2236D88FE5618CF0ULL},
      {0x8000000000000000ULL, 0x0000000000000002ULL, 0x0000000000000001ULL, 0x0000000000000000ULL},
      {0xDEADBEEFCAFEBABEULL, 0x0000000100000001ULL, 0x00000000DEADBEF0ULL, 0xA9AC79ADCAFEBABEULL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.x << " * " << c.y);
    uint64_t hi = 0;
    EXPECT_EQ(MulWidePortable(c.x, c.y, &hi), c.lo);
    EXPECT_EQ(hi, c.hi);
    // Swapping the operands exchanges the two mixed products of high and low halves, so an error
    // in just one of them shows up.
    EXPECT_EQ(MulWidePortable(c.y, c.x, &hi), c.lo);
    EXPECT_EQ(hi, c.hi);
  }
}

// Sums modulo 2^192 from Python: a carry out of lo alone, out of hi alone,
// one through both into top, and top wrapping.
TEST(WideArithTest, AddWideMatchesExactSums) {
  struct Case {
    // lo, hi and top are the running sum, lowest word first. The value added has just two words,
    // so top changes by a carry alone.
    uint64_t lo, hi, top, xlo, xhi, sumLo, sumHi, sumTop;
  };
  const Case kCases[] = {
      {0x0ULL, 0x0ULL, 0x0ULL, 0x0ULL, 0x0ULL, 0x0ULL, 0x0ULL, 0x0ULL},
      {0xFFFFFFFFFFFFFFFFULL, 0x0ULL, 0x0ULL, 0x1ULL, 0x0ULL, 0x0ULL, 0x1ULL, 0x0ULL},
      {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0x0ULL, 0x1ULL, 0x0ULL, 0x0ULL, 0x0ULL,
       0x1ULL},
      {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0x5ULL, 0xFFFFFFFFFFFFFFFFULL,
       0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFEULL, 0xFFFFFFFFFFFFFFFFULL, 0x6ULL},
      {0x0ULL, 0xFFFFFFFFFFFFFFFFULL, 0x0ULL, 0x0ULL, 0x1ULL, 0x0ULL, 0x0ULL, 0x1ULL},
      {0x1ULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0x0ULL, 0x0ULL,
       0x0ULL, 0x0ULL},
      {0x123456789ABCDEFULL, 0xFEDCBA9876543210ULL, 0x7ULL, 0xFEDCBA9876543210ULL,
       0x123456789ABCDEFULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0x7ULL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.top << ":" << c.hi << ":" << c.lo << " + "
                                    << c.xhi << ":" << c.xlo);
    // The addition updates its first three arguments in place, so it works on copies of the
    // constant case. In the third row lo wraps to 0, its carry wraps hi to 0 as well, and top
    // becomes 1.
    uint64_t lo = c.lo, hi = c.hi, top = c.top;
    AddWidePortable(lo, hi, top, c.xlo, c.xhi);
    EXPECT_EQ(lo, c.sumLo);
    EXPECT_EQ(hi, c.sumHi);
    EXPECT_EQ(top, c.sumTop);
  }
}

#if defined(__SIZEOF_INT128__)
// Where the compiler has a 128-bit integer, random operands against it.
TEST(WideArithTest, PortableFormsMatchTheCompilersWideInteger) {
  using u128 = unsigned __int128;
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    // Every fourth operand has a run of all-ones or zero words.
    uint64_t x = rng(), y = rng();
    if (i % 4 == 1) x |= 0xFFFFFFFF00000000ULL;
    if (i % 4 == 2) y &= 0x00000000FFFFFFFFULL;
    uint64_t hi = 0;
    const uint64_t lo = MulWidePortable(x, y, &hi);
    // Widening x first makes this a 128-bit multiplication; on plain 64-bit operands the high half
    // would be lost.
    const u128 p = static_cast<u128>(x) * y;
    ASSERT_EQ(lo, static_cast<uint64_t>(p)) << i;
    ASSERT_EQ(hi, static_cast<uint64_t>(p >> 64)) << i;

    // top starts at 0 to 3, so a carry has to be added to it and can't simply replace it.
    uint64_t a = rng(), b = rng(), top = rng() % 4;
    const u128 before = (static_cast<u128>(b) << 64) | a;
    const u128 sum = before + p;
    // An unsigned sum is smaller than either operand exactly when it wrapped, so this comparison
    // finds the carry out of 128 bits.
    const uint64_t expectTop = top + (sum < p ? 1 : 0);
    AddWidePortable(a, b, top, lo, hi);
    ASSERT_EQ(a, static_cast<uint64_t>(sum)) << i;
    ASSERT_EQ(b, static_cast<uint64_t>(sum >> 64)) << i;
    ASSERT_EQ(top, expectTop) << i;
  }
}
#endif

}  // namespace
}  // namespace vraxeg
