#include "dynamic/dynamic_store.h"

#include <cstdlib>
#include <cstring>

#include "core/error_record.h"
#include "core/owned.h"
#include "jni/scoped.h"
#include "jni/slots.h"
#include "vraxeg/global_name.h"
#include "vraxeg/jni_bridge.h"
#include "vraxeg/protect.h"

namespace vraxeg {
namespace {

using LocalString = ScopedLocalRef<jstring>;

// Value texts and decrypted texts are wiped before they are freed.
struct WipingTextDeleter {
  void operator()(char* text) const {
    if (text != nullptr) std::memset(text, 0, std::strlen(text));
    std::free(text);
  }
};
using ValueText = std::unique_ptr<char, WipingTextDeleter>;

struct WipingBufferDeleter {
  void operator()(ByteBuffer* bb) const {
    if (bb != nullptr) bb->clear(bb);
    g_freeByte(bb);
  }
};
using WipedBuffer = std::unique_ptr<ByteBuffer, WipingBufferDeleter>;

// The storage key; a failure of __JIb__ stands, a silent null is -209.
jstring StorageKey(JNIEnv* env, jobject object, jstring key, const char* typeTag, ErrorRecord* err,
                   const char* tag, int extra) {
  jstring joined = __JIb__(env, object, key, typeTag, err);
  if (joined == nullptr && !Failed(err)) FailErrorRecord(err, tag, -209, extra);
  return joined;
}

// The four working buffers of a put or a get, the device texts filled in.
struct WorkBuffers {
  WipedBuffer imei, imsi, value, output;
};

bool MakeBuffers(WorkBuffers* buffers, ErrorRecord* err, const char* tag, int emptyExtra) {
  WipedBuffer* all[] = {&buffers->imei, &buffers->imsi, &buffers->value, &buffers->output};
  for (int i = 0; i < 4; ++i) {
    all[i]->reset(g_newByte());
    if (*all[i] == nullptr) {
      FailErrorRecord(err, tag, -4, i + 1);
      return false;
    }
  }
  auto deviceIds = Slot<VoAppendDeviceIdsFn>(VO_SLOT_APPEND_DEVICE_IDS);
  if (deviceIds != nullptr) deviceIds(buffers->imei.get(), buffers->imsi.get());
  if (buffers->imei->length <= 0 || buffers->imsi->length <= 0) {
    FailErrorRecord(err, tag, -210, emptyExtra);
    return false;
  }
  return true;
}

void AppendText(ByteBuffer* out, const char* text) {
  out->append(out, reinterpret_cast<const VoUInt8*>(text), static_cast<int>(std::strlen(text)));
}

// Looks name up on the object's class; a failed lookup's NoSuchMethodError
// is cleared so that the store's own report can reach Java.
jmethodID FindMethod(JNIEnv* env, jobject object, const HiddenName& name, const char* signature,
                     ErrorRecord* err, const char* tag) {
  ScopedLocalRef<jclass> clazz(env, env->GetObjectClass(object));
  if (clazz.get() == nullptr) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    FailErrorRecord(err, tag, -32);
    return nullptr;
  }
  ComposedName composed(name);
  jmethodID method = env->GetMethodID(clazz.get(), composed.c_str(), signature);
  if (method == nullptr) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    FailErrorRecord(err, tag, -31);
  }
  return method;
}

jbyteArray NewJavaBytes(JNIEnv* env, const VoUInt8* bytes, int length) {
  jbyteArray array = env->NewByteArray(length);
  if (array == nullptr) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    return nullptr;
  }
  if (length > 0) env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(bytes));
  return array;
}

jint PutText(JNIEnv* env, jobject object, jstring key, const char* text, DynamicType type,
             ErrorRecord* err) {
  if (text != nullptr) DynamicPut(env, object, key, text, TypeTag(type), err);
  return err->code;
}

}  // namespace

