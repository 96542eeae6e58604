/*
 * Looks up the fields of two Java classes and keeps their identifiers in one process-wide cache.
 * Each loader writes its identifiers before it raises its ready flag, so a reader that sees the
 * flag set can use them without a lock. When a class or field is missing, the flag is not raised.
 */
#include "jni/jni_cache.h"

#include "core/hidden_name.h"
#include "jni/exceptions.h"
#include "jni/scoped.h"

namespace vraxeg {
namespace {

JniCache g_cache = {};

}  // namespace

JniCache& GetJniCache() { return g_cache; }

void LoadDataContextFields(JNIEnv* env) {
  if (env == nullptr) return;
  ComposedName className(HiddenName("com/velmor/securityjni/tools/DataContext"));
  ScopedLocalRef<jclass> dataContext(env, env->FindClass(className.c_str()));
  // A failed FindClass leaves an exception pending, which must go before the next JNI call.
  env->ExceptionClear();
  if (!dataContext) return;
  g_cache.indexField = env->GetFieldID(dataContext.get(), "index", "I");
  ClearPendingException(env);
  g_cache.categoryField = env->GetFieldID(dataContext.get(), "category", "I");
  ClearPendingException(env);
  g_cache.typeField = env->GetFieldID(dataContext.get(), "type", "I");
  ClearPendingException(env);
  g_cache.extDataField = env->GetFieldID(dataContext.get(), "extData", "Ljava/lang/Object;");
  ClearPendingException(env);
  // A DataContext without one of the fields must not be read through a
  // null identifier, so the cache is ready only when all four exist.
  if (g_cache.indexField != nullptr && g_cache.categoryField != nullptr &&
      g_cache.typeField != nullptr && g_cache.extDataField != nullptr) {
    __atomic_store_n(&g_cache.dataContextReady, 1, __ATOMIC_RELEASE);
  }
}

void LoadProtocalEntryFields(JNIEnv* env) {
  if (env == nullptr) return;
  ComposedName className(HiddenName("com/velmor/security/ProtocalEntry"));
  ScopedLocalRef<jclass> entry(env, env->FindClass(className.c_str()));
  if (entry && !env->ExceptionCheck()) {
    jfieldID ep = env->GetFieldID(entry.get(), "ep", "I");
    if (ep != nullptr && !env->ExceptionCheck()) {
      // epField may be set while v is still missing, so readers must go by protocalEntryReady and
      // not by a non-null field.
      g_cache.epField = ep;
      jfieldID v = env->GetFieldID(entry.get(), "v", "Ljava/lang/String;");
      if (v != nullptr && !env->ExceptionCheck()) {
        g_cache.vField = v;
        __atomic_store_n(&g_cache.protocalEntryReady, 1, __ATOMIC_RELEASE);
      }
    }
  }
  // One clear serves every path, since a failed step above skips all further lookups.
  env->ExceptionClear();
}

}  // namespace vraxeg
