/* Signing and secret-keyed encryption served from the configuration store.
 * The secrets never leave the library: a caller names an application key
 * (by index, or by its text in query->extData) and receives a digest or a
 * ciphertext made with the matching secret. None of these routines is
 * exported by name; they are GlobalName slots 50, 73, 8, 7 (signing), 75,
 * 76 (encryption) and 6 (the mixed signature).
 *
 * Resolving the application key: when query->extData is set, query->index
 * becomes the index of the stored application key equal to that text (no
 * match fails with the lookup's -111, tag "_NS_Pb_0_"); otherwise an index
 * of -1 becomes 0. The resolved index is written back into the query.
 *
 * Hex: "lower hex" is two lower-case digits per byte, "upper hex" two
 * upper-case digits. Parameter texts end at their first 0 byte.
 *
 * Failures are reported in the caller's ErrorRecord with the tags below;
 * extra and preserve are 0 where not given, and the lookups' and
 * GetPublicKey's own failures pass through unchanged. Every routine called
 * with a null ErrorRecord does nothing and returns its failure value. The
 * helpers (digests, hex, base64, XorInterleave, GetAppKey, GetPublicKey)
 * are reached through their GlobalName slots. No state of their own: any
 * thread. */
#ifndef VRAXEG_SIGNING_H_
#define VRAXEG_SIGNING_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/export.h"
#include "vraxeg/store_query.h"

VRAXEG_BEGIN_C

/* The (category, type) rows of SignDispatcher. */
#define VO_SIGN_CATEGORY_VALUE 0 /* MD5 (value || secret), lower hex */
#define VO_SIGN_CATEGORY_SSO 1   /* MD5 (SSO DEV IMEI IMSI secret TIME) */
#define VO_SIGN_CATEGORY_SHA1 2  /* SHA-1 (secret || input || secret) */
#define VO_SIGN_TYPE_DEFAULT 0

/* SignDispatcher (slot 50) resolves the application key and runs the scheme
 * of (query->category, query->type) with (input, output):
 *   (0, 0) value: the input's bytes after its first '=' (all of them when it
 *          holds none), then the secret; output = 32 lower-hex digits of
 *          their MD5. The input keeps only that value afterwards.
 *   (1, 0) SSO: the input is a text of up to five '&'-separated name=value
 *          parts (the fifth keeps any further '&'; the scan stops at the
 *          first part without '='; a later name overrides an earlier one);
 *          output = lower hex of MD5 (SSO || DEV || IMEI || IMSI || secret
 *          || TIME), absent names adding nothing. The input is changed: a 0
 *          byte is appended and the separators become 0 bytes.
 *   (2, 0) SHA-1 sandwich: output = 40 lower-hex digits of SHA-1 (secret ||
 *          input || secret).
 * Returns 1 when a scheme signed, 0 when no row matches (nothing is done and
 * nothing reported), and the negative failure code otherwise. The output is
 * expected empty on entry; the schemes replace its content. The record is
 * not reset on entry.
 * Failures: -2 extra 0 / 1 / 2 (input, output, query null) tag
 * "_XWQX_232_ZXFASDDAASFWE_"; in the value scheme -34 extra 1 (no hex) tag
 * "_XWQX_233_ZXFASDDAASFWE_", in the SSO scheme tag
 * "_XWQX_234_ZXFASDDAASFWE_"; the SHA-1 sandwich as SignMd5Sandwich. */
typedef int (*VoSignDispatcherFn)(ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                                  ErrorRecord* err);

/* SignMd5Sandwich (slot 73) resolves the application key and appends the 32
 * upper-hex digits of MD5 (secret || input || secret) to output. The record
 * is not reset on entry. Failures (tag "_XXYYYA_EO__________"): -2 extra 0 /
 * 1 / 3 input / output / query null, -4 no work buffer, -34 extra 1 output
 * empty afterwards. */
