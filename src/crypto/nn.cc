/*
 * Arithmetic on unsigned big numbers held as arrays of 32-bit digits, least significant first, up
 * to modular exponentiation, inverse and gcd. The public functions check counts and pointers, then
 * hand over to unchecked Raw helpers; a refused call leaves its outputs untouched and returns 0
 * where it has a result. Division is the base of reduction, modular products, inverse and gcd.
 * Exponentiation uses Montgomery multiplication for odd moduli up to 1024 bits and long division
 * for the others, both reading the exponent in 2-bit groups. The one state kept between calls is a
 * per-thread Montgomery set-up. The C functions at the end forward to the checked ones.
 */
#include "crypto/nn.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/secret.h"
#include "crypto/wide_arith.h"

namespace vraxeg {
namespace {

using u64 = uint64_t;

// Longest dividend: a product, or b R in the Montgomery set-up (at most
// 33 + 32 digits). The running remainder takes one digit more.
constexpr unsigned kDividendCap = kNnMaxProductDigits;
// A 32-bit digit holds sixteen 2-bit groups.
constexpr unsigned kMaxGroups = kNnMaxDigits * 16;

// A refused call: a count beyond its limit, or a null array that would be
// touched.
inline bool Refused(unsigned digits, unsigned limit) { return digits > limit; }
// Null is accepted for an empty array, which is why the memory helpers below skip a count of 0.
inline bool NullWith(const void* p, unsigned digits) { return p == nullptr && digits != 0; }

// The number of digits up to the highest non-zero one, 0 for the value zero: {5, 0, 7, 0} gives 3.
// Code that reads a[n - 1] as a non-zero top digit relies on this.
unsigned Sig(const NnDigit* a, unsigned n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

void ZeroRaw(NnDigit* a, unsigned n) {
  if (n != 0) std::memset(a, 0, n * sizeof(NnDigit));
}

// memmove, so partly overlapping arrays are copied correctly.
void CopyRaw(NnDigit* a, const NnDigit* b, unsigned n) {
  if (n != 0 && a != b) std::memmove(a, b, n * sizeof(NnDigit));
}

// Equal lengths are assumed, so the highest digit that differs decides.
int CmpRaw(const NnDigit* a, const NnDigit* b, unsigned n) {
  while (n-- > 0) {
    if (a[n] != b[n]) return a[n] > b[n] ? 1 : -1;
  }
  return 0;
}

// Each digit of b and c is read before a's digit at that index is written, so a may be b or c.
// Returns the carry out, 0 or 1.
NnDigit AddRaw(NnDigit* a, const NnDigit* b, const NnDigit* c, unsigned n) {
  u64 carry = 0;
  for (unsigned i = 0; i < n; ++i) {
    carry += static_cast<u64>(b[i]) + c[i];
    a[i] = static_cast<NnDigit>(carry);
    carry >>= 32;
  }
  return static_cast<NnDigit>(carry);
}

NnDigit SubRaw(NnDigit* a, const NnDigit* b, const NnDigit* c, unsigned n) {
  u64 borrow = 0;
  for (unsigned i = 0; i < n; ++i) {
    // A negative difference wraps in 64 bits and sets bit 63: 0 - 1 stores 0xFFFFFFFF and borrows
    // 1. In-place use works as in AddRaw.
    const u64 diff = static_cast<u64>(b[i]) - c[i] - borrow;
    a[i] = static_cast<NnDigit>(diff);
    borrow = diff >> 63;
  }
  return static_cast<NnDigit>(borrow);
}

// t (2n digits, distinct from b and c) = b * c over the significant digits.
void MulRaw(NnDigit* t, const NnDigit* b, const NnDigit* c, unsigned n) {
  ZeroRaw(t, 2 * n);
  const unsigned bs = Sig(b, n);
  const unsigned cs = Sig(c, n);
  for (unsigned i = 0; i < bs; ++i) {
    u64 carry = 0;
    const u64 bi = b[i];
    for (unsigned j = 0; j < cs; ++j) {
      // This cannot overflow: (2^32 - 1)^2 plus two values of at most 2^32 - 1 is at most 2^64 -
      // 1.
      carry += bi * c[j] + t[i + j];
      t[i + j] = static_cast<NnDigit>(carry);
      carry >>= 32;
    }
    // Earlier rows reached no higher than index i + cs - 1, so this digit is still zero and can be
    // assigned instead of added to.
    t[i + cs] = static_cast<NnDigit>(carry);
  }
}

// Long division with a normalised divisor: q (cDigits, may be null) = c / d
// and r (dDigits) = c mod d. d must be non-zero, cDigits <= kDividendCap,
// dDigits <= kNnMaxDigits. Works on copies, so q and r may alias c and d.
void DivRaw(NnDigit* q, NnDigit* r, const NnDigit* c, unsigned cDigits, const NnDigit* d,
            unsigned dDigits) {
  const unsigned dd = Sig(d, dDigits);
  const unsigned cs = Sig(c, cDigits);
  if (dd == 0) return;
  NnDigit rem[kDividendCap + 1];
  NnDigit quo[kDividendCap];
  NnDigit dv[kNnMaxDigits];
  unsigned quoDigits = 0;
  // A dividend with fewer digits than the divisor is its own remainder; quoDigits stays 0 and q is
  // zero-filled below.
  if (cs < dd) {
    CopyRaw(rem, c, cs);
    ZeroRaw(rem + cs, dd - cs);
  } else {
    // Shifting both numbers until the divisor's top bit is set keeps the quotient unchanged and
    // makes the digit estimate below nearly exact. For 7 / 3 the shift is 30: the divisor becomes
    // 0xC0000000, the dividend 1:0xC0000000, the quotient digit 2, and the remainder 0x40000000
    // shifts back to 1.
    const int shift = __builtin_clz(d[dd - 1]);
    // Handled apart because the other branch would shift a 32-bit digit right by 32, which is
    // undefined.
    if (shift == 0) {
      CopyRaw(dv, d, dd);
      CopyRaw(rem, c, cs);
      rem[cs] = 0;
    } else {
      NnDigit carry = 0;
      for (unsigned i = 0; i < dd; ++i) {
        dv[i] = (d[i] << shift) | carry;
        carry = d[i] >> (32 - shift);
      }
      carry = 0;
      for (unsigned i = 0; i < cs; ++i) {
        rem[i] = (c[i] << shift) | carry;
        carry = c[i] >> (32 - shift);
      }
      // The bits pushed out at the top need the one digit that rem has beyond the dividend.
      rem[cs] = carry;
    }
    const u64 top = dv[dd - 1];
    const u64 next = dd >= 2 ? dv[dd - 2] : 0;
    quoDigits = cs - dd + 1;
    // Quotient digits come from the highest down. Before each step the part of rem from digit j +
    // 1 up is less than the divisor, so one 32-bit digit is enough for the quotient.
    for (unsigned j = quoDigits; j-- > 0;) {
      const u64 num = (static_cast<u64>(rem[j + dd]) << 32) | rem[j + dd - 1];
      u64 qhat = num / top;
      u64 rhat = num - qhat * top;
      if (dd >= 2) {
        // The second divisor digit corrects the estimate until it is at most one too large. Once
        // rhat exceeds 32 bits the test could no longer succeed, and rhat << 32 would lose bits,
        // so the loop stops. A one-digit divisor needs no correction.
        while (qhat > 0xFFFFFFFFu || qhat * next > ((rhat << 32) | rem[j + dd - 2])) {
          --qhat;
          rhat += top;
          if (rhat > 0xFFFFFFFFu) break;
        }
      }
      u64 carry = 0;
      u64 borrow = 0;
      for (unsigned i = 0; i < dd; ++i) {
        // Subtracts qhat times the divisor in place, with separate carries for the product and the
        // difference.
        const u64 product = qhat * dv[i] + carry;
        carry = product >> 32;
        const u64 diff = static_cast<u64>(rem[i + j]) - static_cast<NnDigit>(product) - borrow;
        rem[i + j] = static_cast<NnDigit>(diff);
        borrow = diff >> 63;
      }
      const u64 diff = static_cast<u64>(rem[j + dd]) - carry - borrow;
      rem[j + dd] = static_cast<NnDigit>(diff);
      if ((diff >> 63) != 0) {
        // The estimate was one too large: add the divisor back.
        --qhat;
        u64 sum = 0;
        for (unsigned i = 0; i < dd; ++i) {
          sum += static_cast<u64>(rem[i + j]) + dv[i];
          rem[i + j] = static_cast<NnDigit>(sum);
          sum >>= 32;
        }
        // The carry of the addition cancels the borrow of the subtraction, bringing this digit
        // back to 0.
        rem[j + dd] += static_cast<NnDigit>(sum);
      }
      quo[j] = static_cast<NnDigit>(qhat);
    }
    if (shift != 0) {
      for (unsigned i = 0; i < dd; ++i) {
        // Undoes the normalising shift. The remainder fits in dd digits, so nothing is brought in
        // above the top one.
        rem[i] = (rem[i] >> shift) | (i + 1 < dd ? rem[i + 1] << (32 - shift) : 0);
      }
    }
  }
  if (q != nullptr) {
    CopyRaw(q, quo, quoDigits);
    ZeroRaw(q + quoDigits, cDigits - quoDigits);
  }
  CopyRaw(r, rem, dd);
  ZeroRaw(r + dd, dDigits - dd);
  SecureWipe(rem, sizeof(rem));
  SecureWipe(quo, sizeof(quo));
}

// b and c need not be below d. The product goes to a local array, so a may be any of the inputs.
void ModMultRaw(NnDigit* a, const NnDigit* b, const NnDigit* c, const NnDigit* d, unsigned n) {
  NnDigit t[2 * kNnMaxDigits];
  MulRaw(t, b, c, n);
  DivRaw(nullptr, a, t, 2 * n, d, n);
  SecureWipe(t, sizeof(t));
}

// The 2-bit groups of the exponent from the top, leading zero groups of the
// top digit skipped; the first group is therefore non-zero. cs > 0.
unsigned ExponentGroups(unsigned char* groups, const NnDigit* c, unsigned cs, bool* needs) {
  unsigned count = 0;
  for (unsigned i = cs; i-- > 0;) {
    const NnDigit w = c[i];
    int s = 30;
    // cs counts significant digits, so the top digit is non-zero and the skip stops at a non-zero
    // group. The exponent 45 (binary 101101) gives the groups 2, 3, 1.
    if (i == cs - 1) {
      while (s > 0 && ((w >> s) & 3) == 0) s -= 2;
    }
    for (; s >= 0; s -= 2) {
      const unsigned char g = (w >> s) & 3;
      groups[count++] = g;
      // Tells the callers which powers to compute. 65537 gives 1, seven zeros and 1, so neither
      // the square nor the cube of the base is needed.
      needs[g] = true;
    }
  }
  return count;
}

// Exponentiation by long division, for even moduli and those above 1024
// bits.
void ModExpPlain(NnDigit* a, const NnDigit* b, const NnDigit* c, unsigned cs, const NnDigit* d,
                 unsigned n) {
  NnDigit power[4][kNnMaxDigits];
  NnDigit t[kNnMaxDigits];
  unsigned char groups[kMaxGroups];
  bool needs[4] = {};
  const unsigned count = ExponentGroups(groups, c, cs, needs);
  // The base is reduced first; power[0] is never filled or read, because zero groups skip the
  // multiplication and the first group is non-zero.
  DivRaw(nullptr, power[1], b, n, d, n);
  // The cube is built from the square, so a group of 3 needs both.
  if (needs[2] || needs[3]) ModMultRaw(power[2], power[1], power[1], d, n);
  if (needs[3]) ModMultRaw(power[3], power[2], power[1], d, n);
  CopyRaw(t, power[groups[0]], n);
  // Two squarings multiply the exponent so far by 4, then the group is added: for 45 it runs 2, 2
  // * 4 + 3 = 11, 11 * 4 + 1 = 45.
  for (unsigned k = 1; k < count; ++k) {
    ModMultRaw(t, t, t, d, n);
    ModMultRaw(t, t, t, d, n);
    if (groups[k] != 0) ModMultRaw(t, t, power[groups[k]], d, n);
  }
  CopyRaw(a, t, n);
  SecureWipe(power, sizeof(power));
  SecureWipe(t, sizeof(t));
}

// Packs two digits into each limb, low digit first, and fills with zeros past the end of a.
void LimbsFrom(u64* out, unsigned limbs, const NnDigit* a, unsigned digits) {
  for (unsigned i = 0; i < limbs; ++i) {
    const u64 lo = 2 * i < digits ? a[2 * i] : 0;
    const u64 hi = 2 * i + 1 < digits ? a[2 * i + 1] : 0;
    out[i] = lo | (hi << 32);
  }
}

// The reverse of LimbsFrom; digits above the given limbs become 0.
void DigitsFrom(NnDigit* out, unsigned digits, const u64* limbs, unsigned count) {
  for (unsigned i = 0; i < digits; ++i) {
    out[i] = i / 2 < count ? static_cast<NnDigit>(limbs[i / 2] >> (32 * (i & 1))) : 0;
  }
}

// -n^-1 mod 2^64 for odd n (Newton's iteration doubles the correct bits).
u64 NegInverse(u64 n) {
  // An odd n is its own inverse modulo 8, so the start has 3 correct bits and five rounds give 6,
  // 12, 24, 48 and 96, more than the 64 needed.
  u64 x = n;
  for (int i = 0; i < 5; ++i) x *= 2 - n * x;
  return 0 - x;
}

#if defined(__SIZEOF_INT128__)
using u128 = unsigned __int128;

// lo:hi:top += xhi:xlo.
inline void AddWide(u64& lo, u64& hi, u64& top, u64 xlo, u64 xhi) {
  const u128 x = (static_cast<u128>(xhi) << 64) | xlo;
  const u128 s = ((static_cast<u128>(hi) << 64) | lo) + x;
  // A 128-bit sum that wrapped is smaller than either addend, which detects the carry into top.
  top += s < x ? 1 : 0;
  lo = static_cast<u64>(s);
  hi = static_cast<u64>(s >> 64);
}

// lo:hi:top += x * y.
inline void MulAdd(u64& lo, u64& hi, u64& top, u64 x, u64 y) {
  const u128 p = static_cast<u128>(x) * y;
  const u128 s = ((static_cast<u128>(hi) << 64) | lo) + p;
  top += s < p ? 1 : 0;
  lo = static_cast<u64>(s);
  hi = static_cast<u64>(s >> 64);
}
#else
// 32-bit targets: the same words from 32 x 32-bit products.
inline void AddWide(u64& lo, u64& hi, u64& top, u64 xlo, u64 xhi) {
  AddWidePortable(lo, hi, top, xlo, xhi);
}

inline void MulAdd(u64& lo, u64& hi, u64& top, u64 x, u64 y) {
  u64 phi = 0;
  const u64 plo = MulWidePortable(x, y, &phi);
  AddWidePortable(lo, hi, top, plo, phi);
}
#endif

// Montgomery arithmetic modulo an odd n < R = 2^(64 L). One width serves
// every modulus up to 1024 bits: with L fixed the column loops unroll
// completely, which removes the branch misses of their varying trip counts
// and outweighs the wasted limbs of a shorter modulus.
template <unsigned L>
struct Montgomery {
  // The modulus, least significant limb first. It must be odd, or n0inv does not exist.
  u64 n[L];
  // -n^-1 mod 2^64, which depends on n[0] alone.
  u64 n0inv;

  // r = a * b / R mod n for a < n and b < R; r may alias a or b. Product
  // and reduction run column by column into one three-word accumulator.
  void Mul(u64* r, const u64* a, const u64* b) const {
    u64 m[L];
    u64 t[L + 1];
    u64 lo = 0, hi = 0, top = 0;
#pragma GCC unroll 32
    for (unsigned i = 0; i < L; ++i) {
#pragma GCC unroll 32
      for (unsigned j = 0; j < i; ++j) {
        MulAdd(lo, hi, top, a[j], b[i - j]);
        MulAdd(lo, hi, top, m[j], n[i - j]);
      }
      MulAdd(lo, hi, top, a[i], b[0]);
      // m[i] is chosen so that adding m[i] * n[0] makes the low word zero. Shifting the
      // accumulator down one word then drops nothing, and doing so L times is the division by R.
      // With n[0] = 1, n0inv is 2^64 - 1 and m[i] is simply -lo.
      m[i] = lo * n0inv;
      MulAdd(lo, hi, top, m[i], n[0]);
      lo = hi;
      hi = top;
      top = 0;
    }
#pragma GCC unroll 32
    // All of m is known by now; these upper columns are the result limbs.
    for (unsigned i = L; i < 2 * L - 1; ++i) {
#pragma GCC unroll 32
      for (unsigned j = i - L + 1; j < L; ++j) {
        MulAdd(lo, hi, top, a[j], b[i - j]);
        MulAdd(lo, hi, top, m[j], n[i - j]);
      }
      t[i - L] = lo;
      lo = hi;
      hi = top;
      top = 0;
    }
    t[L - 1] = lo;
    // The total is below 2n, so this extra limb is 0 or 1 and the single subtraction in Finish is
    // enough.
    t[L] = hi;
    Finish(r, t);
  }

  // r = a * a / R mod n; each cross product is taken once and doubled.
  void Sqr(u64* r, const u64* a) const {
    u64 m[L];
    u64 t[L + 1];
    u64 lo = 0, hi = 0, top = 0;
#pragma GCC unroll 32
    for (unsigned i = 0; i < 2 * L - 1; ++i) {
      u64 clo = 0, chi = 0, ctop = 0;
#pragma GCC unroll 32
      // Only pairs with j < i - j are taken; the mirrored pair is covered by the doubling below.
      for (unsigned j = i < L ? 0 : i - L + 1; j < i - j; ++j)
        MulAdd(clo, chi, ctop, a[j], a[i - j]);
      // Doubles from the top word down, so each shift still finds the undoubled bit of the word
      // beneath it.
      ctop = (ctop << 1) | (chi >> 63);
      chi = (chi << 1) | (clo >> 63);
      clo <<= 1;
      AddWide(lo, hi, top, clo, chi);
      top += ctop;
      // Even columns also contain one square, a[i / 2]^2, which must not be doubled.
      if ((i & 1) == 0) MulAdd(lo, hi, top, a[i / 2], a[i / 2]);
      if (i < L) {
#pragma GCC unroll 32
        for (unsigned j = 0; j < i; ++j) MulAdd(lo, hi, top, m[j], n[i - j]);
        m[i] = lo * n0inv;
        MulAdd(lo, hi, top, m[i], n[0]);
      } else {
#pragma GCC unroll 32
        for (unsigned j = i - L + 1; j < L; ++j) MulAdd(lo, hi, top, m[j], n[i - j]);
        t[i - L] = lo;
      }
      lo = hi;
      hi = top;
      top = 0;
    }
    t[L - 1] = lo;
    t[L] = hi;
    Finish(r, t);
  }

  // r = t - n when t (L + 1 limbs, below 2n) is at least n, else t.
  void Finish(u64* r, u64* t) const {
    // A non-zero extra limb means t is at least R, hence above n. Otherwise the limbs are compared
    // from the top, and equality counts as geq so that n itself becomes 0.
    bool geq = t[L] != 0;
    if (!geq) {
      geq = true;
      for (unsigned j = L; j-- > 0;) {
        if (t[j] != n[j]) {
          geq = t[j] > n[j];
          break;
        }
      }
    }
    if (geq) {
      u64 borrow = 0;
      for (unsigned j = 0; j < L; ++j) {
        const u64 x = t[j];
        t[j] = x - n[j] - borrow;
        // With equal limbs an incoming borrow passes on. The borrow left at the end cancels t[L],
        // which is not copied out.
        borrow = (x < n[j]) || (x == n[j] && borrow != 0) ? 1 : 0;
      }
    }
    std::memcpy(r, t, sizeof(u64) * L);
  }
};

// 16 limbs of 64 bits are the 1024-bit limit, or 32 digits.
constexpr unsigned kMontgomeryLimbs = 16;

// The Montgomery set-up of one modulus: its limbs, -n^-1 and R^2 mod n,
// which turns a number into Montgomery form with one multiplication instead
// of a division. A thread keeps the last one it made: a public key is used
// again and again, and the set-up costs as much as the exponentiation of a
// small exponent. Nothing here is secret.
struct MontgomeryContext {
  // Significant digits of the modulus in d; only that many digits of d are meaningful.
  unsigned nd = 0;  // 0: empty
  NnDigit d[2 * kMontgomeryLimbs];
  Montgomery<kMontgomeryLimbs> mont;
  u64 rr[kMontgomeryLimbs];
};

thread_local MontgomeryContext g_montgomery;

// The context of odd d (nd <= 2 L significant digits), made when the
// thread's last one was for another modulus.
const MontgomeryContext& ContextFor(const NnDigit* d, unsigned nd) {
  constexpr unsigned L = kMontgomeryLimbs;
  MontgomeryContext& context = g_montgomery;
  // nd is compared first, so memcmp reads only digits that were stored. An empty context never
  // matches, since callers pass nd > 0. The returned reference changes when this thread asks for
  // another modulus.
  if (context.nd == nd && std::memcmp(context.d, d, nd * sizeof(NnDigit)) == 0) return context;
  // Marked empty until each field belongs to the new modulus; nd is set again last.
  context.nd = 0;
  LimbsFrom(context.mont.n, L, d, nd);
  context.mont.n0inv = NegInverse(context.mont.n[0]);
  // R^2 = 2^(128 L) is the one digit at position 4 L.
  NnDigit square[4 * L + 1];
  NnDigit reduced[kNnMaxDigits];
  ZeroRaw(square, 4 * L);
  square[4 * L] = 1;
  DivRaw(nullptr, reduced, square, 4 * L + 1, d, nd);
  LimbsFrom(context.rr, L, reduced, nd);
  CopyRaw(context.d, d, nd);
  context.nd = nd;
  return context;
}

// a (dDigits) = b^c mod d for odd d of nd <= 2 L significant digits; b has
// dDigits digits, c has cs > 0 significant digits.
void ModExpMontgomery(NnDigit* a, const NnDigit* b, unsigned dDigits, const NnDigit* c, unsigned cs,
                      const NnDigit* d, unsigned nd) {
  constexpr unsigned L = kMontgomeryLimbs;
  const MontgomeryContext& context = ContextFor(d, nd);
  const Montgomery<L>& mont = context.mont;

  unsigned char groups[kMaxGroups];
  bool needs[4] = {};
  const unsigned count = ExponentGroups(groups, c, cs, needs);

  const unsigned bs = Sig(b, dDigits);
  u64 power[4][L];
  u64 t[L];
  u64 plain[L];
  // Mul needs its second factor below R, though not below the modulus, so a base of up to 32
  // digits enters Montgomery form without a division.
  const bool belowR = bs <= 2 * L;
  if (belowR) {
    // b R mod n = Mont(R^2, b), for any b < R.
    LimbsFrom(plain, L, b, bs);
    mont.Mul(power[1], context.rr, plain);
  } else {
    // b R mod n by one division: the dividend is b shifted up by R.
    NnDigit shifted[kDividendCap];
    NnDigit reduced[kNnMaxDigits];
    ZeroRaw(shifted, 2 * L);
    CopyRaw(shifted + 2 * L, b, bs);
    DivRaw(nullptr, reduced, shifted, 2 * L + bs, d, nd);
    LimbsFrom(power[1], L, reduced, nd);
    SecureWipe(shifted, sizeof(shifted));
    SecureWipe(reduced, sizeof(reduced));
  }
  // power[g] holds b^g * R mod n, the form that Mul and Sqr keep from factors to result.
  if (needs[2] || needs[3]) mont.Sqr(power[2], power[1]);
  if (needs[3]) mont.Mul(power[3], power[2], power[1]);

  // When the last group is 1 and b < R, multiplying by plain b also leaves
  // the Montgomery form, saving the final conversion.
  const bool fuse = groups[count - 1] == 1 && count > 1 && belowR;

  std::memcpy(t, power[groups[0]], sizeof(t));
  for (unsigned k = 1; k < count; ++k) {
    mont.Sqr(t, t);
    mont.Sqr(t, t);
    const unsigned g = groups[k];
    if (g == 0) continue;
    mont.Mul(t, t, fuse && k == count - 1 ? plain : power[g]);
  }
  if (!fuse) {
    u64 one[L] = {1};
    // Multiplying by 1 only divides by R, which removes the Montgomery factor.
    mont.Mul(t, t, one);
  }
  // a is first written here, after b, c and d have been read.
  DigitsFrom(a, dDigits, t, L);

  SecureWipe(power, sizeof(power));
  SecureWipe(t, sizeof(t));
  if (belowR) SecureWipe(plain, sizeof(plain));
}

}  // namespace

// Reads big-endian bytes: 01 02 03 04 05 into two digits gives a[0] = 0x02030405 and a[1] = 1.
// Missing bytes count as 0, and leading bytes that do not fit are dropped.
void NnDecode(NnDigit* a, unsigned digits, const unsigned char* b, unsigned len) {
  if (Refused(digits, kNnMaxProductDigits) || NullWith(a, digits) || NullWith(b, len)) return;
  for (unsigned i = 0; i < digits; ++i) {
    NnDigit w = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned fromEnd = 4 * i + k;
      if (fromEnd < len) w |= static_cast<NnDigit>(b[len - 1 - fromEnd]) << (8 * k);
    }
    a[i] = w;
  }
}

// The reverse of NnDecode: the last byte is the lowest. A longer a gets leading zeros; a shorter
// one keeps only the low bytes.
void NnEncode(unsigned char* a, unsigned len, const NnDigit* b, unsigned digits) {
  if (Refused(digits, kNnMaxProductDigits) || NullWith(a, len) || NullWith(b, digits)) return;
  for (unsigned fromEnd = 0; fromEnd < len; ++fromEnd) {
    const unsigned i = fromEnd / 4;
    a[len - 1 - fromEnd] = i < digits ? static_cast<unsigned char>(b[i] >> (8 * (fromEnd % 4))) : 0;
  }
}

void NnAssign(NnDigit* a, const NnDigit* b, unsigned digits) {
  if (Refused(digits, kNnMaxProductDigits) || NullWith(a, digits) || NullWith(b, digits)) return;
  CopyRaw(a, b, digits);
}

void NnAssignZero(NnDigit* a, unsigned digits) {
  if (Refused(digits, kNnMaxProductDigits) || NullWith(a, digits)) return;
  ZeroRaw(a, digits);
}

void NnAssign2Exp(NnDigit* a, unsigned k, unsigned digits) {
  if (Refused(digits, kNnMaxProductDigits) || NullWith(a, digits)) return;
  ZeroRaw(a, digits);
  // k = 37 sets bit 5 of digit 1. A power beyond the array leaves a at zero.
  if (k < 32 * digits) a[k / 32] = NnDigit{1} << (k % 32);
}

// Returns the carry; a refused call returns 0 as well, so the result does not tell the two apart.
NnDigit NnAdd(NnDigit* a, const NnDigit* b, const NnDigit* c, unsigned digits) {
  if (Refused(digits, kNnMaxProductDigits) || NullWith(a, digits) || NullWith(b, digits) ||
      NullWith(c, digits)) {
    return 0;
  }
  return AddRaw(a, b, c, digits);
}

// When b < c the result wraps modulo 2^(32 * digits) and the return value is 1.
NnDigit NnSub(NnDigit* a, const NnDigit* b, const NnDigit* c, unsigned digits) {
  if (Refused(digits, kNnMaxProductDigits) || NullWith(a, digits) || NullWith(b, digits) ||
      NullWith(c, digits)) {
    return 0;
  }
  return SubRaw(a, b, c, digits);
}

void NnMult(NnDigit* a, const NnDigit* b, const NnDigit* c, unsigned digits) {
  if (Refused(digits, kNnMaxDigits) || NullWith(a, digits) || NullWith(b, digits) ||
      NullWith(c, digits)) {
    return;
  }
  // a receives 2 * digits digits; the local product lets it overlap b or c.
  NnDigit t[2 * kNnMaxDigits];
  MulRaw(t, b, c, digits);
  CopyRaw(a, t, 2 * digits);
  SecureWipe(t, sizeof(t));
}

NnDigit NnLShift(NnDigit* a, const NnDigit* b, unsigned k, unsigned digits) {
  if (k >= 32 || digits == 0 || Refused(digits, kNnMaxProductDigits) || a == nullptr ||
      b == nullptr) {
    return 0;
  }
  // A shift of 0 is handled apart because bi >> 32 would be undefined.
  if (k == 0) {
    CopyRaw(a, b, digits);
    return 0;
  }
  NnDigit carry = 0;
  for (unsigned i = 0; i < digits; ++i) {
    const NnDigit bi = b[i];
    a[i] = (bi << k) | carry;
    carry = bi >> (32 - k);
  }
  // The bits pushed out, in the low end of a digit: 0x80000001 shifted by 4 leaves 0x10 and
  // returns 8.
  return carry;
}

NnDigit NnRShift(NnDigit* a, const NnDigit* b, unsigned k, unsigned digits) {
  if (k >= 32 || digits == 0 || Refused(digits, kNnMaxProductDigits) || a == nullptr ||
      b == nullptr) {
    return 0;
  }
  if (k == 0) {
    CopyRaw(a, b, digits);
    return 0;
  }
  NnDigit carry = 0;
  // Runs from the top because the bits leaving a digit enter the one below.
  for (unsigned i = digits; i-- > 0;) {
    const NnDigit bi = b[i];
    a[i] = (bi >> k) | carry;
    carry = bi << (32 - k);
  }
  // The bits pushed out stay at the high end of the digit: 5 shifted by 1 leaves 2 and returns
  // 0x80000000.
  return carry;
}

void NnDiv(NnDigit* q, NnDigit* r, const NnDigit* c, unsigned cDigits, const NnDigit* d,
           unsigned dDigits) {
  if (Refused(cDigits, kNnMaxProductDigits) || Refused(dDigits, kNnMaxDigits) ||
      NullWith(q, cDigits) || NullWith(c, cDigits) || r == nullptr || d == nullptr) {
    return;
  }
  // A zero divisor, or dDigits of 0, leaves q and r unchanged.
  if (Sig(d, dDigits) == 0) return;
  DivRaw(q, r, c, cDigits, d, dDigits);
}

void NnMod(NnDigit* r, const NnDigit* c, unsigned cDigits, const NnDigit* d, unsigned dDigits) {
  if (Refused(cDigits, kNnMaxProductDigits) || Refused(dDigits, kNnMaxDigits) ||
      NullWith(c, cDigits) || r == nullptr || d == nullptr) {
    return;
  }
  if (Sig(d, dDigits) == 0) return;
  DivRaw(nullptr, r, c, cDigits, d, dDigits);
}

void NnModMult(NnDigit* a, const NnDigit* b, const NnDigit* c, const NnDigit* d, unsigned digits) {
  if (Refused(digits, kNnMaxDigits) || a == nullptr || b == nullptr || c == nullptr ||
      d == nullptr) {
    return;
  }
  if (Sig(d, digits) == 0) return;
  ModMultRaw(a, b, c, d, digits);
}

void NnModExp(NnDigit* a, const NnDigit* b, const NnDigit* c, unsigned cDigits, const NnDigit* d,
              unsigned dDigits) {
  if (Refused(cDigits, kNnMaxDigits) || Refused(dDigits, kNnMaxDigits) || a == nullptr ||
      b == nullptr || d == nullptr || NullWith(c, cDigits)) {
    return;
  }
  // A zero modulus returns with a unchanged. Past this test dDigits is at least 1, so a[0] exists.
  const unsigned nd = Sig(d, dDigits);
  if (nd == 0) return;
  const unsigned cs = Sig(c, cDigits);
  if (cs == 0) {
    // b^0 = 1, reduced: 0 modulo 1.
    ZeroRaw(a, dDigits);
    if (nd > 1 || d[0] != 1) a[0] = 1;
    return;
  }
  // Montgomery reduction needs an odd modulus, since an even one has no inverse modulo a power of
  // two.
  if ((d[0] & 1) != 0 && nd <= 2 * kMontgomeryLimbs) {
    ModExpMontgomery(a, b, dDigits, c, cs, d, nd);
  } else {
    ModExpPlain(a, b, c, cs, d, dDigits);
  }
}

void NnModInv(NnDigit* a, const NnDigit* b, const NnDigit* c, unsigned digits) {
  if (Refused(digits, kNnMaxDigits) || a == nullptr || b == nullptr || c == nullptr) return;
  if (Sig(c, digits) == 0) return;
  // Extended Euclid on non-negative values: u1 * b = sign * u3 (mod c).
  NnDigit u1[kNnMaxDigits] = {1};
  NnDigit v1[kNnMaxDigits] = {};
  NnDigit u3[kNnMaxDigits];
  NnDigit v3[kNnMaxDigits];
  NnDigit q[kNnMaxDigits];
  NnDigit t1[kNnMaxDigits];
  NnDigit t3[kNnMaxDigits];
  NnDigit w[2 * kNnMaxDigits];
  CopyRaw(u3, b, digits);
  CopyRaw(v3, c, digits);
  bool negative = false;
  // Each round replaces (u1, u3) and (v1, v3) by (v1, v3) and (u1 + q * v1, u3 mod v3). The true
  // coefficients alternate in sign, so their sizes just add and one flag keeps the sign. For b = 3
  // and c = 7 the quotients 0, 2, 3 leave u1 = 2 with negative set, and 7 - 2 = 5 is the inverse:
  // 3 * 5 = 15 = 2 * 7 + 1.
  while (Sig(v3, digits) != 0) {
    DivRaw(q, t3, u3, digits, v3, digits);
    MulRaw(w, q, v1, digits);
    // The low digits of w are enough, as the coefficients do not grow beyond c.
    AddRaw(t1, u1, w, digits);
    CopyRaw(u1, v1, digits);
    CopyRaw(v1, t1, digits);
    CopyRaw(u3, v3, digits);
    CopyRaw(v3, t3, digits);
    negative = !negative;
  }
  // u3 is now the gcd. Unless it is 1 there is no inverse, and a becomes 0.
  if (Sig(u3, digits) != 1 || u3[0] != 1) {
    ZeroRaw(a, digits);
  } else {
    if (negative) SubRaw(u1, c, u1, digits);
    // c - u1 equals c when u1 is 0, as happens for c = 1; the reduction turns that into 0.
    DivRaw(nullptr, a, u1, digits, c, digits);
  }
  SecureWipe(u1, sizeof(u1));
  SecureWipe(v1, sizeof(v1));
  SecureWipe(t1, sizeof(t1));
  SecureWipe(w, sizeof(w));
}

void NnGcd(NnDigit* a, const NnDigit* b, const NnDigit* c, unsigned digits) {
  if (Refused(digits, kNnMaxDigits) || NullWith(a, digits) || NullWith(b, digits) ||
      NullWith(c, digits)) {
    return;
  }
  NnDigit t[kNnMaxDigits];
  NnDigit u[kNnMaxDigits];
  NnDigit v[kNnMaxDigits];
  CopyRaw(t, b, digits);
  CopyRaw(u, c, digits);
  // Euclid's algorithm: if b < c the first round merely swaps them. A zero c gives b, and two
  // zeros give 0.
  while (Sig(u, digits) != 0) {
    DivRaw(nullptr, v, t, digits, u, digits);
    CopyRaw(t, u, digits);
    CopyRaw(u, v, digits);
  }
  CopyRaw(a, t, digits);
}

// A refused call returns 0, the same answer as for equal numbers.
int NnCmp(const NnDigit* a, const NnDigit* b, unsigned digits) {
  if (Refused(digits, kNnMaxProductDigits) || NullWith(a, digits) || NullWith(b, digits)) return 0;
  return CmpRaw(a, b, digits);
}

int NnZero(const NnDigit* a, unsigned digits) {
  if (Refused(digits, kNnMaxProductDigits) || NullWith(a, digits)) return 0;
  // An empty array counts as zero and gives 1, unlike a refused call.
  return Sig(a, digits) == 0 ? 1 : 0;
}

unsigned NnDigits(const NnDigit* a, unsigned digits) {
  if (Refused(digits, kNnMaxProductDigits) || NullWith(a, digits)) return 0;
  return Sig(a, digits);
}

unsigned NnBits(const NnDigit* a, unsigned digits) {
  if (Refused(digits, kNnMaxProductDigits) || NullWith(a, digits)) return 0;
  const unsigned n = Sig(a, digits);
  if (n == 0) return 0;
  // n is at least 1 here, so the top digit is non-zero as __builtin_clz requires: {0, 5} gives 32
  // + 3 = 35 bits.
  return 32 * (n - 1) + (32 - __builtin_clz(a[n - 1]));
}

}  // namespace vraxeg