void DynamicPut(JNIEnv* env, jobject object, jstring key, const char* valueText, const char* typeTag,
                ErrorRecord* err) {
  if (err == nullptr) return;
  ResetErrorRecord(err, kDynamicPutTag, kDynamicEntryTagLength);
  const void* required[] = {env, object, key, valueText, typeTag};
  for (int i = 0; i < 5; ++i) {
    if (required[i] == nullptr) {
      FailErrorRecord(err, kDynamicPutTag, -2, i);
      return;
    }
  }
  LocalString storageKey(env, StorageKey(env, object, key, typeTag, err, kDynamicPutTag, 0));
  if (storageKey.get() == nullptr) return;
  WorkBuffers buffers;
  if (!MakeBuffers(&buffers, err, kDynamicPutTag, 0)) return;
  AppendText(buffers.value.get(), valueText);
  auto encrypt = Slot<VoDerivedKeyCryptFn>(VO_SLOT_ENCRYPT_WITH_DERIVED_KEY);
  if (encrypt == nullptr) {
    FailErrorRecord(err, kDynamicPutTag, -213);
    return;
  }
  encrypt(buffers.imei.get(), buffers.imsi.get(), buffers.value.get(), buffers.output.get(), err);
  if (Failed(err)) return;
  CText sealed(buffers.output->toCString(buffers.output.get()));
  if (sealed == nullptr) {
    FailErrorRecord(err, kDynamicPutTag, -27);
    return;
  }
  LocalString sealedText(env, env->NewStringUTF(sealed.get()));
  if (sealedText.get() == nullptr) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    FailErrorRecord(err, kDynamicPutTag, -44);
    return;
  }
  ResetErrorRecord(err, kDynamicPutCallTag, kDynamicEntryTagLength);
  jmethodID setString = FindMethod(env, object, kSetStringName, kSetStringSignature, err,
                                   kDynamicPutCallTag);
  if (setString == nullptr) return;
  env->CallVoidMethod(object, setString, storageKey.get(), sealedText.get());
}

char* DynamicGet(JNIEnv* env, jobject object, jstring key, const char* typeTag, ErrorRecord* err) {
  if (err == nullptr) return nullptr;
  ResetErrorRecord(err, kDynamicGetTag, kDynamicEntryTagLength);
  const void* required[] = {env, object, key, typeTag};
  for (int i = 0; i < 4; ++i) {
    if (required[i] == nullptr) {
      FailErrorRecord(err, kDynamicGetTag, -2, i);
      return nullptr;
    }
  }
  LocalString storageKey(env, StorageKey(env, object, key, typeTag, err, kDynamicGetTag, 1));
  if (storageKey.get() == nullptr) return nullptr;
  WorkBuffers buffers;
  if (!MakeBuffers(&buffers, err, kDynamicGetTag, 1)) return nullptr;

  ResetErrorRecord(err, kDynamicGetCallTag, kDynamicEntryTagLength);
  jmethodID getString = FindMethod(env, object, kGetStringName, kGetStringSignature, err,
                                   kDynamicGetCallTag);
  if (getString == nullptr) return nullptr;
  LocalString stored(env, static_cast<jstring>(
                              env->CallObjectMethod(object, getString, storageKey.get())));
  if (env->ExceptionCheck()) env->ExceptionClear();  // a failed read is no value
  if (stored.get() == nullptr) {
    FailErrorRecord(err, kDynamicGetCallTag, -212);
    return nullptr;
  }
  {
    ScopedUtfChars chars(env, stored.get());
    if (chars.c_str() == nullptr) {
      if (env->ExceptionCheck()) env->ExceptionClear();
      FailErrorRecord(err, kDynamicGetTag, -33);
      return nullptr;
    }
    AppendText(buffers.value.get(), chars.c_str());
  }
  auto decrypt = Slot<VoDerivedKeyCryptFn>(VO_SLOT_DECRYPT_WITH_DERIVED_KEY);
  if (decrypt == nullptr) {
    FailErrorRecord(err, kDynamicGetTag, -213);
    return nullptr;
  }
  decrypt(buffers.imei.get(), buffers.imsi.get(), buffers.value.get(), buffers.output.get(), err);
  if (Failed(err)) return nullptr;
  char* text = buffers.output->toCString(buffers.output.get());
  if (text == nullptr) {
    FailErrorRecord(err, kDynamicGetTag, -27);
    return nullptr;
  }
  if (text[0] == '\0') {
    std::free(text);
    FailErrorRecord(err, kDynamicGetTag, -206);
    return nullptr;
  }
  return text;
}

jint PutStringValue(JNIEnv* env, jobject object, jstring key, jstring value, ErrorRecord* err) {
  if (key == nullptr || value == nullptr) return kDynamicPutDefault;
  ScopedUtfChars chars(env, value);
  if (chars.c_str() == nullptr) {
    if (env != nullptr && env->ExceptionCheck()) env->ExceptionClear();
    FailErrorRecord(err, kPutStringTag, kCharactersUnreadable);
    return err->code;
  }
  return PutText(env, object, key, chars.c_str(), DynamicType::kString, err);
}

jint PutIntValue(JNIEnv* env, jobject object, jstring key, jint value, ErrorRecord* err) {
  if (key == nullptr) return kDynamicPutDefault;
  ValueText text(IntValueText(value, err));
  return PutText(env, object, key, text.get(), DynamicType::kInt, err);
}

jint PutFloatValue(JNIEnv* env, jobject object, jstring key, jfloat value, ErrorRecord* err) {
  if (key == nullptr) return kDynamicPutDefault;
  ValueText text(FloatValueText(value, err));
  return PutText(env, object, key, text.get(), DynamicType::kFloat, err);
}

