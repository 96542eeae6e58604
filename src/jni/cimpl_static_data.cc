// Native methods of CImplStaticData: the configuration getters (GetAppKey,
// GetTtid, GetMMPid, GetExtraData; slots 0, 2, 3, 4). An absent or empty
// value is null, not an exception.
#include <jni.h>

#include <cstdlib>

#include "core/owned.h"
#include "core/slots.h"
#include "jni/handler_frame.h"
#include "jni/native_class.h"
#include "vraxeg/global_name.h"
#include "vraxeg/store.h"

namespace vraxeg {
namespace {

// Lookup runs one store lookup with query and hands back its value.
jbyteArray Lookup(JNIEnv* env, jobject self, VoGlobalSlot slot, StoreQuery* query,
                  ErrorRecord* err) {
  auto lookup = SlotAs<VoStoreLookupFn>(slot);
  ByteBufferPtr value(lookup != nullptr ? lookup(query, err) : nullptr);
  if (query->release != nullptr) query->release(query);
  if (RaiseIfFailed(env, err)) return nullptr;
  return NewJavaBytesOrNull(env, self, value.get());
}

jbyteArray GetAppKeyByte(JNIEnv* env, jobject self, jobject dataContext) {
  ErrorRecord err;
  if (env == nullptr || !BeginHandler(env, self, &err)) return nullptr;
  // Only the numbers are read: the key is found by index alone.
  StoreQuery query = PlainQuery();
  FillQueryFromDataContext(&query, env, dataContext);
  return Lookup(env, self, VO_SLOT_GET_APP_KEY, &query, &err);
}

jbyteArray GetTtidByte(JNIEnv* env, jobject self) {
  ErrorRecord err;
  if (env == nullptr || !BeginHandler(env, self, &err)) return nullptr;
  StoreQuery query = PlainQuery();
  return Lookup(env, self, VO_SLOT_GET_TTID, &query, &err);
}

jbyteArray GetMMPidByte(JNIEnv* env, jobject self) {
  ErrorRecord err;
  if (env == nullptr || !BeginHandler(env, self, &err)) return nullptr;
  StoreQuery query = PlainQuery();
  return Lookup(env, self, VO_SLOT_GET_MMPID, &query, &err);
}

jbyteArray GetExtraDataByte(JNIEnv* env, jobject self, jstring name) {
  ErrorRecord err;
  if (env == nullptr || !BeginHandler(env, self, &err)) return nullptr;
  CText text(JavaStringToText(env, name));
  if (text == nullptr) return RaiseFailure(env, &err, kExtraDataByteTag, VO_NO_EXTRA_DATA_NAME, 0);
  StoreQuery query = PlainQuery();
  query.extData = text.get();
  return Lookup(env, self, VO_SLOT_GET_EXTRA_DATA, &query, &err);
}

}  // namespace

NativeClassTable CImplStaticDataTable() {
  static const NativeMethodSpec kMethods[] = {
      VRAXEG_NATIVE("getAppKeyByte", "(Lcom/velmor/securityjni/tools/DataContext;)[B",
                    GetAppKeyByte),
      VRAXEG_NATIVE("getTtidByte", "()[B", GetTtidByte),
      VRAXEG_NATIVE("getMMPidByte", "()[B", GetMMPidByte),
      VRAXEG_NATIVE("getExtraDataByte", "(Ljava/lang/String;)[B", GetExtraDataByte),
  };
  return {HiddenName("com/velmor/securityjni/impl/CImplStaticData"), kMethods, 4};
}

}  // namespace vraxeg
