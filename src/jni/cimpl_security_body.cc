// Native method of CImplSecurityBody: the security body (sealBody, slot 74).
// Placeholders until their handlers land: each raises the not-yet-built
// failure of its row.
#include <jni.h>

#include "jni/native_class.h"

namespace vraxeg {
namespace {

jbyteArray GetSecBodyDataNative(JNIEnv* env, jobject /*self*/, jbyteArray, jstring, jobject,
                                jobject, jobject) {
  RaiseNotYetBuilt(env, HiddenName("getSecBodyDataNative"), 22);
  return nullptr;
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
