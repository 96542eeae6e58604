// Native methods of CImplUtilKQ: secret-keyed encryption and decryption
// (slots 75, 76). A null argument or an empty result is null, without an
// exception.
#include <jni.h>

#include "core/owned.h"
#include "core/slots.h"
#include "jni/handler_frame.h"
#include "jni/native_class.h"
#include "vraxeg/global_name.h"
#include "vraxeg/signing.h"

namespace vraxeg {
namespace {

// Both directions share this body; only the slot differs. SlotAs casts whatever the slot holds to
// VoSecretCryptFn, so a slot passed here must hold a function of exactly that type.
jbyteArray SecretCrypt(JNIEnv* env, jobject self, jbyteArray data, jobject dataContext,
                       VoGlobalSlot slot) {
  if (env == nullptr || self == nullptr || data == nullptr || dataContext == nullptr)
    return nullptr;
  ErrorRecord err;
  if (!BeginHandler(env, self, &err)) return nullptr;
  ByteBufferPtr input(CopyJavaBytes(env, data));
  if (input == nullptr) {
    return RaiseFailure(env, &err, kSecretCryptTag, VO_JAVA_BYTES_UNREADABLE, 0);
  }
  // The slot's function hands its result back through holder. Starting at null keeps the later
  // steps defined when the slot is empty or the function sets nothing.
  ByteBuffer* holder = nullptr;
  StoreQuery query = FullQuery();
  {
    // The query is released at the end of this block, on success and failure alike, before an
    // exception can be raised.
    QueryRelease release(&query);
    FillQueryFromDataContext(&query, env, dataContext);
    auto crypt = SlotAs<VoSecretCryptFn>(slot);
    if (crypt != nullptr) crypt(input.get(), &holder, &query, &err);
  }
  // Ownership is taken before the error check, so a buffer handed back together with an error is
  // still freed on the early return.
  ByteBufferPtr result(holder);
  if (RaiseIfFailed(env, &err)) return nullptr;
  return NewJavaBytesOrNull(env, self, result.get());
}

jbyteArray PutNHandler(JNIEnv* env, jobject self, jbyteArray data, jobject dataContext) {
  return SecretCrypt(env, self, data, dataContext, VO_SLOT_ENCRYPT_WITH_SECRET);
}

jbyteArray GetNHandler(JNIEnv* env, jobject self, jbyteArray data, jobject dataContext) {
  return SecretCrypt(env, self, data, dataContext, VO_SLOT_DECRYPT_WITH_SECRET);
}

}  // namespace

NativeClassTable CImplUtilKQTable() {
  static const NativeMethodSpec kMethods[] = {
      VRAXEG_NATIVE("PutN", "([BLcom/velmor/securityjni/tools/DataContext;)[B", PutNHandler),
      VRAXEG_NATIVE("GetN", "([BLcom/velmor/securityjni/tools/DataContext;)[B", GetNHandler),
  };
  return {HiddenName("com/velmor/securityjni/impl/CImplUtilKQ"), kMethods, 2};
}

}  // namespace vraxeg
