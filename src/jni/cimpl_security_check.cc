// Native methods of CImplSecurityCheck: the mixed signature (SignMixed,
// slot 6).
// Placeholders until their handlers land: each raises the not-yet-built
// failure of its row.
#include <jni.h>

#include "jni/native_class.h"

namespace vraxeg {
namespace {

jstring GetCheckSignatureNative(JNIEnv* env, jobject /*self*/, jstring, jobject) {
  RaiseNotYetBuilt(env, HiddenName("getCheckSignatureNative"), 1);
  return nullptr;
}

}  // namespace

NativeClassTable CImplSecurityCheckTable() {
  static const NativeMethodSpec kMethods[] = {
      VRAXEG_NATIVE(
          "getCheckSignatureNative",
          "(Ljava/lang/String;Lcom/velmor/securityjni/tools/DataContext;)Ljava/lang/String;",
          GetCheckSignatureNative),
  };
  return {HiddenName("com/velmor/securityjni/impl/CImplSecurityCheck"), kMethods, 1};
}

}  // namespace vraxeg
