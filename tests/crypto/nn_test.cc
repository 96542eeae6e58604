/*
 * Checks unsigned arithmetic on arrays of 32-bit digits, lowest digit first, where the caller
 * passes raw pointers and a digit count. Fixed cases pin down carries, the bits a shift returns,
 * results written over their own operands, and arguments that must be refused. Random cases start
 * from fixed seeds, so a failure repeats, and compare division and modular exponentiation with a
 * second way of getting the same number. The vectors own the storage, so the count given to a call
 * must not exceed the vector's size.
 */
#include "crypto/nn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

namespace vraxeg {
namespace {

using Digits = std::vector<NnDigit>;

// Pads with zero high digits, so Number({65537}, 32) is 65537 followed by 31 zeros. A list longer
// than digits would lose its high end in the resize.
Digits Number(std::initializer_list<NnDigit> lowFirst, unsigned digits) {
  Digits d(lowFirst);
  d.resize(digits, 0);
  return d;
}

// Draws the low `significant` digits and leaves the rest 0. A top digit drawn as 0 becomes 1, so
// the number really has that many digits. significant must not exceed digits, or the loop writes
// past the vector.
Digits Random(std::mt19937& rng, unsigned digits, unsigned significant) {
  Digits d(digits, 0);
  for (unsigned i = 0; i < significant; ++i) d[i] = rng();
  if (significant != 0 && d[significant - 1] == 0) d[significant - 1] = 1;
  return d;
}

TEST(NnTest, DecodeEncodeBigEndian) {
  const unsigned char bytes[] = {1, 2, 3, 4, 5};
  NnDigit a[2] = {0xdead, 0xbeef};
  // Digits fill from the end of the bytes: 02 03 04 05 go to digit 0 and the remaining 01 to digit
  // 1. The old 0xbeef shows that digit 1 is replaced whole, not just in its low byte.
  NnDecode(a, 2, bytes, 5);
  EXPECT_EQ(a[0], 0x02030405u);
  EXPECT_EQ(a[1], 1u);

  unsigned char three[3];
  // An output shorter than the number keeps its low bytes, so 01 and 02 are dropped here.
  NnEncode(three, 3, a, 2);
  EXPECT_EQ(three[0], 3);
  EXPECT_EQ(three[1], 4);
  EXPECT_EQ(three[2], 5);

  unsigned char wide[10];
  NnEncode(wide, 10, a, 2);
  const unsigned char kWide[] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5};
  EXPECT_EQ(0, memcmp(wide, kWide, 10));

