/*
 * Sets the library up on the first call that brings a JNIEnv, and gives every caller the result of
 * one cached signature check. EnsureInitialised takes initLock and lets RunSequence lend the Java
 * environment to the Runtime as key provider and image source, run the check, and withdraw both
 * again. CheckRunner takes checkLock, inside initLock on the first run, and stores the outcome in
 * InitState. Later calls see the flags set, take neither lock and only copy that outcome into
 * their ErrorRecord.
 */
#include "jni/init_sequence.h"

#include <cstring>

#include "core/error_record.h"
#include "core/fs_helpers.h"
#include "core/hidden_name.h"
#include "core/owned.h"
#include "core/recursive_mutex.h"
#include "core/slots.h"
#include "jni/exceptions.h"
#include "jni/java_sources.h"
#include "jni/jni_cache.h"
#include "jni/scoped.h"
#include "store/file_image_reader.h"
#include "store/image_source.h"
#include "store/package_access.h"
#include "store/public_key_cache.h"
#include "store/record_lookup.h"
#include "store/runtime.h"
#include "vraxeg/file_io.h"
#include "vraxeg/global_name.h"
#include "vraxeg/public_key.h"
#include "vraxeg/store.h"

namespace vraxeg {
namespace {

// The entries follow the field order of InitHookTable, not the order of the calls: the second one,
// crashHandlers, runs first. The null entry is resolveDeviceInfo, so that step is skipped.
InitHookTable g_hooks = {
    &StartWatchdog, &_t_o_X_c_s_, &_D_E_VIdy_1j_nFo_, nullptr, &CheckRunner,
};

// The state every process starts with.
constexpr InitState InitialState() {
  // The values are positional and must follow the fields of InitState. The mutexes are recursive,
  // so a thread already inside the sequence that comes back through Java does not deadlock on
  // itself.
  return {
      0,
      VO_CHECK_NOT_RUN,
      0,
      0,
      VRAXEG_RECURSIVE_MUTEX_INITIALIZER,
      &ApplicationSignatureCheck,
      nullptr,
      0,
      VRAXEG_RECURSIVE_MUTEX_INITIALIZER,
      &g_hooks,
  };
}

constinit InitState g_state = InitialState();

// The library's own routines, as the hooks and the state hold them.
constexpr int (*kOwnCheckRunner)(ErrorRecord*) = &CheckRunner;
// The declared type picks the one-argument overload, which a bare comparison with the overloaded
// name could not do.
constexpr CheckRoutineFn kOwnCheckRoutine = &ApplicationSignatureCheck;

// The acquire load pairs with the release store in RaiseFlag: a thread that reads 1 also sees
// everything written before the flag was raised.
int LoadFlag(const int& flag) { return __atomic_load_n(&flag, __ATOMIC_ACQUIRE); }
void RaiseFlag(int& flag) { __atomic_store_n(&flag, 1, __ATOMIC_RELEASE); }

// The library's own check runner runs on state and runtime; another is
// called as it is.
int RunCheckHook(InitState& state, Runtime& runtime, ErrorRecord* err) {
  InitHookTable* hooks = state.hooks;
  // Without a runner err stays as the caller left it, and 0 is returned.
  if (hooks == nullptr || hooks->checkRunner == nullptr) return 0;
  if (hooks->checkRunner == kOwnCheckRunner) return CheckRunner(state, runtime, err);
  return hooks->checkRunner(err);
}

// The library's own routine in a lookup slot serves runtime's store.
ByteBuffer* CallLookup(Runtime& runtime, VoStoreLookupFn fn, VoStoreLookupFn own,
                       ByteBuffer* (*ownIn)(Runtime&, StoreQuery*, ErrorRecord*), StoreQuery* query,
                       ErrorRecord* err) {
  if (fn == own) return ownIn(runtime, query, err);
  // An empty slot gives null and leaves err untouched, so err alone does not tell a caller that
  // the lookup never ran.
  return fn != nullptr ? fn(query, err) : nullptr;
}

// CallInitGlobalData asks the calling object to hand its context to
// InitData. A missing class or method only means no package information.
void CallInitGlobalData(JNIEnv* env, jobject object) {
  if (object == nullptr) return;
  ScopedLocalRef<jclass> objectClass(env, env->GetObjectClass(object));
  // Further JNI lookups are not allowed while an exception is pending, hence a clear after each
  // step.
  ClearPendingException(env);
  if (!objectClass) return;
  ComposedName name(HiddenName("InitGlobalData"));
  jmethodID method = env->GetMethodID(objectClass.get(), name.c_str(), "()V");
  ClearPendingException(env);
  if (method == nullptr) return;
  env->CallVoidMethod(object, method);
  // What the Java side throws stays on its side of the call.
  ClearPendingException(env);
}

// ChooseImageFallback arms the ImageSource for the file copy when it is
// readable, else for the asset.
void ChooseImageFallback(Runtime& runtime, AssetReaderUser* assetUser, ErrorRecord* err) {
  ByteBufferPtr path = NewByteBuffer();
  if (path == nullptr) {
    FailErrorRecord(err, kCheckFileStateTag, VO_NO_MEMORY);
  } else {
    AppendRuntimeDataDir(runtime, path.get());
    ComposedName suffix(HiddenName("/seb/qz_11.jpg"));
    path->append(path.get(), reinterpret_cast<const VoUInt8*>(suffix.c_str()),
                 static_cast<int>(std::strlen(suffix.c_str())));
    // The path is read as a C string below, so it needs the terminating zero.
    path->appendByte(path.get(), 0);
    _D_E_VIdy_2c_nFo_(reinterpret_cast<const char*>(path->data), err);
  }
  // The caller hands in a reset err, so a failure here comes from the allocation or from the file
  // probe; either one selects the asset.
  if (!Failed(err)) {
    ConfigureImageSource(runtime, &_D_E_VIdy_1m_nFo_, &_D_E_VIdy_1n_nFo_, VO_FILE_IMAGE_READER_SIZE,
                         nullptr, nullptr);
    return;
  }
  ConfigureImageSource(runtime, &InitAssetImageReader, &FinaliseAssetImageReader,
                       VO_ASSET_IMAGE_READER_SIZE, assetUser, nullptr);
  // Choosing the asset is a normal outcome, so the probe's failure is wiped before the check runs.
  ResetErrorRecord(err, kInitStoreTag, 18);
}

// RunSequence is steps 4 to 19, under initLock.
void RunSequence(InitState& state, Runtime& runtime, JNIEnv* env, jobject object,
                 ErrorRecord* err) {
  InitHookTable* hooks = state.hooks;
  if (hooks != nullptr && hooks->crashHandlers != nullptr)
    hooks->crashHandlers(nullptr, nullptr, 0);

  ResetErrorRecord(err, kInitCallbackTag, 10);
  // This has to precede the reads of the cache below: InitData, when the Java side calls it, is
  // what stores applicationContext.
  CallInitGlobalData(env, object);

  if (hooks != nullptr) {
    if (hooks->watchdog != nullptr) hooks->watchdog();
    if (hooks->resolveMediaInfo != nullptr) hooks->resolveMediaInfo(&_g_d_0_ata_, env, 0);
    if (hooks->resolveDeviceInfo != nullptr) hooks->resolveDeviceInfo(&_g_d_1_ata_, env, 0);
  }

  JniCache& cache = GetJniCache();
  // Both records must outlive the check of step 17, which uses them.
  JavaKeyContext keyContext = {env, nullptr, cache.applicationContext, 0};
  AssetReaderUser assetUser = {env, cache.applicationContext, nullptr, nullptr};

  PubKeyModuleInit(runtime, err);
  // A package check failure skips both fallbacks, but the check and the clean-up below still run.
  if (!IsPackageCheckFailure(err->code)) {
    if (Failed(err)) {
      ReportToJava(env, err);
      ResetErrorRecord(err, kInitStoreTag, 18);
      // Later key requests on this runtime go through Java, using a context that lives in this
      // stack frame.
      SetKeyProvider(runtime, &ReflectionKeyProvider, &keyContext);
    }
    StoreQuery query = {0, 0, 0, nullptr, VO_STORE_QUERY_KIND_UNSET, nullptr, nullptr};
    auto getAppKey = Slot<VO_SLOT_GET_APP_KEY>();
    // The application key is only a probe of the store. It is freed on both paths, and what counts
    // is whether the lookup succeeded; an empty slot counts as a failure.
    ByteBuffer* appKey = CallLookup(runtime, getAppKey, &_NS_Pd_0_, &GetAppKey, &query, err);
    if (!Failed(err) && getAppKey != nullptr) {
      g_freeByte(appKey);
    } else {
      g_freeByte(appKey);
      ReportToJava(env, err);
      ResetErrorRecord(err, kInitStoreTag, 18);
      ChooseImageFallback(runtime, &assetUser, err);
    }
    if (query.release != nullptr) query.release(&query);
  }

  RunCheckHook(state, runtime, err);

  // The provider and the image source may point at keyContext and assetUser, which end with this
  // function, so both are withdrawn after the check and before the return.
  SetKeyProvider(runtime, nullptr, nullptr);
  ConfigureImageSource(runtime, nullptr, nullptr, 0, nullptr, nullptr);
  if (cache.applicationContext != nullptr) env->DeleteGlobalRef(cache.applicationContext);
  cache.applicationContext = nullptr;

  LoadDataContextFields(env);
  LoadProtocalEntryFields(env);
}

}  // namespace

InitState& TheInitState() { return g_state; }

InitState NewInitState() { return InitialState(); }

void StartWatchdog() {}

int CheckRunner(ErrorRecord* err) { return CheckRunner(g_state, DefaultRuntime(), err); }

int CheckRunner(InitState& state, Runtime& runtime, ErrorRecord* err) {
  // The flag is tested without the lock first and again under it, so threads that arrive together
  // run the routine once.
  if (LoadFlag(state.checkDone) != 1) {
    ModuleLock lock(&state.checkLock);
    if (state.checkDone == 0) {
      if (state.checkRoutine != nullptr) {
        ErrorRecord local = {};
        // The routine needs a record to write to even when the caller passes none, because extra
        // and preserve are cached from it.
        ErrorRecord* record = err != nullptr ? err : &local;
        state.checkCode = state.checkRoutine == kOwnCheckRoutine
                              ? ApplicationSignatureCheck(runtime, record)
                              : state.checkRoutine(record);
        state.checkExtra = record->extra;
        state.checkPreserve = record->preserve;
      }
      // The flag is raised whatever the outcome, so a failed check is never retried. With no
      // routine, checkCode keeps its initial VO_CHECK_NOT_RUN.
      RaiseFlag(state.checkDone);
    }
  }
  // A mismatch against a 10-byte record, for example, gives each later caller
  // VO_APP_CHECK_MISMATCH with extra 10, without another lookup.
  if (err != nullptr) {
    err->code = state.checkCode;
    err->extra = state.checkExtra;
    err->preserve = state.checkPreserve;
  }
  return state.checkCode;
}

int ApplicationSignatureCheck(ErrorRecord* err) {
  return ApplicationSignatureCheck(DefaultRuntime(), err);
}

int ApplicationSignatureCheck(Runtime& runtime, ErrorRecord* err) {
  // err must not be null here; CheckRunner supplies a local record when its caller has none.
  ResetErrorRecord(err, kAppCheckTag, 17);
  auto getPublicKey = Slot<VO_SLOT_GET_PUBLIC_KEY>();
  ErrorRecord keyErr = {};
  ByteBufferPtr key(getPublicKey == &__SI_a__ ? GetPublicKey(runtime, &keyErr)
                    : getPublicKey != nullptr ? getPublicKey(&keyErr)
                                              : nullptr);
  // The store is looked up even without a key: inside the initialisation
  // this first run is where the fallback image source is used.
  auto getCheckRecord = Slot<VO_SLOT_GET_CHECK_RECORD>();
  StoreQuery query = {0, 0, 0, nullptr, VO_STORE_QUERY_KIND_UNSET, nullptr, nullptr};
  ErrorRecord recordErr = {};
  ByteBufferPtr record(
      CallLookup(runtime, getCheckRecord, &GetCheckRecord, &GetCheckRecord, &query, &recordErr));
  if (query.release != nullptr) query.release(&query);
  // The key is judged first, so when both are missing the result is VO_APP_CHECK_NO_PUBLIC_KEY,
  // with the key lookup's own code as extra.
  if (key == nullptr || key->length <= 0) {
    return Fail(err, kAppCheckTag, VO_APP_CHECK_NO_PUBLIC_KEY, keyErr.code).code;
  }
  if (record == nullptr || Failed(&recordErr)) {
    // A lookup that returned nothing without reporting a failure is given VO_NO_RECORD as its
    // reason.
    const int extra = Failed(&recordErr) ? recordErr.code : VO_NO_RECORD;
    return Fail(err, kAppCheckTag, VO_APP_CHECK_NO_RECORD, extra).code;
  }
  ByteBufferPtr digest = NewByteBuffer(kKeyCheckDigestLength);
  if (digest == nullptr) return Fail(err, kAppCheckTag, VO_APP_CHECK_NO_MEMORY, 1).code;
  if (!AppendKeyCheckDigest(key.get(), digest.get())) {
    return Fail(err, kAppCheckTag, VO_APP_CHECK_NO_MEMORY, 2).code;
  }
  // Both sides are public; the comparison need not hide where they differ.
  if (record->length != digest->length ||
      std::memcmp(record->data, digest->data, static_cast<size_t>(digest->length)) != 0) {
    // The lengths are compared first, which keeps memcmp within both buffers. The record's length
    // goes into extra.
    FailErrorRecord(err, kAppCheckTag, VO_APP_CHECK_MISMATCH, record->length);
  }
  return err->code;
}

void EnsureInitialised(JNIEnv* env, jobject object, ErrorRecord* err) {
  EnsureInitialised(g_state, DefaultRuntime(), env, object, err);
}

void EnsureInitialised(InitState& state, Runtime& runtime, JNIEnv* env, jobject object,
                       ErrorRecord* err) {
  ErrorRecord local = {};
  if (err == nullptr) err = &local;
  ResetErrorRecord(err, kEnsureInitialisedTag, 5);
  if (LoadFlag(state.initialised) != 1) {
    // Without an env there is no Java side to initialise from; a later
    // call with one does it.
    if (env == nullptr) return FailErrorRecord(err, kEnsureInitialisedTag, VO_NULL_ARGUMENT);
    ModuleLock lock(&state.initLock);
    if (state.initialised != 1) {
      RunSequence(state, runtime, env, object, err);
      // Raised last, so other threads wait on initLock until the sequence is complete. It is
      // raised even if steps failed, and the sequence does not run again.
      RaiseFlag(state.initialised);
    }
  }
  // On the first call CheckRunner has already run inside RunSequence, so this only copies the
  // cached result over whatever code the sequence left in err.
  RunCheckHook(state, runtime, err);
}

}  // namespace vraxeg

extern "C" {

void __JIa__(JNIEnv* env, jobject object, ErrorRecord* err) {
  vraxeg::EnsureInitialised(env, object, err);
}

}  // extern "C"
