// The public-key cache behind GetPublicKey (contracts in
// vraxeg/public_key.h), the process's one in the default runtime
// (store/runtime.h), and the certificate provider that fills it by
// default.
#ifndef VRAXEG_STORE_PUBLIC_KEY_CACHE_H_
#define VRAXEG_STORE_PUBLIC_KEY_CACHE_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/public_key.h"

namespace vraxeg {

struct Runtime;

// PublicKeyCache: one in every runtime, members in this order. keyLoaded
// and keyLength are atomics so that the lock-free fast path of GetPublicKey
// sees the key bytes that were stored before the flag was raised.
struct PublicKeyCache {
  uint8_t keyBytes[VO_PUBLIC_KEY_CAPACITY];
  std::atomic<int32_t> keyLength;
  std::atomic<uint8_t> keyLoaded;
  pthread_mutex_t cacheLock;
  void* providerContext;
  // copyKey: a new buffer of capacity keyLength with the key; null when
  // the cache is empty or the buffer cannot be made.
  ByteBuffer* (*copyKey)();
  // loadKey: runs provider on a VO_PUBLIC_KEY_LOAD_BUFFER buffer and
  // stores what it appended (-4 "__SI_f__" when the buffer fails).
  void (*loadKey)(ErrorRecord* err);
  VoKeyProviderFn provider;
  // storeKey: copies 1..VO_PUBLIC_KEY_CAPACITY bytes into an empty cache;
  // anything else changes nothing.
  void (*storeKey)(const uint8_t* bytes, int length);
};

// The default runtime's cache. Tests reach in to remove loadKey (-49) or
// to see the state; everyone else goes through the routines below.
PublicKeyCache& ThePublicKeyCache();

// The routines a cache's copyKey, loadKey and storeKey hold: called through
// a cache's members they act on the default runtime's cache, and a
// runtime's routines run them on its own cache.
ByteBuffer* CopyCachedKey();
void LoadCachedKey(ErrorRecord* err);
void StoreCachedKey(const uint8_t* bytes, int length);

// The routines below are the exported ones over the default runtime's
// cache; each overload runs on runtime's cache instead, under its lock.
ByteBuffer* GetPublicKey(ErrorRecord* err);
ByteBuffer* GetPublicKey(Runtime& runtime, ErrorRecord* err);

// PeekPublicKey is GetPublicKey's fast path without the copy, for callers
// that found GetPublicKey in slot 22 and only read the key: when the cache
// holds a key and hands it out with its own copyKey, it resets err as
// GetPublicKey does, sets *length and returns the cached bytes; otherwise
// null with err untouched, and the caller asks GetPublicKey. The bytes stay
// in place until ResetPublicKey (see its WARNING).
const uint8_t* PeekPublicKey(ErrorRecord* err, int* length);
const uint8_t* PeekPublicKey(Runtime& runtime, ErrorRecord* err, int* length);
void PubKeyModuleInit(ErrorRecord* err);
void PubKeyModuleInit(Runtime& runtime, ErrorRecord* err);
void ResetPublicKey();
void ResetPublicKey(Runtime& runtime);
void SetKeyProvider(VoKeyProviderFn provider, void* context);
void SetKeyProvider(Runtime& runtime, VoKeyProviderFn provider, void* context);

// CertificateKeyProvider: the default provider. It reads the v1 signature
// block through GlobalName slot 30 (whatever that slot returns is the v1
// block; its -57, no v1 block, is no failure by itself) and the package's
// signing block from the path of slot 32, then appends the key of the
// certificate ChoosePackageCertificate (store/apk_signing_block.h) names
// for the device's SDK level:
//  - no signing block, or no path to look for one: the v1 block's first
//    certificate exactly as before (-57 and the other failures of slot 30
//    stand, -28, -29, -4 extra 1, -30, tag "_t_Y_3__");
//  - a signing block that does not parse: VO_SIGNING_BLOCK_DAMAGED, extra
//    the SigningBlockDamage;
//  - VO_PACKAGE_RESIGNED (extra the verified signer's scheme),
//    VO_PACKAGE_NO_VERIFIED_SIGNER (extra the SDK level), and
//    VO_PACKAGE_SIGNER_NOT_RSA (extra the scheme) for a certificate taken
//    from the signing block whose key is not RSA; all with tag
//    VO_PACKAGE_SIGNER_TAG;
//  - then the chosen certificate's key as above (-4 extra 1, -30).
// A failure of slot 30 other than -57 stands before the signing block is
// read. The context is not used. The first form reads the process's
// package; the overload runtime's (slot 30 and the package path as
// store/runtime.h tells).
void CertificateKeyProvider(ByteBuffer* out, ErrorRecord* err, void* context);
void CertificateKeyProvider(Runtime& runtime, ByteBuffer* out, ErrorRecord* err);

// AppendSigningBlockKey runs the certificate provider's steps after the
// block is read: the first certificate of the PKCS #7 SignedData block,
// its public key, the size limit. Appends the key to out and returns true,
// or fails err (-29, -4 extra 1, -30, tag "_t_Y_3__") and returns false.
// The block is not taken over. For the packing tool, which must hold a
// package's key exactly as the cache would.
bool AppendSigningBlockKey(ByteBuffer* block, ByteBuffer* out, ErrorRecord* err);

// AppendCertificateKey: the same from one certificate's DER (-4 extra 1,
// -30 as above).
bool AppendCertificateKey(ByteBuffer* certificate, ByteBuffer* out, ErrorRecord* err);

// The record of the application-signature check (lookup kind 5) holds the
// check digest of the signing key: the 40 lower-case hex digits of the
// SHA-1 of the public-key bytes exactly as the cache holds them (0x00 and
// the DER of the RSA key). The packing tool writes it; initialisation
// compares it with the digest of the key it loaded.
inline constexpr int kKeyCheckDigestLength = 40;

// AppendKeyCheckDigest appends that digest of key to out (SHA-1 and hex
// through GlobalName slots 18 and 67). False, nothing appended, for a null
// or empty key, a null out or a missing slot.
bool AppendKeyCheckDigest(ByteBuffer* key, ByteBuffer* out);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_PUBLIC_KEY_CACHE_H_