  // Bytes beyond 4 * digits are ignored; missing high digits become 0.
  NnDigit one[1];
  NnDecode(one, 1, bytes, 5);
  EXPECT_EQ(one[0], 0x02030405u);
  NnDigit three_digits[3] = {7, 7, 7};
  NnDecode(three_digits, 3, bytes, 2);
  EXPECT_EQ(three_digits[0], 0x0102u);
  EXPECT_EQ(three_digits[1], 0u);
  EXPECT_EQ(three_digits[2], 0u);
}

TEST(NnTest, CompareDigitsBits) {
  const struct {
    Digits a;
    unsigned digits;
    unsigned bits;
  } kCases[] = {
      {{0, 0, 0}, 0, 0},
      {{1, 0, 0}, 1, 1},
      {{0x80000000u, 0, 0}, 1, 32},
      {{0, 1, 0}, 2, 33},
      {{5, 0, 0xFFFFFFFFu}, 3, 96},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(NnDigits(c.a.data(), 3), c.digits);
    // The bit count is 32 for each digit below the top one plus the bit length of the top one: {0,
    // 1, 0} gives 32 + 1 = 33.
    EXPECT_EQ(NnBits(c.a.data(), 3), c.bits);
    EXPECT_EQ(NnZero(c.a.data(), 3), c.bits == 0 ? 1 : 0);
    EXPECT_EQ(NnCmp(c.a.data(), c.a.data(), 3), 0);
  }
  const Digits small = {0xFFFFFFFFu, 1};
  const Digits large = {0, 2};
  // The highest digit that differs decides: 1 against 2, although the low digit of small is the
  // larger one.
  EXPECT_EQ(NnCmp(small.data(), large.data(), 2), -1);
  EXPECT_EQ(NnCmp(large.data(), small.data(), 2), 1);
  // Only the given digits count.
  EXPECT_EQ(NnCmp(large.data(), small.data(), 1), -1);
}

TEST(NnTest, AddSubCarryAndInPlace) {
  Digits a = {0xFFFFFFFFu, 0xFFFFFFFFu};
  const Digits one = {1, 0};
  // 2^64 - 1 plus 1 carries through both digits, leaving 0 and returning the carry.
  EXPECT_EQ(NnAdd(a.data(), a.data(), one.data(), 2), 1u);
  EXPECT_EQ(a, (Digits{0, 0}));
  // Starts from the 0 left by the addition: taking 1 away wraps to 2^64 - 1 and returns the
  // borrow.
  EXPECT_EQ(NnSub(a.data(), a.data(), one.data(), 2), 1u);
  EXPECT_EQ(a, (Digits{0xFFFFFFFFu, 0xFFFFFFFFu}));
  // b - b in place through one array for all three.
  EXPECT_EQ(NnSub(a.data(), a.data(), a.data(), 2), 0u);
  EXPECT_EQ(a, (Digits{0, 0}));
}

TEST(NnTest, ShiftsReturnTheBitsShiftedOut) {
  Digits a = {0x80000001u, 0xF0000000u};
  // The low digit's top four bits, 8, move into the high digit, and the high digit's top four,
  // 0xF, are returned at the bottom of the result.
  EXPECT_EQ(NnLShift(a.data(), a.data(), 4, 2), 0xFu);
  EXPECT_EQ(a, (Digits{0x00000010u, 0x00000008u}));
  // A right shift returns the lost bits at the top of the digit: 0x10 has its low five bits 10000
  // pushed out, which come back as 0x80000000. The high digit's 8 likewise becomes 0x40000000 in
  // the low digit.
  EXPECT_EQ(NnRShift(a.data(), a.data(), 5, 2), 0x80000000u);
  EXPECT_EQ(a, (Digits{0x40000000u, 0u}));
  // A count of 0 is its own edge: the matching move between digits would be a shift by 32, which
  // C++ leaves undefined for a 32-bit value.
  EXPECT_EQ(NnLShift(a.data(), a.data(), 0, 2), 0u);
  EXPECT_EQ(a, (Digits{0x40000000u, 0u}));

  // k >= 32 or no digits: 0, and a is not written.
  Digits out = {9, 9};
  EXPECT_EQ(NnLShift(out.data(), a.data(), 32, 2), 0u);
  EXPECT_EQ(NnRShift(out.data(), a.data(), 40, 2), 0u);
  EXPECT_EQ(NnLShift(out.data(), a.data(), 3, 0), 0u);
  EXPECT_EQ(out, (Digits{9, 9}));
}

TEST(NnTest, Assign2Exp) {
  Digits a(3, 7);
  // Bit 33 is bit 1 of digit 1, hence the value 2. The old 7s must be cleared around it.
  NnAssign2Exp(a.data(), 33, 3);
  EXPECT_EQ(a, (Digits{0, 2, 0}));
  // Bit 96 would belong to a fourth digit, so the three given ones are just zero.
  NnAssign2Exp(a.data(), 96, 3);
  EXPECT_EQ(a, (Digits{0, 0, 0}));
}

TEST(NnTest, MultInPlace) {
  // (2^64 - 1)^2 = 2^128 - 2^65 + 1, computed into the array of b itself.
  Digits a = {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0};
  // The product takes twice the digits of a factor, so a has four although two are read. As all
  // three pointers are the same, no product digit may be stored over a factor digit that is still
  // needed.
  NnMult(a.data(), a.data(), a.data(), 2);
  EXPECT_EQ(a, (Digits{1, 0, 0xFFFFFFFEu, 0xFFFFFFFFu}));
}

TEST(NnTest, DivEdges) {
  Digits q = {5, 5, 5};
  Digits r = {6, 6};
  const Digits c = {10, 20, 30};
  const Digits zero = {0, 0};
  // Division by zero writes neither result, so the old 5s and 6s stay.
  NnDiv(q.data(), r.data(), c.data(), 3, zero.data(), 2);
  EXPECT_EQ(q, (Digits{5, 5, 5}));
  EXPECT_EQ(r, (Digits{6, 6}));

  // A dividend shorter than the divisor: quotient 0, remainder the dividend.
  const Digits d = {1, 0, 1};
  Digits r3(3, 9);
  Digits q2(2, 9);
  const Digits c2 = {7, 8};
  // The quotient has as many digits as the dividend, the remainder as many as the divisor, hence
  // two and three here.
  NnDiv(q2.data(), r3.data(), c2.data(), 2, d.data(), 3);
  EXPECT_EQ(q2, (Digits{0, 0}));
  EXPECT_EQ(r3, (Digits{7, 8, 0}));

  // In place: the remainder replaces the dividend's digits.
  Digits x = {0x89ABCDEFu, 0x01234567u};
  const Digits seven = {7, 0};
  Digits quotient(2);
  NnDiv(quotient.data(), x.data(), x.data(), 2, seven.data(), 2);
  const uint64_t value = 0x0123456789ABCDEFull;
  EXPECT_EQ(x, (Digits{static_cast<NnDigit>(value % 7), 0}));
  EXPECT_EQ(quotient,
            (Digits{static_cast<NnDigit>(value / 7), static_cast<NnDigit>((value / 7) >> 32)}));
}

// Random 128-bit operands against the compiler's own arithmetic where it
// has a 128-bit integer; elsewhere (32-bit targets) q d + r = c with r < d,
// which holds for the true quotient and remainder alone.
TEST(NnTest, DivMatchesWideIntegers) {
  std::mt19937 rng(42);
  for (int i = 0; i < 2000; ++i) {
    const unsigned cs = 1 + rng() % 4;
    const unsigned ds = 1 + rng() % 4;
    Digits c = Random(rng, 4, cs);
    Digits d = Random(rng, 4, ds);
    // Shifting the divisor's top digit by 0 to 31 bits gives it leading zeros, or even makes it 0.
    if (i % 3 == 0) d[ds - 1] >>= rng() % 32;  // unnormalised tops
    // A one-digit divisor can be shifted down to 0, which has no quotient to compare.
    if (NnZero(d.data(), 4)) continue;
    Digits q(4), r(4);
    NnDiv(q.data(), r.data(), c.data(), 4, d.data(), 4);
#if defined(__SIZEOF_INT128__)
    auto wide = [](const Digits& v) {
      unsigned __int128 x = 0;
      for (unsigned k = 4; k-- > 0;) x = (x << 32) | v[k];
      return x;
    };
    ASSERT_EQ(wide(q), wide(c) / wide(d)) << i;
    ASSERT_EQ(wide(r), wide(c) % wide(d)) << i;
#else
    // q times d needs eight digits, so r and c are widened to eight before the sum is compared.
    Digits product(8), sum(8);
    NnMult(product.data(), q.data(), d.data(), 4);
    Digits r8 = r;
    r8.resize(8, 0);
    NnAdd(sum.data(), product.data(), r8.data(), 8);
    Digits c8 = c;
    c8.resize(8, 0);
    ASSERT_EQ(sum, c8) << i;
    ASSERT_LT(NnCmp(r.data(), d.data(), 4), 0) << i;
#endif
  }
}

// Square-and-multiply with NnModMult: an independent path for NnModExp's
// Montgomery and plain branches.
Digits SlowModExp(const Digits& b, const Digits& c, const Digits& d, unsigned n) {
  // Works from the highest exponent bit down: square for each bit, then multiply by b if the bit
  // is set. For c = 5, binary 101, t goes through b, b^2, b^4 and b^5. The exponent must have n
  // digits, as all 32 * n bits are read.
  Digits t(n, 0);
  t[0] = 1;
  // Reduces the starting 1, so a modulus of 1 gives 0 even for a zero exponent.
  NnMod(t.data(), t.data(), n, d.data(), n);
  for (unsigned bit = 32 * n; bit-- > 0;) {
    NnModMult(t.data(), t.data(), t.data(), d.data(), n);
    if ((c[bit / 32] >> (bit % 32)) & 1) NnModMult(t.data(), t.data(), b.data(), d.data(), n);
  }
  return t;
}

TEST(NnTest, ModExpMatchesSquareAndMultiply) {
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const unsigned n = 1 + rng() % kNnMaxDigits;
    const unsigned ds = 1 + rng() % n;
    Digits d = Random(rng, n, ds);
    // Montgomery reduction needs a modulus with an inverse modulo a power of two, which an even
    // one lacks, so both parities have to be tried.
    d[0] = (i % 2 == 0) ? (d[0] | 1) : (d[0] & ~1u);  // odd and even moduli
    // Clearing the low bit can turn a modulus of 1 into 0. The replacement 2 keeps it even.
    if (NnZero(d.data(), n)) d[0] = 2;
    Digits b = Random(rng, n, 1 + rng() % n);  // b may exceed d
    // The minimum keeps the exponent's significant digits within n, which Random relies on.
    Digits c = Random(rng, n, 1 + rng() % std::min(n, 3u));
    if (i % 5 == 0) c = Number({65537}, n);
    Digits a(n);
    NnModExp(a.data(), b.data(), c.data(), n, d.data(), n);
    ASSERT_EQ(a, SlowModExp(b, c, d, n));
    // In place: the result overwrites the base.
    NnModExp(b.data(), b.data(), c.data(), n, d.data(), n);
    ASSERT_EQ(b, a);
  }
}

