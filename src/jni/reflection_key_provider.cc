// The public key as the PackageManager reports the package's signature:
// the key route when the package's own signature block cannot be read.
// Every failed Java step sets its bit in the context's status word and
// leaves the key cache empty (err stays at 0), so a later load asks again.
#include <cstring>

#include "core/error_record.h"
#include "core/hidden_name.h"
#include "core/owned.h"
#include "core/slots.h"
#include "crypto/der.h"
#include "jni/exceptions.h"
#include "jni/java_sources.h"
#include "jni/marshal.h"
#include "jni/scoped.h"
#include "vraxeg/certificate.h"
#include "vraxeg/global_name.h"

namespace vraxeg {
namespace {

constexpr int kDataDirPrefix = 11;  // "/data/data/"

// Unscoped, so the values convert without a cast to the intptr_t bit that Fail adds to the status
// word.
enum StatusBit : intptr_t {
  kNoClass = VO_JAVA_NO_CLASS,
  kNoMethod = VO_JAVA_NO_METHOD,
  kNotConstructed = VO_JAVA_NO_OBJECT,
  kNullResult = VO_JAVA_NULL_RESULT,
  kNoObjectClass = VO_JAVA_NO_OBJECT_CLASS,
  kNoField = VO_JAVA_NO_FIELD,
  kNoSuperclass = VO_JAVA_NO_SUPERCLASS,
  kNullSignatures = VO_JAVA_NULL_SIGNATURES,
  kNoSignature = VO_JAVA_NO_SIGNATURE,
  kNullFirstSignature = VO_JAVA_NULL_FIRST_SIGNATURE,
};

// Runs the Java calls in two stages, SignatureBytes and then EncodedKey, with an env and a context
// it borrows. Results are tested before they are used, because a further JNI call must not run
// with an exception pending. The first step that fails sets its bit and ends the stage with an
// empty reference.
class KeySteps {
 public:
  KeySteps(JNIEnv* env, JavaKeyContext* ctx) : env_(env), ctx_(ctx) {}

  // Fail sets bit; the pending exception is cleared except for the two
  // array checks, which raise none.
  bool Fail(intptr_t bit) {
    ctx_->status |= bit;
    if (bit != kNoSignature && bit != kNullFirstSignature) env_->ExceptionClear();
    return false;
  }
  // A non-null value does not count while an exception is pending. A null without an exception,
  // such as a getter that simply returned null, fails with the same bit.
  bool Check(const void* p, intptr_t bit) {
    if (p == nullptr || env_->ExceptionCheck()) return Fail(bit);
    return true;
  }

