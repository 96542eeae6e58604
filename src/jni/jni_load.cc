// Loading binds the 27 native methods and does nothing else: no state is
// kept, no thread is started; the first native call initialises.
#include <jni.h>

#include "jni/native_class.h"

namespace vraxeg {
namespace {

constexpr jint kJniVersion = JNI_VERSION_1_4;

using TableFn = NativeClassTable (*)();

// Registration order of the eight classes.
constexpr TableFn kClassTables[] = {
    CImplSecurityCheckTable, CImplStaticDataTable, CImplSecretUtilTable, CImplDynamicDataTable,
    CImplSecurityBodyTable,  CImplUtilKQTable,     GlobalInitTable,      SecurityTestCodeTable,
};

JNIEnv* EnvOf(JavaVM* vm) {
  if (vm == nullptr) return nullptr;
  void* env = nullptr;
  if (vm->GetEnv(&env, kJniVersion) != JNI_OK) return nullptr;
  return static_cast<JNIEnv*>(env);
}

}  // namespace
}  // namespace vraxeg

extern "C" {

// A failure part way leaves the earlier classes bound. The library is
// linked -z nodelete, so when the VM then refuses and closes it, those
// bindings still point into mapped code.
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  JNIEnv* env = vraxeg::EnvOf(vm);
  if (env == nullptr) return -1;
  for (vraxeg::TableFn table : vraxeg::kClassTables) {
    if (vraxeg::RegisterNativeClass(env, table()) != 0) return -1;
  }
  return vraxeg::kJniVersion;
}

JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void* /*reserved*/) {
  JNIEnv* env = vraxeg::EnvOf(vm);
  if (env == nullptr) return;
  for (vraxeg::TableFn table : vraxeg::kClassTables) vraxeg::UnregisterNativeClass(env, table());
}

}  // extern "C"