// Moduli in turn that differ in one digit only (the top, a middle, the
// lowest) and the same modulus again: no exponentiation may take another
// modulus's set-up for its own.
TEST(NnTest, ModExpOfAlternatingModuliThatDifferInOneDigit) {
  std::mt19937 rng(11);
  constexpr unsigned n = 32;
  Digits d1 = Random(rng, n, n);
  d1[0] |= 1;
  Digits top = d1, middle = d1, low = d1;
  top[n - 1] ^= 0x80000000u;
  middle[n / 2] ^= 1;
  // Flipping bit 1 leaves bit 0 set, so this modulus stays odd like the others, whose digit 0 is
  // that of d1.
  low[0] ^= 2;
  const Digits* order[] = {&d1, &top, &d1, &middle, &low, &d1, &low};
  const Digits c65537 = Number({65537}, n);
  const Digits cRandom = Random(rng, n, 2);
  for (size_t k = 0; k < std::size(order); ++k) {
    SCOPED_TRACE(k);
    const Digits& d = *order[k];
    const Digits b = Random(rng, n, n - 1);
    // Two exponents run on one modulus in a row, so a repeated modulus is covered as well as a
    // changed one.
    for (const Digits* c : {&c65537, &cRandom}) {
      Digits a(n);
      NnModExp(a.data(), b.data(), c->data(), n, d.data(), n);
      ASSERT_EQ(a, SlowModExp(b, *c, d, n));
    }
  }
}

