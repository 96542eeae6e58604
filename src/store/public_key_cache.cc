/*
 * Serves a runtime's signing public key from a cache that is filled on first use. GetPublicKey
 * hands out a copy without locking once keyLoaded is 1; until then it takes cacheLock, checks
 * again and runs the loader, which lets the provider append the key to a scratch buffer and then
 * stores those bytes. The default provider settles on one certificate from the v1 block and the
 * package's signing block and appends its public key. Loading, storing and copying go through
 * function pointers in the cache, and the library's own routines among them are recognised by
 * address so that they can run on the given runtime rather than the default one.
 */
#include "store/public_key_cache.h"

#include <cstring>

#include "core/error_record.h"
#include "core/owned.h"
#include "core/recursive_mutex.h"
#include "core/slots.h"
#include "store/apk_signing_block.h"
#include "store/package_access.h"
#include "store/runtime.h"
#include "vraxeg/certificate.h"
#include "vraxeg/store.h"

namespace vraxeg {
namespace {

// The acquire load pairs with the release store in StoreKeyIn: whoever sees 1 also sees the length
// and bytes written before it, so the length can be read relaxed. An empty cache, a zero length or
// a failed allocation gives null; the buffer belongs to the caller.
ByteBuffer* CopyKeyOf(PublicKeyCache& cache) {
  if (cache.keyLoaded.load(std::memory_order_acquire) != 1) return nullptr;
  const int32_t length = cache.keyLength.load(std::memory_order_relaxed);
  if (length <= 0) return nullptr;
  ByteBuffer* copy = g_newByteSize(length);
  if (copy != nullptr) copy->append(copy, cache.keyBytes, length);
  return copy;
}

// The first store wins: a filled cache refuses further keys until ResetPublicKey lowers the flag.
// No lock is taken here; on GetPublicKey's path cacheLock is already held.
void StoreKeyIn(PublicKeyCache& cache, const uint8_t* bytes, int length) {
  if (bytes == nullptr || length <= 0 || length > VO_PUBLIC_KEY_CAPACITY) return;
  if (cache.keyLoaded.load(std::memory_order_relaxed) != 0) return;
  std::memcpy(cache.keyBytes, bytes, static_cast<size_t>(length));
  cache.keyLength.store(length, std::memory_order_relaxed);
  // Raised last: if the flag were published before the bytes, a reader on the lock-free path could
  // copy a half-written key.
  cache.keyLoaded.store(1, std::memory_order_release);
}

// The members run on runtime's cache while they hold the library's own
// routines; a replaced member is called as it is.
ByteBuffer* CopyKey(Runtime& runtime) {
  PublicKeyCache& cache = runtime.keyCache;
  // CopyCachedKey takes no runtime and reads the default cache, so calling it through the pointer
  // would give another runtime the wrong key.
  return cache.copyKey == &CopyCachedKey ? CopyKeyOf(cache) : cache.copyKey();
}

// The provider fills a scratch buffer, not the cache, so a failure leaves the cache empty and the
// next GetPublicKey tries again. Bytes appended before a failure are dropped with the buffer.
void LoadKeyInto(Runtime& runtime, ErrorRecord* err) {
  PublicKeyCache& cache = runtime.keyCache;
  ByteBufferPtr buffer = NewByteBuffer(VO_PUBLIC_KEY_LOAD_BUFFER);
  if (buffer == nullptr) return FailErrorRecord(err, kLoadPublicKeyTag, VO_NO_MEMORY);
  // The cast picks the overload with a context argument, the one SetKeyProvider installs. That
  // form reads the default runtime's package, so a match is rerouted to the overload that takes
  // the runtime.
  if (cache.provider == static_cast<VoKeyProviderFn>(&CertificateKeyProvider)) {
    CertificateKeyProvider(runtime, buffer.get(), err);
  } else if (cache.provider != nullptr) {
    cache.provider(buffer.get(), err, cache.providerContext);
  }
  if (!Failed(err) && cache.storeKey == &StoreCachedKey) {
    StoreKeyIn(cache, buffer->data, buffer->length);
  } else if (!Failed(err) && cache.storeKey != nullptr) {
    cache.storeKey(buffer->data, buffer->length);
  }
}

// loadKey must not be null; GetPublicKey tests it before coming here.
void LoadKey(Runtime& runtime, ErrorRecord* err) {
  PublicKeyCache& cache = runtime.keyCache;
  if (cache.loadKey == &LoadCachedKey) return LoadKeyInto(runtime, err);
  cache.loadKey(err);
}

struct CertificateDeleter {
  void operator()(CertificateObject* certificate) const {
    // The slot's routine wants the address of the pointer. It gets that of the local parameter, so
    // nothing it writes there reaches the unique_ptr.
    auto destroy = Slot<VO_SLOT_FREE_CERTIFICATE>();
    if (destroy != nullptr) destroy(&certificate);
  }
};
using CertificatePtr = std::unique_ptr<CertificateObject, CertificateDeleter>;

}  // namespace

PublicKeyCache& ThePublicKeyCache() { return DefaultRuntime().keyCache; }

ByteBuffer* CopyCachedKey() { return CopyKeyOf(ThePublicKeyCache()); }

void LoadCachedKey(ErrorRecord* err) { LoadKeyInto(DefaultRuntime(), err); }

void StoreCachedKey(const uint8_t* bytes, int length) {
  StoreKeyIn(ThePublicKeyCache(), bytes, length);
}

ByteBuffer* GetPublicKey(ErrorRecord* err) { return GetPublicKey(DefaultRuntime(), err); }

// Returns a buffer the caller must free, or null for a null err, a failed load or a cache that is
// still empty afterwards. Failures are not remembered, so a later call runs the loader again.
ByteBuffer* GetPublicKey(Runtime& runtime, ErrorRecord* err) {
  PublicKeyCache& cache = runtime.keyCache;
  if (err == nullptr) return nullptr;
  ResetErrorRecord(err, kGetPublicKeyTag, 6);
  if (cache.keyLoaded.load(std::memory_order_acquire) == 1) return CopyKey(runtime);
  {
    ModuleLock lock(&cache.cacheLock);
    // Second check, now under the lock: a thread that waited while another one loaded finds 1 and
    // skips the load. If the other load failed the flag is still 0 and this thread tries for
    // itself.
    if (cache.keyLoaded.load(std::memory_order_acquire) == 0) {
      if (cache.loadKey != nullptr) {
        LoadKey(runtime, err);
      } else {
        FailErrorRecord(err, kGetPublicKeyTag, VO_NO_KEY_LOADER);
      }
    }
  }
  // The flag is tested as well as err because a loader can report no failure and yet store
  // nothing, for example when the provider appended no bytes. The caller then gets null with no
  // failure in err.
  if (Failed(err) || cache.keyLoaded.load(std::memory_order_acquire) != 1) return nullptr;
  return CopyKey(runtime);
}

const uint8_t* PeekPublicKey(ErrorRecord* err, int* length) {
  return PeekPublicKey(DefaultRuntime(), err, length);
}

const uint8_t* PeekPublicKey(Runtime& runtime, ErrorRecord* err, int* length) {
  PublicKeyCache& cache = runtime.keyCache;
  if (err == nullptr || length == nullptr) return nullptr;
  // A replaced copyKey may hand out something other than the stored bytes, so only the library's
  // own one allows a direct look at them.
  if (cache.keyLoaded.load(std::memory_order_acquire) != 1 || cache.copyKey != &CopyCachedKey) {
    return nullptr;
  }
  const int32_t held = cache.keyLength.load(std::memory_order_relaxed);
  if (held <= 0) return nullptr;
  ResetErrorRecord(err, kGetPublicKeyTag, 6);
  *length = held;
  return cache.keyBytes;
}

void PubKeyModuleInit(ErrorRecord* err) { PubKeyModuleInit(DefaultRuntime(), err); }

void PubKeyModuleInit(Runtime& runtime, ErrorRecord* err) {
  if (err == nullptr) return;
  ResetErrorRecord(err, kPubKeyModuleInitTag, 14);
  // The copy itself is not wanted: the call is made to fill the cache and to leave any load
  // failure in err.
  g_freeByte(GetPublicKey(runtime, err));
}

void ResetPublicKey() { ResetPublicKey(DefaultRuntime()); }

// Waits for a load in progress under cacheLock, then discards its key. The provider and its
// context stay set, so the next GetPublicKey loads again from the same source.
void ResetPublicKey(Runtime& runtime) {
  PublicKeyCache& cache = runtime.keyCache;
  ModuleLock lock(&cache.cacheLock);
  cache.keyLoaded.store(0, std::memory_order_release);
  cache.keyLength.store(0, std::memory_order_relaxed);
}

void SetKeyProvider(VoKeyProviderFn provider, void* context) {
  SetKeyProvider(DefaultRuntime(), provider, context);
}

// Provider and context change together under cacheLock, so a load in GetPublicKey cannot pair a
// new provider with an old context. A null provider brings back the default and drops the context.
// A key already cached stays; the new provider is first asked when the cache is empty.
void SetKeyProvider(Runtime& runtime, VoKeyProviderFn provider, void* context) {
  PublicKeyCache& cache = runtime.keyCache;
  ModuleLock lock(&cache.cacheLock);
  if (provider != nullptr) {
    cache.provider = provider;
    cache.providerContext = context;
  } else {
    cache.provider = &CertificateKeyProvider;
    cache.providerContext = nullptr;
  }
}

// Nothing reaches out until the key has passed the size check, so a false return leaves it
// unchanged. The certificate buffer stays with the caller.
bool AppendCertificateKey(ByteBuffer* certificate, ByteBuffer* out, ErrorRecord* err) {
  auto construct = Slot<VO_SLOT_NEW_CERTIFICATE>();
  CertificatePtr object(construct != nullptr && certificate != nullptr ? construct(certificate)
                                                                       : nullptr);
  // A missing slot, a null certificate and a failed construction all end in this one code.
  if (object == nullptr) return Fail(err, kCertificateKeyProviderTag, VO_NO_MEMORY, 1);
  ByteBufferPtr key(object->getPublicKey != nullptr ? object->getPublicKey(object.get()) : nullptr);
  // An empty BIT STRING is no key: storing it would leave the cache empty
  // without any report.
  if (key == nullptr || key->length <= 0 || key->length >= VO_PUBLIC_KEY_CAPACITY) {
    return Fail(err, kCertificateKeyProviderTag, VO_PROVIDER_KEY_REFUSED);
  }
  out->appendBuffer(out, key.get());
  return true;
}

bool AppendSigningBlockKey(ByteBuffer* block, ByteBuffer* out, ErrorRecord* err) {
  ByteBufferPtr certificates(block != nullptr ? _RSpa_a__(block) : nullptr);
  if (certificates == nullptr) {
    return Fail(err, kCertificateKeyProviderTag, VO_PROVIDER_NO_CERTIFICATES);
  }
  return AppendCertificateKey(certificates.get(), out, err);
}

namespace {

// FirstCertificate: the DER of the first certificate of a SignedData's
// certificates field; empty when the block has none, which no signer the
// platform verified can match.
std::string FirstCertificate(ByteBuffer* block) {
  ByteBufferPtr certificates(block != nullptr ? _RSpa_a__(block) : nullptr);
  if (certificates == nullptr || certificates->length <= 0) return {};
  DerHeader header{};
  _D_E_VIdy_2i_nFo_(certificates.get(), &header);
  // The field can hold several certificates back to back, and the header's total length cuts off
  // the first. With 2100 bytes in the field, a total of 900 gives 900 bytes, while 0 or 2500 is
  // out of range and gives all 2100.
  const int length = header.totalLength > 0 && header.totalLength <= certificates->length
                         ? header.totalLength
                         : certificates->length;
  return std::string(reinterpret_cast<const char*>(certificates->data),
                     static_cast<size_t>(length));
}

}  // namespace

void CertificateKeyProvider(ByteBuffer* out, ErrorRecord* err, void* /*context*/) {
  CertificateKeyProvider(DefaultRuntime(), out, err);
}

void CertificateKeyProvider(Runtime& runtime, ByteBuffer* out, ErrorRecord* err) {
  if (err == nullptr) return;
  ResetErrorRecord(err, kCertificateKeyProviderTag, 6);
  if (out == nullptr) return;
  auto read = Slot<VO_SLOT_READ_SIGNING_BLOCK>();
  // As with the provider, the library's own reader is swapped for the form that takes the runtime.
  // A missing slot gives a null block without a failure, which is reported below as
  // VO_PROVIDER_NO_BLOCK.
  ByteBufferPtr block(read == &_ZI_pc__ ? ReadSigningBlock(runtime, err)
                      : read != nullptr ? read(err)
                                        : nullptr);
  // A package signed with v2 or v3 alone has no v1 block; whether that is
  // a failure depends on the signing block.
  const bool noV1 = Failed(err) && err->code == VO_NO_SIGNATURE_BLOCK;
  if (Failed(err) && !noV1) return;
  if (!noV1 && block == nullptr) {
    return FailErrorRecord(err, kCertificateKeyProviderTag, VO_PROVIDER_NO_BLOCK);
  }

  ApkSigningBlock signing;
  SigningBlockDamage damage = SigningBlockDamage::kNone;
  const bool looked = ReadPackageSigningBlock(runtime, &signing, &damage);
  // Damage is not treated as absence: falling back here would let the v1 block decide for a
  // package whose signing block cannot be read.
  if (looked && damage != SigningBlockDamage::kNone) {
    return FailErrorRecord(err, kPackageSignerTag, VO_SIGNING_BLOCK_DAMAGED,
                           static_cast<int>(damage));
  }
  // When there is no v1 block either, err still holds VO_NO_SIGNATURE_BLOCK from the read above,
  // and that stands as the result.
  if (!looked || !signing.HasScheme()) {
    // Only a v1 block: the key is read as it always was.
    if (!noV1) AppendSigningBlockKey(block.get(), out, err);
    return;
  }

  // Clears a VO_NO_SIGNATURE_BLOCK left by the v1 read, which is no failure from here on. If it
  // stayed, LoadKeyInto would see a failed err and not store the key.
  ResetErrorRecord(err, kCertificateKeyProviderTag, 6);
  const std::string v1 = noV1 ? std::string() : FirstCertificate(block.get());
  const int sdk = DeviceSdkLevel();
  // A null pointer says there is no v1 block at all; an empty string says there is one but no
  // certificate was found in it.
  const PackageCertificate chosen = ChoosePackageCertificate(noV1 ? nullptr : &v1, &signing, sdk);
  if (chosen.code != 0) {
    return FailErrorRecord(
        err, kPackageSignerTag, chosen.code,
        chosen.code == VO_PACKAGE_RESIGNED ? static_cast<int>(chosen.scheme) : sdk);
  }
  // The v1 block keeps today's rules; a signer taken from the signing
  // block must hold a key the store can bind to.
  if (chosen.scheme != ApkScheme::kV1 && !IsRsaCertificate(chosen.certificate)) {
    return FailErrorRecord(err, kPackageSignerTag, VO_PACKAGE_SIGNER_NOT_RSA,
                           static_cast<int>(chosen.scheme));
  }
  ByteBufferPtr certificate = NewByteBuffer(static_cast<int>(chosen.certificate.size()));
  if (certificate == nullptr) {
    return FailErrorRecord(err, kCertificateKeyProviderTag, VO_NO_MEMORY, 1);
  }
  certificate->append(certificate.get(),
                      reinterpret_cast<const VoUInt8*>(chosen.certificate.data()),
                      static_cast<int>(chosen.certificate.size()));
  // The result can be ignored because a failure is already recorded in err.
  AppendCertificateKey(certificate.get(), out, err);
}

bool AppendKeyCheckDigest(ByteBuffer* key, ByteBuffer* out) {
  auto sha1 = Slot<VO_SLOT_SHA1_DIGEST>();
  auto hex = Slot<VO_SLOT_HEX_ENCODE_LOWER>();
  if (key == nullptr || key->length <= 0 || out == nullptr || sha1 == nullptr || hex == nullptr) {
    return false;
  }
  VoUInt8 digest[20] = {};
  sha1(key, digest);
  ByteBufferPtr digestBytes = NewByteBuffer(sizeof(digest));
  if (digestBytes == nullptr) return false;
  digestBytes->append(digestBytes.get(), digest, sizeof(digest));
  CText text(hex(digestBytes.get()));
  // Each of the 20 digest bytes becomes two digits, 0x0A giving "0a", hence 40. Checking before
  // the append means out receives the full text or nothing; the terminating zero is not appended.
  if (text == nullptr || std::strlen(text.get()) != kKeyCheckDigestLength) return false;
  out->append(out, reinterpret_cast<const VoUInt8*>(text.get()), kKeyCheckDigestLength);
  return true;
}

}  // namespace vraxeg

extern "C" {

// The C names reach the default runtime only. The buffer returned here is the caller's to free.
ByteBuffer* __SI_a__(ErrorRecord* err) { return vraxeg::GetPublicKey(err); }
void __SI_g__(ErrorRecord* err) { vraxeg::PubKeyModuleInit(err); }
void __SI_h__(void) { vraxeg::ResetPublicKey(); }
void _t_Y_2__(VoKeyProviderFn provider, void* context) {
  vraxeg::SetKeyProvider(provider, context);
}

}  // extern "C"