  // SignatureBytes: steps 4 to 6, the first signature's bytes.
  ScopedLocalRef<jbyteArray> SignatureBytes(jstring packageName) {
    ScopedLocalRef<jbyteArray> none(env_, nullptr);
    // Follows getPackageManager(), getPackageInfo(), signatures[0] and toByteArray(), looking each
    // member up on the class of the object at hand. The scoped references are dropped on every
    // return, so only the byte array's reference outlives the call.
    ScopedLocalRef<jclass> contextClass(env_, env_->GetObjectClass(ctx_->context));
    if (!Check(contextClass.get(), kNoObjectClass)) return none;
    ComposedName getPmName(HiddenName("getPackageManager"));
    jmethodID getPm = env_->GetMethodID(contextClass.get(), getPmName.c_str(),
                                        "()Landroid/content/pm/PackageManager;");
    if (!Check(getPm, kNoMethod)) return none;
    ScopedLocalRef<jobject> manager(env_, env_->CallObjectMethod(ctx_->context, getPm));
    if (!Check(manager.get(), kNullResult)) return none;
    ScopedLocalRef<jclass> managerClass(env_, env_->GetObjectClass(manager.get()));
    if (!Check(managerClass.get(), kNoObjectClass)) return none;
    ScopedLocalRef<jclass> superclass(env_, env_->GetSuperclass(managerClass.get()));
    if (!Check(superclass.get(), kNoSuperclass)) return none;

    ComposedName flagName(HiddenName("GET_SIGNATURES"));
    jfieldID flag = env_->GetStaticFieldID(managerClass.get(), flagName.c_str(), "I");
    if (flag == nullptr || env_->ExceptionCheck()) {
      // A first miss leaves NoSuchFieldError pending, which has to go before the second lookup. It
      // sets no status bit; only a miss on both classes does.
      env_->ExceptionClear();
      flag = env_->GetStaticFieldID(superclass.get(), flagName.c_str(), "I");
      if (!Check(flag, kNoField)) return none;
    }
    const jint flags = env_->GetStaticIntField(superclass.get(), flag);

    ComposedName getInfoName(HiddenName("getPackageInfo"));
    jmethodID getInfo = env_->GetMethodID(managerClass.get(), getInfoName.c_str(),
                                          "(Ljava/lang/String;I)Landroid/content/pm/PackageInfo;");
    if (!Check(getInfo, kNoMethod)) return none;
    ScopedLocalRef<jobject> info(
        env_, env_->CallObjectMethod(manager.get(), getInfo, packageName, flags));
    if (!Check(info.get(), kNullResult)) return none;
    ScopedLocalRef<jclass> infoClass(env_, env_->GetObjectClass(info.get()));
    if (!Check(infoClass.get(), kNoObjectClass)) return none;
    ComposedName signaturesName(HiddenName("signatures"));
    jfieldID signaturesField = env_->GetFieldID(infoClass.get(), signaturesName.c_str(),
                                                "[Landroid/content/pm/Signature;");
    if (!Check(signaturesField, kNoField)) return none;
    ScopedLocalRef<jobjectArray> signatures(
        env_, static_cast<jobjectArray>(env_->GetObjectField(info.get(), signaturesField)));
    if (!Check(signatures.get(), kNullSignatures)) return none;
    // Tested before element 0 is read, since reading it from an empty array would raise
    // ArrayIndexOutOfBoundsException.
    if (env_->GetArrayLength(signatures.get()) < 1) {
      Fail(kNoSignature);
      return none;
    }
    ScopedLocalRef<jobject> first(env_, env_->GetObjectArrayElement(signatures.get(), 0));
    // A null element raises nothing, so it is tested directly and gets a bit of its own, apart
    // from that of an empty array.
    if (!first) {
      Fail(kNullFirstSignature);
      return none;
    }
    ScopedLocalRef<jclass> signatureClass(env_, env_->GetObjectClass(first.get()));
    if (!Check(signatureClass.get(), kNoObjectClass)) return none;
    ComposedName toBytesName(HiddenName("toByteArray"));
    jmethodID toBytes = env_->GetMethodID(signatureClass.get(), toBytesName.c_str(), "()[B");
    if (!Check(toBytes, kNoMethod)) return none;
    ScopedLocalRef<jbyteArray> bytes(
        env_, static_cast<jbyteArray>(env_->CallObjectMethod(first.get(), toBytes)));
    if (!Check(bytes.get(), kNullResult)) return none;
    return bytes;
  }

