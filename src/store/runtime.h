// Runtime: the store's process state in one object. It holds the record
// table with its pair pool, the load state of the lookups, the ImageSource
// and the public-key cache, and names the package information it reads.
//
// The default runtime is what the exported routines and the GlobalName
// slots use: statically initialised, never released, its members the
// process-wide state the contracts describe. A tool or test that needs
// fresh state makes an OwnRuntime and hands its runtime to the overloads
// that take one, the routines the exported ones forward to; it loads, looks
// up and holds a key there without a process of its own and without
// replacing a slot.
//
// Calls between operations still go through GlobalName: where the slot
// holds the library's own routine, a runtime calls its own counterpart
// instead, so it reads its own key cache, records and package information;
// a routine a component put into the slot is called as it is. In the same
// way a member that holds the library's own routine (the key cache's
// copyKey, loadKey, storeKey and certificate provider, the ImageSource's
// package and file initialisers) acts on the runtime that holds it. For the
// default runtime both come to the same calls as before.
//
// Locks: each runtime has its own load lock and key-cache lock, nested in
// the library's order (a load decodes items, which may load the key).
#ifndef VRAXEG_STORE_RUNTIME_H_
#define VRAXEG_STORE_RUNTIME_H_

#include <pthread.h>

#include <atomic>

#include "core/package_info.h"
#include "core/pair_pool.h"
#include "core/recursive_mutex.h"
#include "store/image_source.h"
#include "store/package_access.h"
#include "store/public_key_cache.h"
#include "vraxeg/byte_buffer.h"
#include "vraxeg/store.h"

namespace vraxeg {

// StoreLoadState: the lookups' once-only load. loaded is read without the
// lock once set; failures counts the failed loads before it was.
struct StoreLoadState {
  std::atomic<int> loaded{0};
  int failures = 0;
  pthread_mutex_t loadLock = VRAXEG_RECURSIVE_MUTEX_INITIALIZER;
};

struct Runtime {
  // The package information behind slots 32 and 33; null in the default
  // runtime, which reads the process's through the slots as ever.
  PackageInfo* packageInfo = nullptr;
  // The RecordTable. A null pool is the process's, the table then being
  // prepared through slot 39.
  PooledPairTable records = {};
  StoreLoadState load;
  // The default source reads the package entry.
  ImageSource imageSource = {nullptr,
                             nullptr,
                             VO_PACKAGE_ENTRY_READER_SIZE,
                             nullptr,
                             &InitPackageEntryReader,
                             &FinalisePackageEntryReader,
                             nullptr,
                             &AcquireImageReader,
                             &ReleaseImageReader};
  // Empty, filled by the certificate provider.
  PublicKeyCache keyCache = {{},
                             0,
                             0,
                             VRAXEG_RECURSIVE_MUTEX_INITIALIZER,
                             nullptr,
                             &CopyCachedKey,
                             &LoadCachedKey,
                             &CertificateKeyProvider,
                             &StoreCachedKey};
};

// DefaultRuntime is the process's runtime.
Runtime& DefaultRuntime();

// OwnRuntime: a runtime of one's own, with its own package information
// (empty until StorePackageInfo) and pair pool. It starts as the process's
// does: no records, the package entry reader, an empty key cache with the
// certificate provider. Not copyable; nothing it holds outlives it.
class OwnRuntime {
 public:
  OwnRuntime();
  OwnRuntime(const OwnRuntime&) = delete;
  OwnRuntime& operator=(const OwnRuntime&) = delete;

  Runtime& runtime() { return runtime_; }
  PackageInfo& packageInfo() { return packageInfo_; }
  PairPool& pairPool() { return pool_; }

 private:
  PackageInfo packageInfo_;
  PairPool pool_ = {};
  Runtime runtime_;
};

// The package information a runtime reads: slot 32 (code path) and slot
// 33 (data directory) fill out, or, while a slot holds the library's own
// routine, the runtime's own package information does. Null out: nothing.
void AppendRuntimePackagePath(Runtime& runtime, ByteBuffer* out);
void AppendRuntimeDataDir(Runtime& runtime, ByteBuffer* out);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_RUNTIME_H_
