// CImplDynamicData's side of the dynamic data store: the calling object's
// own SetString / GetString as the store's Preferences, and the steps of
// the four native methods whose values cross as Java objects. The other
// eight run the store's typed operations (dynamic/dynamic_store.h) as
// they are.
//
// Each native method's frame answers a null key (and a null String or
// array value of a put) with the default result before anything else,
// initialises, runs its step over a JavaPreferences of the calling object
// and the key, and raises the record's failure as a java.lang.Exception
// (a put returns the record's code, a get its type's default).
#ifndef VRAXEG_JNI_CIMPL_DYNAMIC_DATA_H_
#define VRAXEG_JNI_CIMPL_DYNAMIC_DATA_H_

#include <jni.h>

#include "dynamic/preferences.h"
#include "jni/joined_key_memo.h"
#include "jni/scoped.h"
#include "vraxeg/error_record.h"

namespace vraxeg {

// JavaPreferences: the texts object keeps through its own methods
// SetString(String, String) and GetString(String) -> String, for one
// caller's key. The storage key is a local reference it deletes itself,
// or the memo's String when a memo is given and holds the join.
//   JoinKey     __JIb__ (JoinKeyText): its failures stand.
//   SetString   kNotHandedOver when NewStringUTF fails, kNoStorage without
//               the object's class, kNoOperation without the method; an
//               exception SetString throws is left pending.
//   GetString   kNoStorage, kNoOperation, kNoValue for null or a thrown
//               exception (cleared: a failed read is no value), kUnreadable
//               when the characters are not available.
// A failed lookup's NoSuchMethodError is cleared, so that the store's own
// report can reach Java. One thread, the one of env.
class JavaPreferences final : public Preferences {
 public:
  JavaPreferences(JNIEnv* env, jobject object, jstring key, JoinedKeyMemo* memo = nullptr)
      : env_(env), object_(object), key_(key), memo_(memo), ownKey_(env, nullptr) {}
  JavaPreferences(const JavaPreferences&) = delete;
  JavaPreferences& operator=(const JavaPreferences&) = delete;

  bool JoinKey(const char* typeTag, ErrorRecord* err) override;
  Outcome SetString(const char* text) override;
  Outcome GetString(ByteBuffer* out) override;

 private:
  JNIEnv* env_;
  jobject object_;
  jstring key_;
  JoinedKeyMemo* memo_;
  ScopedLocalRef<jstring> ownKey_;  // a join the memo did not hold
  jstring storageKey_ = nullptr;
};

// PutJavaString stores the String's modified UTF-8 characters; -33 under
// kPutStringTag when they are unreadable. A null value stores nothing and
// returns kDynamicPutDefault.
jint PutJavaString(JNIEnv* env, Preferences* preferences, jstring value, ErrorRecord* err);

// PutJavaByteArray stores the array's bytes as lower-case hex; -41 under
// kPutByteArrayTag when they are unreadable. A null value stores nothing
// and returns kDynamicPutDefault.
jint PutJavaByteArray(JNIEnv* env, Preferences* preferences, jbyteArray value, ErrorRecord* err);

// GetJavaString returns the String's value text as a new local byte array
// (its bytes, no terminating zero), or null: DynamicGet's failure, or -43
// under kGetStringTag when no array could be made.
jbyteArray GetJavaString(JNIEnv* env, jobject self, Preferences* preferences, ErrorRecord* err);

// GetJavaByteArray returns the stored bytes as a new local byte array, or
// null: GetByteArrayValue's failure, or -42 under kGetByteArrayTag when no
// array could be made. No exception is left pending.
jbyteArray GetJavaByteArray(JNIEnv* env, Preferences* preferences, ErrorRecord* err);

}  // namespace vraxeg

#endif  // VRAXEG_JNI_CIMPL_DYNAMIC_DATA_H_
