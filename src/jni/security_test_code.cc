// Native methods of SecurityTestCode. The two test methods answer with a
// RetObject and never raise: their placeholders carry the not-yet-built
// failure in it.
#include <jni.h>

#include "jni/marshal.h"
#include "jni/native_class.h"

namespace vraxeg {
namespace {

jobject GetPublicKeyStatic(JNIEnv* env, jobject self) {
  if (env == nullptr || self == nullptr) return nullptr;
  ErrorRecord record = {};
  NotYetBuiltRecord(&record, HiddenName("getPublicKeyStatic"), 26);
  return MakeRetObject(env, self, &record, nullptr);
}

jobject GetPublicKeyParse(JNIEnv* env, jobject self) {
  if (env == nullptr || self == nullptr) return nullptr;
  ErrorRecord record = {};
  NotYetBuiltRecord(&record, HiddenName("getPublicKeyParse"), 27);
  return MakeRetObject(env, self, &record, nullptr);
}

}  // namespace

NativeClassTable SecurityTestCodeTable() {
  static const NativeMethodSpec kMethods[] = {
      VRAXEG_NATIVE("getPublicKeyStatic", "()Lcom/velmor/securityjni/tools/RetObject;",
                    GetPublicKeyStatic),
      VRAXEG_NATIVE("getPublicKeyParse", "()Lcom/velmor/securityjni/tools/RetObject;",
                    GetPublicKeyParse),
  };
  return {HiddenName("com/velmor/securityjni/test/pubkey/SecurityTestCode"), kMethods, 2};
}

}  // namespace vraxeg
