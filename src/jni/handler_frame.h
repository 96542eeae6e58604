// The frame every configuration, signing and encryption handler shares:
// one zeroed ErrorRecord, the initialisation, one operation through its
// GlobalName slot, and a java.lang.Exception whenever the record fails.
#ifndef VRAXEG_JNI_HANDLER_FRAME_H_
#define VRAXEG_JNI_HANDLER_FRAME_H_

#include <jni.h>

#include "core/error_record.h"
#include "jni/exceptions.h"
#include "jni/init_sequence.h"
#include "jni/marshal.h"
#include "vraxeg/byte_buffer.h"

namespace vraxeg {

// BeginHandler zeroes err and initialises; false (with the exception
// raised) when the replayed check failed.
inline bool BeginHandler(JNIEnv* env, jobject self, ErrorRecord* err) {
  *err = ErrorRecord{};
  EnsureInitialised(env, self, err);
  if (err->code == 0) return true;
  ThrowErrorRecord(env, err);
  return false;
}

// RaiseFailure fills err with the handler's tag and code and raises it;
// the handler returns what it gives back (null).
inline Failure RaiseFailure(JNIEnv* env, ErrorRecord* err, const char* tag, int code, int extra) {
  const Failure failure = Fail(err, tag, code, extra, 0);
  ThrowErrorRecord(env, err);
  return failure;
}

// RaiseIfFailed raises err when it holds a failure; true when it did.
inline bool RaiseIfFailed(JNIEnv* env, const ErrorRecord* err) {
  if (err->code == 0) return false;
  ThrowErrorRecord(env, err);
  return true;
}

// CopyJavaBytes is JavaBytesToByteBuffer in one exact-size copy (one byte
// of room to spare for the terminator some operations append): a null
// array gives an empty buffer, only a failed allocation null. Signing sits
// on the request path, where the copy and the regrowth count.
inline ByteBuffer* CopyJavaBytes(JNIEnv* env, jbyteArray array) {
  const jsize length = array != nullptr ? env->GetArrayLength(array) : 0;
  ByteBuffer* buffer = g_newByteSize(length + 1);
  if (buffer != nullptr && length > 0) {
    env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(buffer->data));
    buffer->length = length;
  }
  return buffer;
}

// NewJavaBytesOrNull: the buffer as a byte array, null for an absent or
// empty buffer; a failed allocation leaves no exception pending.
inline jbyteArray NewJavaBytesOrNull(JNIEnv* env, jobject self, ByteBuffer* buffer) {
  jbyteArray array = ByteBufferToJavaBytes(env, self, buffer);
  if (array == nullptr) env->ExceptionClear();
  return array;
}

// NewJavaStringOrNull: the text as a Java string, null without an
// exception when NewStringUTF fails.
inline jstring NewJavaStringOrNull(JNIEnv* env, const char* text) {
  jstring string = TextToJavaString(env, text);
  if (string == nullptr) env->ExceptionClear();
  return string;
}

}  // namespace vraxeg

#endif  // VRAXEG_JNI_HANDLER_FRAME_H_