jint PutBooleanValue(JNIEnv* env, jobject object, jstring key, jboolean value, ErrorRecord* err) {
  if (key == nullptr) return kDynamicPutDefault;
  ValueText text(BooleanValueText(value));
  if (text == nullptr) FailErrorRecord(err, kDynamicPutTag, -4);
  return PutText(env, object, key, text.get(), DynamicType::kBoolean, err);
}

jint PutLongValue(JNIEnv* env, jobject object, jstring key, jlong value, ErrorRecord* err) {
  if (key == nullptr) return kDynamicPutDefault;
  ValueText text(LongValueText(value, err));
  return PutText(env, object, key, text.get(), DynamicType::kLong, err);
}

jint PutByteArrayValue(JNIEnv* env, jobject object, jstring key, jbyteArray value,
                       ErrorRecord* err) {
  if (key == nullptr || value == nullptr) return kDynamicPutDefault;
  ValueText text;
  {
    ScopedByteArrayElements bytes(env, value, JNI_ABORT);
    if (bytes.get() == nullptr) {
      if (env != nullptr && env->ExceptionCheck()) env->ExceptionClear();
      FailErrorRecord(err, kPutByteArrayTag, kArrayUnreadable);
      return err->code;
    }
    text.reset(ByteArrayValueText(reinterpret_cast<const uint8_t*>(bytes.get()),
                                  static_cast<size_t>(bytes.size()), err));
  }
  return PutText(env, object, key, text.get(), DynamicType::kByteArray, err);
}

jbyteArray GetStringValue(JNIEnv* env, jobject object, jstring key, ErrorRecord* err) {
  if (key == nullptr) return nullptr;
  ValueText text(DynamicGet(env, object, key, TypeTag(DynamicType::kString), err));
  if (text == nullptr) {
    FailErrorRecord(err, kGetStringTag, kNoValueText);
    return nullptr;
  }
  jbyteArray array = NewJavaBytes(env, reinterpret_cast<const VoUInt8*>(text.get()),
                                  static_cast<int>(std::strlen(text.get())));
  if (array == nullptr) FailErrorRecord(err, kGetStringTag, kNoJavaArray);
  return array;
}

jint GetIntValue(JNIEnv* env, jobject object, jstring key, ErrorRecord* err) {
  if (key == nullptr) return kDynamicIntDefault;
  ValueText text(DynamicGet(env, object, key, TypeTag(DynamicType::kInt), err));
  return text != nullptr ? IntFromText(text.get()) : kDynamicIntDefault;
}

jfloat GetFloatValue(JNIEnv* env, jobject object, jstring key, ErrorRecord* err) {
  if (key == nullptr) return kDynamicFloatDefault;
  ValueText text(DynamicGet(env, object, key, TypeTag(DynamicType::kFloat), err));
  return text != nullptr ? FloatFromText(text.get()) : kDynamicFloatDefault;
}

jlong GetLongValue(JNIEnv* env, jobject object, jstring key, ErrorRecord* err) {
  if (key == nullptr) return kDynamicLongDefault;
  ValueText text(DynamicGet(env, object, key, TypeTag(DynamicType::kLong), err));
  return text != nullptr ? LongFromText(text.get()) : kDynamicLongDefault;
}

jboolean GetBooleanValue(JNIEnv* env, jobject object, jstring key, ErrorRecord* err) {
  if (key == nullptr) return JNI_FALSE;
  ValueText text(DynamicGet(env, object, key, TypeTag(DynamicType::kBoolean), err));
  if (text == nullptr) return JNI_FALSE;
  return BooleanFromText(text.get(), err) ? JNI_TRUE : JNI_FALSE;
}

jbyteArray GetByteArrayValue(JNIEnv* env, jobject object, jstring key, ErrorRecord* err) {
  if (key == nullptr) return nullptr;
  ValueText text(DynamicGet(env, object, key, TypeTag(DynamicType::kByteArray), err));
  if (text == nullptr) return nullptr;
  // The decoder drops pairs that are not two hex digits; a text with such a
  // pair was not written by a put and is refused rather than shortened.
  ByteBufferPtr bytes(ByteArrayFromText(text.get()));
  if (bytes == nullptr || static_cast<size_t>(bytes->length) != std::strlen(text.get()) / 2) {
    FailErrorRecord(err, kGetByteArrayTag, kNotHexText);
    return nullptr;
  }
  jbyteArray array = NewJavaBytes(env, bytes->data, bytes->length);
  if (array == nullptr) FailErrorRecord(err, kGetByteArrayTag, kNoByteArray);
  return array;
}

}  // namespace vraxeg
