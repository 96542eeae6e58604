// Native method of GlobalInit: InitData records the package information
// and the application context.
// Placeholders until their handlers land: each raises the not-yet-built
// failure of its row.
#include <jni.h>

#include "jni/native_class.h"

namespace vraxeg {
namespace {

void InitDataHandler(JNIEnv* env, jobject /*self*/, jobject) {
  RaiseNotYetBuilt(env, HiddenName("InitData"), 25);
}

}  // namespace

NativeClassTable GlobalInitTable() {
  static const NativeMethodSpec kMethods[] = {
      VRAXEG_NATIVE("InitData", "(Landroid/content/ContextWrapper;)V", InitDataHandler),
  };
  return {HiddenName("com/velmor/securityjni/GlobalInit"), kMethods, 1};
}

}  // namespace vraxeg
