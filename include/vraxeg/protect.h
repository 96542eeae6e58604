/* Derived-key encryption (GlobalName slots 9 and 10) and the SafeExtend
 * envelope (slot 23, __SI_c__).
 *
 * The derived key is the first 16 characters of the base64 text of
 * SHA-1 (XorInterleave (A, B) || the package public key), so data
 * encrypted by one application with two texts opens only in the same
 * application, signed with the same key, given the same two texts. The
 * ciphertext is the base64 text of AES-128 ECB with PKCS #7 padding.
 *
 * Nothing here keeps state; every routine may run on any thread. The
 * helpers (XorInterleave, Sha1Base64, base64, AES, RSA, GetPublicKey, the
 * store lookups, the clock and number text) are reached through their
 * GlobalName slots; an empty slot counts as a step that yields nothing. */
#ifndef VRAXEG_PROTECT_H_
#define VRAXEG_PROTECT_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/export.h"

VRAXEG_BEGIN_C

/* EncryptWithDerivedKey (slot 9) appends a 0 byte to the callers' a and b
 * (their texts end there), derives the key from a's text, b's text and
 * GetPublicKey (slot 22), encrypts data and replaces the whole content of
 * output by the base64 text of what is there after the ciphertext was
 * appended; an output that is empty on entry therefore receives exactly
 * base64 (AES (data)). 16 bytes of data give 44 characters.
 * Failures (err; tag "_X_AA_32_" unless said otherwise):
 *   -2 extra 0 / 1 / 2 / 3 / 4: a, b, data, output null, data empty;
 *   -214 / -216 tag "_X_XX_32_": no interleave / no SHA-1 text;
 *   -215 tag "_X_XX_32_": no public key (a failure of GetPublicKey
 *        itself stands as it reported it);
 *   -213: no derived key; -45: the base64 text could not be made (output
 *        left empty).
 * Null err: nothing is done. */
typedef void (*VoDerivedKeyCryptFn)(ByteBuffer* a, ByteBuffer* b, ByteBuffer* data,
                                    ByteBuffer* output, ErrorRecord* err);

/* DecryptWithDerivedKey (slot 10): the same key; data is base64 text whose
 * bytes are decrypted, and the plaintext is appended to output. Failures as
 * above with the tag "_X_YY_32_"; -45 when data is not base64. A wrong key
 * or a damaged ciphertext appends nothing (the padding check fails) or
 * other bytes, and reports nothing: callers judge an empty result. */

/* Name of the extra-data record that the envelope's report carries. */
#define VO_SAFE_EXTEND_RECORD_NAME "SafeExtend"
/* Length of a receiving party's key text: 256 hex digits of the modulus,
 * a line feed, 6 hex digits of the exponent. */
#define VO_SAFE_EXTEND_KEY_TEXT_LENGTH 263

/* SafeExtendEnvelope (__SI_c__, slot 23) returns the envelope text of a
 * report on the application, malloc'd, which the caller frees with free();
 * null when marker, data, a or b is null or any step yields nothing.
 *
 * The report R is, each line ended by a line feed: the lower-case hex of
 * data's bytes; the application key (GetAppKey, slot 0); the current time
 * in seconds as decimal text (only when a text is obtained); the MMPid
 * (slot 3); the lines of the extra-data record VO_SAFE_EXTEND_RECORD_NAME
 * (slot 4) with each '&' read as a line break (only when it is there and
 * not empty). The application key and MMPid lines stand even when empty.
 * A report whose length is a multiple of 16 gets one more line feed.
 *
 * The envelope is base64 (RSA (AES (R))): AES-128 ECB with PKCS #7 padding
 * under the first 16 characters of the base64 SHA-1 of a || LF || b, then
 * the raw RSA operation of the receiving party's built-in public key on
 * every 127-byte chunk, 128 bytes out per chunk (RsaPublicTransform).
 *
 * marker must be non-null and is not read. The lookups run with a query of
 * index 0 and records of their own; a lookup that fails is an absent value.
 * err is neither read nor written: the routine reports nothing itself. */
VRAXEG_EXPORT char* __SI_c__(const void* marker, ByteBuffer* data, const char* a, const char* b,
                             ErrorRecord* err);

typedef char* (*VoSafeExtendEnvelopeFn)(const void* marker, ByteBuffer* data, const char* a,
                                        const char* b, ErrorRecord* err);

VRAXEG_END_C

#endif /* VRAXEG_PROTECT_H_ */
