// Test-only natives of com.velmor.kittest.NativeShim: they drive the
// bridge's C routines from a real JVM, where -Xcheck:jni watches every
// call. The shim carries its own copy of the library's code, so it never
// touches the bindings of a System.load'ed library.
#include <dlfcn.h>
#include <jni.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/error_record.h"
#include "core/owned.h"
#include "jni/exceptions.h"
#include "jni/jni_cache.h"
#include "jni/marshal.h"
#include "shim_support.h"
#include "vraxeg/global_name.h"
#include "vraxeg/jni_bridge.h"

namespace {

using vraxeg::ByteBufferPtr;
using vraxeg::NewByteBuffer;
using vraxeg::shim::NewJavaBytes;

// A byte[] as a C text (no NUL inside by the tests' choice); null stays null.
struct OptionalText {
  // Tells an absent array from an empty one: a null byte[] leaves this false and get() gives
  // nullptr, while a byte[0] sets it and get() gives a pointer to an empty text.
  bool present = false;
  std::string text;
  // The pointer is into text, so it is good only as long as this object lives.
  const char* get() const { return present ? text.c_str() : nullptr; }
};

OptionalText TextOf(JNIEnv* env, jbyteArray array) {
  OptionalText out;
  if (array == nullptr) return out;
  out.present = true;
  // The string needs its full size before the copy, as GetByteArrayRegion writes straight into its
  // storage. A zero length copies nothing and leaves the text empty.
  out.text.resize(static_cast<size_t>(env->GetArrayLength(array)));
  env->GetByteArrayRegion(array, 0, static_cast<jsize>(out.text.size()),
                          reinterpret_cast<jbyte*>(out.text.data()));
  return out;
}

// Fills a new ByteBuffer through its own append member; the returned pointer owns it. Natives that
// test appending start from "<": a routine that appends "ab" gives "<ab", while one that
// overwrites loses the "<".
ByteBufferPtr Holding(const std::string& s) {
  ByteBufferPtr bb = NewByteBuffer();
  bb->append(bb.get(), reinterpret_cast<const VoUInt8*>(s.data()), static_cast<int>(s.size()));
  return bb;
}

// Goes by the buffer's length and not by a terminator, so 0 bytes inside the content are kept.
std::string StringOf(const ByteBuffer* bb) {
  return std::string(reinterpret_cast<const char*>(bb->data), static_cast<size_t>(bb->length));
}

// Copies the text out, so the JVM's chars can be released at once. A null string gives an empty
// one, and so does a failed GetStringUTFChars, which leaves its exception pending.
std::string Utf(JNIEnv* env, jstring s) {
  if (s == nullptr) return {};
  const char* chars = env->GetStringUTFChars(s, nullptr);
  std::string out = chars == nullptr ? "" : chars;
  if (chars != nullptr) env->ReleaseStringUTFChars(s, chars);
  return out;
}

// A plain counter without a lock: ceProcess zeroes it before its call and reads it after, so that
// native must not run on two threads at once.
int g_callbacks = 0;
void CountCallback(void*) { ++g_callbacks; }

}  // namespace

