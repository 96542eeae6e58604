// Native method of CImplSecurityBody: the security body (sealBody, slot 74).
#include <jni.h>

#include <memory>

#include "core/error_record.h"
#include "core/owned.h"
#include "crypto/wipe.h"
#include "device/security_body.h"
#include "jni/exceptions.h"
#include "jni/handler_frame.h"
#include "jni/hidden_name.h"
#include "jni/native_class.h"
#include "jni/scoped.h"
#include "jni/slots.h"
#include "vraxeg/compress.h"
#include "vraxeg/device.h"
#include "vraxeg/global_name.h"

namespace vraxeg {
namespace {

constexpr char kTag[] = "getSecBodyDataNative";
constexpr char kRecoverSignature[] = "()Lcom/velmor/security/ProtocalEntry;";
constexpr char kStoreSignature[] = "(Landroid/content/ContextWrapper;)I";
constexpr int kOutputSlack = 24;

// The key text and the plain body are key material and device facts: they
// are wiped before their storage goes back to the allocator.
struct WipingDeleter {
  void operator()(ByteBuffer* buffer) const {
    if (buffer != nullptr && buffer->data != nullptr && buffer->capacity > 0) {
      SecureWipe(buffer->data, static_cast<size_t>(buffer->capacity));
    }
    g_freeByte(buffer);
  }
};
using WipedBuffer = std::unique_ptr<ByteBuffer, WipingDeleter>;

enum class Recovered { kEntry, kNone, kFailed };

// RecoverEntry asks one static method of ProtocolManager for a stored
// entry and reads it into record (suite -1, zero prefix first). kNone
// when the method answers null (nothing stored), kFailed when it is
// missing, throws, or its entry does not read.
Recovered RecoverEntry(JNIEnv* env, jclass manager, const HiddenName& method,
                       ProtocolRecord* record) {
  ComposedName name(method);
  jmethodID id = env->GetStaticMethodID(manager, name.c_str(), kRecoverSignature);
  if (ClearPendingException(env) || id == nullptr) return Recovered::kFailed;
  ScopedLocalRef<jobject> entry(env, CallStaticObject(env, manager, id));
  if (ClearPendingException(env)) return Recovered::kFailed;
  *record = ProtocolRecord{kNoSuite, {}};
  if (!entry) return Recovered::kNone;
  return ReadProtocolEntry(record, env, entry.get()) == 0 ? Recovered::kEntry : Recovered::kFailed;
}

// RecoverSuite replaces record by the first entry of ProtocolManager that
// names a valid suite, then has the manager store it. False, with no
// exception pending, when there is none.
bool RecoverSuite(JNIEnv* env, jobject context, ProtocolRecord* record) {
  ComposedName className(HiddenName("com/velmor/security/ProtocolManager"));
  ScopedLocalRef<jclass> manager(env, env->FindClass(className.c_str()));
  if (ClearPendingException(env) || !manager) return false;

  // An empty cache is the usual state before the first recovery: it passes
  // on to the built-in entry like a cached entry with an invalid suite.
  ProtocolRecord recovered{kNoSuite, {}};
  if (RecoverEntry(env, manager.get(), HiddenName("recoverConfigFromCache"), &recovered) ==
      Recovered::kFailed) {
    return false;
  }
  if (CheckSuite(recovered.suite) != 0 &&
      (RecoverEntry(env, manager.get(), HiddenName("recoverConfigFromOrg"), &recovered) !=
           Recovered::kEntry ||
       CheckSuite(recovered.suite) != 0)) {
    return false;
  }
  CopyProtocolEntry(record, &recovered);

  ComposedName storeName(HiddenName("storeDataToFile"));
  jmethodID store = env->GetStaticMethodID(manager.get(), storeName.c_str(), kStoreSignature);
  if (ClearPendingException(env) || store == nullptr) return false;
  // The method takes a ContextWrapper: any other Context would break the
  // call's signature, so it is not passed (the result is unused anyway).
  ComposedName wrapperName(HiddenName("android/content/ContextWrapper"));
  ScopedLocalRef<jclass> wrapper(env, env->FindClass(wrapperName.c_str()));
  if (!ClearPendingException(env) && wrapper && env->IsInstanceOf(context, wrapper.get())) {
    CallStaticIntWithArg(env, manager.get(), store, context);
    ClearPendingException(env);
  }
  return true;
}

// BuildToken gathers the plain body around the payload, compresses and
// seals it, and prefixes the version: the token, or null with err holding
// the failure (code 0 when only the key text buffer could not be made).
jbyteArray BuildToken(JNIEnv* env, jobject self, jbyteArray payload, jstring keyText,
                      const ProtocolRecord& record, jobject dataContext, jobject context,
                      ErrorRecord* err) {
  WipedBuffer work(JavaBytesToByteBuffer(env, payload));
  if (!work) {
    FailErrorRecord(err, kTag, -41, 0, 0);
    return nullptr;
  }
  WipedBuffer key(g_newByte());
  if (!key) return nullptr;
  AppendJavaString(env, keyText, key.get());
  if (key->length <= 0) {
    FailErrorRecord(err, kTag, -33, 0, 0);
    return nullptr;
  }

  WipedBuffer plain(g_newByte());
  if (!plain) {
    FailErrorRecord(err, kTag, -4, 1, 0);
    return nullptr;
  }
  VoResourceUsage usage{};
  _D_E_VIdy_1a_nFo_(&usage);
  _D_E_VIdy_1b_nFo_(&usage, plain.get());
  VoReservedRecord reserved;
  _D_E_VIdy_1d_nFo_(_D_E_VIdy_1c_nFo_(&reserved), plain.get());
  MediaRecord media{};
  _D_E_VIdy_1k_nFo_(&_g_d_0_ata_, env, context, &media);
  _D_E_VIdy_1l_nFo_(&media, plain.get());
  plain->appendBuffer(plain.get(), work.get());
  _D_E_VIdy_1e_nFo_(plain.get(), 0);

  work->clear(work.get());
  _D_E_VIdy_1q_nFo_(plain.get(), work.get());

  const int sealed = _E_S_Xdy_130_C_(work->length, record.suite);
  ByteBufferPtr output(sealed >= 0 ? g_newByteSize(sealed + kOutputSlack) : nullptr);
  if (!output) {
    FailErrorRecord(err, kTag, -4, 0, 0);
    return nullptr;
  }
  StoreQuery query = FullQuery();
  {
    QueryRelease release(&query);
    FillQueryFromDataContext(&query, env, dataContext);
    auto seal = Slot<VoSealBodyFn>(VO_SLOT_SEAL_BODY);
    if (seal != nullptr) seal(work.get(), key.get(), record.suite, output.get(), &query, err);
  }
  if (Failed(err)) return nullptr;

  work->clear(work.get());
  work->append(work.get(), reinterpret_cast<const VoUInt8*>(record.versionPrefix),
               kVersionPrefixLength);
  work->appendBuffer(work.get(), output.get());
  return NewJavaBytesOrNull(env, self, work.get());
}

jbyteArray GetSecBodyDataNative(JNIEnv* env, jobject self, jbyteArray payload, jstring keyText,
                                jobject protocolEntry, jobject dataContext, jobject context) {
  if (env == nullptr || payload == nullptr || keyText == nullptr || protocolEntry == nullptr ||
      dataContext == nullptr || context == nullptr) {
    return nullptr;
  }
  ErrorRecord err;
  if (!BeginHandler(env, self, &err)) return nullptr;

  ProtocolRecord record{kNoSuite, {}};
  if (ReadProtocolEntry(&record, env, protocolEntry) != 0) return nullptr;
  if (CheckSuite(record.suite) != 0 && !RecoverSuite(env, context, &record)) return nullptr;

  jbyteArray token =
      BuildToken(env, self, payload, keyText, record, dataContext, context, &err);
  if (RaiseIfFailed(env, &err)) return nullptr;
  return token;
}

}  // namespace

NativeClassTable CImplSecurityBodyTable() {
  static const NativeMethodSpec kMethods[] = {
      VRAXEG_NATIVE("getSecBodyDataNative",
                    "([BLjava/lang/String;Lcom/velmor/security/ProtocalEntry;Lcom/velmor/"
                    "securityjni/tools/DataContext;Landroid/content/Context;)[B",
                    GetSecBodyDataNative),
  };
  return {HiddenName("com/velmor/securityjni/impl/CImplSecurityBody"), kMethods, 1};
}

}  // namespace vraxeg
