// Multi-precision arithmetic over 32-bit digits, least significant first.
// The contracts (limits, aliasing, refused arguments) are those of the NN_
// routines in vraxeg/rsa.h, which forward here. All work space is on the
// stack; no state; any thread.
#ifndef VRAXEG_CRYPTO_NN_H_
#define VRAXEG_CRYPTO_NN_H_

#include "vraxeg/rsa.h"

namespace vraxeg {

using NnDigit = VoNnDigit;

constexpr unsigned kNnMaxDigits = VO_NN_MAX_DIGITS;
constexpr unsigned kNnMaxProductDigits = VO_NN_MAX_PRODUCT_DIGITS;

void NnDecode(NnDigit* a, unsigned digits, const unsigned char* b, unsigned len);
void NnEncode(unsigned char* a, unsigned len, const NnDigit* b, unsigned digits);
void NnAssign(NnDigit* a, const NnDigit* b, unsigned digits);
void NnAssignZero(NnDigit* a, unsigned digits);
void NnAssign2Exp(NnDigit* a, unsigned k, unsigned digits);
NnDigit NnAdd(NnDigit* a, const NnDigit* b, const NnDigit* c, unsigned digits);
NnDigit NnSub(NnDigit* a, const NnDigit* b, const NnDigit* c, unsigned digits);
void NnMult(NnDigit* a, const NnDigit* b, const NnDigit* c, unsigned digits);
NnDigit NnLShift(NnDigit* a, const NnDigit* b, unsigned k, unsigned digits);
NnDigit NnRShift(NnDigit* a, const NnDigit* b, unsigned k, unsigned digits);
void NnDiv(NnDigit* q, NnDigit* r, const NnDigit* c, unsigned cDigits, const NnDigit* d,
           unsigned dDigits);
void NnMod(NnDigit* r, const NnDigit* c, unsigned cDigits, const NnDigit* d, unsigned dDigits);
void NnModMult(NnDigit* a, const NnDigit* b, const NnDigit* c, const NnDigit* d, unsigned digits);
// NnModExp runs Montgomery arithmetic on 64-bit limbs when d is odd and
// plain long division otherwise; both give the same digits.
void NnModExp(NnDigit* a, const NnDigit* b, const NnDigit* c, unsigned cDigits, const NnDigit* d,
              unsigned dDigits);
void NnModInv(NnDigit* a, const NnDigit* b, const NnDigit* c, unsigned digits);
void NnGcd(NnDigit* a, const NnDigit* b, const NnDigit* c, unsigned digits);
int NnCmp(const NnDigit* a, const NnDigit* b, unsigned digits);
int NnZero(const NnDigit* a, unsigned digits);
unsigned NnDigits(const NnDigit* a, unsigned digits);
unsigned NnBits(const NnDigit* a, unsigned digits);

}  // namespace vraxeg

#endif  // VRAXEG_CRYPTO_NN_H_
