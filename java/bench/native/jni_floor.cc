// Natives of com.velmor.kittest.JniFloor: the least a native signing call
// of getZubSignByte's shape can cost. It makes the same JNI crossings (the
// DataContext's four fields, the array's length and bytes, the result
// array and its bytes) and the same digest with the library's own MD5 and
// hex, but holds the secret in the clear and has no store behind it.
// SignBenchmark measures it beside the real call.
#include <jni.h>

#include <cstring>
#include <vector>

#include "crypto/encoding.h"
#include "crypto/md5.h"

namespace {

std::vector<VoUInt8> g_secret;  // set once, before the measured rounds
jfieldID g_index, g_category, g_type, g_extData;

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_velmor_kittest_JniFloor_setUp(JNIEnv* env, jclass,
                                                              jbyteArray secret,
                                                              jclass dataContext) {
  g_secret.resize(static_cast<size_t>(env->GetArrayLength(secret)));
  env->GetByteArrayRegion(secret, 0, static_cast<jsize>(g_secret.size()),
                          reinterpret_cast<jbyte*>(g_secret.data()));
  g_index = env->GetFieldID(dataContext, "index", "I");
  g_category = env->GetFieldID(dataContext, "category", "I");
  g_type = env->GetFieldID(dataContext, "type", "I");
  g_extData = env->GetFieldID(dataContext, "extData", "Ljava/lang/Object;");
}

JNIEXPORT jbyteArray JNICALL Java_com_velmor_kittest_JniFloor_sign(JNIEnv* env, jclass,
                                                                   jbyteArray data,
                                                                   jobject context) {
  // Read as the library reads them; only the extra data could change the
  // secret, and the benchmark passes none.
  volatile jint fields = env->GetIntField(context, g_index) +
                         env->GetIntField(context, g_category) + env->GetIntField(context, g_type);
  (void)fields;
  jobject extData = env->GetObjectField(context, g_extData);
  if (extData != nullptr) env->DeleteLocalRef(extData);
  const jsize length = env->GetArrayLength(data);
  VoUInt8 onStack[1024];
  std::vector<VoUInt8> onHeap;
  VoUInt8* bytes = onStack;
  if (length > static_cast<jsize>(sizeof(onStack))) {
    onHeap.resize(static_cast<size_t>(length));
    bytes = onHeap.data();
  }
  env->GetByteArrayRegion(data, 0, length, reinterpret_cast<jbyte*>(bytes));
  const vraxeg::Md5Part parts[] = {{g_secret.data(), g_secret.size()},
                                   {bytes, static_cast<size_t>(length)},
                                   {g_secret.data(), g_secret.size()}};
  VoUInt8 digest[16];
  vraxeg::Md5OfParts(parts, 3, digest);
  char digits[32];
  vraxeg::HexUpperInto(digest, sizeof(digest), digits);
  jbyteArray signature = env->NewByteArray(sizeof(digits));
  if (signature != nullptr) {
    env->SetByteArrayRegion(signature, 0, sizeof(digits), reinterpret_cast<const jbyte*>(digits));
  }
  return signature;
}

}  // extern "C"
