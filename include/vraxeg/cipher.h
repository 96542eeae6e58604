/* Cipher facade: the kit's own numbering of nineteen block and stream
 * ciphers and their modes, block padding, and three levels of use (handle,
 * one-shot job, AES-128 ECB object). Every routine reports by its return
 * code only; the codes equal libgcrypt's error codes of the same meaning:
 *
 *     0  success
 *    -1  job rejected (null pointer, non-positive length, algorithm or mode
 *        out of range); AesEcbCipher.setKey with bits other than 128; AES
 *        key length other than 16, 24 or 32; unknown algorithm in
 *        CipherKeyLength / CipherBlockLength
 *    12  CBC opened with both the ciphertext-stealing and CBC-MAC flags
 *    43  weak key (DES, 3DES, Blowfish)
 *    44  key too short, or a length the algorithm rejects
 *    45  counter length differs from the block length
 *    50  the algorithm's self-test failed
 *    60  unknown algorithm number
 *    71  mode not valid for the algorithm, or modes 2-5 on encrypt/decrypt
 *    90  null or invalid handle, output, length pointer or key; negative
 *        length or capacity
 *   139  input length not a multiple of the block length
 *   181  encrypt or decrypt before a key was set
 *   200  output area too small
 * 32854  out of memory
 *
 * A failed CipherEncrypt overwrites its whole output area (capacity bytes)
 * with 0x42 so that no plaintext is left in it; a failed CipherDecrypt
 * clears its output area and stores 0 as the result length.
 *
 * Handles and AesEcbCipher objects belong to one caller at a time; the
 * process-wide set-up (libgcrypt, self-tests) is thread-safe. */
#ifndef VRAXEG_CIPHER_H_
#define VRAXEG_CIPHER_H_

#include <stdint.h>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/export.h"

VRAXEG_BEGIN_C

/* Algorithm numbers; the comment gives block and default key length. */
enum VoCipherAlgorithm {
  VO_CIPHER_BLOWFISH = 0,     /* 8, 16 */
  VO_CIPHER_DES = 1,          /* 8, 8 */
  VO_CIPHER_3DES = 2,         /* 8, 24 */
  VO_CIPHER_ARCFOUR = 3,      /* stream, 16; the only stream cipher */
  VO_CIPHER_IDEA = 4,         /* 8, 16 */
  VO_CIPHER_CAST5 = 5,        /* 8, 16 */
  VO_CIPHER_TWOFISH = 6,      /* 16, 32 */
  VO_CIPHER_TWOFISH128 = 7,   /* 16, 16 */
  VO_CIPHER_SERPENT128 = 8,   /* 16, 16 */
  VO_CIPHER_SERPENT192 = 9,   /* 16, 24 */
  VO_CIPHER_SERPENT256 = 10,  /* 16, 32 */
  VO_CIPHER_SEED = 11,        /* 16, 16 */
  VO_CIPHER_CAMELLIA128 = 12, /* 16, 16 */
  VO_CIPHER_CAMELLIA192 = 13, /* 16, 24 */
  VO_CIPHER_CAMELLIA256 = 14, /* 16, 32 */
  VO_CIPHER_RFC2268_40 = 15,  /* 8, 5 */
  VO_CIPHER_AES128 = 16,      /* 16, 16 */
  VO_CIPHER_AES192 = 17,      /* 16, 24 */
  VO_CIPHER_AES256 = 18,      /* 16, 32 */
  VO_CIPHER_ALGORITHM_COUNT = 19
};

/* Mode numbers. Modes 2-5 open for block ciphers, but encrypting or
 * decrypting in them returns 71. */
enum VoCipherMode { VO_CIPHER_MODE_ECB = 0, VO_CIPHER_MODE_CBC = 1, VO_CIPHER_MODE_STREAM = 6 };

/* Flags, used only in CBC; other bits are ignored. The kit passes 0. */
enum VoCipherFlag {
  VO_CIPHER_FLAG_CTS = 4,    /* ciphertext stealing */
  VO_CIPHER_FLAG_CBC_MAC = 8 /* output only the last block */
};

/* Padding types, applied in modes 0-5 to block lengths up to 64. With b the
 * block length and n the input length, p = b - n % b (1..b). An empty
 * input is never padded, and removing padding from nothing gives nothing.
 * Removal of types 1-4 needs a multiple of b and otherwise gives an empty
 * result. */