typedef void (*VoSignMd5SandwichFn)(ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                                    ErrorRecord* err);

/* SignRequest (slot 8) appends the 32 lower-hex digits of
 * MD5 (appKey || lowerhex (MD5 (secret)) || input || extra) to output.
 * Failures (tag "_XXYYYA_DO__________"): -2 extra 1 / 2 / 3 / 0 input,
 * output, extra, query null, -2 extra 4 extra empty, -4 no work buffer, -302 no secret,
 * -303 no application key, -34 extra 1 / 2 no hex. */
typedef void (*VoSignRequestFn)(ByteBuffer* input, ByteBuffer* output, ByteBuffer* extra,
                                StoreQuery* query, ErrorRecord* err);

/* SignExternalRequest (slot 7) returns a malloc'd text of 32 lower-hex
 * digits (the caller frees it with free()), or null. parameters is a text of
 * up to six '^'-separated name=value parts (the sixth keeps any further '^';
 * parts without '=' are skipped; a later name overrides an earlier one) with
 * the names API, V, IMEI, IMSI (required, non-empty), TIME and ECODE
 * (optional). The signed text is
 *   [ECODE "&"] secret "&" md5hex (appKey) "&" API "&" V "&" IMEI "&" IMSI
 *   "&" md5hex (data text) "&" TIME
 * where the data text is empty for a null data. A 0 byte is appended to
 * parameters (whose separators become 0 bytes) and to data.
 * Failures (tag "_XXYYYA_CO__________"): -2 extra 8 / 9 parameters / query
 * null; -2 extra 0..3 API, V, IMEI, IMSI missing, extra 4..7 empty; -4
 * extra 1 / 2 no buffers; -302 no secret; -303 no application key; -34
 * extra 1 / 2 / 3 no hex. */
typedef char* (*VoSignExternalRequestFn)(ByteBuffer* parameters, ByteBuffer* data,
                                         StoreQuery* query, ErrorRecord* err);

/* EncryptWithSecret (slot 75) and DecryptWithSecret (slot 76): AES-128 CBC
 * with PKCS #7 padding; key and IV are both the first 16 characters of the
 * lower hex of MD5 (secret). Encryption turns data into the base64 text of
 * the ciphertext; decryption takes base64 text and gives the plaintext.
 * With a non-null holder the new result buffer is stored in *holder (the
 * caller releases it); with a null holder data's content is replaced.
 * Returns 0 on success. -2 for a null data, query or err; -4 no work buffer,
 * no base64 text, or (decryption) data that is not base64; a cipher code of
 * the facade (-1 for empty data, 139 for a ciphertext that is not whole
 * blocks); the record's code when the key or secret lookup failed. Only the
 * lookup failures are in the record: callers that look only at the record
 * judge by whether a result was delivered. A wrong key or damaged text
 * usually decrypts to an empty result (the padding check failed). */
typedef int (*VoSecretCryptFn)(ByteBuffer* data, ByteBuffer** holder, StoreQuery* query,
                               ErrorRecord* err);

/* SignMixed (slot 6) replaces output's content by 32 lower-hex digits that
 * mix the application key of query->index (or, when query->extData is set,
 * that text; the key of query->index must exist all the same), the package
 * public key (slot 22) and the input, read also as a decimal number (0 when
 * it is none). The index is used as given, not resolved.
 * Failures: -2 (output or input null; extra 2 query null), -34 (no public
 * key or no hex of it) tag "_SCD_a_2AS_"; -2 (no key), -4, -401 (no interleave), -27 extra 1,
 * -34 tag "_SCD_f_2AS_"; -4, -27, -34 tag "_SCD_e_2AS_"; and
 * InterleaveTens's. */
typedef void (*VoSignMixedFn)(ByteBuffer* output, ByteBuffer* input, StoreQuery* query,
                              ErrorRecord* err);

VRAXEG_END_C

#endif /* VRAXEG_SIGNING_H_ */
