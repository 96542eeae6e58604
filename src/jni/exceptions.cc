/*
 * Carries errors between native code and Java: it clears pending exceptions, throws an error
 * record as a java.lang.Exception, and reports a record to a static Java method. The exported C
 * functions wrap the first two and turn their answer into 1 or 0.
 */
#include "jni/exceptions.h"

#include "core/error_record.h"
#include "core/hidden_name.h"
#include "jni/scoped.h"

namespace vraxeg {
namespace {

constexpr char kUploadSignature[] =
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V";

}  // namespace

bool ClearPendingException(JNIEnv* env, VoExceptionCallback callback) {
  if (env == nullptr || !env->ExceptionCheck()) return false;
  ScopedLocalRef<jthrowable> pending(env, env->ExceptionOccurred());
  env->ExceptionClear();
  // The callback runs after the clear, so it may make JNI calls; it is given null, not the
  // exception.
  if (callback != nullptr) callback(nullptr);
  return true;
}

// A record with code 0 means no failure and throws nothing. After true the caller should return to
// Java without further ordinary JNI calls.
bool ThrowErrorRecord(JNIEnv* env, const ErrorRecord* record) {
  if (env == nullptr || record == nullptr || record->code == 0) return false;
  ScopedLocalRef<jclass> exception(env, env->FindClass("java/lang/Exception"));
  ClearPendingException(env);
  if (!exception) return false;
  char text[VO_ERROR_TEXT_SIZE];
  FormatErrorText(*record, text);
  env->ThrowNew(exception.get(), text);
  return true;
}

void ReportToJava(JNIEnv* env, const ErrorRecord* record) {
  if (env == nullptr || record == nullptr) return;
  ComposedName proxyName(HiddenName("com/velmor/securityjni/pellowen/VoSecurityPellowenProxy"));
  ScopedLocalRef<jclass> proxy(env, env->FindClass(proxyName.c_str()));
  if (proxy) {
    ComposedName uploadName(HiddenName("PellowenUpload"));
    jmethodID upload = env->GetStaticMethodID(proxy.get(), uploadName.c_str(), kUploadSignature);
    if (upload != nullptr) {
      char text[VO_ERROR_TEXT_SIZE];
      FormatErrorText(*record, text);
      ScopedLocalRef<jstring> kind(env, env->NewStringUTF("SecurityException"));
      // Each string is made only if the one before succeeded, since a failed NewStringUTF leaves
      // an exception pending. A non-null version thus proves all four exist.
      ScopedLocalRef<jstring> stage(env, kind ? env->NewStringUTF("INIT") : nullptr);
      ScopedLocalRef<jstring> message(env, stage ? env->NewStringUTF(text) : nullptr);
      ScopedLocalRef<jstring> version(env, message ? env->NewStringUTF("1.1.0") : nullptr);
      if (version) {
        env->CallStaticVoidMethod(proxy.get(), upload, kind.get(), stage.get(), message.get(),
                                  version.get());
      }
    }
  }
  // Drops whatever a failed lookup or the upload itself threw, so reporting leaves no exception
  // behind.
  env->ExceptionClear();
}

}  // namespace vraxeg

extern "C" {

int CE_process(JNIEnv* env, VoExceptionCallback callback) {
  return vraxeg::ClearPendingException(env, callback) ? 1 : 0;
}

int CE_processThrowNew(JNIEnv* env, const ErrorRecord* record) {
  return vraxeg::ThrowErrorRecord(env, record) ? 1 : 0;
}

}  // extern "C"
