// The registration tables of the kit's eight native classes. Each class's
// file holds its handlers and its table; jni_load.cc walks the tables in
// registration order.
#ifndef VRAXEG_JNI_NATIVE_CLASS_H_
#define VRAXEG_JNI_NATIVE_CLASS_H_

#include <jni.h>

#include "core/hidden_name.h"
#include "vraxeg/error_record.h"

namespace vraxeg {

struct NativeMethodSpec {
  HiddenName name;
  const char* signature;
  void* handler;
};

struct NativeClassTable {
  HiddenName className;
  const NativeMethodSpec* methods;
  jint count;
};

// One table entry: method name (kept hidden), signature text, handler.
#define VRAXEG_NATIVE(name, signature, handler)                                \
  ::vraxeg::NativeMethodSpec {                                                 \
    ::vraxeg::HiddenName(name), signature, reinterpret_cast<void*>(&(handler)) \
  }

// In registration order.
NativeClassTable CImplSecurityCheckTable();
NativeClassTable CImplStaticDataTable();
NativeClassTable CImplSecretUtilTable();
NativeClassTable CImplDynamicDataTable();
NativeClassTable CImplSecurityBodyTable();
NativeClassTable CImplUtilKQTable();
NativeClassTable GlobalInitTable();
NativeClassTable SecurityTestCodeTable();

// RegisterNativeClass finds the class and binds its methods: 0, or -1 when
// the class is missing (its NoClassDefFoundError stays pending for the VM)
// or RegisterNatives fails. The class's local reference lapses on return.
jint RegisterNativeClass(JNIEnv* env, const NativeClassTable& table);

// UnregisterNativeClass unbinds the class's methods; a missing class is
// skipped, with its lookup failure cleared.
void UnregisterNativeClass(JNIEnv* env, const NativeClassTable& table);

}  // namespace vraxeg

#endif  // VRAXEG_JNI_NATIVE_CLASS_H_
