/*
 * Binds the handlers of a NativeClassTable to their Java class through a method array built on the
 * stack, and unbinds that class again by the same name.
 */
#include "jni/native_class.h"

#include <cstring>

#include "core/error_record.h"
#include "jni/exceptions.h"

namespace vraxeg {
namespace {

// The widest class (CImplDynamicData) has twelve methods.
constexpr jint kMaxMethods = 12;

}  // namespace

jint RegisterNativeClass(JNIEnv* env, const NativeClassTable& table) {
  // Both arrays below have kMaxMethods entries, so a larger table is refused before anything is
  // looked up.
  if (table.count <= 0 || table.count > kMaxMethods) return -1;
  ComposedName className(table.className);
  jclass clazz = env->FindClass(className.c_str());
  if (clazz == nullptr) return -1;
  char names[kMaxMethods][kHiddenNameSize] = {};
  JNINativeMethod methods[kMaxMethods] = {};
  for (jint i = 0; i < table.count; ++i) {
    ComposedName name(table.methods[i].name);
    // The composed name ends with this loop pass, while methods[i].name must stay valid until
    // RegisterNatives has read it, hence the copy into names.
    std::memcpy(names[i], name.c_str(), kHiddenNameSize);
    methods[i].name = names[i];
    methods[i].signature = const_cast<char*>(table.methods[i].signature);
    methods[i].fnPtr = table.methods[i].handler;
  }
  return env->RegisterNatives(clazz, methods, table.count) < 0 ? -1 : 0;
}

void UnregisterNativeClass(JNIEnv* env, const NativeClassTable& table) {
  ComposedName className(table.className);
  jclass clazz = env->FindClass(className.c_str());
  if (clazz == nullptr) {
    // The next lookup must not run with this one's error pending.
    env->ExceptionClear();
    return;
  }
  env->UnregisterNatives(clazz);
}

}  // namespace vraxeg
