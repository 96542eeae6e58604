/* Fixed-size multi-precision arithmetic and the raw RSA public-key
 * operation (no padding is applied or checked at this level).
 *
 * Numbers are arrays of 32-bit digits, least significant digit first; every
 * routine takes the digit counts of its operands and the arrays belong to
 * the caller. A digit count is at most VO_NN_MAX_DIGITS (33: a 1024-bit
 * modulus plus one digit); the routines that only walk digits (Decode,
 * Encode, Assign, AssignZero, Assign2Exp, Add, Sub, LShift, RShift, Cmp,
 * Zero, Digits, Bits) and the dividend of NN_Div / NN_Mod take up to
 * VO_NN_MAX_PRODUCT_DIGITS (66) so that they apply to products. A larger
 * count, or a null array with a non-zero count, is refused: nothing is
 * written and the routine returns 0.
 *
 * Aliasing: the result may be one of the operands. NN_Add, NN_Sub,
 * NN_LShift, NN_RShift and NN_Assign read each operand digit before writing
 * the result digit of the same position; NN_Mult, NN_Div, NN_Mod,
 * NN_ModMult, NN_ModExp, NN_ModInv and NN_Gcd compute into local work space
 * and store their results at the end.
 *
 * Nothing is allocated and no state is shared: any thread, any time. */
#ifndef VRAXEG_RSA_H_
#define VRAXEG_RSA_H_

#include <stdint.h>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/export.h"

VRAXEG_BEGIN_C

typedef uint32_t VoNnDigit;

#define VO_NN_MAX_DIGITS 33
#define VO_NN_MAX_PRODUCT_DIGITS 66

/* NN_Decode: a (digits) = the big-endian byte string b of len bytes. Bytes
 * beyond the 4 * digits least significant are ignored; missing high digits
 * are 0. */
VRAXEG_EXPORT void NN_Decode(VoNnDigit* a, unsigned int digits, const unsigned char* b,
                             unsigned int len);
/* NN_Encode writes b (digits) as exactly len big-endian bytes at a: leading
 * bytes beyond the number are 0, digits that do not fit are dropped. */
VRAXEG_EXPORT void NN_Encode(unsigned char* a, unsigned int len, const VoNnDigit* b,
                             unsigned int digits);
/* NN_Assign: a = b. NN_AssignZero: a = 0. */
VRAXEG_EXPORT void NN_Assign(VoNnDigit* a, const VoNnDigit* b, unsigned int digits);
VRAXEG_EXPORT void NN_AssignZero(VoNnDigit* a, unsigned int digits);
/* NN_Assign2Exp: a = 2^k; a is 0 when k >= 32 * digits. */
VRAXEG_EXPORT void NN_Assign2Exp(VoNnDigit* a, unsigned int k, unsigned int digits);
/* NN_Add: a = b + c, returns the carry out (0 or 1). NN_Sub: a = b - c,
 * returns the borrow (0 or 1). */
VRAXEG_EXPORT VoNnDigit NN_Add(VoNnDigit* a, const VoNnDigit* b, const VoNnDigit* c,
                               unsigned int digits);
VRAXEG_EXPORT VoNnDigit NN_Sub(VoNnDigit* a, const VoNnDigit* b, const VoNnDigit* c,
                               unsigned int digits);
/* NN_Mult: a (2 * digits) = b * c. */
VRAXEG_EXPORT void NN_Mult(VoNnDigit* a, const VoNnDigit* b, const VoNnDigit* c,
                           unsigned int digits);
/* NN_LShift: a = b << k (0 <= k < 32); returns the bits shifted out of the
 * top digit as the low bits of a word. NN_RShift: a = b >> k; returns the
 * bits shifted out of the bottom digit as the high bits of a word. For
 * k >= 32 or digits = 0 both return 0 and leave a unwritten. */
VRAXEG_EXPORT VoNnDigit NN_LShift(VoNnDigit* a, const VoNnDigit* b, unsigned int k,
                                  unsigned int digits);
VRAXEG_EXPORT VoNnDigit NN_RShift(VoNnDigit* a, const VoNnDigit* b, unsigned int k,
                                  unsigned int digits);
/* NN_Div: q (cDigits) = c div d, r (dDigits) = c mod d. A zero divisor
 * leaves q and r unwritten. NN_Mod: r (dDigits) = c mod d, the same way. */
VRAXEG_EXPORT void NN_Div(VoNnDigit* q, VoNnDigit* r, const VoNnDigit* c, unsigned int cDigits,
                          const VoNnDigit* d, unsigned int dDigits);
VRAXEG_EXPORT void NN_Mod(VoNnDigit* r, const VoNnDigit* c, unsigned int cDigits,
                          const VoNnDigit* d, unsigned int dDigits);
/* NN_ModMult: a = b * c mod d (all digits long); a zero d leaves a
 * unwritten. */
