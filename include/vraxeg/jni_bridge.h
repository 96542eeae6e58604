/* The JNI bridge: exceptions, Java marshalling and the exported stubs of
 * the operation table. Every routine takes the calling thread's JNIEnv;
 * none raises a Java exception except CE_processThrowNew, and each answers
 * a null required argument with its failure value (null, -1, 0 or
 * nothing). JNI_OnLoad and JNI_OnUnload are declared by jni.h: loading
 * registers the 27 native methods on the eight kit classes and does
 * nothing else; unloading unregisters them. */
#ifndef VRAXEG_JNI_BRIDGE_H_
#define VRAXEG_JNI_BRIDGE_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/export.h"
#include "vraxeg/store_query.h"

VRAXEG_BEGIN_C

/* ---- exceptions ---- */

/* CE_process's callback; it receives no meaningful argument. */
typedef void (*VoExceptionCallback)(void* unused);

/* CE_process clears a pending Java exception and then calls callback (when
 * given). Returns 1 when an exception was pending, else 0 (and then clears
 * nothing and calls nothing). 0 for a null env. */
VRAXEG_EXPORT int CE_process(JNIEnv* env, VoExceptionCallback callback);

/* CE_processThrowNew raises a java.lang.Exception whose message is the
 * record's error text (VO_ERROR_TEXT_FORMAT, at most 511 characters) and
 * leaves it pending for the Java caller. Returns 1 when raised; 0 for a
 * null env or record, a record with code 0 (whatever its tag), or when
 * java.lang.Exception cannot be found. */
VRAXEG_EXPORT int CE_processThrowNew(JNIEnv* env, const ErrorRecord* record);

/* ---- strings and byte arrays ---- */

/* TextToJavaString (_TO_pb__): new local Java string of the modified UTF-8
 * text, or null for a null text. The second argument is ignored. */
VRAXEG_EXPORT jstring _TO_pb__(JNIEnv* env, jobject ignored, const char* text);

/* JavaStringToText (_TO_pa__): malloc'd NUL-terminated UTF-8 copy of the
 * string (release with free); the empty string gives "". Null for a null
 * string or when the characters or memory are unavailable. */
VRAXEG_EXPORT char* _TO_pa__(JNIEnv* env, jobject ignored, jstring string);

/* AppendJavaString (_TO_pi__): appends the string's UTF-8 bytes to out. */
VRAXEG_EXPORT void _TO_pi__(JNIEnv* env, jobject ignored, jstring string, ByteBuffer* out);

/* AppendJavaBytes: appends the array's bytes to out. */
VRAXEG_EXPORT void JByteArrayTopByteNMA(JNIEnv* env, jbyteArray array, ByteBuffer* out);

/* JavaBytesToByteBuffer (_TO_pc__): new ByteBuffer holding the array's
 * bytes (release with g_freeByte). A null array gives an empty buffer;
 * only a failed allocation (or a null env) gives null. */
VRAXEG_EXPORT ByteBuffer* _TO_pc__(JNIEnv* env, jobject ignored, jbyteArray array);

/* ByteBufferToJavaBytes (_TO_pd__): new local byte array of the buffer's
 * bytes. Null when object or buffer (or its storage) is null and when the
 * buffer is empty: an empty buffer never gives an empty array. */
VRAXEG_EXPORT jbyteArray _TO_pd__(JNIEnv* env, jobject object, ByteBuffer* buffer);

/* TextToJavaBytes (_TO_pe__): new local byte array of strlen(text) bytes,
 * without the NUL; "" gives an empty array. Null for a null object or
 * text. */
VRAXEG_EXPORT jbyteArray _TO_pe__(JNIEnv* env, jobject object, const char* text);

/* ---- result objects and texts ---- */

/* MakeRetObject (_TO_pf__): new local com.velmor.securityjni.tools.RetObject
 * with rightData = bytes (when given). When record->code is non-zero it
 * also carries functionName (the tag's bytes), errorCode, extraData and
 * reservedData; with code 0 only rightData is set. Null for a null record
 * or when the class cannot be found or constructed; no exception is left
 * pending. */
