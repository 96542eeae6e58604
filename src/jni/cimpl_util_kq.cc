// Native methods of CImplUtilKQ: secret-keyed encryption and decryption
// (slots 75, 76).
// Placeholders until their handlers land: each raises the not-yet-built
// failure of its row.
#include <jni.h>

#include "jni/native_class.h"

namespace vraxeg {
namespace {

jbyteArray PutNHandler(JNIEnv* env, jobject /*self*/, jbyteArray, jobject) {
  RaiseNotYetBuilt(env, HiddenName("PutN"), 23);
  return nullptr;
}

jbyteArray GetNHandler(JNIEnv* env, jobject /*self*/, jbyteArray, jobject) {
  RaiseNotYetBuilt(env, HiddenName("GetN"), 24);
  return nullptr;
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
