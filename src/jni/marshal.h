// Moving data between Java objects and the library's native forms. Every
// routine takes the calling thread's env, raises no Java exception and
// answers a null required argument with null (or does nothing). The
// exported names are in jni_bridge.h; these are the names the code calls.
#ifndef VRAXEG_JNI_MARSHAL_H_
#define VRAXEG_JNI_MARSHAL_H_

#include <jni.h>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/store_query.h"

namespace vraxeg {

jstring TextToJavaString(JNIEnv* env, const char* text);
char* JavaStringToText(JNIEnv* env, jstring string);  // free() the result
void AppendJavaString(JNIEnv* env, jstring string, ByteBuffer* out);
void AppendJavaBytes(JNIEnv* env, jbyteArray array, ByteBuffer* out);
ByteBuffer* JavaBytesToByteBuffer(JNIEnv* env, jbyteArray array);  // g_freeByte the result
jbyteArray ByteBufferToJavaBytes(JNIEnv* env, jobject object, const ByteBuffer* buffer);
jbyteArray TextToJavaBytes(JNIEnv* env, jobject object, const char* text);
jobject MakeRetObject(JNIEnv* env, jobject object, const ErrorRecord* record, jbyteArray bytes);
jstring JoinKeyText(JNIEnv* env, jobject object, jstring string, const char* text,
                    ErrorRecord* record);
void FetchDeviceIds(JNIEnv* env, jobject object, jobject context, ByteBuffer* imeiOut,
                    ByteBuffer* imsiOut);
void FetchDeviceIdsPlain(JNIEnv* env, jobject object, ByteBuffer* imeiOut, ByteBuffer* imsiOut);

jint CallStaticInt(JNIEnv* env, jclass clazz, jmethodID method);
jint CallStaticIntWithArg(JNIEnv* env, jclass clazz, jmethodID method, jobject arg);
jobject CallStaticObject(JNIEnv* env, jclass clazz, jmethodID method);
jobject CallStaticObjectWithArg(JNIEnv* env, jclass clazz, jmethodID method, jobject arg);

// The three query shapes handlers start from: full owns extData through
// release/fill; fields-only and plain own nothing.
StoreQuery FullQuery();
StoreQuery PlainQuery();

// FillQueryFromDataContext copies index (-1 becomes 0), category and type
// from the DataContext and, when the query has fill, its extData byte
// array. Nothing until the field identifiers are cached.
void FillQueryFromDataContext(StoreQuery* query, JNIEnv* env, jobject dataContext);
// FillExtData replaces extData by a NUL-terminated copy of the array.
void FillExtData(StoreQuery* query, JNIEnv* env, void* ignored, jbyteArray array);
// ReleaseExtData frees extData and sets it to null.
void ReleaseExtData(StoreQuery* query);

// QueryRelease calls the query's release when set, on every exit path.
class QueryRelease {
 public:
  explicit QueryRelease(StoreQuery* query) : query_(query) {}
  QueryRelease(const QueryRelease&) = delete;
  QueryRelease& operator=(const QueryRelease&) = delete;
  ~QueryRelease() {
    if (query_->release != nullptr) query_->release(query_);
  }

 private:
  StoreQuery* query_;
};

}  // namespace vraxeg

#endif  // VRAXEG_JNI_MARSHAL_H_
