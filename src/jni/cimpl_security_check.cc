// Native methods of CImplSecurityCheck: the mixed signature (SignMixed,
// slot 6).
#include <jni.h>

#include <cstring>

#include "core/owned.h"
#include "core/slots.h"
#include "jni/handler_frame.h"
#include "jni/native_class.h"
#include "vraxeg/global_name.h"
#include "vraxeg/signing.h"

namespace vraxeg {
namespace {

constexpr char kTag[] = "_CF_200_V_";

jstring GetCheckSignatureNative(JNIEnv* env, jobject self, jstring text, jobject dataContext) {
  ErrorRecord err;
  if (env == nullptr || !BeginHandler(env, self, &err)) return nullptr;
  ByteBufferPtr output = NewByteBuffer();
  if (output == nullptr) {
    RaiseFailure(env, &err, kTag, -4, 1);
    return nullptr;
  }
  ByteBufferPtr input = NewByteBuffer();
  if (input == nullptr) {
    RaiseFailure(env, &err, kTag, -4, 2);
    return nullptr;
  }
  CText chars(JavaStringToText(env, text));
  if (chars == nullptr) {
    RaiseFailure(env, &err, kTag, -33, 0);
    return nullptr;
  }
  input->append(input.get(), reinterpret_cast<const VoUInt8*>(chars.get()),
                static_cast<int>(std::strlen(chars.get())));
  StoreQuery query = FullQuery();
  {
    QueryRelease release(&query);
    FillQueryFromDataContext(&query, env, dataContext);
    auto sign = Slot<VO_SLOT_SIGN_MIXED>();
    if (sign != nullptr) sign(output.get(), input.get(), &query, &err);
  }
  if (RaiseIfFailed(env, &err)) return nullptr;
  CText signature(output->toCString(output.get()));
  if (signature == nullptr) {
    RaiseFailure(env, &err, kTag, -27, 0);
    return nullptr;
  }
  return NewJavaStringOrNull(env, signature.get());
}

}  // namespace

NativeClassTable CImplSecurityCheckTable() {
  static const NativeMethodSpec kMethods[] = {
      VRAXEG_NATIVE(
          "getCheckSignatureNative",
          "(Ljava/lang/String;Lcom/velmor/securityjni/tools/DataContext;)Ljava/lang/String;",
          GetCheckSignatureNative),
  };
  return {HiddenName("com/velmor/securityjni/impl/CImplSecurityCheck"), kMethods, 1};
}

}  // namespace vraxeg
