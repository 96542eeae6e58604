// RAII over JNI references, strings and arrays. Copy is deleted, move is
// allowed; release() hands the reference on and must be used.
#ifndef VRAXEG_JNI_SCOPED_H_
#define VRAXEG_JNI_SCOPED_H_

#include <jni.h>

#include <cstddef>
#include <utility>

namespace vraxeg {

// ScopedLocalRef deletes its local reference when it goes out of scope, so
// loops and long handlers stay inside the local-reference capacity.
template <typename T>
class ScopedLocalRef {
 public:
  ScopedLocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  ScopedLocalRef(ScopedLocalRef&& other) noexcept : env_(other.env_), ref_(other.release()) {}
  ScopedLocalRef& operator=(ScopedLocalRef&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedLocalRef(const ScopedLocalRef&) = delete;
  ScopedLocalRef& operator=(const ScopedLocalRef&) = delete;
  ~ScopedLocalRef() { reset(); }

  void reset(T ref = nullptr) {
    if (ref_ != nullptr && env_ != nullptr) env_->DeleteLocalRef(ref_);
    ref_ = ref;
  }
  [[nodiscard]] T release() {
    T ref = ref_;
    ref_ = nullptr;
    return ref;
  }
  T get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  JNIEnv* env_;
  T ref_;
};

// GlobalRef owns a global reference; it is deleted with the env given at
// reset time, since a cached reference outlives the call that made it.
class GlobalRef {
 public:
  GlobalRef() = default;
  GlobalRef(const GlobalRef&) = delete;
  GlobalRef& operator=(const GlobalRef&) = delete;

  // Make replaces the held reference (deleting it through env) by a new
  // global reference to local, or by null.
  void Make(JNIEnv* env, jobject local) {
    Clear(env);
    if (local != nullptr) ref_ = env->NewGlobalRef(local);
  }
  void Clear(JNIEnv* env) {
    if (ref_ != nullptr && env != nullptr) env->DeleteGlobalRef(ref_);
    ref_ = nullptr;
  }
  jobject get() const { return ref_; }

 private:
  jobject ref_ = nullptr;
};

// ScopedUtfChars holds a string's modified UTF-8 characters; c_str() is
// null when the string is null or the characters are unavailable.
class ScopedUtfChars {
 public:
  ScopedUtfChars(JNIEnv* env, jstring string)
      : env_(env),
        string_(string),
        chars_(env != nullptr && string != nullptr ? env->GetStringUTFChars(string, nullptr)
                                                   : nullptr) {}
  ScopedUtfChars(const ScopedUtfChars&) = delete;
  ScopedUtfChars& operator=(const ScopedUtfChars&) = delete;
  ~ScopedUtfChars() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(string_, chars_);
  }
  const char* c_str() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_;
};

// ScopedByteArrayElements holds an array's elements and releases them
// with the mode given: 0 copies back, JNI_ABORT makes a read-only view.
class ScopedByteArrayElements {
 public:
  ScopedByteArrayElements(JNIEnv* env, jbyteArray array, jint releaseMode)
      : env_(env),
        array_(array),
        mode_(releaseMode),
        bytes_(env != nullptr && array != nullptr ? env->GetByteArrayElements(array, nullptr)
                                                  : nullptr),
        length_(bytes_ != nullptr ? env->GetArrayLength(array) : 0) {}
  ScopedByteArrayElements(const ScopedByteArrayElements&) = delete;
  ScopedByteArrayElements& operator=(const ScopedByteArrayElements&) = delete;
  ~ScopedByteArrayElements() {
    if (bytes_ != nullptr) env_->ReleaseByteArrayElements(array_, bytes_, mode_);
  }
  const jbyte* get() const { return bytes_; }
  jsize size() const { return length_; }

 private:
  JNIEnv* env_;
  jbyteArray array_;
  jint mode_;
  jbyte* bytes_;
  jsize length_;
};

}  // namespace vraxeg

#endif  // VRAXEG_JNI_SCOPED_H_