extern "C" {

// This and the functions below give the checked operations C linkage. They add no tests of their
// own, so limits, null handling and overlap rules are those of the function each one calls.
void NN_Decode(VoNnDigit* a, unsigned int digits, const unsigned char* b, unsigned int len) {
  vraxeg::NnDecode(a, digits, b, len);
}
void NN_Encode(unsigned char* a, unsigned int len, const VoNnDigit* b, unsigned int digits) {
  vraxeg::NnEncode(a, len, b, digits);
}
void NN_Assign(VoNnDigit* a, const VoNnDigit* b, unsigned int digits) {
  vraxeg::NnAssign(a, b, digits);
}
void NN_AssignZero(VoNnDigit* a, unsigned int digits) { vraxeg::NnAssignZero(a, digits); }
void NN_Assign2Exp(VoNnDigit* a, unsigned int k, unsigned int digits) {
  vraxeg::NnAssign2Exp(a, k, digits);
}
VoNnDigit NN_Add(VoNnDigit* a, const VoNnDigit* b, const VoNnDigit* c, unsigned int digits) {
  return vraxeg::NnAdd(a, b, c, digits);
}
VoNnDigit NN_Sub(VoNnDigit* a, const VoNnDigit* b, const VoNnDigit* c, unsigned int digits) {
  return vraxeg::NnSub(a, b, c, digits);
}
void NN_Mult(VoNnDigit* a, const VoNnDigit* b, const VoNnDigit* c, unsigned int digits) {
  vraxeg::NnMult(a, b, c, digits);
}
VoNnDigit NN_LShift(VoNnDigit* a, const VoNnDigit* b, unsigned int k, unsigned int digits) {
  return vraxeg::NnLShift(a, b, k, digits);
}
VoNnDigit NN_RShift(VoNnDigit* a, const VoNnDigit* b, unsigned int k, unsigned int digits) {
  return vraxeg::NnRShift(a, b, k, digits);
}
void NN_Div(VoNnDigit* q, VoNnDigit* r, const VoNnDigit* c, unsigned int cDigits,
            const VoNnDigit* d, unsigned int dDigits) {
  vraxeg::NnDiv(q, r, c, cDigits, d, dDigits);
}
void NN_Mod(VoNnDigit* r, const VoNnDigit* c, unsigned int cDigits, const VoNnDigit* d,
            unsigned int dDigits) {
  vraxeg::NnMod(r, c, cDigits, d, dDigits);
}
void NN_ModMult(VoNnDigit* a, const VoNnDigit* b, const VoNnDigit* c, const VoNnDigit* d,
                unsigned int digits) {
  vraxeg::NnModMult(a, b, c, d, digits);
}
void NN_ModExp(VoNnDigit* a, const VoNnDigit* b, const VoNnDigit* c, unsigned int cDigits,
               const VoNnDigit* d, unsigned int dDigits) {
  vraxeg::NnModExp(a, b, c, cDigits, d, dDigits);
}
void NN_ModInv(VoNnDigit* a, const VoNnDigit* b, const VoNnDigit* c, unsigned int digits) {
  vraxeg::NnModInv(a, b, c, digits);
}
void NN_Gcd(VoNnDigit* a, const VoNnDigit* b, const VoNnDigit* c, unsigned int digits) {
  vraxeg::NnGcd(a, b, c, digits);
}
int NN_Cmp(const VoNnDigit* a, const VoNnDigit* b, unsigned int digits) {
  return vraxeg::NnCmp(a, b, digits);
}
int NN_Zero(const VoNnDigit* a, unsigned int digits) { return vraxeg::NnZero(a, digits); }
unsigned int NN_Digits(const VoNnDigit* a, unsigned int digits) {
  return vraxeg::NnDigits(a, digits);
}
unsigned int NN_Bits(const VoNnDigit* a, unsigned int digits) { return vraxeg::NnBits(a, digits); }

}  // extern "C"