  // EncodedKey: step 8, the certificate's getPublicKey().getEncoded().
  ScopedLocalRef<jbyteArray> EncodedKey(jbyteArray signature) {
    ScopedLocalRef<jbyteArray> none(env_, nullptr);
    ComposedName streamName(HiddenName("java/io/ByteArrayInputStream"));
    ScopedLocalRef<jclass> streamClass(env_, env_->FindClass(streamName.c_str()));
    if (!Check(streamClass.get(), kNoClass)) return none;
    jmethodID construct = env_->GetMethodID(streamClass.get(), "<init>", "([B)V");
    if (!Check(construct, kNoMethod)) return none;
    // The signature bytes are wrapped in a stream because generateCertificate takes an
    // InputStream.
    ScopedLocalRef<jobject> stream(env_, env_->NewObject(streamClass.get(), construct, signature));
    if (!Check(stream.get(), kNotConstructed)) return none;

    ComposedName factoryName(HiddenName("java/security/cert/CertificateFactory"));
    ScopedLocalRef<jclass> factoryClass(env_, env_->FindClass(factoryName.c_str()));
    if (!Check(factoryClass.get(), kNoClass)) return none;
    ComposedName getInstanceName(HiddenName("getInstance"));
    jmethodID getInstance =
        env_->GetStaticMethodID(factoryClass.get(), getInstanceName.c_str(),
                                "(Ljava/lang/String;)Ljava/security/cert/CertificateFactory;");
    if (!Check(getInstance, kNoMethod)) return none;
    ScopedLocalRef<jstring> type(env_, env_->NewStringUTF("X.509"));
    if (!Check(type.get(), kNullResult)) return none;
    ScopedLocalRef<jobject> factory(
        env_, env_->CallStaticObjectMethod(factoryClass.get(), getInstance, type.get()));
    if (!Check(factory.get(), kNullResult)) return none;
    ComposedName generateName(HiddenName("generateCertificate"));
    jmethodID generate =
        env_->GetMethodID(factoryClass.get(), generateName.c_str(),
                          "(Ljava/io/InputStream;)Ljava/security/cert/Certificate;");
    if (!Check(generate, kNoMethod)) return none;
    ScopedLocalRef<jobject> certificate(
        env_, env_->CallObjectMethod(factory.get(), generate, stream.get()));
    // Bytes that do not parse as a certificate make generateCertificate throw. The exception is
    // cleared here and the step is recorded as kNullResult, the same bit as for a null return.
    if (!Check(certificate.get(), kNullResult)) return none;

    ScopedLocalRef<jclass> certificateClass(env_, env_->GetObjectClass(certificate.get()));
    if (!Check(certificateClass.get(), kNoObjectClass)) return none;
    ComposedName getKeyName(HiddenName("getPublicKey"));
    jmethodID getKey = env_->GetMethodID(certificateClass.get(), getKeyName.c_str(),
                                         "()Ljava/security/PublicKey;");
    if (!Check(getKey, kNoMethod)) return none;
    ScopedLocalRef<jobject> key(env_, env_->CallObjectMethod(certificate.get(), getKey));
    if (!Check(key.get(), kNullResult)) return none;
    ScopedLocalRef<jclass> keyClass(env_, env_->GetObjectClass(key.get()));
    if (!Check(keyClass.get(), kNoObjectClass)) return none;
    ComposedName getEncodedName(HiddenName("getEncoded"));
    // Looked up on the key's runtime class, so no particular key type is assumed.
    jmethodID getEncoded = env_->GetMethodID(keyClass.get(), getEncodedName.c_str(), "()[B");
    if (!Check(getEncoded, kNoMethod)) return none;
    ScopedLocalRef<jbyteArray> encoded(
        env_, static_cast<jbyteArray>(env_->CallObjectMethod(key.get(), getEncoded)));
    // getEncoded() may return null for a key that has no encoding, and that ends the stage as a
    // failure too.
    if (!Check(encoded.get(), kNullResult)) return none;
    return encoded;
  }

