// A scripted JNIEnv and JavaVM for the bridge's failure paths that a real
// JVM does not produce on demand (GetEnv failing, a missing
// java.lang.Exception, characters or strings unavailable). One FakeJni at
// a time; it records what the code under test asked for.
#ifndef VRAXEG_TESTS_JNI_FAKE_JNI_H_
#define VRAXEG_TESTS_JNI_FAKE_JNI_H_

#include <jni.h>

#include <cstdarg>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vraxeg::testing {

// Each reference the fake hands out is the address of one of these, so code under test must pass
// back only references it got from the same fake.
struct FakeRef {
  std::string text;  // class name, string contents, or array bytes
};

// Static functions in the two tables read the script members at each call and append to the record
// members, so a test can change the script between calls. The tables start zeroed: a JNI function
// the constructor does not install is a null pointer, and calling it crashes the test.
class FakeJni {
 public:
  struct Registration {
    std::string className;
    std::vector<std::pair<std::string, std::string>> methods;  // name, signature
  };
  struct StaticCall {
    std::string className;
    std::string method;
    std::vector<std::string> arguments;
  };

  FakeJni() {
    current_ = this;
    env_.functions = &table_;
    vm_.functions = &vmTable_;
    vmTable_.GetEnv = &GetEnv;
    table_.FindClass = &FindClass;
    table_.RegisterNatives = &RegisterNatives;
    table_.UnregisterNatives = &UnregisterNatives;
    table_.ExceptionCheck = &ExceptionCheck;
    table_.ExceptionOccurred = &ExceptionOccurred;
    table_.ExceptionClear = &ExceptionClear;
    table_.ThrowNew = &ThrowNew;
    table_.DeleteLocalRef = &DeleteLocalRef;
    table_.GetStaticMethodID = &GetStaticMethodID;
    table_.GetMethodID = &GetMethodID;
    table_.CallStaticVoidMethodV = &CallStaticVoidMethodV;
    table_.NewStringUTF = &NewStringUTF;
    table_.GetStringUTFChars = &GetStringUTFChars;
    table_.ReleaseStringUTFChars = &ReleaseStringUTFChars;
    table_.NewObjectV = &NewObjectV;
  }
  // The references and method ids die with the fake, so nothing obtained from it may be used
  // afterwards.
  ~FakeJni() { current_ = nullptr; }
  FakeJni(const FakeJni&) = delete;
  FakeJni& operator=(const FakeJni&) = delete;

  JNIEnv* env() { return &env_; }
  JavaVM* vm() { return &vm_; }
  // Counted in liveLocalRefs, as NewString is, so a test that checks for leaks has to allow for
  // the references it made itself.
  jobject NewObjectRef(const std::string& text) { return Ref(text); }
  jstring NewString(const std::string& text) { return static_cast<jstring>(Ref(text)); }

  // Script.
  jint getEnvResult = JNI_OK;
  std::set<std::string> missingClasses;
  // Matched by name alone, for static and instance methods alike; the signature is ignored.
  std::set<std::string> missingMethods;
  std::string failRegistrationOf;  // RegisterNatives answers -1 for this class
  bool failNewStringUTF = false;
  bool failGetStringUTFChars = false;
  bool failNewObject = false;
  // A test can set this to start with an exception pending; scripted failures and ThrowNew set it
  // too, and only ExceptionClear resets it.
  bool pending = false;

  // Record.
  std::vector<std::string> lookedUp;
  // Successful registrations only; a refused one leaves no entry.
  std::vector<Registration> registered;
  std::vector<std::string> unregistered;
  std::vector<std::pair<std::string, std::string>> thrown;  // class, message
  std::vector<StaticCall> staticCalls;
  int clears = 0;
  int liveLocalRefs = 0;
  // Set when a JNI function other than the few allowed ran while an
  // exception was pending.
  bool calledWithPending = false;

 private:
  // JNI functions are plain function pointers with fixed parameters, so they find their fake
  // through this pointer.
  static FakeJni* current_;

  // The deque matters: push_back leaves existing elements where they are, whereas a vector could
  // move them and break every reference handed out before.
  jobject Ref(const std::string& text) {
    refs_.push_back(FakeRef{text});
    ++liveLocalRefs;
    return reinterpret_cast<jobject>(&refs_.back());
  }
  static FakeRef* Of(jobject ref) { return reinterpret_cast<FakeRef*>(ref); }
  // Sticky: once set, the flag survives a later ExceptionClear. GetEnv, the three Exception
  // functions, DeleteLocalRef and ReleaseStringUTFChars do not call this, so they may run with an
  // exception pending.
  void Touch() { calledWithPending |= pending; }

