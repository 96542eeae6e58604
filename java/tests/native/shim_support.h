// Helpers the kit test shim's natives share: handing bytes back to Java
// and writing bytes as text for the Java side to compare.
#ifndef VRAXEG_JAVA_TESTS_NATIVE_SHIM_SUPPORT_H_
#define VRAXEG_JAVA_TESTS_NATIVE_SHIM_SUPPORT_H_

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vraxeg/byte_buffer.h"

namespace vraxeg::shim {

// NewJavaBytes returns a new byte[] holding the bytes, or null when the JVM
// could not make one (its exception is then pending).
inline jbyteArray NewJavaBytes(JNIEnv* env, const void* data, size_t length) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(length));
  if (array != nullptr && length > 0) {
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(length), static_cast<const jbyte*>(data));
  }
  return array;
}

inline jbyteArray NewJavaBytes(JNIEnv* env, const ByteBuffer* buffer) {
  return NewJavaBytes(env, buffer->data, static_cast<size_t>(buffer->length));
}

// LowerHex returns the bytes as lower-case hex pairs.
inline std::string LowerHex(const uint8_t* bytes, size_t n) {
  std::string out;
  char pair[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
    out += pair;
  }
  return out;
}

}  // namespace vraxeg::shim

#endif  // VRAXEG_JAVA_TESTS_NATIVE_SHIM_SUPPORT_H_