extern "C" {

// The temporary OptionalText lives to the end of the return expression, so the pointer from get()
// outlasts the call. A null byte[] reaches _TO_pb__ as a null pointer.
JNIEXPORT jstring JNICALL Java_com_velmor_kittest_NativeShim_textToJavaString(JNIEnv* env, jclass,
                                                                              jbyteArray text) {
  return _TO_pb__(env, nullptr, TextOf(env, text).get());
}

JNIEXPORT jbyteArray JNICALL Java_com_velmor_kittest_NativeShim_javaStringToText(JNIEnv* env,
                                                                                 jclass,
                                                                                 jstring s) {
  vraxeg::CText text(_TO_pa__(env, nullptr, s));
  // A null result becomes a Java null and not an empty array, so the test can tell the two apart.
  return text ? NewJavaBytes(env, text.get(), std::strlen(text.get())) : nullptr;
}

JNIEXPORT jbyteArray JNICALL Java_com_velmor_kittest_NativeShim_appendJavaString(JNIEnv* env,
                                                                                 jclass,
                                                                                 jstring s) {
  ByteBufferPtr bb = Holding("<");
  _TO_pi__(env, nullptr, s, bb.get());
  // The whole buffer goes back, the "<" included, so the test sees both the old content and what
  // was added after it.
  return NewJavaBytes(env, bb.get());
}

JNIEXPORT jbyteArray JNICALL Java_com_velmor_kittest_NativeShim_appendJavaBytes(JNIEnv* env, jclass,
                                                                                jbyteArray a) {
  ByteBufferPtr bb = Holding("<");
  JByteArrayTopByteNMA(env, a, bb.get());
  return NewJavaBytes(env, bb.get());
}

JNIEXPORT jbyteArray JNICALL
Java_com_velmor_kittest_NativeShim_javaBytesToByteBuffer(JNIEnv* env, jclass, jbyteArray a) {
  // bb takes over the buffer that _TO_pc__ returns, and a null one is passed on as a Java null.
  ByteBufferPtr bb(_TO_pc__(env, nullptr, a));
  return bb ? NewJavaBytes(env, bb.get()) : nullptr;
}

// The two flags choose which arguments are handed over as null, alone or together. The buffer is
// built even when nullBuffer is set, and bb owns it in both cases, since _TO_pd__ gets a bare
// pointer.
JNIEXPORT jbyteArray JNICALL Java_com_velmor_kittest_NativeShim_byteBufferToJavaBytes(
    JNIEnv* env, jclass self, jbyteArray content, jboolean nullObject, jboolean nullBuffer) {
  ByteBufferPtr bb = Holding(TextOf(env, content).text);
  return _TO_pd__(env, nullObject ? nullptr : self, nullBuffer ? nullptr : bb.get());
}

JNIEXPORT jbyteArray JNICALL Java_com_velmor_kittest_NativeShim_textToJavaBytes(
    JNIEnv* env, jclass self, jbyteArray text, jboolean nullObject) {
  return _TO_pe__(env, nullObject ? nullptr : self, TextOf(env, text).get());
}

JNIEXPORT jobject JNICALL Java_com_velmor_kittest_NativeShim_makeRetObject(
    JNIEnv* env, jclass self, jstring tag, jint code, jint extra, jint preserve, jbyteArray bytes,
    jboolean nullRecord) {
  ErrorRecord record = {};
  const std::string name = Utf(env, tag);
  // At most sizeof(record.tag) - 1 bytes go into a zeroed record, so a longer tag is cut and the
  // last byte stays 0. ceProcessThrowNew fills its tag without this guarantee.
  std::strncpy(record.tag, name.c_str(), sizeof(record.tag) - 1);
  record.code = code;
  record.extra = extra;
  record.preserve = preserve;
  return _TO_pf__(env, self, nullRecord ? nullptr : &record, bytes);
}

// "ok:<joined>" or "err:<tag>:<code>:<extra>:<preserve>".
JNIEXPORT jstring JNICALL Java_com_velmor_kittest_NativeShim_joinKeyText(JNIEnv* env, jclass self,
                                                                         jstring s, jbyteArray text,
                                                                         jboolean nullEnv,
                                                                         jboolean nullObject) {
  const OptionalText joinedText = TextOf(env, text);
  ErrorRecord record = {};
  // The record starts with a known tag, so the tag in the answer shows whether __JIb__ left it
  // alone or wrote another.
  vraxeg::ResetErrorRecord(&record, "JoinProbe", 9);
  // nullEnv affects this call alone; the shim goes on with its real env to build the answer.
  jstring joined =
      __JIb__(nullEnv ? nullptr : env, nullObject ? nullptr : self, s, joinedText.get(), &record);
  char out[VO_ERROR_TEXT_SIZE];
  if (joined != nullptr) {
    // The record's tag follows the joined text here too, so a success reads "ok:<joined>:<tag>".
    // Either form is cut to the size of out, terminator included.
    std::snprintf(out, sizeof(out), "ok:%s:%s", Utf(env, joined).c_str(), record.tag);
    env->DeleteLocalRef(joined);
  } else {
    std::snprintf(out, sizeof(out), "err:%s:%d:%d:%d", record.tag, record.code, record.extra,
                  record.preserve);
  }
  return env->NewStringUTF(out);
}

// "<imei>|<imsi>"; a plain-form miss is cleared here, as its caller must.
JNIEXPORT jstring JNICALL Java_com_velmor_kittest_NativeShim_fetchDeviceIds(JNIEnv* env, jclass,
                                                                            jobject object,
                                                                            jobject context,
                                                                            jboolean plain) {
  // Both buffers start empty, so an identifier that was not fetched shows as an empty field: with
  // neither, the answer is just "|".
  ByteBufferPtr imei = NewByteBuffer(), imsi = NewByteBuffer();
  if (plain) {
    _TO_pg__(env, object, imei.get(), imsi.get());
    // NewStringUTF below must not be called with an exception pending, so the clear comes first.
    // With nothing pending it does nothing.
    env->ExceptionClear();
  } else {
    _TO_ph__(env, object, context, imei.get(), imsi.get());
  }
  return env->NewStringUTF((StringOf(imei.get()) + "|" + StringOf(imsi.get())).c_str());
}

// Returns -100 for a method that was not found, which keeps it apart from the -1 that the called
// routines give for a null argument.
JNIEXPORT jint JNICALL Java_com_velmor_kittest_NativeShim_callStaticInt(JNIEnv* env, jclass,
                                                                        jclass clazz, jstring name,
                                                                        jstring signature,
                                                                        jobject arg,
                                                                        jboolean withArg) {
  jmethodID method =
      env->GetStaticMethodID(clazz, Utf(env, name).c_str(), Utf(env, signature).c_str());
  if (method == nullptr) return -100;  // the NoSuchMethodError goes to the test
  // The signature must take one object argument exactly when withArg is set, because the method ID
  // alone does not make the two agree.
  return withArg ? _D_E_VIdy_1w_nFo_(env, clazz, method, arg)
                 : _D_E_VIdy_1v_nFo_(env, clazz, method);
}

// A null result has two meanings: the method was not found, with its error pending, or the call
// itself gave null.
JNIEXPORT jobject JNICALL Java_com_velmor_kittest_NativeShim_callStaticObject(
    JNIEnv* env, jclass, jclass clazz, jstring name, jstring signature, jobject arg,
    jboolean withArg) {
  jmethodID method =
      env->GetStaticMethodID(clazz, Utf(env, name).c_str(), Utf(env, signature).c_str());
  if (method == nullptr) return nullptr;
  return withArg ? _D_E_VIdy_1y_nFo_(env, clazz, method, arg)
                 : _D_E_VIdy_1x_nFo_(env, clazz, method);
}

// Counts the calls that refused their null as expected: -1 from the forms returning int, null from
// those returning an object. All eight refusing gives 8; one that lets its null through lowers the
// count to 7.
JNIEXPORT jint JNICALL Java_com_velmor_kittest_NativeShim_callStaticWithNulls(JNIEnv* env, jclass,
                                                                              jclass clazz) {
  // The class must have this method, so that each call below carries exactly one null and its
  // refusal can be put down to that one.
  jmethodID method = env->GetStaticMethodID(clazz, "recoverConfigFromOrg",
                                            "()Lcom/velmor/security/ProtocalEntry;");
  int failures = 0;
  failures += _D_E_VIdy_1v_nFo_(nullptr, clazz, method) == -1;
  failures += _D_E_VIdy_1v_nFo_(env, nullptr, method) == -1;
  failures += _D_E_VIdy_1v_nFo_(env, clazz, nullptr) == -1;
  failures += _D_E_VIdy_1w_nFo_(env, clazz, method, nullptr) == -1;
  failures += _D_E_VIdy_1x_nFo_(env, nullptr, method) == nullptr;
  failures += _D_E_VIdy_1x_nFo_(env, clazz, nullptr) == nullptr;
  failures += _D_E_VIdy_1y_nFo_(env, clazz, method, nullptr) == nullptr;
  failures += _D_E_VIdy_1y_nFo_(nullptr, clazz, method, clazz) == nullptr;
  return failures;
}

JNIEXPORT void JNICALL Java_com_velmor_kittest_NativeShim_resetJniCache(JNIEnv*, jclass) {
  // Assigning a fresh JniCache puts every cached value back to its default, so a test can start
  // from the state before loadJniCache.
  vraxeg::GetJniCache() = vraxeg::JniCache{};
}

JNIEXPORT void JNICALL Java_com_velmor_kittest_NativeShim_loadJniCache(JNIEnv* env, jclass) {
  vraxeg::LoadDataContextFields(env);
  vraxeg::LoadProtocalEntryFields(env);
}

// "<index>,<category>,<type>,<extData or null>,<kind>".
JNIEXPORT jstring JNICALL Java_com_velmor_kittest_NativeShim_fillQuery(JNIEnv* env, jclass,
                                                                       jobject dataContext,
                                                                       jboolean full) {
  StoreQuery query = full ? vraxeg::FullQuery() : vraxeg::PlainQuery();
  std::string extData;
  {
    // The inner scope ends the life of release before the check below it. The text must therefore
    // be copied into extData inside the scope. Its quotes tell a text reading null, shown as
    // 'null', from an absent one.
    vraxeg::QueryRelease release(&query);
    vraxeg::FillQueryFromDataContext(&query, env, dataContext);
    extData = query.extData == nullptr ? "null" : "'" + std::string(query.extData) + "'";
  }
  if (full && query.extData != nullptr) return nullptr;  // release must have run
  char out[400];
  std::snprintf(out, sizeof(out), "%d,%d,%d,%s,%u", query.index, query.category, query.type,
                extData.c_str(), query.kind);
  return env->NewStringUTF(out);
}

// FillExtData twice on one query: the second array replaces the first.
JNIEXPORT jstring JNICALL Java_com_velmor_kittest_NativeShim_fillExtDataTwice(JNIEnv* env, jclass,
                                                                              jbyteArray first,
                                                                              jbyteArray second) {
  StoreQuery query = vraxeg::FullQuery();
  vraxeg::QueryRelease release(&query);
  query.fill(&query, env, nullptr, first);
  query.fill(&query, env, nullptr, second);
  // The Java string is made before release is destroyed at the end of the function, so extData is
  // still there to read.
  return env->NewStringUTF(query.extData == nullptr ? "null" : query.extData);
}

JNIEXPORT jboolean JNICALL Java_com_velmor_kittest_NativeShim_protocalEntryReady(JNIEnv*, jclass) {
  return vraxeg::GetJniCache().protocalEntryReady == 1 ? JNI_TRUE : JNI_FALSE;
}

// result * 100 + callbacks * 10 + (1 when an exception is still pending).
JNIEXPORT jint JNICALL Java_com_velmor_kittest_NativeShim_ceProcess(JNIEnv* env, jclass,
                                                                    jthrowable pending,
                                                                    jboolean withCallback) {
  g_callbacks = 0;
  // Throw only marks the exception as pending and the native code runs on, so CE_process starts
  // with it in place.
  if (pending != nullptr) env->Throw(pending);
  const int result = CE_process(env, withCallback ? CountCallback : nullptr);
  // The check must come before the clear, or the last digit would be 0 every time. The clear then
  // lets the int reach the test. A result of 1 with one callback gives 110, or 111 if the
  // exception was left pending.
  const bool still = env->ExceptionCheck();
  env->ExceptionClear();
  return result * 100 + g_callbacks * 10 + (still ? 1 : 0);
}

// Leaves the raised exception pending, so the test sees it thrown.
JNIEXPORT jint JNICALL Java_com_velmor_kittest_NativeShim_ceProcessThrowNew(JNIEnv* env, jclass,
                                                                            jbyteArray tag,
                                                                            jint code, jint extra,
                                                                            jint preserve,
                                                                            jboolean nullRecord) {
  ErrorRecord record = {};
  const std::string name = TextOf(env, tag).text;
  // Copies no terminator: a tag of sizeof(record.tag) bytes or more fills the field to its last
  // byte, so CE_processThrowNew can be given an unterminated tag. A shorter one ends at the zeros
  // the record started with.
  std::memcpy(record.tag, name.data(),
              name.size() < sizeof(record.tag) ? name.size() : sizeof(record.tag));
  record.code = code;
  record.extra = extra;
  record.preserve = preserve;
  return CE_processThrowNew(env, nullRecord ? nullptr : &record);
}

JNIEXPORT void JNICALL Java_com_velmor_kittest_NativeShim_reportToJava(JNIEnv* env, jclass,
                                                                       jstring tag, jint code,
                                                                       jint extra, jint preserve) {
  ErrorRecord record = {};
  vraxeg::FailErrorRecord(&record, Utf(env, tag).c_str(), code, extra, preserve);
  vraxeg::ReportToJava(env, &record);
}

JNIEXPORT jint JNICALL Java_com_velmor_kittest_NativeShim_onLoad(JNIEnv* env, jclass) {
  JavaVM* vm = nullptr;
  if (env->GetJavaVM(&vm) != JNI_OK) return -100;
  // Calls the JNI_OnLoad linked into the shim directly, as the JVM would on a load, and hands its
  // value to the test; -100 means no JavaVM could be had.
  const jint version = JNI_OnLoad(vm, nullptr);
  env->ExceptionClear();  // a missing class's NoClassDefFoundError
  return version;
}

JNIEXPORT void JNICALL Java_com_velmor_kittest_NativeShim_onUnload(JNIEnv* env, jclass) {
  JavaVM* vm = nullptr;
  if (env->GetJavaVM(&vm) == JNI_OK) JNI_OnUnload(vm, nullptr);
}

// Installs the crash handlers of the System.load'ed library through its own
// GlobalName slot; false while that slot is empty.
JNIEXPORT jboolean JNICALL
Java_com_velmor_kittest_NativeShim_installCrashHandlers(JNIEnv* env, jclass, jstring libraryPath) {
  // RTLD_NOLOAD loads nothing: the handle is non-null only if the library is already in this
  // process, so a path that was never loaded gives false.
  void* library = dlopen(Utf(env, libraryPath).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return JNI_FALSE;
  // The symbol is the table itself, and the slot's value is cast to the function's type before the
  // call. A missing table and an empty slot both end as a null install.
  auto* table = static_cast<VoSlot*>(dlsym(library, "GlobalName"));
  auto install = table == nullptr ? nullptr
                                  : reinterpret_cast<VoInstallCrashHandlersFn>(
                                        table[VO_SLOT_INSTALL_CRASH_HANDLERS]);
  if (install != nullptr) install(nullptr, nullptr, 0);
  // Gives back only the reference that dlopen took above. The library stays mapped through its
  // System.load, so the installed handlers remain valid.
  dlclose(library);
  return install != nullptr ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"

extern "C" {

// Misuses JNI on purpose (a call that may throw, unchecked, then another
// call) so that the harness's warning check can be seen to work.
JNIEXPORT void JNICALL Java_com_velmor_kittest_NativeShim_uncheckedCalls(JNIEnv* env, jclass self) {
  jmethodID load = env->GetStaticMethodID(self, "load", "()V");
  if (load == nullptr) return;
  env->CallStaticVoidMethod(self, load);
  // The missing ExceptionCheck before this call is the misuse itself: adding one would silence the
  // warning that the harness looks for.
  jclass again = env->FindClass("java/lang/String");
  env->DeleteLocalRef(again);
}

}  // extern "C"
