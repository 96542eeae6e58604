// Native methods of CImplDynamicData: the dynamic data store's typed put
// and get.
// Placeholders until their handlers land: each raises the not-yet-built
// failure of its row.
#include <jni.h>

#include "jni/native_class.h"

namespace vraxeg {
namespace {

jint PutStringNative(JNIEnv* env, jobject /*self*/, jstring, jstring) {
  RaiseNotYetBuilt(env, HiddenName("putStringNative"), 10);
  return 0;
}

jint PutIntNative(JNIEnv* env, jobject /*self*/, jstring, jint) {
  RaiseNotYetBuilt(env, HiddenName("putIntNative"), 11);
  return 0;
}

jint PutFloatNative(JNIEnv* env, jobject /*self*/, jstring, jfloat) {
  RaiseNotYetBuilt(env, HiddenName("putFloatNative"), 12);
  return 0;
}

jint PutBooleanNative(JNIEnv* env, jobject /*self*/, jstring, jboolean) {
  RaiseNotYetBuilt(env, HiddenName("putBooleanNative"), 13);
  return 0;
}

jint PutLongNative(JNIEnv* env, jobject /*self*/, jstring, jlong) {
  RaiseNotYetBuilt(env, HiddenName("putLongNative"), 14);
  return 0;
}

jint PutByteArrayNative(JNIEnv* env, jobject /*self*/, jstring, jbyteArray) {
  RaiseNotYetBuilt(env, HiddenName("putByteArrayNative"), 15);
  return 0;
}

jbyteArray GetStringByte(JNIEnv* env, jobject /*self*/, jstring) {
  RaiseNotYetBuilt(env, HiddenName("getStringByte"), 16);
  return nullptr;
}

jint GetIntNative(JNIEnv* env, jobject /*self*/, jstring) {
  RaiseNotYetBuilt(env, HiddenName("getIntNative"), 17);
  return 0;
}

jfloat GetFloatNative(JNIEnv* env, jobject /*self*/, jstring) {
  RaiseNotYetBuilt(env, HiddenName("getFloatNative"), 18);
  return 0;
}

jlong GetLongNative(JNIEnv* env, jobject /*self*/, jstring) {
  RaiseNotYetBuilt(env, HiddenName("getLongNative"), 19);
  return 0;
}

jboolean GetBooleanNative(JNIEnv* env, jobject /*self*/, jstring) {
  RaiseNotYetBuilt(env, HiddenName("getBooleanNative"), 20);
  return JNI_FALSE;
}

jbyteArray GetByteArrayNative(JNIEnv* env, jobject /*self*/, jstring) {
  RaiseNotYetBuilt(env, HiddenName("getByteArrayNative"), 21);
  return nullptr;
}

}  // namespace

NativeClassTable CImplDynamicDataTable() {
  static const NativeMethodSpec kMethods[] = {
      VRAXEG_NATIVE("putStringNative", "(Ljava/lang/String;Ljava/lang/String;)I", PutStringNative),
      VRAXEG_NATIVE("putIntNative", "(Ljava/lang/String;I)I", PutIntNative),
      VRAXEG_NATIVE("putFloatNative", "(Ljava/lang/String;F)I", PutFloatNative),
      VRAXEG_NATIVE("putBooleanNative", "(Ljava/lang/String;Z)I", PutBooleanNative),
      VRAXEG_NATIVE("putLongNative", "(Ljava/lang/String;J)I", PutLongNative),
      VRAXEG_NATIVE("putByteArrayNative", "(Ljava/lang/String;[B)I", PutByteArrayNative),
      VRAXEG_NATIVE("getStringByte", "(Ljava/lang/String;)[B", GetStringByte),
      VRAXEG_NATIVE("getIntNative", "(Ljava/lang/String;)I", GetIntNative),
      VRAXEG_NATIVE("getFloatNative", "(Ljava/lang/String;)F", GetFloatNative),
      VRAXEG_NATIVE("getLongNative", "(Ljava/lang/String;)J", GetLongNative),
      VRAXEG_NATIVE("getBooleanNative", "(Ljava/lang/String;)Z", GetBooleanNative),
      VRAXEG_NATIVE("getByteArrayNative", "(Ljava/lang/String;)[B", GetByteArrayNative),
  };
  return {HiddenName("com/velmor/securityjni/impl/CImplDynamicData"), kMethods, 12};
}

}  // namespace vraxeg
