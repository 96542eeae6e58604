/*
 * Converts between Java strings, byte arrays and objects and the library's char text, ByteBuffer,
 * ErrorRecord and StoreQuery forms. The exported C functions at the end only forward to the
 * namespace functions, which test their arguments for null before the JNI calls that need them.
 * Java text and bytes are appended to a caller's buffer by AppendJavaString and AppendJavaBytes,
 * and NewBytes makes the arrays that go back to Java. A StoreQuery carries its own fill and
 * release pointers, so a query from FullQuery receives and frees extra data, while one from
 * PlainQuery is passed over when extra data is copied.
 */
#include "jni/marshal.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/append_text.h"
#include "core/error_record.h"
#include "core/hidden_name.h"
#include "core/owned.h"
#include "jni/exceptions.h"
#include "jni/jni_cache.h"
#include "jni/scoped.h"
#include "vraxeg/jni_bridge.h"

namespace vraxeg {
namespace {

// GetMethodID matches a descriptor exactly, so a Java method that declares a plain Context
// parameter is not found with this one.
constexpr char kDeviceIdWithContext[] = "(Landroid/content/ContextWrapper;)Ljava/lang/String;";
constexpr char kDeviceIdPlain[] = "()Ljava/lang/String;";

// NewBytes makes a Java array of the bytes; a failed allocation leaves no
// OutOfMemoryError behind, since these routines raise nothing.
jbyteArray NewBytes(JNIEnv* env, const void* bytes, jsize length) {
  jbyteArray array = env->NewByteArray(length);
  if (array == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  // A zero length gives an empty Java array without touching bytes, which is the case for empty
  // text from TextToJavaBytes.
  if (length > 0) env->SetByteArrayRegion(array, 0, length, static_cast<const jbyte*>(bytes));
  return array;
}

// SetIntField stores value into the named int field when the class has it.
void SetIntField(JNIEnv* env, jclass clazz, jobject object, const char* name, jint value) {
  jfieldID field = env->GetFieldID(clazz, name, "I");
  // A missing field leaves NoSuchFieldError pending with a null identifier. The error has to go
  // before the next JNI call, and the null test then skips the store.
  ClearPendingException(env);
  if (field != nullptr) env->SetIntField(object, field, value);
}

// The two device-id methods share one walk; withContext also decides
// whether misses are cleared (the plain form leaves them to its caller).
void FetchIds(JNIEnv* env, jobject object, jobject context, bool withContext, ByteBuffer* imeiOut,
              ByteBuffer* imsiOut) {
  if (env == nullptr || object == nullptr || imeiOut == nullptr || imsiOut == nullptr) return;
  const char* signature = withContext ? kDeviceIdWithContext : kDeviceIdPlain;
  // The plain form clears nothing, so a miss there ends the walk: no JNI
  // call may follow a pending exception.
  auto stop = [&]() -> bool {
    if (!withContext) return env->ExceptionCheck() == JNI_TRUE;
    // With a context the walk goes on after a miss, so a missing method shows only as a null
    // identifier, which is tested before each call below.
    ClearPendingException(env);
    return false;
  };
  ScopedLocalRef<jclass> clazz(env, env->GetObjectClass(object));
  // With a context stop() answers false even after a failure, so the null test on clazz is what
  // ends the walk there.
  if (stop() || !clazz) return;
  ComposedName imeiName(HiddenName("GetImeiPR"));
  jmethodID imeiMethod = env->GetMethodID(clazz.get(), imeiName.c_str(), signature);
  if (stop()) return;
  ComposedName imsiName(HiddenName("GetImsiPR"));
  jmethodID imsiMethod = env->GetMethodID(clazz.get(), imsiName.c_str(), signature);
  if (stop()) return;
  ScopedLocalRef<jstring> imei(env, nullptr), imsi(env, nullptr);
  if (imeiMethod != nullptr) {
    imei.reset(static_cast<jstring>(withContext ? env->CallObjectMethod(object, imeiMethod, context)
                                                : env->CallObjectMethod(object, imeiMethod)));
    // In the plain form an exception thrown by the first method returns here, before the second
    // method is called and before either buffer is touched.
    if (stop()) return;
  }
  if (imsiMethod != nullptr) {
    imsi.reset(static_cast<jstring>(withContext ? env->CallObjectMethod(object, imsiMethod, context)
                                                : env->CallObjectMethod(object, imsiMethod)));
    if (stop()) return;
  }
  // Nothing is appended unless both calls gave a string, so one null identifier leaves both
  // buffers as they were.
  if (imei && imsi) {
    AppendJavaString(env, imei.get(), imeiOut);
    AppendJavaString(env, imsi.get(), imsiOut);
  }
}

}  // namespace

// NewStringUTF expects modified UTF-8 and answers null with OutOfMemoryError pending when it
// fails; clearing the error turns that into a plain null. The result is a local reference of the
// calling thread.
jstring TextToJavaString(JNIEnv* env, const char* text) {
  if (env == nullptr || text == nullptr) return nullptr;
  jstring string = env->NewStringUTF(text);
  if (string == nullptr) env->ExceptionClear();
  return string;
}

// Copies the characters into a temporary ByteBuffer and lets its toCString make the returned text,
// which has to outlive that buffer because ByteBufferPtr lets go of it on return. Null stands for
// a null argument, no buffer or unreadable characters, without telling which.
char* JavaStringToText(JNIEnv* env, jstring string) {
  if (env == nullptr || string == nullptr) return nullptr;
  ByteBufferPtr buffer = NewByteBuffer();
  if (!buffer) return nullptr;
  ScopedUtfChars chars(env, string);
  if (chars.c_str() == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  AppendText(buffer.get(), chars.c_str());
  return buffer->toCString(buffer.get());
}

// Adds to what out already holds. An unreadable string leaves out unchanged and reports nothing,
// so FetchIds cannot see that one of its two appends failed.
void AppendJavaString(JNIEnv* env, jstring string, ByteBuffer* out) {
  if (env == nullptr || string == nullptr || out == nullptr) return;
  ScopedUtfChars chars(env, string);
  if (chars.c_str() == nullptr) {
    env->ExceptionClear();
    return;
  }
  AppendText(out, chars.c_str());
}

void AppendJavaBytes(JNIEnv* env, jbyteArray array, ByteBuffer* out) {
  if (env == nullptr || array == nullptr || out == nullptr) return;
  ScopedByteArrayElements elements(env, array, 0);
  if (elements.get() == nullptr) {
    env->ExceptionClear();
    return;
  }
  // The size comes from the array and not from a terminator, so zero bytes inside the data are
  // kept.
  out->append(out, reinterpret_cast<const VoUInt8*>(elements.get()), elements.size());
}

// A null or unreadable array gives a buffer with nothing appended, not null, because
// AppendJavaBytes returns quietly. Null therefore means a null env or a buffer that could not be
// made.
ByteBuffer* JavaBytesToByteBuffer(JNIEnv* env, jbyteArray array) {
  if (env == nullptr) return nullptr;
  ByteBuffer* buffer = g_newByte();
  if (buffer != nullptr) AppendJavaBytes(env, array, buffer);
  return buffer;
}

// An empty buffer gives null here, whereas empty text in TextToJavaBytes gives an array of length
// zero. The object is tested for null but not used otherwise.
jbyteArray ByteBufferToJavaBytes(JNIEnv* env, jobject object, const ByteBuffer* buffer) {
  if (env == nullptr || object == nullptr || buffer == nullptr || buffer->data == nullptr ||
      buffer->length <= 0) {
    return nullptr;
  }
  return NewBytes(env, buffer->data, buffer->length);
}

jbyteArray TextToJavaBytes(JNIEnv* env, jobject object, const char* text) {
  if (env == nullptr || object == nullptr || text == nullptr) return nullptr;
  // The length leaves out the terminating NUL: "abc" becomes an array of three bytes.
  return NewBytes(env, text, static_cast<jsize>(std::strlen(text)));
}

// Builds the result object through its no-argument constructor and then sets its fields by name. A
// missing class or constructor, or a failed construction, gives null, but a missing field is just
// skipped and the others are still set. With a null object TextToJavaBytes answers null, so
// functionName is then set to null.
jobject MakeRetObject(JNIEnv* env, jobject object, const ErrorRecord* record, jbyteArray bytes) {
  if (env == nullptr || record == nullptr) return nullptr;
  ComposedName className(HiddenName("com/velmor/securityjni/tools/RetObject"));
  ScopedLocalRef<jclass> clazz(env, env->FindClass(className.c_str()));
  ClearPendingException(env);
  if (!clazz) return nullptr;
  jmethodID constructor = env->GetMethodID(clazz.get(), "<init>", "()V");
  ClearPendingException(env);
  if (constructor == nullptr) return nullptr;
  jobject result = env->NewObject(clazz.get(), constructor);
  ClearPendingException(env);
  if (result == nullptr) return nullptr;

  ComposedName rightName(HiddenName("rightData"));
  jfieldID rightData = env->GetFieldID(clazz.get(), rightName.c_str(), "[B");
  ClearPendingException(env);
  // Stored before the code is tested, so a result that reports an error can carry bytes as well.
  if (rightData != nullptr && bytes != nullptr) env->SetObjectField(result, rightData, bytes);
  // On code 0 the error fields keep the values the Java constructor gave them.
  if (record->code == 0) return result;

  ComposedName functionName(HiddenName("functionName"));
  jfieldID function = env->GetFieldID(clazz.get(), functionName.c_str(), "[B");
  ClearPendingException(env);
  if (function != nullptr) {
    // Zeroed first and filled one byte short, so the last byte stays 0 and the strlen in
    // TextToJavaBytes ends inside this array.
    char tag[VO_ERROR_TAG_SIZE] = {};
    std::memcpy(tag, record->tag, sizeof(tag) - 1);  // a foreign record may lack its NUL
    ScopedLocalRef<jbyteArray> tagBytes(env, TextToJavaBytes(env, object, tag));
    env->SetObjectField(result, function, tagBytes.get());
  }
  ComposedName errorCode(HiddenName("errorCode"));
  SetIntField(env, clazz.get(), result, errorCode.c_str(), record->code);
  ComposedName extraData(HiddenName("extraData"));
  SetIntField(env, clazz.get(), result, extraData.c_str(), record->extra);
  ComposedName reservedData(HiddenName("reservedData"));
  SetIntField(env, clazz.get(), result, reservedData.c_str(), record->preserve);
  return result;
}

// Makes the key text and the tag into one Java string with '%' between them: "user" and "I" give
// "user%I". Null is returned on each failure, after the record is given the reason and any
// exception from the string calls is cleared.
jstring JoinKeyText(JNIEnv* env, jobject object, jstring string, const char* text,
                    ErrorRecord* record) {
  const struct {
    bool missing;
    int extra;
  } kRequired[] = {
      {env == nullptr, 0}, {object == nullptr, 1}, {string == nullptr, 2}, {text == nullptr, 3}};
  // Scanned in table order, so the first missing argument is the one reported: with object and
  // text both null, extra is 1. This must come before env is used to read the string.
  for (const auto& argument : kRequired) {
    if (argument.missing) return Fail(record, kJoinKeyTextTag, VO_NULL_ARGUMENT, argument.extra);
  }
  ScopedUtfChars chars(env, string);
  if (chars.c_str() == nullptr) {
    env->ExceptionClear();
    FailErrorRecord(record, kJoinKeyTextTag, VO_JAVA_TEXT_UNREADABLE);
    return nullptr;
  }
  // Joined on the stack: every put and get makes this text, and the keys
  // an app uses are short.
  const size_t keyLength = std::strlen(chars.c_str());
  const size_t textLength = std::strlen(text);
  char onStack[256];
  // Declared outside the branch below so that a heap copy lives until NewStringUTF has read it.
  std::unique_ptr<char[]> onHeap;
  char* joined = onStack;
  // The 2 counts the '%' and the final NUL. Lengths that add up to 254 fill the 256 bytes exactly;
  // at 255 the text goes to the heap.
  if (keyLength + textLength + 2 > sizeof(onStack)) {
    onHeap.reset(new (std::nothrow) char[keyLength + textLength + 2]);
    if (!onHeap) return Fail(record, kJoinKeyTextTag, VO_NO_MEMORY);
    joined = onHeap.get();
  }
  std::memcpy(joined, chars.c_str(), keyLength);
  joined[keyLength] = '%';
  // Copying textLength + 1 bytes brings the NUL along and so ends the joined text. For "user" and
  // "I", '%' is at index 4, 'I' at 5 and the NUL at 6.
  std::memcpy(joined + keyLength + 1, text, textLength + 1);
  jstring result = env->NewStringUTF(joined);
  if (result == nullptr) {
    env->ExceptionClear();
    FailErrorRecord(record, kJoinKeyTextTag, VO_JAVA_STRING_NOT_MADE);
  }
  return result;
}

// A null context is not refused; it is handed to the Java methods as it is. Exceptions met on the
// walk are cleared.
void FetchDeviceIds(JNIEnv* env, jobject object, jobject context, ByteBuffer* imeiOut,
                    ByteBuffer* imsiOut) {
  FetchIds(env, object, context, true, imeiOut, imsiOut);
}

// Leaves the exception that ended the walk pending, so the caller has to check for one before its
// next JNI call. The null context is never read in this form.
void FetchDeviceIdsPlain(JNIEnv* env, jobject object, ByteBuffer* imeiOut, ByteBuffer* imsiOut) {
  FetchIds(env, object, nullptr, false, imeiOut, imsiOut);
}

// The -1 for a null argument looks the same as a method that returns -1. An exception thrown by
// the method is still pending on return, and the caller has to deal with it.
jint CallStaticInt(JNIEnv* env, jclass clazz, jmethodID method) {
  if (env == nullptr || clazz == nullptr || method == nullptr) return -1;
  return env->CallStaticIntMethod(clazz, method);
}

// A null arg is refused with -1 and never reaches Java, so the method is not called in that case.
jint CallStaticIntWithArg(JNIEnv* env, jclass clazz, jmethodID method, jobject arg) {
  if (env == nullptr || clazz == nullptr || method == nullptr || arg == nullptr) return -1;
  return env->CallStaticIntMethod(clazz, method, arg);
}

// The result is a local reference that the caller deletes or lets lapse. Null may mean a null
// argument, a method that returned null or one that threw.
jobject CallStaticObject(JNIEnv* env, jclass clazz, jmethodID method) {
  if (env == nullptr || clazz == nullptr || method == nullptr) return nullptr;
  return env->CallStaticObjectMethod(clazz, method);
}

jobject CallStaticObjectWithArg(JNIEnv* env, jclass clazz, jmethodID method, jobject arg) {
  if (env == nullptr || clazz == nullptr || method == nullptr || arg == nullptr) return nullptr;
  return env->CallStaticObjectMethod(clazz, method, arg);
}

// The initialisers follow the field order of StoreQuery, with release before fill. Both are set,
// so FillQueryFromDataContext copies extData and QueryRelease frees it.
StoreQuery FullQuery() {
  return StoreQuery{0, 0, 0, nullptr, VO_STORE_QUERY_KIND_UNSET, ReleaseExtData, FillExtData};
}

// Without fill, FillQueryFromDataContext stops after the three integers; without release,
// QueryRelease does nothing, so any extData set by hand stays with whoever set it.
StoreQuery PlainQuery() {
  return StoreQuery{0, 0, 0, nullptr, VO_STORE_QUERY_KIND_UNSET, nullptr, nullptr};
}

void FillQueryFromDataContext(StoreQuery* query, JNIEnv* env, jobject dataContext) {
  const JniCache& cache = GetJniCache();
  if (query == nullptr || env == nullptr || dataContext == nullptr ||
      __atomic_load_n(&cache.dataContextReady, __ATOMIC_ACQUIRE) == 0) {
    return;
  }
  const jint index = env->GetIntField(dataContext, cache.indexField);
  // Only -1 is mapped to 0; another negative index such as -2 is kept.
  query->index = index == -1 ? 0 : index;
  query->category = env->GetIntField(dataContext, cache.categoryField);
  query->type = env->GetIntField(dataContext, cache.typeField);
  ScopedLocalRef<jobject> extData(env, env->GetObjectField(dataContext, cache.extDataField));
  // A null Java extData leaves the query's present text in place; it does not clear it.
  if (!extData || query->fill == nullptr) return;
  // extData is declared Object: anything but a byte array is not extra data
  // and must not reach the array calls.
  ScopedLocalRef<jclass> byteArray(env, env->FindClass("[B"));
  ClearPendingException(env);
  if (byteArray && env->IsInstanceOf(extData.get(), byteArray.get())) {
    query->fill(query, env, nullptr, static_cast<jbyteArray>(extData.get()));
  }
}

void FillExtData(StoreQuery* query, JNIEnv* env, void* /*ignored*/, jbyteArray array) {
  if (query == nullptr || env == nullptr) return;
  // The new bytes are read before the old text is released, so when no buffer can be made the
  // query keeps what it had.
  ByteBufferPtr buffer(JavaBytesToByteBuffer(env, array));
  if (!buffer) return;
  // Without release the query does not own its text, so the pointer is simply replaced. The copy
  // below may hold zero bytes from the array, and a reader that goes by the NUL stops at the first
  // one.
  if (query->extData != nullptr && query->release != nullptr) query->release(query);
  query->extData = buffer->toCString(buffer.get());
}

// Setting the pointer to null makes a second call do nothing, so a handler may release early and
// still have QueryRelease run at the end of its scope.
void ReleaseExtData(StoreQuery* query) {
  if (query == nullptr || query->extData == nullptr) return;
  std::free(query->extData);
  query->extData = nullptr;
}

}  // namespace vraxeg

extern "C" {

// The unnamed second parameter is not used, but it is part of the exported signature, so callers
// still pass it.
jstring _TO_pb__(JNIEnv* env, jobject, const char* text) {
  return vraxeg::TextToJavaString(env, text);
}

char* _TO_pa__(JNIEnv* env, jobject, jstring string) {
  return vraxeg::JavaStringToText(env, string);
}

void _TO_pi__(JNIEnv* env, jobject, jstring string, ByteBuffer* out) {
  vraxeg::AppendJavaString(env, string, out);
}

// Takes no object parameter, unlike its neighbours, so the array is the second argument here.
void JByteArrayTopByteNMA(JNIEnv* env, jbyteArray array, ByteBuffer* out) {
  vraxeg::AppendJavaBytes(env, array, out);
}

ByteBuffer* _TO_pc__(JNIEnv* env, jobject, jbyteArray array) {
  return vraxeg::JavaBytesToByteBuffer(env, array);
}

jbyteArray _TO_pd__(JNIEnv* env, jobject object, ByteBuffer* buffer) {
  return vraxeg::ByteBufferToJavaBytes(env, object, buffer);
}

jbyteArray _TO_pe__(JNIEnv* env, jobject object, const char* text) {
  return vraxeg::TextToJavaBytes(env, object, text);
}

jobject _TO_pf__(JNIEnv* env, jobject object, const ErrorRecord* record, jbyteArray bytes) {
  return vraxeg::MakeRetObject(env, object, record, bytes);
}

jstring __JIb__(JNIEnv* env, jobject object, jstring string, const char* text,
                ErrorRecord* record) {
  return vraxeg::JoinKeyText(env, object, string, text, record);
}

void _TO_ph__(JNIEnv* env, jobject object, jobject context, ByteBuffer* imeiOut,
              ByteBuffer* imsiOut) {
  vraxeg::FetchDeviceIds(env, object, context, imeiOut, imsiOut);
}

// Shares the plain form's rule: an exception may be pending when it returns.
void _TO_pg__(JNIEnv* env, jobject object, ByteBuffer* imeiOut, ByteBuffer* imsiOut) {
  vraxeg::FetchDeviceIdsPlain(env, object, imeiOut, imsiOut);
}

// This and the three functions below expect a class and a method identifier that the caller has
// already looked up.
jint _D_E_VIdy_1v_nFo_(JNIEnv* env, jclass clazz, jmethodID method) {
  return vraxeg::CallStaticInt(env, clazz, method);
}

jint _D_E_VIdy_1w_nFo_(JNIEnv* env, jclass clazz, jmethodID method, jobject arg) {
  return vraxeg::CallStaticIntWithArg(env, clazz, method, arg);
}

jobject _D_E_VIdy_1x_nFo_(JNIEnv* env, jclass clazz, jmethodID method) {
  return vraxeg::CallStaticObject(env, clazz, method);
}

jobject _D_E_VIdy_1y_nFo_(JNIEnv* env, jclass clazz, jmethodID method, jobject arg) {
  return vraxeg::CallStaticObjectWithArg(env, clazz, method, arg);
}

}  // extern "C"
