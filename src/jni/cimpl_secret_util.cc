// Native methods of CImplSecretUtil: request signing with the store's
// secrets (slots 7, 8, 73, 50).
#include <jni.h>

#include <cstring>

#include "core/owned.h"
#include "core/slots.h"
#include "jni/handler_frame.h"
#include "jni/native_class.h"
#include "store/signing.h"
#include "vraxeg/global_name.h"
#include "vraxeg/signing.h"

namespace vraxeg {
namespace {

jstring GetSignNative(JNIEnv* env, jobject self, jbyteArray parameters, jbyteArray data,
                      jobject dataContext) {
  ErrorRecord err;
  if (env == nullptr || !BeginHandler(env, self, &err)) return nullptr;
  // A null array is an empty buffer: the operation judges the parameters.
  ByteBufferPtr first(CopyJavaBytes(env, parameters));
  if (first == nullptr) return RaiseFailure(env, &err, kSignNativeTag, VO_JAVA_BYTES_UNREADABLE, 0);
  ByteBufferPtr second(CopyJavaBytes(env, data));
  StoreQuery query = FullQuery();
  CText signature;
  {
    QueryRelease release(&query);
    FillQueryFromDataContext(&query, env, dataContext);
    auto sign = Slot<VO_SLOT_SIGN_EXTERNAL_REQUEST>();
    if (sign != nullptr) signature.reset(sign(first.get(), second.get(), &query, &err));
  }
  if (RaiseIfFailed(env, &err)) return nullptr;
  if (signature == nullptr) return RaiseFailure(env, &err, kSignNativeTag, VO_NO_SIGNATURE_TEXT, 0);
  return NewJavaStringOrNull(env, signature.get());
}

jstring GetZubToken(JNIEnv* env, jobject self, jbyteArray data, jstring keyText,
                    jobject dataContext) {
  ErrorRecord err;
  if (env == nullptr || !BeginHandler(env, self, &err)) return nullptr;
  if (data == nullptr) return RaiseFailure(env, &err, kZubTokenTag, VO_NULL_ARGUMENT, 1);
  ByteBufferPtr input(CopyJavaBytes(env, data));
  if (input == nullptr) return RaiseFailure(env, &err, kZubTokenTag, VO_JAVA_BYTES_UNREADABLE, 0);
  ByteBufferPtr output = NewByteBuffer();
  if (output == nullptr) return RaiseFailure(env, &err, kZubTokenTag, VO_NO_MEMORY, 1);
  ByteBufferPtr extra = NewByteBuffer();
  if (extra == nullptr) return RaiseFailure(env, &err, kZubTokenTag, VO_NO_MEMORY, 2);
  CText key(JavaStringToText(env, keyText));
  if (key == nullptr) return RaiseFailure(env, &err, kZubTokenTag, VO_JAVA_TEXT_UNREADABLE, 3);
  output->clear(output.get());
  extra->append(extra.get(), reinterpret_cast<const VoUInt8*>(key.get()),
                static_cast<int>(std::strlen(key.get())));
  StoreQuery query = FullQuery();
  {
    QueryRelease release(&query);
    FillQueryFromDataContext(&query, env, dataContext);
    auto sign = Slot<VO_SLOT_SIGN_REQUEST>();
    if (sign != nullptr) sign(input.get(), output.get(), extra.get(), &query, &err);
  }
  if (RaiseIfFailed(env, &err)) return nullptr;
  CText token(output->toCString(output.get()));
  if (token == nullptr) return RaiseFailure(env, &err, kZubTokenTag, VO_TEXT_NOT_MADE, 4);
  return NewJavaStringOrNull(env, token.get());
}

// The input and output buffers of getZubSignByte, kept per thread while
// slot 73 holds the library's own SignMd5Sandwich: that operation digests
// in a work buffer of its own and never writes the secret into either, so
// they carry only the caller's data and the signature. Both are wiped after
// every call; a nested call on the same thread, or an input too large to
// keep, gets buffers of its own.
struct ThreadSignBuffers {
  ByteBuffer* input = nullptr;
  ByteBuffer* output = nullptr;
  bool lent = false;

