// Native methods of SecurityTestCode: diagnostics that answer with a
// RetObject and never raise. They do not initialise, so they show what the
// key cache and the store give on their own.
#include <jni.h>

#include "core/error_record.h"
#include "core/owned.h"
#include "core/slots.h"
#include "jni/marshal.h"
#include "jni/native_class.h"
#include "jni/scoped.h"
#include "vraxeg/global_name.h"
#include "vraxeg/public_key.h"
#include "vraxeg/store.h"

namespace vraxeg {
namespace {

// Answer wraps the bytes (maybe null) and the record in a RetObject.
jobject Answer(JNIEnv* env, jobject self, const ErrorRecord& err, jbyteArray bytes) {
  // Takes over the local reference, so bytes is deleted on return, once MakeRetObject has read it
  // through held.get().
  ScopedLocalRef<jbyteArray> held(env, bytes);
  // Clears an exception left by the steps before, as JNI forbids most calls while one is pending.
  // The caller learns of a failure from err alone.
  env->ExceptionClear();
  return MakeRetObject(env, self, &err, held.get());
}

// Turns the buffer into a C string and that into a Java array. The string belongs to text and is
// freed on return. When no string can be made, the code goes into err and the result is null,
// which Answer accepts.
jbyteArray TextBytes(JNIEnv* env, jobject self, ByteBuffer* buffer, ErrorRecord* err,
                     const char* tag) {
  CText text(buffer->toCString(buffer));
  if (text == nullptr) return Fail(err, tag, VO_TEXT_NOT_MADE);
  return TextToJavaBytes(env, self, text.get());
}

jobject GetPublicKeyStatic(JNIEnv* env, jobject self) {
  if (env == nullptr || self == nullptr) return nullptr;
  ErrorRecord err = {};
  StoreQuery query = PlainQuery();
  auto getCheckRecord = Slot<VO_SLOT_GET_CHECK_RECORD>();
  ByteBufferPtr record(getCheckRecord != nullptr ? getCheckRecord(&query, &err) : nullptr);
  jbyteArray bytes = nullptr;
  // A null record without a failure in err is answered as null bytes and no error, unlike the
  // missing key in GetPublicKeyParse.
  if (!Failed(&err) && record != nullptr)
    bytes = TextBytes(env, self, record.get(), &err, kTestCheckRecordTag);
  return Answer(env, self, err, bytes);
}

jobject GetPublicKeyParse(JNIEnv* env, jobject self) {
  if (env == nullptr || self == nullptr) return nullptr;
  ErrorRecord err = {};
  auto getPublicKey = Slot<VO_SLOT_GET_PUBLIC_KEY>();
  ByteBufferPtr key(getPublicKey != nullptr ? getPublicKey(&err) : nullptr);
  jbyteArray bytes = nullptr;
  if (Failed(&err)) {
    // A key handed back together with a failure is dropped, so bytes stays null and err reaches
    // the answer unchanged.
    key.reset();
  } else if (key == nullptr) {
    FailErrorRecord(&err, kTestPublicKeyTag, VO_TEST_NO_PUBLIC_KEY);
  } else {
    // Hex takes two characters per byte: a key of 294 bytes needs room for 588.
    ByteBufferPtr hex = NewByteBuffer(key->length * 2);
    auto hexAppend = Slot<VO_SLOT_HEX_APPEND>();
    if (hex == nullptr) {
      FailErrorRecord(&err, kTestPublicKeyTag, VO_NO_MEMORY, 201);
    } else {
      if (hexAppend != nullptr) hexAppend(key.get(), hex.get());
      bytes = TextBytes(env, self, hex.get(), &err, kTestPublicKeyTag);
    }
  }
  return Answer(env, self, err, bytes);
}

}  // namespace

NativeClassTable SecurityTestCodeTable() {
  static const NativeMethodSpec kMethods[] = {
      VRAXEG_NATIVE("getPublicKeyStatic", "()Lcom/velmor/securityjni/tools/RetObject;",
                    GetPublicKeyStatic),
      VRAXEG_NATIVE("getPublicKeyParse", "()Lcom/velmor/securityjni/tools/RetObject;",
                    GetPublicKeyParse),
  };
  // The count must match the entries of kMethods, which is static so that it outlives this call.
  return {HiddenName("com/velmor/securityjni/test/pubkey/SecurityTestCode"), kMethods, 2};
}

}  // namespace vraxeg
