// Field identifiers that the initialisation caches once per process, and
// the application context held while the first initialisation runs.
#ifndef VRAXEG_JNI_JNI_CACHE_H_
#define VRAXEG_JNI_JNI_CACHE_H_

#include <jni.h>

namespace vraxeg {

// Readers take no lock: the fields are written before their ready flag,
// and the flags are set under the initialisation lock.
struct JniCache {
  jfieldID indexField;
  jfieldID categoryField;
  jfieldID typeField;
  jfieldID extDataField;
  int dataContextReady;
  jfieldID epField;
  jfieldID vField;
  int protocalEntryReady;
  jobject applicationContext;  // global reference, from InitData to the end of the first run
};

JniCache& GetJniCache();

// LoadDataContextFields looks up DataContext's index, category, type and
// extData and sets dataContextReady once all four were found. No
// exception is left pending.
void LoadDataContextFields(JNIEnv* env);

// LoadProtocalEntryFields looks up ProtocalEntry's ep and v and sets
// protocalEntryReady once both were found. No exception is left pending.
void LoadProtocalEntryFields(JNIEnv* env);

}  // namespace vraxeg

#endif  // VRAXEG_JNI_JNI_CACHE_H_
