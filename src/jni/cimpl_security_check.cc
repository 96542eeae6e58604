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

// The text is copied into input, the slot's function writes its answer to output, and output's C
// string becomes the Java result. The last argument of the two VO_NO_MEMORY failures, 1 or 2,
// tells which buffer could not be made.
jstring GetCheckSignatureNative(JNIEnv* env, jobject self, jstring text, jobject dataContext) {
  ErrorRecord err;
  if (env == nullptr || !BeginHandler(env, self, &err)) return nullptr;
  ByteBufferPtr output = NewByteBuffer();
  if (output == nullptr) return RaiseFailure(env, &err, kCheckSignatureTag, VO_NO_MEMORY, 1);
  ByteBufferPtr input = NewByteBuffer();
  if (input == nullptr) return RaiseFailure(env, &err, kCheckSignatureTag, VO_NO_MEMORY, 2);
  CText chars(JavaStringToText(env, text));
  if (chars == nullptr) {
    return RaiseFailure(env, &err, kCheckSignatureTag, VO_JAVA_TEXT_UNREADABLE, 0);
  }
  // strlen leaves the terminating zero out, so the text "abc" adds 3 bytes.
  input->append(input.get(), reinterpret_cast<const VoUInt8*>(chars.get()),
                static_cast<int>(std::strlen(chars.get())));
  StoreQuery query = FullQuery();
  {
    // The inner block ends the query's life before RaiseIfFailed, so its release never runs with
    // the Java exception raised there already pending.
    QueryRelease release(&query);
    FillQueryFromDataContext(&query, env, dataContext);
    auto sign = Slot<VO_SLOT_SIGN_MIXED>();
    if (sign != nullptr) sign(output.get(), input.get(), &query, &err);
  }
  // The error is checked before output is read, so a failed signing never returns a partly written
  // text.
  if (RaiseIfFailed(env, &err)) return nullptr;
  CText signature(output->toCString(output.get()));
  if (signature == nullptr) return RaiseFailure(env, &err, kCheckSignatureTag, VO_TEXT_NOT_MADE, 0);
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