TEST(NnTest, ModExpZeroExponentAndUnitModulus) {
  const Digits b = {12345, 0};
  const Digits zero = {0, 0};
  const Digits five = {5, 0};
  const Digits modOne = {1, 0};
  const Digits mod77 = {77, 0};
  Digits a(2, 9);
  NnModExp(a.data(), b.data(), zero.data(), 2, mod77.data(), 2);
  EXPECT_EQ(a, (Digits{1, 0}));
  // Anything to the power 0 is 1, but modulo 1 even that has to be reduced to 0.
  NnModExp(a.data(), b.data(), zero.data(), 2, modOne.data(), 2);
  EXPECT_EQ(a, (Digits{0, 0}));
  NnModExp(a.data(), b.data(), five.data(), 2, modOne.data(), 2);
  EXPECT_EQ(a, (Digits{0, 0}));
  // A zero modulus leaves a unwritten.
  a = {9, 9};
  NnModExp(a.data(), b.data(), five.data(), 2, zero.data(), 2);
  EXPECT_EQ(a, (Digits{9, 9}));
}

TEST(NnTest, ModInvAndGcd) {
  const struct {
    NnDigit b, c, inverse, gcd;
  } kCases[] = {
      {3, 7, 5, 1}, {17, 3120, 2753, 1}, {10, 3, 1, 1},  // b larger than c
      {6, 9, 0, 3},                                      // no inverse
      {0, 9, 0, 9}, {5, 1, 0, 1},                        // everything is 0 modulo 1
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.b);
    Digits b = {k.b, 0};
    const Digits c = {k.c, 0};
    Digits a(2, 99);
    // An inverse times b leaves 1 modulo c: 17 * 2753 = 46801 = 15 * 3120 + 1. Where none exists
    // the result is 0, not the old 99.
    NnModInv(a.data(), b.data(), c.data(), 2);
    EXPECT_EQ(a, (Digits{k.inverse, 0}));
    // Overwrites b, so it has to come after the inverse, which still needs b.
    NnGcd(b.data(), b.data(), c.data(), 2);
    EXPECT_EQ(b, (Digits{k.gcd, 0}));
  }
  Digits zero = {0, 0};
  NnGcd(zero.data(), zero.data(), zero.data(), 2);
  EXPECT_EQ(zero, (Digits{0, 0}));
}