 private:
  JNIEnv* env_;
  // The caller's context; its status word is where the caller finds the reason after an empty
  // result.
  JavaKeyContext* ctx_;
};

// PackageNameOf: the package name after the data directory's prefix, or
// null when the package information is not recorded yet.
ScopedLocalRef<jstring> PackageNameOf(JNIEnv* env) {
  ScopedLocalRef<jstring> none(env, nullptr);
  ByteBufferPtr dataDir = NewByteBuffer();
  auto appendDataDir = Slot<VO_SLOT_APPEND_PACKAGE_DATA_DIR>();
  // Both the buffer and the slot's function may be absent; either case ends in the empty result
  // before any Java call.
  if (dataDir == nullptr || appendDataDir == nullptr) return none;
  appendDataDir(dataDir.get());
  // Only the length is tested, not the prefix text. "/data/data/" is 11 characters, so
  // "/data/data/com.example" leaves "com.example", and a path of 11 or fewer has no name after it.
  if (dataDir->length <= kDataDirPrefix) return none;
  // The buffer is not yet C text. The NUL is added before data is read below, so the pointer is
  // taken after the buffer has grown.
  dataDir->appendByte(dataDir.get(), 0);
  ScopedLocalRef<jstring> name(
      env, TextToJavaString(env, reinterpret_cast<const char*>(dataDir->data) + kDataDirPrefix));
  if (!name) env->ExceptionClear();
  return name;
}

// SubjectKeyBytes turns the encoded SubjectPublicKeyInfo into the key
// bytes the cache holds (its subjectPublicKey); other encodings stay as
// they are.
void SubjectKeyBytes(ByteBuffer* key) {
  // 0x30 is the DER tag of a SEQUENCE, the outer form of a SubjectPublicKeyInfo, and DerTagIs
  // answers 0 on a match.
  if (DerTagIs(key, 0x30) != 0) return;
  DerHeader header = {};
  DerReadHeader(key, &header);
  // A total length of zero is taken as a header that could not be read, and the key is left
  // untouched.
  if (header.totalLength == 0) return;
  // Source and target are the same buffer: key then holds the content of the SEQUENCE without its
  // header, and that content is what construct is given.
  DerCopyContent(key, key, &header);
  auto construct = Slot<VO_SLOT_NEW_PUBLIC_KEY_INFO>();
  auto destroy = Slot<VO_SLOT_FREE_PUBLIC_KEY_INFO>();
  PublicKeyInfoObject* info = construct != nullptr ? construct(key) : nullptr;
  if (info == nullptr) return;
  if (info->publicKey != nullptr) {
    // Resetting the length makes the append replace the old content; otherwise the public key
    // would follow it.
    key->length = 0;
    key->appendBuffer(key, info->publicKey);
  }
  // Must come after the append, which still reads publicKey out of info.
  if (destroy != nullptr) destroy(&info);
}

}  // namespace

// Goes from the package name to the signature bytes, to the encoded key and then to the key bytes.
// The result is appended to out as the last step, so an early return leaves out as it was.
void ReflectionKeyProvider(ByteBuffer* out, ErrorRecord* err, void* context) {
  ResetErrorRecord(err, kReflectionKeyProviderTag, 18);
  auto* ctx = static_cast<JavaKeyContext*>(context);
  // The extra value tells the two argument failures apart: 0 for no context block, 1 for a block
  // without its Java context or env.
  if (ctx == nullptr) return FailErrorRecord(err, kReflectionKeyProviderTag, VO_NULL_ARGUMENT, 0);
  if (ctx->context == nullptr || ctx->env == nullptr) {
    return FailErrorRecord(err, kReflectionKeyProviderTag, VO_NULL_ARGUMENT, 1);
  }
  JNIEnv* env = ctx->env;
  ScopedLocalRef<jstring> packageName = PackageNameOf(env);
  // No package name is not a failed Java step: no bit is set and err stays as it was reset.
  if (!packageName) return;
  KeySteps steps(env, ctx);
  ScopedLocalRef<jbyteArray> signature = steps.SignatureBytes(packageName.get());
  if (!signature) return;
  // A failure inside SignatureBytes gives an empty result and has already returned above. A bit
  // seen here was therefore set before this call, since the status word is not cleared on entry,
  // and it is reported as the error code.
  if (ctx->status != 0) {
    return FailErrorRecord(err, kReflectionKeyProviderTag, static_cast<int>(ctx->status));
  }
  ScopedLocalRef<jbyteArray> encoded = steps.EncodedKey(signature.get());
  if (!encoded) return;
  ByteBufferPtr key(JavaBytesToByteBuffer(env, encoded.get()));
  // A null out is noticed only here, after the Java calls have run.
  if (key == nullptr || out == nullptr) return;
  SubjectKeyBytes(key.get());
  out->appendBuffer(out, key.get());
}

}  // namespace vraxeg
