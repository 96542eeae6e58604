// Native methods of CImplStaticData: the configuration getters (GetAppKey,
// GetTtid, GetMMPid, GetExtraData; slots 0, 2, 3, 4).
// Placeholders until their handlers land: each raises the not-yet-built
// failure of its row.
#include <jni.h>

#include "jni/native_class.h"

namespace vraxeg {
namespace {

jbyteArray GetAppKeyByte(JNIEnv* env, jobject /*self*/, jobject) {
  RaiseNotYetBuilt(env, HiddenName("getAppKeyByte"), 2);
  return nullptr;
}

jbyteArray GetTtidByte(JNIEnv* env, jobject /*self*/) {
  RaiseNotYetBuilt(env, HiddenName("getTtidByte"), 3);
  return nullptr;
}

jbyteArray GetMMPidByte(JNIEnv* env, jobject /*self*/) {
  RaiseNotYetBuilt(env, HiddenName("getMMPidByte"), 4);
  return nullptr;
}

jbyteArray GetExtraDataByte(JNIEnv* env, jobject /*self*/, jstring) {
  RaiseNotYetBuilt(env, HiddenName("getExtraDataByte"), 5);
  return nullptr;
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