  ThreadSignBuffers() = default;
  ThreadSignBuffers(const ThreadSignBuffers&) = delete;
  ThreadSignBuffers& operator=(const ThreadSignBuffers&) = delete;
  ~ThreadSignBuffers() {
    g_freeByte(input);
    g_freeByte(output);
  }
};
thread_local ThreadSignBuffers g_signBuffers;

constexpr int kKeptInputCapacity = 16 * 1024;
constexpr int kFirstInputCapacity = 1024;

// Only the bytes a call filled are wiped, so one large input does not make
// every later call of the thread pay for its whole capacity.
void WipeContent(ByteBuffer* buffer) {
  if (buffer == nullptr || buffer->data == nullptr) return;
  const int used = buffer->length < buffer->capacity ? buffer->length : buffer->capacity;
  if (used > 0) std::memset(buffer->data, 0, static_cast<size_t>(used));
  buffer->length = 0;
}

// SignBuffers holds one call's input (the Java bytes, with the byte of room
// CopyJavaBytes leaves) and empty output, lent from the thread or owned.
class SignBuffers {
 public:
  SignBuffers(JNIEnv* env, jbyteArray data, bool mayBorrow) {
    const jsize length = env->GetArrayLength(data);
    ThreadSignBuffers& kept = g_signBuffers;
    if (mayBorrow && !kept.lent && length < kKeptInputCapacity) {
      if (kept.input == nullptr || kept.input->capacity < length + 1) {
        g_freeByte(kept.input);
        kept.input = g_newByteSize(length < kFirstInputCapacity ? kFirstInputCapacity : length + 1);
      }
      if (kept.input != nullptr && kept.output == nullptr) kept.output = g_newByte();
      if (kept.input != nullptr && kept.output != nullptr) {
        kept.lent = true;
        lender_ = &kept;
        input_ = kept.input;
        output_ = kept.output;
        Fill(env, data, length);
        return;
      }
    }
    ownedInput_.reset(CopyJavaBytes(env, data));
    input_ = ownedInput_.get();
    if (input_ == nullptr) return;
    ownedOutput_ = NewByteBuffer();
    output_ = ownedOutput_.get();
  }
  SignBuffers(const SignBuffers&) = delete;
  SignBuffers& operator=(const SignBuffers&) = delete;
  ~SignBuffers() {
    if (lender_ == nullptr) return;
    WipeContent(lender_->input);
    WipeContent(lender_->output);
    lender_->lent = false;
  }

  ByteBuffer* input() const { return input_; }    // null: not converted
  ByteBuffer* output() const { return output_; }  // null: not created

 private:
  void Fill(JNIEnv* env, jbyteArray data, jsize length) {
    input_->length = 0;
    output_->length = 0;
    if (length <= 0) return;
    env->GetByteArrayRegion(data, 0, length, reinterpret_cast<jbyte*>(input_->data));
    input_->length = length;
  }

  ThreadSignBuffers* lender_ = nullptr;
  ByteBufferPtr ownedInput_;
  ByteBufferPtr ownedOutput_;
  ByteBuffer* input_ = nullptr;
  ByteBuffer* output_ = nullptr;
};

// SignBytes is the shared body of getZubSignByte and getExternalSignByte.
template <typename Sign>
jbyteArray SignBytes(JNIEnv* env, jobject self, jbyteArray data, jobject dataContext,
                     const char* tag, Sign sign, bool mayBorrow) {
  ErrorRecord err;
  if (env == nullptr || !BeginHandler(env, self, &err)) return nullptr;
  if (data == nullptr) return RaiseFailure(env, &err, tag, VO_NULL_ARGUMENT, 0);
  SignBuffers buffers(env, data, mayBorrow);
  if (buffers.input() == nullptr) return RaiseFailure(env, &err, tag, VO_JAVA_BYTES_UNREADABLE, 1);
  ByteBuffer* output = buffers.output();
  if (output == nullptr) return RaiseFailure(env, &err, tag, VO_NO_MEMORY, 2);
  StoreQuery query = FullQuery();
  {
    QueryRelease release(&query);
    FillQueryFromDataContext(&query, env, dataContext);
    if (sign != nullptr) sign(buffers.input(), output, &query, &err);
  }
  if (RaiseIfFailed(env, &err)) return nullptr;
  if (output->length <= 0) return RaiseFailure(env, &err, tag, VO_SIGNATURE_EMPTY, 0);
  jbyteArray signature = ByteBufferToJavaBytes(env, self, output);
  if (signature == nullptr) {
    env->ExceptionClear();
    return RaiseFailure(env, &err, tag, VO_RESULT_ARRAY_NOT_MADE, 0);
  }
  return signature;
}

jbyteArray GetZubSignByte(JNIEnv* env, jobject self, jbyteArray data, jobject dataContext) {
  auto sign = Slot<VO_SLOT_SIGN_MD5_SANDWICH>();
  const bool own = sign == static_cast<VoSignMd5SandwichFn>(&SignMd5Sandwich);
  return SignBytes(env, self, data, dataContext, kZubSignTag, sign, own);
}

jbyteArray GetExternalSignByte(JNIEnv* env, jobject self, jbyteArray data, jobject dataContext) {
  return SignBytes(env, self, data, dataContext, kExternalSignTag, Slot<VO_SLOT_SIGN_DISPATCHER>(),
                   false);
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
