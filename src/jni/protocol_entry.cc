/*
 * Copies an int field and a string field of a Java entry object into a ProtocolRecord, with field
 * identifiers from the cache or from the object's own class.
 */
#include "jni/protocol_entry.h"

#include <cstring>

#include "jni/jni_cache.h"
#include "jni/scoped.h"

namespace vraxeg {
namespace {

void ReadPrefix(JNIEnv* env, jstring text, char prefix[4]) {
  ScopedUtfChars chars(env, text);
  const char* c = chars.c_str();
  if (c == nullptr) {
    env->ExceptionClear();
    c = "";
  }
  const size_t n = std::strlen(c);
  if (n >= static_cast<size_t>(kVersionPrefixLength)) {
    std::memcpy(prefix, c, kVersionPrefixLength);
  } else {
    // With a prefix length of 3, "7" gets two zeros and becomes "007", while "1234" took the
    // branch above and was cut to "123". Empty or unreadable text becomes "000".
    const size_t pad = kVersionPrefixLength - n;
    std::memset(prefix, '0', pad);
    std::memcpy(prefix + pad, c, n);
  }
  prefix[kVersionPrefixLength] = '\0';
}

}  // namespace

int ReadProtocolEntry(ProtocolRecord* record, JNIEnv* env, jobject entry) {
  if (record == nullptr || env == nullptr || entry == nullptr) return -1;
  const JniCache& cache = GetJniCache();
  jfieldID ep = nullptr;
  jfieldID v = nullptr;
  if (__atomic_load_n(&cache.protocalEntryReady, __ATOMIC_ACQUIRE) != 0) {
    ep = cache.epField;
    v = cache.vField;
  } else {
    ScopedLocalRef<jclass> clazz(env, env->GetObjectClass(entry));
    ep = env->GetFieldID(clazz.get(), "ep", "I");
    if (env->ExceptionCheck()) {
      // The second lookup must not run with the first one's error pending.
      env->ExceptionClear();
      ep = nullptr;
    }
    v = env->GetFieldID(clazz.get(), "v", "Ljava/lang/String;");
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      v = nullptr;
    }
  }
  // Written before "v" is looked at, so a return of -1 for a null "v" still leaves a new suite in
  // the record.
  record->suite = ep != nullptr ? env->GetIntField(entry, ep) : kNoSuite;
  if (v == nullptr) return 0;
  ScopedLocalRef<jstring> text(env, static_cast<jstring>(env->GetObjectField(entry, v)));
  if (!text) return -1;
  ReadPrefix(env, text.get(), record->versionPrefix);
  return 0;
}

}  // namespace vraxeg