VRAXEG_EXPORT void NN_ModMult(VoNnDigit* a, const VoNnDigit* b, const VoNnDigit* c,
                              const VoNnDigit* d, unsigned int digits);
/* NN_ModExp: a (dDigits) = b^c mod d, with b of dDigits and c of cDigits
 * digits; c = 0 gives 1 mod d. A zero d leaves a unwritten. */
VRAXEG_EXPORT void NN_ModExp(VoNnDigit* a, const VoNnDigit* b, const VoNnDigit* c,
                             unsigned int cDigits, const VoNnDigit* d, unsigned int dDigits);
/* NN_ModInv: a = b^-1 mod c for b coprime to c; a = 0 when b has no
 * inverse. A zero c leaves a unwritten. */
VRAXEG_EXPORT void NN_ModInv(VoNnDigit* a, const VoNnDigit* b, const VoNnDigit* c,
                             unsigned int digits);
/* NN_Gcd: a = greatest common divisor of b and c (gcd(0, 0) = 0). */
VRAXEG_EXPORT void NN_Gcd(VoNnDigit* a, const VoNnDigit* b, const VoNnDigit* c,
                          unsigned int digits);
/* NN_Cmp: 1 if a > b, -1 if a < b, 0 if equal. */
VRAXEG_EXPORT int NN_Cmp(const VoNnDigit* a, const VoNnDigit* b, unsigned int digits);
/* NN_Zero: 1 if a = 0, else 0 (0 for a refused argument). */
VRAXEG_EXPORT int NN_Zero(const VoNnDigit* a, unsigned int digits);
/* NN_Digits / NN_Bits: significant digits / bits of a; 0 for zero. */
VRAXEG_EXPORT unsigned int NN_Digits(const VoNnDigit* a, unsigned int digits);
VRAXEG_EXPORT unsigned int NN_Bits(const VoNnDigit* a, unsigned int digits);

/* An RSA public key of up to 1024 bits; the layout is part of the
 * interface. The modulus length in bytes is (bits + 7) / 8. */
typedef struct RsaPublicKey {
  uint16_t bits;               /* at most 1024 */
  unsigned char modulus[128];  /* n, big-endian, right-aligned */
  unsigned char exponent[128]; /* e, big-endian, right-aligned */
} RsaPublicKey;

#define VO_RSA_OK 0
#define VO_RSA_DATA_TOO_LARGE 1025 /* the input is not smaller than n */
#define VO_RSA_BAD_LENGTH 1030     /* the input is too long for the key */

/* RsaPublicBlock: output = input^e mod n as exactly k = (bits + 7) / 8
 * big-endian bytes, with *outputLength = k; output must hold k bytes.
 * Returns 0; VO_RSA_BAD_LENGTH when length + 1 > k or length > 127, and
 * also for a null output, outputLength or key, a null input with a non-zero
 * length, or bits > 1024; VO_RSA_DATA_TOO_LARGE when the input is not
 * smaller than n. Nothing is written on failure. The working copies of the
 * input and the result are wiped. GlobalName slot 14. */
VRAXEG_EXPORT int _t_o_X_b_s_(unsigned char* output, unsigned int* outputLength,
                              const unsigned char* input, unsigned int length, RsaPublicKey* key);

/* RsaPublicTransform applies the key to input in 127-byte chunks and
 * appends one 128-byte block per chunk to output (a key shorter than 1024
 * bits leaves its k result bytes at the start of each block, zeros after),
 * so success adds 128 * ceil(length / 127) bytes.
 *
 * keyText: the modulus in hex, a line feed, the exponent in hex, NUL-
 * terminated; split at the first line feed. A part with an odd number of
 * digits is read as if a '0' stood in front of it; bits is 8 times the
 * number of modulus bytes so read (leading zero bytes included). The parts
 * are read in order, and the first fault decides:
 *  - an empty part or a character that is not a hex digit (either case), or
 *    no line feed at all: the key stays zero and the first chunk fails;
 *  - a part of more than 128 bytes: the output is cleared at once and
 *    nothing is computed, even for an empty input.
 * An empty input leaves output as it was (apart from the case above). Any
 * failing chunk clears output (zeroes it, length 0) and stops. Nothing
 * happens when an argument is null. GlobalName slot 13; HexDecode and
 * RsaPublicBlock are reached through their slots. */
VRAXEG_EXPORT void _SaGMd__(ByteBuffer* input, const char* keyText, ByteBuffer* output);

/* Types of slots 13 and 14. */
typedef void (*VoRsaPublicTransformFn)(ByteBuffer* input, const char* keyText, ByteBuffer* output);
typedef int (*VoRsaPublicBlockFn)(unsigned char* output, unsigned int* outputLength,
                                  const unsigned char* input, unsigned int length,
                                  RsaPublicKey* key);

VRAXEG_END_C

#endif /* VRAXEG_RSA_H_ */
