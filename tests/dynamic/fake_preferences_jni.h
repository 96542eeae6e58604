// A JNIEnv just large enough for the dynamic data store: strings, byte
// arrays, one object whose class has GetString / SetString over an
// in-memory map (the preferences the Java half keeps), and switches for
// the failures a real VM does not produce on demand. It counts local
// references so that a test can see none is left behind.
#ifndef VRAXEG_TESTS_DYNAMIC_FAKE_PREFERENCES_JNI_H_
#define VRAXEG_TESTS_DYNAMIC_FAKE_PREFERENCES_JNI_H_

#include <jni.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.h"

namespace vraxeg::test {

class FakePreferencesJni {
 public:
  struct Object {
    enum Kind { kString, kBytes, kClass, kPreferences, kWeak } kind;
    std::string bytes;
    Object* target = nullptr;  // a weak reference's object; null once cleared
  };

  // Switches.
  bool noClass = false;
  bool noGetString = false;
  bool noSetString = false;
  bool noUtfChars = false;
  bool noNewString = false;
  bool noByteElements = false;
  bool noNewArray = false;

  std::map<std::string, std::string> preferences;
  int liveLocalRefs = 0;
  int liveGlobalRefs = 0;                   // global and weak global references
  std::vector<std::string> charactersRead;  // texts given by GetStringUTFChars
  bool exceptionPending = false;

  FakePreferencesJni() {
    current_ = this;
    std::memset(&table_, 0, sizeof(table_));
    table_.GetStringUTFChars = &GetStringUTFChars;
    table_.ReleaseStringUTFChars = &ReleaseStringUTFChars;
    table_.NewStringUTF = &NewStringUTF;
    table_.ExceptionCheck = &ExceptionCheck;
    table_.ExceptionClear = &ExceptionClear;
    table_.DeleteLocalRef = &DeleteLocalRef;
    table_.GetObjectClass = &GetObjectClass;
    table_.FindClass = &FindClass;
    table_.GetMethodID = &GetMethodID;
    table_.CallVoidMethodV = &CallVoidMethodV;
    table_.CallObjectMethodV = &CallObjectMethodV;
    table_.NewByteArray = &NewByteArray;
    table_.SetByteArrayRegion = &SetByteArrayRegion;
    table_.GetByteArrayElements = &GetByteArrayElements;
    table_.ReleaseByteArrayElements = &ReleaseByteArrayElements;
    table_.GetArrayLength = &GetArrayLength;
    table_.NewGlobalRef = &NewGlobalRef;
    table_.DeleteGlobalRef = &DeleteGlobalRef;
    table_.NewWeakGlobalRef = &NewWeakGlobalRef;
    table_.DeleteWeakGlobalRef = &DeleteWeakGlobalRef;
    table_.IsSameObject = &IsSameObject;
    env_.functions = &table_;
    self_ = Make(Object::kPreferences, "");
    liveLocalRefs = 0;  // the receiving object belongs to the caller
  }
  ~FakePreferencesJni() { current_ = nullptr; }
  FakePreferencesJni(const FakePreferencesJni&) = delete;
  FakePreferencesJni& operator=(const FakePreferencesJni&) = delete;

  JNIEnv* env() { return &env_; }
  jobject self() { return self_; }

  // Caller-side objects (not counted as the library's local references).
  jstring String(const std::string& text) {
    jstring s = static_cast<jstring>(Make(Object::kString, text));
    --liveLocalRefs;
    return s;
  }
  jbyteArray Bytes(const std::string& bytes) {
    jbyteArray a = static_cast<jbyteArray>(Make(Object::kBytes, bytes));
    --liveLocalRefs;
    return a;
  }
  // What a collection does to weak references whose objects went away.
  void ClearWeakReferences() {
    for (auto& object : objects_) {
      if (object->kind == Object::kWeak) object->target = nullptr;
    }
  }
  static std::string Content(jobject o) { return o == nullptr ? "<null>" : Of(o)->bytes; }
  // Holds tells whether o holds exactly bytes, without copying them.
  static bool Holds(jobject o, std::string_view bytes) {
    return o != nullptr && Of(o)->bytes == bytes;
  }

 private:
  static Object* Of(jobject o) { return reinterpret_cast<Object*>(o); }
  jobject Make(Object::Kind kind, std::string bytes) {
    objects_.push_back(std::make_unique<Object>(Object{kind, std::move(bytes)}));
    ++liveLocalRefs;
    return reinterpret_cast<jobject>(objects_.back().get());
  }
  static FakePreferencesJni& F() { return *current_; }