  static jint JNICALL GetEnv(JavaVM*, void** out, jint version) {
    // The scripted error wins over the version check. With getEnvResult left at JNI_OK, asking for
    // JNI_VERSION_1_6 gives JNI_EVERSION and a null environment.
    if (current_->getEnvResult != JNI_OK || version != JNI_VERSION_1_4) {
      *out = nullptr;
      return current_->getEnvResult != JNI_OK ? current_->getEnvResult : JNI_EVERSION;
    }
    *out = &current_->env_;
    return JNI_OK;
  }
  static jclass JNICALL FindClass(JNIEnv*, const char* name) {
    current_->Touch();
    // Recorded before the missing check, so failed lookups appear in the list as well.
    current_->lookedUp.push_back(name);
    if (current_->missingClasses.count(name) != 0) {
      current_->pending = true;
      return nullptr;
    }
    return static_cast<jclass>(current_->Ref(name));
  }
  static jint JNICALL RegisterNatives(JNIEnv*, jclass clazz, const JNINativeMethod* methods,
                                      jint count) {
    current_->Touch();
    Registration r{Of(clazz)->text, {}};
    for (jint i = 0; i < count; ++i) {
      r.methods.emplace_back(methods[i].name, methods[i].signature);
      // A null function pointer fails the whole registration, so a test also notices a table entry
      // without an implementation. Neither this -1 nor the scripted one leaves an exception
      // pending.
      if (methods[i].fnPtr == nullptr) return -1;
    }
    if (r.className == current_->failRegistrationOf) return -1;
    current_->registered.push_back(r);
    return 0;
  }
  static jint JNICALL UnregisterNatives(JNIEnv*, jclass clazz) {
    current_->Touch();
    current_->unregistered.push_back(Of(clazz)->text);
    return 0;
  }
  static jboolean JNICALL ExceptionCheck(JNIEnv*) {
    return current_->pending ? JNI_TRUE : JNI_FALSE;
  }
  static jthrowable JNICALL ExceptionOccurred(JNIEnv*) {
    // Each call makes a new counted reference, which the caller must delete to keep liveLocalRefs
    // balanced.
    return current_->pending ? static_cast<jthrowable>(current_->Ref("pending")) : nullptr;
  }
  static void JNICALL ExceptionClear(JNIEnv*) {
    current_->pending = false;
    // Counts calls, including those made with nothing pending.
    ++current_->clears;
  }
  static jint JNICALL ThrowNew(JNIEnv*, jclass clazz, const char* message) {
    // Must come before pending is set below: a first throw is then not flagged, but a throw on top
    // of a pending exception is.
    current_->Touch();
    current_->thrown.emplace_back(Of(clazz)->text, message);
    current_->pending = true;
    return 0;
  }
  static void JNICALL DeleteLocalRef(JNIEnv*, jobject ref) {
    // Only the count changes. The object stays in refs_, so its text can still be read after the
    // deletion.
    if (ref != nullptr) --current_->liveLocalRefs;
  }
  static jmethodID Method(const char* name) {
    current_->Touch();
    if (current_->missingMethods.count(name) != 0) {
      current_->pending = true;
      return nullptr;
    }
    // The id is the address of the stored name, which CallStaticVoidMethodV reads back to record
    // the method called.
    current_->methodNames_.push_back(name);
    return reinterpret_cast<jmethodID>(&current_->methodNames_.back());
  }
  static jmethodID JNICALL GetStaticMethodID(JNIEnv*, jclass, const char* name, const char*) {
    return Method(name);
  }
  static jmethodID JNICALL GetMethodID(JNIEnv*, jclass, const char* name, const char*) {
    return Method(name);
  }
  // The C++ JNIEnv members forward their variadic calls to the V forms.
  static void JNICALL CallStaticVoidMethodV(JNIEnv*, jclass clazz, jmethodID method, va_list args) {
    current_->Touch();
    StaticCall call{Of(clazz)->text, *reinterpret_cast<std::string*>(method), {}};
    // Takes four references whatever the signature says, so a static method called through this
    // fake must be given at least four arguments, all of them non-null objects.
    for (int i = 0; i < 4; ++i) call.arguments.push_back(Of(va_arg(args, jobject))->text);
    current_->staticCalls.push_back(call);
  }
  static jobject JNICALL NewObjectV(JNIEnv*, jclass clazz, jmethodID, va_list) {
    current_->Touch();
    if (current_->failNewObject) {
      current_->pending = true;
      return nullptr;
    }
    // The text names the class, so an object made from "java/lang/Exception" can be recognised as
    // "instance of java/lang/Exception".
    return current_->Ref("instance of " + Of(clazz)->text);
  }
  static jstring JNICALL NewStringUTF(JNIEnv*, const char* text) {
    current_->Touch();
    if (current_->failNewStringUTF) {
      current_->pending = true;  // OutOfMemoryError
      return nullptr;
    }
    return static_cast<jstring>(current_->Ref(text));
  }
  static const char* JNICALL GetStringUTFChars(JNIEnv*, jstring s, jboolean*) {
    current_->Touch();
    if (current_->failGetStringUTFChars) {
      current_->pending = true;
      return nullptr;
    }
    // Points into the reference's own text instead of a copy, which is why the release function
    // below has nothing to free.
    return Of(s)->text.c_str();
  }
  static void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring, const char*) {}

  JNINativeInterface_ table_ = {};
  JNIEnv env_ = {};
  JNIInvokeInterface_ vmTable_ = {};
  JavaVM vm_ = {};
  std::deque<FakeRef> refs_;
  std::deque<std::string> methodNames_;
};

// Being inline, this definition can sit in a header included by several source files, which then
// share one pointer.
inline FakeJni* FakeJni::current_ = nullptr;

}  // namespace vraxeg::testing

#endif  // VRAXEG_TESTS_JNI_FAKE_JNI_H_
