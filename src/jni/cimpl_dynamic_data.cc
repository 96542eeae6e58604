// Native methods of CImplDynamicData: typed values kept under text keys,
// encrypted under the device texts and handed to the calling object's own
// SetString / GetString. The store (dynamic/dynamic_store.h) does the work;
// this file is its frame, its Java-backed Preferences and the crossing of
// Java values.
#include "jni/cimpl_dynamic_data.h"

#include <jni.h>

#include <atomic>
#include <mutex>

#include "core/append_text.h"
#include "core/error_record.h"
#include "core/hidden_name.h"
#include "core/secret.h"
#include "dynamic/dynamic_store.h"
#include "dynamic/value_text.h"
#include "jni/handler_frame.h"
#include "jni/marshal.h"
#include "jni/native_class.h"
#include "jni/scoped.h"
#include "vraxeg/jni_bridge.h"

namespace vraxeg {
namespace {

// The Java methods of the object that receives the native calls.
constexpr HiddenName kGetStringName{"GetString"};
// JNI matches these descriptors exactly: a changed parameter or return type in Java makes
// GetMethodID return null. Both the cached lookup and the lookup by name use them.
constexpr char kGetStringSignature[] = "(Ljava/lang/String;)Ljava/lang/String;";
constexpr HiddenName kSetStringName{"SetString"};
constexpr char kSetStringSignature[] = "(Ljava/lang/String;Ljava/lang/String;)V";

void ClearException(JNIEnv* env) {
  if (env->ExceptionCheck()) env->ExceptionClear();
}

// The two methods as CImplDynamicData declares them, looked up once per
// process: on an instance of that class (or of a subclass, the call then
// reaches its override) they stand for the lookup by name, which would
// otherwise cost more than the rest of a put. Never released, like the
// class itself.
struct DeclaredMethods {
  // Moves once from 0 to 1 or 2 and never back. A failed lookup is remembered too, so later calls
  // go straight to the lookup by name instead of trying FindClass again.
  std::atomic<int> state{0};  // 0: not yet asked, 1: ready, 2: not found
  std::mutex lock;
  // Set last, and only once both method ids are found, so a non-null class means that both ids are
  // usable.
  jclass declaring = nullptr;  // global reference
  jmethodID getString = nullptr;
  jmethodID setString = nullptr;
};
DeclaredMethods g_declared;

// Runs under the lock, once. FindClass searches with the class loader of the Java method that
// called in. Each lookup clears its own exception so that the next may run; any miss leaves
// declaring null, which DeclaredMethod turns into state 2.
void LookUpDeclared(JNIEnv* env, DeclaredMethods& declared) {
  ComposedName className(HiddenName("com/velmor/securityjni/impl/CImplDynamicData"));
  ScopedLocalRef<jclass> clazz(env, env->FindClass(className.c_str()));
  ClearException(env);
  if (clazz.get() == nullptr) return;
  ComposedName getName(kGetStringName);
  ComposedName setName(kSetStringName);
  declared.getString = env->GetMethodID(clazz.get(), getName.c_str(), kGetStringSignature);
  ClearException(env);
  declared.setString = env->GetMethodID(clazz.get(), setName.c_str(), kSetStringSignature);
  ClearException(env);
  if (declared.getString == nullptr || declared.setString == nullptr) return;
  // Method ids hold only while their class stays loaded, and this global reference keeps it
  // loaded.
  declared.declaring = static_cast<jclass>(env->NewGlobalRef(clazz.get()));
}

// The declared method for object, or null when the lookup by name must run.
jmethodID DeclaredMethod(JNIEnv* env, jobject object, bool get) {
  DeclaredMethods& declared = g_declared;
  // The acquire pairs with the release store below: a thread that reads 1 here also sees the class
  // and both ids filled in, without taking the lock.
  int state = declared.state.load(std::memory_order_acquire);
  if (state == 0) {
    std::lock_guard<std::mutex> hold(declared.lock);
    // Another thread may have finished the lookup while this one waited for the lock. The mutex
    // already gives the ordering, so a relaxed load is enough.
    state = declared.state.load(std::memory_order_relaxed);
    if (state == 0) {
      LookUpDeclared(env, declared);
      state = declared.declaring != nullptr ? 1 : 2;
      declared.state.store(state, std::memory_order_release);
    }
  }
  // IsInstanceOf takes null for an instance of anything.
  if (state != 1 || object == nullptr || !env->IsInstanceOf(object, declared.declaring)) {
    return nullptr;
  }
  return get ? declared.getString : declared.setString;
}

// Takes the cached id when the object fits the declared class, and otherwise asks the object's own
// class by name. On any outcome but kDone, *method is null and the lookup's exception has been
// cleared.
Preferences::Outcome FindMethod(JNIEnv* env, jobject object, bool get, jmethodID* method) {
  *method = DeclaredMethod(env, object, get);
  if (*method != nullptr) return Preferences::Outcome::kDone;
  const HiddenName& name = get ? kGetStringName : kSetStringName;
  const char* signature = get ? kGetStringSignature : kSetStringSignature;
  ScopedLocalRef<jclass> clazz(env, env->GetObjectClass(object));
  if (clazz.get() == nullptr) {
    ClearException(env);
    return Preferences::Outcome::kNoStorage;
  }
  ComposedName composed(name);
  *method = env->GetMethodID(clazz.get(), composed.c_str(), signature);
  if (*method == nullptr) {
    ClearException(env);
    return Preferences::Outcome::kNoOperation;
  }
  return Preferences::Outcome::kDone;
}

// RaiseStoreFailure raises err when it failed. Whatever Java exception is
// still pending is cleared first: the record is what reaches the caller.
void RaiseStoreFailure(JNIEnv* env, const ErrorRecord* err) {
  // With no failure recorded, a pending exception is left alone, so one thrown by the object's own
  // SetString still reaches Java.
  if (err->code == 0) return;
  env->ExceptionClear();
  ThrowErrorRecord(env, err);
}

// Put and Get are the frame: the argument checks, the initialisation (on
// failure a put returns the record's code, a get its default), the step
// over the calling object's preferences, then the record's failure raised.
template <typename Step>
jint Put(JNIEnv* env, jobject self, jstring key, Step step) {
  // A null key is answered before BeginHandler, so it neither initialises anything nor raises a
  // failure.
  if (env == nullptr || key == nullptr) return kDynamicPutDefault;
  ErrorRecord err;
  if (!BeginHandler(env, self, &err)) return err.code;
  jint result;
  {
    // Declared before preferences and so destroyed after it, because storageKey_ may be the memo's
    // own String. The block ends before the failure is raised, so both are given back by then.
    const LentJoinedKeyMemo memo;
    JavaPreferences preferences(env, self, key, memo.get());
    result = step(&preferences, &err);
  }
  RaiseStoreFailure(env, &err);
  return result;
}

template <typename Result, typename Step>
Result Get(JNIEnv* env, jobject self, jstring key, Result fallback, Step step) {
  if (env == nullptr || key == nullptr) return fallback;
  ErrorRecord err;
  if (!BeginHandler(env, self, &err)) return fallback;
  Result result;
  {
    const LentJoinedKeyMemo memo;
    JavaPreferences preferences(env, self, key, memo.get());
    result = step(&preferences, &err);
  }
  // Once an exception is raised Java discards the returned value, so the result matters only when
  // the record holds no failure.
  RaiseStoreFailure(env, &err);
  return result;
}

jint PutStringNative(JNIEnv* env, jobject self, jstring key, jstring value) {
  // Checked here because Put knows only the key; a null value thus gets the default before any
  // initialisation.
  if (value == nullptr) return kDynamicPutDefault;
  // The lambda may hold the local reference value because Put runs the step before this native
  // method returns.
  return Put(env, self, key, [env, value](Preferences* preferences, ErrorRecord* err) {
    return PutJavaString(env, preferences, value, err);
  });
}

jint PutIntNative(JNIEnv* env, jobject self, jstring key, jint value) {
  return Put(env, self, key, [value](Preferences* preferences, ErrorRecord* err) {
    return PutIntValue(preferences, value, err);
  });
}

// The value text has six digits after the point, so precision can be lost: 0.1234567 is kept as
// "0.123457", and 0.0000001 as "0.000000", which reads back as 0.
jint PutFloatNative(JNIEnv* env, jobject self, jstring key, jfloat value) {
  return Put(env, self, key, [value](Preferences* preferences, ErrorRecord* err) {
    return PutFloatValue(preferences, value, err);
  });
}

// Java passes 0 or 1, and the value text is "1" for exactly 1 and "0" for anything else.
jint PutBooleanNative(JNIEnv* env, jobject self, jstring key, jboolean value) {
  return Put(env, self, key, [value](Preferences* preferences, ErrorRecord* err) {
    return PutBooleanValue(preferences, value, err);
  });
}

jint PutLongNative(JNIEnv* env, jobject self, jstring key, jlong value) {
  return Put(env, self, key, [value](Preferences* preferences, ErrorRecord* err) {
    return PutLongValue(preferences, value, err);
  });
}

jint PutByteArrayNative(JNIEnv* env, jobject self, jstring key, jbyteArray value) {
  if (value == nullptr) return kDynamicPutDefault;
  return Put(env, self, key, [env, value](Preferences* preferences, ErrorRecord* err) {
    return PutJavaByteArray(env, preferences, value, err);
  });
}

// The String goes back to Java as its bytes, not as a String object. self is captured because
// TextToJavaBytes takes it.
jbyteArray GetStringByte(JNIEnv* env, jobject self, jstring key) {
  return Get(env, self, key, static_cast<jbyteArray>(nullptr),
             [env, self](Preferences* preferences, ErrorRecord* err) {
               return GetJavaString(env, self, preferences, err);
             });
}

jint GetIntNative(JNIEnv* env, jobject self, jstring key) {
  // A stored -1 reads the same as the default, so the number alone does not tell a caller that a
  // value is missing. The braces give the default the type jint, the same Result the lambda
  // returns.
  return Get(env, self, key, jint{kDynamicIntDefault},
             [](Preferences* preferences, ErrorRecord* err) -> jint {
               return GetIntValue(preferences, err);
             });
}

jfloat GetFloatNative(JNIEnv* env, jobject self, jstring key) {
  return Get(env, self, key, jfloat{kDynamicFloatDefault},
             [](Preferences* preferences, ErrorRecord* err) -> jfloat {
               return GetFloatValue(preferences, err);
             });
}

jlong GetLongNative(JNIEnv* env, jobject self, jstring key) {
  return Get(env, self, key, jlong{kDynamicLongDefault},
             [](Preferences* preferences, ErrorRecord* err) -> jlong {
               return GetLongValue(preferences, err);
             });
}

jboolean GetBooleanNative(JNIEnv* env, jobject self, jstring key) {
  return Get(env, self, key, jboolean{JNI_FALSE},
             [](Preferences* preferences, ErrorRecord* err) -> jboolean {
               return GetBooleanValue(preferences, err) ? JNI_TRUE : JNI_FALSE;
             });
}

jbyteArray GetByteArrayNative(JNIEnv* env, jobject self, jstring key) {
  return Get(env, self, key, static_cast<jbyteArray>(nullptr),
             [env](Preferences* preferences, ErrorRecord* err) {
               return GetJavaByteArray(env, preferences, err);
             });
}

}  // namespace

// Must succeed before SetString or GetString, which pass storageKey_ to Java. For the key "volume"
// and the tag "I" the joined text is "volume%I". Afterwards storageKey_ is borrowed, from the memo
// on a hit or from ownKey_ on a fresh join, and is not to be deleted through this pointer.
bool JavaPreferences::JoinKey(const char* typeTag, ErrorRecord* err) {
  ownKey_.reset();
  // Missing pieces are JoinKeyText's to report.
  const bool complete = memo_ != nullptr && env_ != nullptr && object_ != nullptr;
  storageKey_ = complete ? memo_->Find(env_, key_, typeTag) : nullptr;
  if (storageKey_ != nullptr) return true;
  // ownKey_ deletes this local reference at the next join or with the object, so storageKey_ must
  // not be kept beyond either.
  ownKey_.reset(__JIb__(env_, object_, key_, typeTag, err));
  storageKey_ = ownKey_.get();
  if (storageKey_ == nullptr) return false;
  if (complete) memo_->Remember(env_, key_, typeTag, storageKey_);
  return true;
}

// The String is made before the method is looked up, so when both would fail the outcome is
// kNotHandedOver. NewStringUTF expects modified UTF-8, the form in which PutJavaString reads the
// characters.
Preferences::Outcome JavaPreferences::SetString(const char* text) {
  ScopedLocalRef<jstring> value(env_, env_->NewStringUTF(text));
  if (value.get() == nullptr) {
    ClearException(env_);
    return Outcome::kNotHandedOver;
  }
  jmethodID method = nullptr;
  const Outcome found = FindMethod(env_, object_, false, &method);
  if (found != Outcome::kDone) return found;
  // kDone below says only that the call was made: the exception state is not examined here.
  env_->CallVoidMethod(object_, method, storageKey_, value.get());
  return Outcome::kDone;
}

// Appends the stored text to out; on any outcome but kDone nothing is appended.
Preferences::Outcome JavaPreferences::GetString(ByteBuffer* out) {
  jmethodID method = nullptr;
  const Outcome found = FindMethod(env_, object_, true, &method);
  if (found != Outcome::kDone) return found;
  ScopedLocalRef<jstring> stored(
      env_, static_cast<jstring>(env_->CallObjectMethod(object_, method, storageKey_)));
  ClearException(env_);  // a failed read is no value
  // Null covers both a key without a value and a read that threw, since a call that throws yields
  // no usable object.
  if (stored.get() == nullptr) return Outcome::kNoValue;
  ScopedUtfChars chars(env_, stored.get());
  if (chars.c_str() == nullptr) {
    ClearException(env_);
    return Outcome::kUnreadable;
  }
  // The characters belong to chars, which gives them back on return, so they are copied out first.
  AppendText(out, chars.c_str());
  return Outcome::kDone;
}

jint PutJavaString(JNIEnv* env, Preferences* preferences, jstring value, ErrorRecord* err) {
  if (value == nullptr) return kDynamicPutDefault;
  ScopedUtfChars chars(env, value);
  if (chars.c_str() == nullptr) {
    if (env != nullptr) ClearException(env);
    FailErrorRecord(err, kPutStringTag, VO_JAVA_TEXT_UNREADABLE);
    return err->code;
  }
  // chars lends its characters for the whole call and releases them only after PutTextValue has
  // returned.
  return PutTextValue(preferences, DynamicType::kString, chars.c_str(), err);
}

jint PutJavaByteArray(JNIEnv* env, Preferences* preferences, jbyteArray value, ErrorRecord* err) {
  if (value == nullptr) return kDynamicPutDefault;
  // Declared outside the block so that the hex text outlives the array's elements, which are
  // released before the store runs. Two bytes 0x01 and 0xAB become "01ab", so the text is twice as
  // long as the array.
  SecretText text;
  {
    // The elements are only read, so JNI_ABORT releases them without copying anything back into
    // the Java array.
    ScopedByteArrayElements bytes(env, value, JNI_ABORT);
    if (bytes.get() == nullptr) {
      if (env != nullptr) ClearException(env);
      FailErrorRecord(err, kPutByteArrayTag, VO_JAVA_BYTES_UNREADABLE);
      return err->code;
    }
    text.reset(ByteArrayValueText(reinterpret_cast<const uint8_t*>(bytes.get()),
                                  static_cast<size_t>(bytes.size()), err));
  }
  // When the hex text could not be made, text is null here and ByteArrayValueText has already put
  // the failure in err.
  return PutTextValue(preferences, DynamicType::kByteArray, text.get(), err);
}

jbyteArray GetJavaString(JNIEnv* env, jobject self, Preferences* preferences, ErrorRecord* err) {
  SecretText text = GetTextValue(preferences, DynamicType::kString, kGetStringTag, err);
  // GetTextValue has been given err and the tag, so its own report stands and none is added here.
  if (text == nullptr) return nullptr;
  jbyteArray bytes = TextToJavaBytes(env, self, text.get());
  if (bytes == nullptr) FailErrorRecord(err, kGetStringTag, VO_STRING_ARRAY_NOT_MADE);
  return bytes;
}

jbyteArray GetJavaByteArray(JNIEnv* env, Preferences* preferences, ErrorRecord* err) {
  SecretBuffer bytes = GetByteArrayValue(preferences, err);
  if (bytes == nullptr) return nullptr;
  jbyteArray array = env->NewByteArray(bytes->length);
  if (array == nullptr) {
    // A failed NewByteArray leaves an OutOfMemoryError pending; it is cleared so that the record's
    // failure is what reaches Java.
    ClearException(env);
    FailErrorRecord(err, kGetByteArrayTag, VO_RESULT_ARRAY_NOT_MADE);
    return nullptr;
  }
  // An empty value skips the copy and comes back as an array of length zero, which keeps it
  // distinct from the null of a failure.
  if (bytes->length > 0) {
    env->SetByteArrayRegion(array, 0, bytes->length, reinterpret_cast<const jbyte*>(bytes->data));
  }
  return array;
}

NativeClassTable CImplDynamicDataTable() {
  // Static, so the rows outlive this call for whoever uses the returned table. Each descriptor
  // must agree with its function's parameters and result, since JNI does not compare them: J goes
  // with jlong, Z with jboolean.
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
  // The 12 is the number of rows above and has to change with them.
  return {HiddenName("com/velmor/securityjni/impl/CImplDynamicData"), kMethods, 12};
}

}  // namespace vraxeg
