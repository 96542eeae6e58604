// DynamicPut and DynamicGet: one value text encrypted under the device
// texts and kept by the Java object's SetString / GetString, and the
// typed operations behind the twelve native methods of CImplDynamicData.
//
// The typed operations are the handlers minus their frame: the frame
// zeroes an ErrorRecord, answers a null key (and a null String or array
// value of a put) with the default result, runs the initialisation
// sequence, then calls the operation and raises the Java exception when
// the record holds a failure. Each operation returns the method's result:
// 0 or the record's code for a put, the value or the type's default for a
// get.
//
// Threads: any; the Java object serialises its own storage.
#ifndef VRAXEG_DYNAMIC_DYNAMIC_STORE_H_
#define VRAXEG_DYNAMIC_DYNAMIC_STORE_H_

#include <jni.h>

#include <cstdint>

#include "dynamic/value_text.h"
#include "vraxeg/error_record.h"
#include "jni/hidden_name.h"

namespace vraxeg {

inline constexpr char kDynamicPutTag[] = "_XX_AAA_E_DDsc45df_";
inline constexpr char kDynamicPutCallTag[] = "_XX_AAA_C_DDsc45df_";
inline constexpr char kDynamicGetTag[] = "_XX_AAA_F_DDsc45df_";
inline constexpr char kDynamicGetCallTag[] = "_XX_AAA_D_DDsc45df_";
constexpr size_t kDynamicEntryTagLength = 17;

// The Java methods of the object that receives the native calls.
inline constexpr HiddenName kGetStringName{"GetString"};
inline constexpr char kGetStringSignature[] = "(Ljava/lang/String;)Ljava/lang/String;";
inline constexpr HiddenName kSetStringName{"SetString"};
inline constexpr char kSetStringSignature[] = "(Ljava/lang/String;Ljava/lang/String;)V";

// DynamicPut stores valueText under key '%' typeTag: encrypted with
// EncryptWithDerivedKey (slot 9) under the device texts (slot 35), handed
// to object.SetString. Failures in err: tag kDynamicPutTag -2 extra 0..4
// (env, object, key, value text, type tag missing), -209 (no storage key;
// a failure of __JIb__ stands as it reported it), -4 extra 1..4 (buffer),
// -210 (IMEI or IMSI empty), -27, -44; the encryption's failures; tag
// kDynamicPutCallTag -32 (no class), -31 (no SetString). An exception
// thrown by SetString is left pending for the Java caller.
void DynamicPut(JNIEnv* env, jobject object, jstring key, const char* valueText, const char* typeTag,
                ErrorRecord* err);

// DynamicGet returns the value text stored under key '%' typeTag as a
// malloc'd text (free() it), or null with a failure in err: tag
// kDynamicGetTag -2 extra 0..3, -209 extra 1, -4 extra 1..4, -210 extra 1,
// -33 (stored characters unreadable), -27, -206 (the text decrypts to
// nothing); the decryption's failures; tag kDynamicGetCallTag -32, -31,
// -212 (GetString gave null or threw: no such value).
char* DynamicGet(JNIEnv* env, jobject object, jstring key, const char* typeTag, ErrorRecord* err);

// The typed operations. err must be non-null.
jint PutStringValue(JNIEnv* env, jobject object, jstring key, jstring value, ErrorRecord* err);
jint PutIntValue(JNIEnv* env, jobject object, jstring key, jint value, ErrorRecord* err);
jint PutFloatValue(JNIEnv* env, jobject object, jstring key, jfloat value, ErrorRecord* err);
jint PutBooleanValue(JNIEnv* env, jobject object, jstring key, jboolean value, ErrorRecord* err);
jint PutLongValue(JNIEnv* env, jobject object, jstring key, jlong value, ErrorRecord* err);
jint PutByteArrayValue(JNIEnv* env, jobject object, jstring key, jbyteArray value, ErrorRecord* err);
// GetStringValue: the text's bytes as a new local byte array (no
// terminating zero), or null; DynamicGet's failure becomes -205 tag
// kGetStringTag.
jbyteArray GetStringValue(JNIEnv* env, jobject object, jstring key, ErrorRecord* err);
jint GetIntValue(JNIEnv* env, jobject object, jstring key, ErrorRecord* err);
jfloat GetFloatValue(JNIEnv* env, jobject object, jstring key, ErrorRecord* err);
jlong GetLongValue(JNIEnv* env, jobject object, jstring key, ErrorRecord* err);
jboolean GetBooleanValue(JNIEnv* env, jobject object, jstring key, ErrorRecord* err);
jbyteArray GetByteArrayValue(JNIEnv* env, jobject object, jstring key, ErrorRecord* err);

}  // namespace vraxeg

#endif  // VRAXEG_DYNAMIC_DYNAMIC_STORE_H_
