// Native methods of CImplSecretUtil: request signing with the store's
// secrets (slots 7, 8, 73, 50).
#include <jni.h>

#include <cstring>

#include "core/owned.h"
#include "jni/handler_frame.h"
#include "jni/native_class.h"
#include "jni/slots.h"
#include "vraxeg/global_name.h"
#include "vraxeg/signing.h"

namespace vraxeg {
namespace {

constexpr char kSignNativeTag[] = "_XX_220_V_";
constexpr char kZubTokenTag[] = "_XX_221_V_";
constexpr char kZubSignTag[] = "_XX_222_V_";
constexpr char kExternalSignTag[] = "getExternalSignNative";

jstring GetSignNative(JNIEnv* env, jobject self, jbyteArray parameters, jbyteArray data,
                      jobject dataContext) {
  ErrorRecord err;
  if (env == nullptr || !BeginHandler(env, self, &err)) return nullptr;
  // A null array is an empty buffer: the operation judges the parameters.
  ByteBufferPtr first(CopyJavaBytes(env, parameters));
  if (first == nullptr) {
    RaiseFailure(env, &err, kSignNativeTag, -41, 0);
    return nullptr;
  }
  ByteBufferPtr second(CopyJavaBytes(env, data));
  StoreQuery query = FullQuery();
  CText signature;
  {
    QueryRelease release(&query);
    FillQueryFromDataContext(&query, env, dataContext);
    auto sign = Slot<VoSignExternalRequestFn>(VO_SLOT_SIGN_EXTERNAL_REQUEST);
    if (sign != nullptr) signature.reset(sign(first.get(), second.get(), &query, &err));
  }
  if (RaiseIfFailed(env, &err)) return nullptr;
  if (signature == nullptr) {
    RaiseFailure(env, &err, kSignNativeTag, -301, 0);
    return nullptr;
  }
  return NewJavaStringOrNull(env, signature.get());
}

jstring GetZubToken(JNIEnv* env, jobject self, jbyteArray data, jstring keyText,
                    jobject dataContext) {
  ErrorRecord err;
  if (env == nullptr || !BeginHandler(env, self, &err)) return nullptr;
  if (data == nullptr) {
    RaiseFailure(env, &err, kZubTokenTag, -2, 1);
    return nullptr;
  }
  ByteBufferPtr input(CopyJavaBytes(env, data));
  if (input == nullptr) {
    RaiseFailure(env, &err, kZubTokenTag, -41, 0);
    return nullptr;
  }
  ByteBufferPtr output = NewByteBuffer();
  if (output == nullptr) {
    RaiseFailure(env, &err, kZubTokenTag, -4, 1);
    return nullptr;
  }
  ByteBufferPtr extra = NewByteBuffer();
  if (extra == nullptr) {
    RaiseFailure(env, &err, kZubTokenTag, -4, 2);
    return nullptr;
  }
  CText key(JavaStringToText(env, keyText));
  if (key == nullptr) {
    RaiseFailure(env, &err, kZubTokenTag, -33, 3);
    return nullptr;
  }
  output->clear(output.get());
  extra->append(extra.get(), reinterpret_cast<const VoUInt8*>(key.get()),
                static_cast<int>(std::strlen(key.get())));
  StoreQuery query = FullQuery();
  {
    QueryRelease release(&query);
    FillQueryFromDataContext(&query, env, dataContext);
    auto sign = Slot<VoSignRequestFn>(VO_SLOT_SIGN_REQUEST);
    if (sign != nullptr) sign(input.get(), output.get(), extra.get(), &query, &err);
  }
  if (RaiseIfFailed(env, &err)) return nullptr;
  CText token(output->toCString(output.get()));
  if (token == nullptr) {
    RaiseFailure(env, &err, kZubTokenTag, -27, 4);
    return nullptr;
  }
  return NewJavaStringOrNull(env, token.get());
}

// SignBytes is the shared body of getZubSignByte and getExternalSignByte.
template <typename Sign>
jbyteArray SignBytes(JNIEnv* env, jobject self, jbyteArray data, jobject dataContext,
                     const char* tag, Sign sign) {
  ErrorRecord err;
  if (env == nullptr || !BeginHandler(env, self, &err)) return nullptr;
  if (data == nullptr) {
    RaiseFailure(env, &err, tag, -2, 0);
    return nullptr;
  }
  ByteBufferPtr input(CopyJavaBytes(env, data));
  if (input == nullptr) {
    RaiseFailure(env, &err, tag, -41, 1);
    return nullptr;
  }
  ByteBufferPtr output = NewByteBuffer();
  if (output == nullptr) {
    RaiseFailure(env, &err, tag, -4, 2);
    return nullptr;
  }
  StoreQuery query = FullQuery();
  {
    QueryRelease release(&query);
    FillQueryFromDataContext(&query, env, dataContext);
    if (sign != nullptr) sign(input.get(), output.get(), &query, &err);
  }
  if (RaiseIfFailed(env, &err)) return nullptr;
  if (output->length <= 0) {
    RaiseFailure(env, &err, tag, -304, 0);
    return nullptr;
  }
  jbyteArray signature = ByteBufferToJavaBytes(env, self, output.get());
  if (signature == nullptr) {
    env->ExceptionClear();
    RaiseFailure(env, &err, tag, -42, 0);
  }
  return signature;
}

jbyteArray GetZubSignByte(JNIEnv* env, jobject self, jbyteArray data, jobject dataContext) {
  return SignBytes(env, self, data, dataContext, kZubSignTag,
                   Slot<VoSignMd5SandwichFn>(VO_SLOT_SIGN_MD5_SANDWICH));
}

jbyteArray GetExternalSignByte(JNIEnv* env, jobject self, jbyteArray data, jobject dataContext) {
  return SignBytes(env, self, data, dataContext, kExternalSignTag,
                   Slot<VoSignDispatcherFn>(VO_SLOT_SIGN_DISPATCHER));
}

}  // namespace

NativeClassTable CImplSecretUtilTable() {
  static const NativeMethodSpec kMethods[] = {
      VRAXEG_NATIVE("getSignNative",
                    "([B[BLcom/velmor/securityjni/tools/DataContext;)Ljava/lang/String;",
                    GetSignNative),
      VRAXEG_NATIVE(
          "getZubToken",
          "([BLjava/lang/String;Lcom/velmor/securityjni/tools/DataContext;)Ljava/lang/String;",
          GetZubToken),
      VRAXEG_NATIVE("getZubSignByte", "([BLcom/velmor/securityjni/tools/DataContext;)[B",
                    GetZubSignByte),
      VRAXEG_NATIVE("getExternalSignByte", "([BLcom/velmor/securityjni/tools/DataContext;)[B",
                    GetExternalSignByte),
  };
  return {HiddenName("com/velmor/securityjni/impl/CImplSecretUtil"), kMethods, 4};
}

}  // namespace vraxeg
