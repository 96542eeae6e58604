/* StoreQuery: the native form of the Java DataContext, filled by the JNI
 * layer and read by the configuration store. */
#ifndef VRAXEG_STORE_QUERY_H_
#define VRAXEG_STORE_QUERY_H_

#include <stdint.h>

#include "vraxeg/export.h"

/* The JNI types, from jni.h when the compiler can see it; a plain C
 * component without the JDK headers gets the same C declarations. */
#if defined(__has_include)
#if __has_include(<jni.h>)
#include <jni.h>
#endif
#endif
#if !defined(_JAVASOFT_JNI_H_) && defined(__cplusplus)
class _jobject;
class _jclass;
class _jstring;
class _jbyteArray;
typedef _jobject* jobject;
typedef _jclass* jclass;
typedef _jstring* jstring;
typedef _jbyteArray* jbyteArray;
struct _jmethodID;
typedef _jmethodID* jmethodID;
struct JNIEnv_;
typedef JNIEnv_ JNIEnv;
typedef int jint;
#elif !defined(_JAVASOFT_JNI_H_)
struct _jobject;
typedef struct _jobject* jobject;
typedef jobject jclass;
typedef jobject jstring;
typedef jobject jarray;
typedef jarray jbyteArray;
struct _jmethodID;
typedef struct _jmethodID* jmethodID;
struct JNINativeInterface_;
typedef const struct JNINativeInterface_* JNIEnv;
typedef int jint;
#endif

VRAXEG_BEGIN_C

typedef struct StoreQuery StoreQuery;

/* Members in this order; a co-loaded component passes the record to the
 * store's slots. The store reads index .. kind and never calls release or
 * fill. */
struct StoreQuery {
  int32_t index;    /* application key / secret number; -1 reads as 0 */
  int32_t category; /* signing category */
  int32_t type;     /* signing type */
  char* extData;    /* owned NUL-terminated text, or null */
  uint32_t kind;    /* lookup kind in the low 8 bits; 0xFF until the store sets it */
  /* release frees what the JNI layer put into the query (extData); null
   * when the query owns nothing. */
  void (*release)(StoreQuery* query);
  /* fill converts the DataContext's extData byte array into extData; set
   * only while the JNI layer fills the query. */
  void (*fill)(StoreQuery* query, JNIEnv* env, void* ignored, jbyteArray array);
};

/* The kind every handler writes before it calls the store. */
#define VO_STORE_QUERY_KIND_UNSET 0xFFu

VRAXEG_END_C

#endif /* VRAXEG_STORE_QUERY_H_ */