TEST(NnTest, RefusedArgumentsWriteNothing) {
  Digits a(70, 7);
  const Digits b(70, 1);
  NnMult(a.data(), b.data(), b.data(), kNnMaxDigits + 1);
  NnModExp(a.data(), b.data(), b.data(), 1, b.data(), kNnMaxDigits + 1);
  NnModMult(a.data(), b.data(), b.data(), b.data(), kNnMaxDigits + 1);
  NnModInv(a.data(), b.data(), b.data(), kNnMaxDigits + 1);
  NnGcd(a.data(), b.data(), b.data(), kNnMaxDigits + 1);
  // Quotient and remainder both point into a, so the one comparison below covers both.
  NnDiv(a.data(), a.data() + 40, b.data(), kNnMaxProductDigits + 1, b.data(), 2);
  NnAssignZero(a.data(), kNnMaxProductDigits + 1);
  // A refused addition returns 0, the same as a sum without a carry, so the caller can't tell them
  // apart by the result.
  EXPECT_EQ(NnAdd(a.data(), b.data(), b.data(), kNnMaxProductDigits + 1), 0u);
  EXPECT_EQ(a, Digits(70, 7));

  NnDecode(nullptr, 2, nullptr, 4);
  NnEncode(nullptr, 4, nullptr, 2);
  NnMult(nullptr, b.data(), b.data(), 2);
  NnDiv(nullptr, a.data(), b.data(), 2, b.data(), 2);
  NnModExp(nullptr, b.data(), b.data(), 1, b.data(), 2);
  NnModInv(a.data(), nullptr, b.data(), 2);
  // With digits to read, a null array compares as equal here and yet counts as not zero in the
  // next check.
  EXPECT_EQ(NnCmp(nullptr, b.data(), 2), 0);
  EXPECT_EQ(NnZero(nullptr, 2), 0);
  EXPECT_EQ(NnBits(nullptr, 2), 0u);
  EXPECT_EQ(NnSub(a.data(), nullptr, b.data(), 2), 0u);
  EXPECT_EQ(NnLShift(nullptr, b.data(), 1, 2), 0u);
  EXPECT_EQ(a, Digits(70, 7));
  // No digits: nothing is read, so null arrays are fine.
  EXPECT_EQ(NnZero(nullptr, 0), 1);
  EXPECT_EQ(NnDigits(nullptr, 0), 0u);
}

}  // namespace
}  // namespace vraxeg
