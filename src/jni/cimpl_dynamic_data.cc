// Native methods of CImplDynamicData: typed values kept under text keys,
// encrypted under the device texts and handed to the calling object's own
// SetString / GetString. Puts run the store's typed operations; gets fetch
// the value text with DynamicGet and convert it.
//
// A null key, or a null String or array value, ends a call before the
// initialisation with the default result and no exception. Every failure
// after that is raised from the ErrorRecord as the store filled it; a put
// returns that code, a get its type's default.
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "core/error_record.h"
#include "core/owned.h"
#include "dynamic/dynamic_store.h"
#include "dynamic/value_text.h"
#include "jni/handler_frame.h"
#include "jni/hidden_name.h"
#include "jni/native_class.h"
#include "jni/scoped.h"
#include "vraxeg/jni_bridge.h"

namespace vraxeg {
namespace {

// Decrypted value texts are wiped before they are freed.
struct WipingTextDeleter {
  void operator()(char* text) const {
    if (text != nullptr) std::memset(text, 0, std::strlen(text));
    std::free(text);
  }
};
using ValueText = std::unique_ptr<char, WipingTextDeleter>;

// RaiseStoreFailure raises err when it failed. Whatever Java exception is
// still pending is cleared first: the record is what reaches the caller.
// True when raised.
bool RaiseStoreFailure(JNIEnv* env, const ErrorRecord* err) {
  if (err->code == 0) return false;
  env->ExceptionClear();
  ThrowErrorRecord(env, err);
  return true;
}

void RaiseConversionFailure(JNIEnv* env, ErrorRecord* err, const char* tag, int code) {
  FailErrorRecord(err, tag, code, 0, 0);
  RaiseStoreFailure(env, err);
}

template <typename Value>
using PutOperation = jint (*)(JNIEnv*, jobject, jstring, Value, ErrorRecord*);

template <typename Value>
jint Put(JNIEnv* env, jobject self, jstring key, Value value, PutOperation<Value> operation) {
  if (env == nullptr || key == nullptr) return kDynamicPutDefault;
  if constexpr (std::is_pointer_v<Value>) {
    if (value == nullptr) return kDynamicPutDefault;
  }
  ErrorRecord err;
  if (!BeginHandler(env, self, &err)) return err.code;
  const jint result = operation(env, self, key, value, &err);
  RaiseStoreFailure(env, &err);
  return result;
}

// BeginGet runs a get up to the value text. True with the value text in *text;
// false when the call ends with its default (a failure is then raised).
bool BeginGet(JNIEnv* env, jobject self, jstring key, DynamicType type, const char* tag,
              ErrorRecord* err, ValueText* text) {
  if (env == nullptr || key == nullptr) return false;
  if (!BeginHandler(env, self, err)) return false;
  text->reset(DynamicGet(env, self, key, TypeTag(type), err));
  if (*text == nullptr && err->code == 0) FailErrorRecord(err, tag, kNoValueText, 0, 0);
  return !RaiseStoreFailure(env, err);
}

jint PutStringNative(JNIEnv* env, jobject self, jstring key, jstring value) {
  return Put(env, self, key, value, PutStringValue);
}

jint PutIntNative(JNIEnv* env, jobject self, jstring key, jint value) {
  return Put(env, self, key, value, PutIntValue);
}

jint PutFloatNative(JNIEnv* env, jobject self, jstring key, jfloat value) {
  return Put(env, self, key, value, PutFloatValue);
}

jint PutBooleanNative(JNIEnv* env, jobject self, jstring key, jboolean value) {
  return Put(env, self, key, value, PutBooleanValue);
}

jint PutLongNative(JNIEnv* env, jobject self, jstring key, jlong value) {
  return Put(env, self, key, value, PutLongValue);
}

jint PutByteArrayNative(JNIEnv* env, jobject self, jstring key, jbyteArray value) {
  return Put(env, self, key, value, PutByteArrayValue);
}

jbyteArray GetStringByte(JNIEnv* env, jobject self, jstring key) {
  ErrorRecord err;
  ValueText text;
  if (!BeginGet(env, self, key, DynamicType::kString, kGetStringTag, &err, &text)) return nullptr;
  jbyteArray bytes = TextToJavaBytes(env, self, text.get());
  if (bytes == nullptr) RaiseConversionFailure(env, &err, kGetStringTag, kNoJavaArray);
  return bytes;
}

jint GetIntNative(JNIEnv* env, jobject self, jstring key) {
  ErrorRecord err;
  ValueText text;
  if (!BeginGet(env, self, key, DynamicType::kInt, kGetIntTag, &err, &text)) {
    return kDynamicIntDefault;
  }
  return IntFromText(text.get());
}

jfloat GetFloatNative(JNIEnv* env, jobject self, jstring key) {
  ErrorRecord err;
  ValueText text;
  if (!BeginGet(env, self, key, DynamicType::kFloat, kGetFloatTag, &err, &text)) {
    return kDynamicFloatDefault;
  }
  return FloatFromText(text.get());
}

jlong GetLongNative(JNIEnv* env, jobject self, jstring key) {
  ErrorRecord err;
  ValueText text;
  if (!BeginGet(env, self, key, DynamicType::kLong, kGetLongTag, &err, &text)) {
    return kDynamicLongDefault;
  }
  return LongFromText(text.get());
}

jboolean GetBooleanNative(JNIEnv* env, jobject self, jstring key) {
  ErrorRecord err;
  ValueText text;
  if (!BeginGet(env, self, key, DynamicType::kBoolean, kGetBooleanTag, &err, &text)) {
    return JNI_FALSE;
  }
  // Only the first character counts: "1x" is still true.
  if (text.get()[0] == '1') return JNI_TRUE;
  if (text.get()[0] != '0') RaiseConversionFailure(env, &err, kGetBooleanTag, kBooleanTextInvalid);
  return JNI_FALSE;
}

jbyteArray GetByteArrayNative(JNIEnv* env, jobject self, jstring key) {
  ErrorRecord err;
  ValueText text;
  if (!BeginGet(env, self, key, DynamicType::kByteArray, kGetByteArrayTag, &err, &text)) {
    return nullptr;
  }
  // The decoder drops pairs that are not two hex digits; a text with such a
  // pair was not written by a put and is refused rather than shortened.
  ByteBufferPtr bytes(ByteArrayFromText(text.get()));
  if (bytes == nullptr || static_cast<size_t>(bytes->length) != std::strlen(text.get()) / 2) {
    RaiseConversionFailure(env, &err, kGetByteArrayTag, kNotHexText);
    return nullptr;
  }
  jbyteArray array = env->NewByteArray(bytes->length);
  if (array == nullptr) {
    RaiseConversionFailure(env, &err, kGetByteArrayTag, kNoByteArray);
    return nullptr;
  }
  if (bytes->length > 0) {
    env->SetByteArrayRegion(array, 0, bytes->length, reinterpret_cast<const jbyte*>(bytes->data));
  }
  return array;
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