VRAXEG_EXPORT jobject _TO_pf__(JNIEnv* env, jobject object, const ErrorRecord* record,
                               jbyteArray bytes);

/* JoinKeyText (__JIb__): new local Java string "<string>%<text>". Does not
 * reset record; on failure returns null and fills it (tag "__JIb__",
 * preserve 0): env null -2/0, object null -2/1, string null -2/2, text
 * null -2/3, no working buffer -4/0, characters unavailable -33/0, joined
 * text not made -27/0, NewStringUTF failed -44/0. */
VRAXEG_EXPORT jstring __JIb__(JNIEnv* env, jobject object, jstring string, const char* text,
                              ErrorRecord* record);

/* ---- device identifiers ---- */

/* FetchDeviceIds (_TO_ph__): calls object.GetImeiPR(context) and
 * object.GetImsiPR(context) ("(Landroid/content/ContextWrapper;)
 * Ljava/lang/String;") and, only when both return a string, appends the
 * first to imeiOut and the second to imsiOut. Missing methods and Java
 * exceptions are cleared. */
VRAXEG_EXPORT void _TO_ph__(JNIEnv* env, jobject object, jobject context, ByteBuffer* imeiOut,
                            ByteBuffer* imsiOut);

/* FetchDeviceIdsPlain (_TO_pg__): the same with the no-argument methods
 * "()Ljava/lang/String;". It clears no exception: the caller must. */
VRAXEG_EXPORT void _TO_pg__(JNIEnv* env, jobject object, ByteBuffer* imeiOut, ByteBuffer* imsiOut);

/* ---- static calls ---- */

/* CallStaticInt (_D_E_VIdy_1v_nFo_) and CallStaticIntWithArg (_1w_):
 * the static int method's result, -1 when an argument is null. */
VRAXEG_EXPORT jint _D_E_VIdy_1v_nFo_(JNIEnv* env, jclass clazz, jmethodID method);
VRAXEG_EXPORT jint _D_E_VIdy_1w_nFo_(JNIEnv* env, jclass clazz, jmethodID method, jobject arg);
/* CallStaticObject (_1x_) and CallStaticObjectWithArg (_1y_): the static
 * method's local result, null when an argument is null. A Java exception
 * thrown by the method stays pending for the caller to clear. */
VRAXEG_EXPORT jobject _D_E_VIdy_1x_nFo_(JNIEnv* env, jclass clazz, jmethodID method);
VRAXEG_EXPORT jobject _D_E_VIdy_1y_nFo_(JNIEnv* env, jclass clazz, jmethodID method, jobject arg);

/* ---- the table's obfuscation layer ---- */

/* The routines of GlobalName slots 71 (_t_o_X_6_s_) and 72 (_t_o_X_5_s_):
 * they do nothing and return 0; callers ignore the result. */
VRAXEG_EXPORT int _t_o_X_6_s_(void* a, void* b);
VRAXEG_EXPORT int _t_o_X_5_s_(void* a, void* b);

/* The six CF_ routines reach only slots 71 and 72 and return 0 (null) for
 * any arguments. */
VRAXEG_EXPORT void* CF_000_GAK_V_pB(void* a, void* b);
VRAXEG_EXPORT void* CF_001_GAS_V_pB(void* a, void* b);
VRAXEG_EXPORT void* CF_002_GT_V_pB(void* a, void* b);
VRAXEG_EXPORT void* CF_003_GP_V_pB(void* a, void* b);
VRAXEG_EXPORT void* CF_004_GEV_UI8_pB(void* a, void* b);
VRAXEG_EXPORT void* CF_005_GPK_V_pB(void* a, void* b);

/* Type of slots 71 and 72. */
typedef int (*VoObfuscationFn)(void* a, void* b);

VRAXEG_END_C

#endif /* VRAXEG_JNI_BRIDGE_H_ */