enum VoCipherPadding {
  /* none; removal keeps all m bytes (with ciphertext stealing, also a
   * length that is not a multiple of b) */
  VO_CIPHER_PADDING_NONE = 0,
  /* p zero bytes (also every type other than 0, 2, 3, 4); removal strips
   * trailing zero bytes, at most b of them */
  VO_CIPHER_PADDING_ZERO = 1,
  /* p bytes of value p; removal: last byte q == 0 keeps everything;
   * 1 <= q <= m with the last q bytes all q removes them; else empty */
  VO_CIPHER_PADDING_PKCS7 = 2,
  /* p - 1 zero bytes and p; removal takes q = last byte off the end
   * without checking the rest; q > m gives an empty result */
  VO_CIPHER_PADDING_X923 = 3,
  /* p - 1 random bytes and p; removal as X9.23 */
  VO_CIPHER_PADDING_ISO10126 = 4
};

/* CipherHandle: opaque; made by CipherOpen, released by CipherClose. */
typedef struct CipherHandle CipherHandle;

/* CipherJob: parameter record of the one-shot operations. Callers build it;
 * the field order is part of the interface. */
typedef struct CipherJob {
  int algorithm; /* 0-18 */
  int mode;      /* 0-6 */
  int flags;
  int padding;
  const VoUInt8* iv; /* or null for none */
  int ivLength;
  const VoUInt8* key; /* only the algorithm's key length is used */
  int keyLength;      /* bytes available at key */
  const VoUInt8* input;
  int inputLength;
  VoUInt8* output;
  int* outputLength; /* in: capacity; after a decryption: result length */
} CipherJob;

typedef struct AesEcbCipher AesEcbCipher;

/* AesEcbCipher: four words in this order; the members take the object as
 * their first argument. AES-128, ECB, PKCS #7 padding. */
struct AesEcbCipher {
  CipherHandle* handle;
  /* setKey: only bits == 128 is accepted (16 key bytes) and gives
   * CipherSetKey's code; any other value -1. */
  int (*setKey)(AesEcbCipher* self, const VoUInt8* key, int bits);
  /* encrypt: n bytes into output, which must hold (n / 16 + 1) * 16
   * bytes; CipherEncrypt's code. */
  int (*encrypt)(AesEcbCipher* self, const VoUInt8* input, VoUInt8* output, int n);
  /* decrypt: n bytes into output (capacity n); returns the number of
   * padding bytes removed, n when the padding check or the decryption
   * failed (the plaintext length is always n minus the result). */
  int (*decrypt)(AesEcbCipher* self, const VoUInt8* input, VoUInt8* output, int n);
};

/* ---- Handle level. Call order: open, set key, optionally set IV / counter,
 * any number of encrypt / decrypt calls (CBC chaining carries over through
 * the IV), close. */

/* CipherOpen stores a new handle with no key and a zero IV and counter in
 * *out and returns 0. Unknown algorithm: 60, *out untouched. Mode outside
 * 0-6, or a mode that does not suit the algorithm (ARCFOUR opens only in
 * mode 6, every other algorithm only in modes 0-5): 71 with *out null.
 * Out of memory: 32854 with *out null. Null out: 90. */
VRAXEG_EXPORT int _a_g_9c_mp_(CipherHandle** out, int algorithm, int mode, int flags, int padding);
/* CipherSetKey runs the key setup with exactly length bytes: 0, or 44 / 43
 * / 50 (AES: -1 for a length other than 16, 24, 32); a failure leaves the
 * handle without a key. */
VRAXEG_EXPORT int _a_g_8c_mp_(CipherHandle* handle, const VoUInt8* key, int length);
/* CipherSetIv zeroes the IV and copies min(length, block length) bytes of a
 * non-null iv to its start; a null iv leaves it zero. */
VRAXEG_EXPORT void _a_g_5d_mp_(CipherHandle* handle, const VoUInt8* iv, int length);
/* CipherSetCtr: a counter of exactly the block length is copied, a null
 * counter or a length of 0 zeroes it (both 0); any other length 45. No mode
 * of the facade uses the counter. */
VRAXEG_EXPORT int _a_g_3d_mp_(CipherHandle* handle, const VoUInt8* counter, int length);
/* CipherEncrypt pads length input bytes by the handle's padding type and
 * encrypts them into output (capacity bytes); the encrypted length follows
 * from the padding rule (length in mode 6). A null input encrypts the
 * output area in place with length = capacity. */
