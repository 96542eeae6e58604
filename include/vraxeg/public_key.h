/* Public-key cache: the public key of the package's signing certificate,
 * loaded once per process by a replaceable provider and handed out as
 * copies. The key bytes are the content of the certificate's
 * subjectPublicKey BIT STRING: the unused-bits byte 0x00 followed by the
 * DER of the RSA public key. They are the raw material of every item key
 * of the store.
 *
 * The store's record for the application-signature check (lookup kind 5,
 * GlobalName slot 5) holds the check digest of these bytes: the 40
 * lower-case hex digits of their SHA-1, over exactly the bytes GetPublicKey
 * returns (0x00 included). The packing tool writes it; a package signed
 * with another key yields another digest.
 *
 * Threads: any. The filled cache is read without a lock; loading,
 * resetting and changing the provider run under the public-key cache lock
 * (a recursive mutex, the last in the library's lock order). */
#ifndef VRAXEG_PUBLIC_KEY_H_
#define VRAXEG_PUBLIC_KEY_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/export.h"

VRAXEG_BEGIN_C

/* The cache holds at most this many key bytes; the certificate provider
 * refuses a key of this length or more (an RSA key of 3072 bits or more). */
#define VO_PUBLIC_KEY_CAPACITY 384
/* Capacity of the buffer handed to a provider. */
#define VO_PUBLIC_KEY_LOAD_BUFFER 500

/* A key provider appends the public key bytes to out. It reports failure in
 * err; a provider that appends nothing and reports nothing leaves the cache
 * empty, and the next GetPublicKey asks again. It runs under the cache
 * lock: it must not wait for another thread that calls GetPublicKey. */
typedef void (*VoKeyProviderFn)(ByteBuffer* out, ErrorRecord* err, void* context);

/* GetPublicKey (GlobalName slot 22) returns a new buffer with the cached key
 * (the caller releases it with g_freeByte), loading the cache first when it
 * is empty. Null with err holding the provider's failure; null with code 0
 * when the provider gave no key or one over VO_PUBLIC_KEY_CAPACITY bytes;
 * null for a null err. Codes: -49 "__SI_b__" no load routine, -4
 * "__SI_f__" load buffer not created, and the provider's (the certificate
 * provider's are listed at _t_Y_2__). */
VRAXEG_EXPORT ByteBuffer* __SI_a__(ErrorRecord* err);

/* PubKeyModuleInit warms the cache: GetPublicKey with err, the copy
 * released. err tells whether a key is available. Null err: nothing. */
VRAXEG_EXPORT void __SI_g__(ErrorRecord* err);

/* ResetPublicKey empties the cache; the next GetPublicKey loads again.
 * WARNING: a reader that copies the key while another thread resets and
 * reloads it may see a mixture of both keys; reset only while no lookups
 * run (initialisation, tests). */
VRAXEG_EXPORT void __SI_h__(void);

/* SetKeyProvider installs provider with context for later loads; a null
 * provider restores the certificate provider with a null context. The
 * cached key is not touched.
 *
 * The certificate provider binds to a certificate the platform verified.
 * It reads the package's v1 signature block (GlobalName slot 30) and the
 * signing block before the zip central directory (the v2, v3 and v3.1
 * signers, from the package path of slot 32). Without a signing block it
 * takes the first certificate of the v1 block's SignedData, as a v1-only
 * package always had it. With one, the v1 certificate is taken when its
 * key is the verified signer's, that of a certificate of its v3 rotation
 * lineage or that of a v2 signer; without a v1 block it takes the
 * lineage's first (original) certificate, else the verified signer's. It
 * appends that certificate's public key. Its failures carry the tag
 * "_t_Y_3__": -28 no signature block (ReadSigningBlock's own failure
 * stands as reported; its -57, no v1 block, only when there is no signing
 * block either), -29 no certificates in the block, -4 extra 1 certificate
 * object not created, -30 no public key, an empty one, or one of
 * VO_PUBLIC_KEY_CAPACITY bytes or more; and with the tag
 * VO_PACKAGE_SIGNER_TAG the signer check's codes of vraxeg/store.h
 * (VO_PACKAGE_RESIGNED .. VO_PACKAGE_NO_VERIFIED_SIGNER). The verified
 * signer is the v3.1 signer whose SDK range holds the device's level
 * (ro.build.version.sdk; unknown reads as the newest), else such a v3
 * signer, else the first v2 signer. */
VRAXEG_EXPORT void _t_Y_2__(VoKeyProviderFn provider, void* context);

/* Type of GlobalName slot 22. */
typedef ByteBuffer* (*VoGetPublicKeyFn)(ErrorRecord* err);

VRAXEG_END_C

#endif /* VRAXEG_PUBLIC_KEY_H_ */