  static const char* JNICALL GetStringUTFChars(JNIEnv*, jstring s, jboolean*) {
    if (F().noUtfChars) {
      F().exceptionPending = true;
      return nullptr;
    }
    F().charactersRead.push_back(Of(s)->bytes);
    return strdup(Of(s)->bytes.c_str());
  }
  // The copies handed out are wiped when released: a test of released
  // memory then sees only what the library itself left behind.
  static void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring, const char* chars) {
    SecretTextDeleter()(const_cast<char*>(chars));
  }
  static jstring JNICALL NewStringUTF(JNIEnv*, const char* text) {
    if (F().noNewString) {
      F().exceptionPending = true;
      return nullptr;
    }
    return static_cast<jstring>(F().Make(Object::kString, text));
  }
  static jboolean JNICALL ExceptionCheck(JNIEnv*) { return F().exceptionPending; }
  static void JNICALL ExceptionClear(JNIEnv*) { F().exceptionPending = false; }
  static void JNICALL DeleteLocalRef(JNIEnv*, jobject) { --F().liveLocalRefs; }
  static jclass JNICALL GetObjectClass(JNIEnv*, jobject) {
    if (F().noClass) return nullptr;
    return static_cast<jclass>(F().Make(Object::kClass, "CImplDynamicData"));
  }
  // No class is found by name: the switches above act through the
  // object's own class.
  static jclass JNICALL FindClass(JNIEnv*, const char*) {
    F().exceptionPending = true;  // NoClassDefFoundError
    return nullptr;
  }
  static jmethodID JNICALL GetMethodID(JNIEnv*, jclass, const char* name, const char* signature) {
    const std::string n(name), s(signature);
    if (n == "GetString" && s == "(Ljava/lang/String;)Ljava/lang/String;" && !F().noGetString) {
      return reinterpret_cast<jmethodID>(1);
    }
    if (n == "SetString" && s == "(Ljava/lang/String;Ljava/lang/String;)V" && !F().noSetString) {
      return reinterpret_cast<jmethodID>(2);
    }
    F().exceptionPending = true;  // NoSuchMethodError
    return nullptr;
  }
  static void JNICALL CallVoidMethodV(JNIEnv*, jobject, jmethodID method, va_list args) {
    if (method != reinterpret_cast<jmethodID>(2)) return;
    jstring key = va_arg(args, jstring);
    jstring value = va_arg(args, jstring);
    F().preferences[Of(key)->bytes] = Of(value)->bytes;
  }
  static jobject JNICALL CallObjectMethodV(JNIEnv*, jobject, jmethodID method, va_list args) {
    if (method != reinterpret_cast<jmethodID>(1)) return nullptr;
    jstring key = va_arg(args, jstring);
    auto it = F().preferences.find(Of(key)->bytes);
    return it == F().preferences.end() ? nullptr : F().Make(Object::kString, it->second);
  }
  static jbyteArray JNICALL NewByteArray(JNIEnv*, jsize length) {
    if (F().noNewArray) {
      F().exceptionPending = true;
      return nullptr;
    }
    return static_cast<jbyteArray>(F().Make(Object::kBytes, std::string(length, '\0')));
  }
  static void JNICALL SetByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize n,
                                         const jbyte* bytes) {
    std::memcpy(Of(a)->bytes.data() + start, bytes, static_cast<size_t>(n));
  }
  static jbyte* JNICALL GetByteArrayElements(JNIEnv*, jbyteArray a, jboolean*) {
    if (F().noByteElements) {
      F().exceptionPending = true;
      return nullptr;
    }
    auto* copy = static_cast<jbyte*>(std::malloc(Of(a)->bytes.size() + 1));
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): array elements, not a text
    std::memcpy(copy, Of(a)->bytes.data(), Of(a)->bytes.size());
    return copy;
  }
  static void JNICALL ReleaseByteArrayElements(JNIEnv*, jbyteArray a, jbyte* bytes, jint) {
    SecureWipe(bytes, Of(a)->bytes.size() + 1);
    std::free(bytes);
  }
  static jsize JNICALL GetArrayLength(JNIEnv*, jarray a) {
    return static_cast<jsize>(Of(a)->bytes.size());
  }
  // A global reference is the object itself here; a weak one is an object
  // of its own that names it.
  static jobject JNICALL NewGlobalRef(JNIEnv*, jobject o) {
    ++F().liveGlobalRefs;
    return o;
  }
  static void JNICALL DeleteGlobalRef(JNIEnv*, jobject) { --F().liveGlobalRefs; }
  static jweak JNICALL NewWeakGlobalRef(JNIEnv*, jobject o) {
    jobject weak = F().Make(Object::kWeak, "");
    --F().liveLocalRefs;
    ++F().liveGlobalRefs;
    Of(weak)->target = Of(o);
    return weak;
  }
  static void JNICALL DeleteWeakGlobalRef(JNIEnv*, jweak) { --F().liveGlobalRefs; }
  static jboolean JNICALL IsSameObject(JNIEnv*, jobject a, jobject b) {
    auto resolve = [](jobject o) {
      return o != nullptr && Of(o)->kind == Object::kWeak ? Of(o)->target : Of(o);
    };
    return resolve(a) == resolve(b) ? JNI_TRUE : JNI_FALSE;
  }

  static inline FakePreferencesJni* current_ = nullptr;
  JNINativeInterface_ table_;
  JNIEnv env_;
  jobject self_;
  std::vector<std::unique_ptr<Object>> objects_;
};

}  // namespace vraxeg::test

#endif  // VRAXEG_TESTS_DYNAMIC_FAKE_PREFERENCES_JNI_H_
