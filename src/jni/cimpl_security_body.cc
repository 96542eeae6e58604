// Native method of CImplSecurityBody: the security body (sealBody, slot 74).
#include <jni.h>

#include "core/error_record.h"
#include "core/hidden_name.h"
#include "core/secret.h"
#include "device/security_body.h"
#include "device/security_token.h"
#include "jni/device_info_methods.h"
#include "jni/exceptions.h"
#include "jni/handler_frame.h"
#include "jni/marshal.h"
#include "jni/native_class.h"
#include "jni/protocol_entry.h"
#include "jni/scoped.h"
#include "vraxeg/device.h"

namespace vraxeg {
namespace {

constexpr char kRecoverSignature[] = "()Lcom/velmor/security/ProtocalEntry;";
constexpr char kStoreSignature[] = "(Landroid/content/ContextWrapper;)I";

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

// DataContextQuery is the call's DataContext as a full query, read when
// the token first asks and released with the reader.
class DataContextQuery final : public QueryReader {
 public:
  DataContextQuery(JNIEnv* env, jobject dataContext) : env_(env), dataContext_(dataContext) {}
  StoreQuery* Query() override {
    if (!filled_) {
      FillQueryFromDataContext(&query_, env_, dataContext_);
      filled_ = true;
    }
    return &query_;
  }

 private:
  JNIEnv* env_;
  jobject dataContext_;
  StoreQuery query_ = FullQuery();
  QueryRelease release_{&query_};
  bool filled_ = false;
};

// Token reads the payload and the key text and has device/ build the
// token: the token, or null with err holding the failure (code 0 when only
// the key text buffer could not be made).
jbyteArray Token(JNIEnv* env, jobject self, jbyteArray payload, jstring keyText,
                 const ProtocolRecord& record, jobject dataContext, jobject context,
                 ErrorRecord* err) {
  SecretBuffer work(JavaBytesToByteBuffer(env, payload));
  if (!work) return Fail(err, kSecurityTokenTag, VO_JAVA_BYTES_UNREADABLE, 0, 0);
  SecretBuffer key(g_newByte());
  if (!key) return nullptr;
  AppendJavaString(env, keyText, key.get());
  if (key->length <= 0) return Fail(err, kSecurityTokenTag, VO_JAVA_TEXT_UNREADABLE, 0, 0);
  JavaMediaReader media(&_g_d_0_ata_, env, context);
  DataContextQuery query(env, dataContext);
  if (!BuildToken(work.get(), key.get(), record, &media, &query, err)) return nullptr;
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

  jbyteArray token = Token(env, self, payload, keyText, record, dataContext, context, &err);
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
