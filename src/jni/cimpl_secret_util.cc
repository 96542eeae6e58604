// Native methods of CImplSecretUtil: request signing with the store's
// secrets (slots 7, 8, 73, 50).
// Placeholders until their handlers land: each raises the not-yet-built
// failure of its row.
#include <jni.h>

#include "jni/native_class.h"

namespace vraxeg {
namespace {

jstring GetSignNative(JNIEnv* env, jobject /*self*/, jbyteArray, jbyteArray, jobject) {
  RaiseNotYetBuilt(env, HiddenName("getSignNative"), 6);
  return nullptr;
}

jstring GetZubToken(JNIEnv* env, jobject /*self*/, jbyteArray, jstring, jobject) {
  RaiseNotYetBuilt(env, HiddenName("getZubToken"), 7);
  return nullptr;
}

jbyteArray GetZubSignByte(JNIEnv* env, jobject /*self*/, jbyteArray, jobject) {
  RaiseNotYetBuilt(env, HiddenName("getZubSignByte"), 8);
  return nullptr;
}

jbyteArray GetExternalSignByte(JNIEnv* env, jobject /*self*/, jbyteArray, jobject) {
  RaiseNotYetBuilt(env, HiddenName("getExternalSignByte"), 9);
  return nullptr;
}

}  // namespace

NativeClassTable CImplSecretUtilTable() {
  static const NativeMethodSpec kMethods[] = {
      VRAXEG_NATIVE("getSignNative",
                    "([B[BLcom/velmor/securityjni/tools/DataContext;)Ljava/lang/String;",
                    GetSignNative),
      VRAXEG_NATIVE(
          "getZubToken",
          "([BLjava/lang/String;Lcom/velmor/securityjni/tools/DataContext;)Ljava/lang/String;",
          GetZubToken),
      VRAXEG_NATIVE("getZubSignByte", "([BLcom/velmor/securityjni/tools/DataContext;)[B",
                    GetZubSignByte),
      VRAXEG_NATIVE("getExternalSignByte", "([BLcom/velmor/securityjni/tools/DataContext;)[B",
                    GetExternalSignByte),
  };
  return {HiddenName("com/velmor/securityjni/impl/CImplSecretUtil"), kMethods, 4};
}

}  // namespace vraxeg