VRAXEG_EXPORT int _a_g_6c_mp_(CipherHandle* handle, VoUInt8* output, int capacity,
                              const VoUInt8* input, int length);
/* CipherDecrypt decrypts length input bytes into output (capacity
 * *outputLength), removes the padding, clears the rest of the output area
 * and stores the result length in *outputLength; a padding check that fails
 * gives 0 with a length of 0. Mode 6 leaves *outputLength unchanged. A null
 * input decrypts in place with length = *outputLength. */
VRAXEG_EXPORT int _a_g_7c_mp_(CipherHandle* handle, VoUInt8* output, int* outputLength,
                              const VoUInt8* input, int length);
/* CipherClose wipes and frees the handle; null is ignored. */
VRAXEG_EXPORT void _a_g_0d_mp_(CipherHandle* handle);
/* CipherKeyLength / CipherBlockLength: the table's lengths in bytes, -1 for
 * an unknown algorithm. */
VRAXEG_EXPORT int _a_g_1d_mp_(int algorithm);
VRAXEG_EXPORT int _a_g_2d_mp_(int algorithm);
/* BurnStack zeroes a 64-byte stack area once per 64 bytes of n (rounded
 * up); nothing for n <= 0. */
VRAXEG_EXPORT void _a_g_3f_mp_(int n);

/* ---- One-shot level. */

/* CipherEncryptJob / CipherDecryptJob: open, optional IV, key (the first
 * CipherKeyLength(algorithm) bytes of key; 44 when keyLength is shorter),
 * encrypt or decrypt, close; the first failing code, else 0. -1 for a null
 * job, key, input, output or outputLength, a keyLength, inputLength or
 * *outputLength <= 0, or an algorithm or mode out of range. The encrypt job
 * does not write *outputLength. Past the -1 checks a failed job leaves the
 * output filled with 0x42 (encrypt) or cleared with *outputLength 0
 * (decrypt). */
VRAXEG_EXPORT int _a_g_9g_m_ode_mp_(CipherJob* job);
VRAXEG_EXPORT int _a_g_8g_m_ode_mp_(CipherJob* job);
/* CipherEncryptSimple / CipherDecryptSimple: a job with mode 6 for ARCFOUR
 * and ECB otherwise, flags 0, PKCS #7 padding, no IV. The decrypt form
 * stores the result length in *capacity (unchanged for ARCFOUR). */
VRAXEG_EXPORT int _a_g_8g_mp_(int algorithm, const VoUInt8* key, int keyLength,
                              const VoUInt8* input, int inputLength, VoUInt8* output, int capacity);
VRAXEG_EXPORT int _a_g_9g_mp_(int algorithm, const VoUInt8* key, int keyLength,
                              const VoUInt8* input, int inputLength, VoUInt8* output,
                              int* capacity);

/* ---- AES object level; also GlobalName slots 11, 12, 15 and 16. */

/* AesEncryptBuffer appends the AES-128 ECB, PKCS #7 encryption of input
 * ((length / 16 + 1) * 16 bytes) to output. Nothing happens for a null
 * argument, an empty input or a failed key setup. 16-byte key. */
VRAXEG_EXPORT void _SaGMa__(const VoUInt8* key, ByteBuffer* input, ByteBuffer* output);
/* AesDecryptBuffer appends the unpadded plaintext of input to output;
 * nothing for a length that is not a multiple of 16 or bad padding. */
VRAXEG_EXPORT void _SaGMb__(const VoUInt8* key, ByteBuffer* input, ByteBuffer* output);
/* NewAesEcbCipher returns a new object without a key, or null. */
VRAXEG_EXPORT AesEcbCipher* _SaGMo__(void);
/* FreeAesEcbCipher closes and frees *cipher and nulls it; null ignored. */
VRAXEG_EXPORT void _SaGMp__(AesEcbCipher** cipher);

typedef void (*VoAesBufferFn)(const VoUInt8* key, ByteBuffer* input, ByteBuffer* output);
typedef AesEcbCipher* (*VoNewAesEcbCipherFn)(void);
typedef void (*VoFreeAesEcbCipherFn)(AesEcbCipher** cipher);

VRAXEG_END_C

#endif /* VRAXEG_CIPHER_H_ */
