// Test-only native of com.velmor.kittest.BodyShim: the backend's opener
// (device/body_opener.h) for tokens that the kit's getSecBodyDataNative
// made in the JVM, the layer keys it derives, and libgcrypt's own word on
// the second layer's key. Part of the kit test shim library: the opener is
// pure, so this library's copy of it serves.
#include <gcrypt.h>
#include <jni.h>

#include <string>
#include <vector>

#include "crypto/cipher.h"
#include "device/body_opener.h"
#include "device/security_body.h"
#include "shim_support.h"

namespace {

using vraxeg::shim::LowerHex;

std::vector<uint8_t> BytesOf(JNIEnv* env, jbyteArray array) {
  std::vector<uint8_t> out;
  if (array == nullptr) return out;
  out.resize(static_cast<size_t>(env->GetArrayLength(array)));
  if (!out.empty()) {
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(out.size()),
                            reinterpret_cast<jbyte*>(out.data()));
  }
  return out;
}

std::string TextOf(JNIEnv* env, jstring string) {
  if (string == nullptr) return {};
  const char* chars = env->GetStringUTFChars(string, nullptr);
  std::string out = chars != nullptr ? chars : "";
  if (chars != nullptr) env->ReleaseStringUTFChars(string, chars);
  return out;
}

vraxeg::BodyKeyMaterial MaterialOf(JNIEnv* env, jstring imei, jstring imsi, jstring keyText,
                                   jbyteArray publicKey, jbyteArray secret) {
  vraxeg::BodyKeyMaterial material;
  material.imei = TextOf(env, imei);
  material.imsi = TextOf(env, imsi);
  material.keyText = TextOf(env, keyText);
  material.publicKey = BytesOf(env, publicKey);
  material.secret = BytesOf(env, secret);
  return material;
}

// The body key that material derives for suite (as the opener derives it).
bool BodyKeyOf(JNIEnv* env, jstring imei, jstring imsi, jstring keyText, jbyteArray publicKey,
               jbyteArray secret, jint suite, uint8_t (&key)[VO_BODY_KEY_SIZE]) {
  if (vraxeg::CheckSuite(suite) != 0) return false;
  const std::vector<uint8_t> gathered =
      vraxeg::GatherBodyKeyMaterial(MaterialOf(env, imei, imsi, keyText, publicKey, secret));
  return vraxeg::DeriveBodyKey(gathered.data(), gathered.size(), suite, key);
}

// libgcrypt's cipher and key length for a second layer, named here rather
// than taken from the library's table so that the answer is libgcrypt's.
struct GcryptCipher {
  int cipher;
  int mode;
  size_t keyLength;
};

bool GcryptCipherOf(int algorithm, GcryptCipher* out) {
  switch (algorithm) {
    case VO_CIPHER_CAST5:
      *out = {GCRY_CIPHER_CAST5, GCRY_CIPHER_MODE_ECB, 16};
      return true;
    case VO_CIPHER_IDEA:
      *out = {GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 16};
      return true;
    case VO_CIPHER_3DES:
      *out = {GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_ECB, 24};
      return true;
    case VO_CIPHER_DES:
      *out = {GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, 8};
      return true;
    case VO_CIPHER_BLOWFISH:
      *out = {GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 16};
      return true;
    case VO_CIPHER_ARCFOUR:
      *out = {GCRY_CIPHER_ARCFOUR, GCRY_CIPHER_MODE_STREAM, 16};
      return true;
    default:
      return false;
  }
}

template <typename Words>
std::string Joined(const Words& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ',';
    out += std::to_string(w);
  }
  return out;
}

}  // namespace

extern "C" {

// The opened token as texts: "ok", the prefix, available and total
// memory, the ten volumes and the 18 usage words (comma-separated), the
// 14 reserved words, the media record's two reserved bytes and the
// payload (hex), then the fifteen property fields (hex). A token that
// does not open gives {"error: <status>"}.
JNIEXPORT jobjectArray JNICALL Java_com_velmor_kittest_BodyShim_open(
    JNIEnv* env, jclass, jbyteArray token, jstring imei, jstring imsi, jstring keyText,
    jbyteArray publicKey, jbyteArray secret, jint suite) {
  const vraxeg::BodyKeyMaterial material = MaterialOf(env, imei, imsi, keyText, publicKey, secret);
  const std::vector<uint8_t> bytes = BytesOf(env, token);
  vraxeg::OpenedBody opened;
  const vraxeg::BodyOpenStatus status =
      vraxeg::OpenBodyWithMaterial(bytes.data(), bytes.size(), material, suite, nullptr, &opened);

  std::vector<std::string> fields;
  if (status != vraxeg::BodyOpenStatus::kOk) {
    fields.push_back(std::string("error: ") + vraxeg::BodyOpenStatusText(status));
  } else {
    fields.push_back("ok");
    fields.push_back(opened.versionPrefix);
    fields.push_back(std::to_string(opened.availableInternalMemory));
    fields.push_back(std::to_string(opened.totalInternalMemory));
    fields.push_back(Joined(opened.volumes));
    fields.push_back(Joined(opened.usage));
    fields.push_back(Joined(opened.reserved));
    fields.push_back(LowerHex(opened.mediaReserved.data(), opened.mediaReserved.size()));
    fields.push_back(LowerHex(opened.payload.data(), opened.payload.size()));
    for (const std::string& p : opened.properties) {
      fields.push_back(LowerHex(reinterpret_cast<const uint8_t*>(p.data()), p.size()));
    }
  }
  jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass == nullptr) return nullptr;
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(fields.size()), stringClass, nullptr);
  env->DeleteLocalRef(stringClass);
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < fields.size(); ++i) {
    jstring s = env->NewStringUTF(fields[i].c_str());
    if (s == nullptr) return nullptr;
    env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
    env->DeleteLocalRef(s);
  }
  return out;
}

// The bytes of the body key that suite's two layers take: the first
// layer's key from byte 0, then the second's from byte 32. Null for an
// invalid suite or an empty material.
JNIEXPORT jbyteArray JNICALL Java_com_velmor_kittest_BodyShim_layerKeys(
    JNIEnv* env, jclass, jstring imei, jstring imsi, jstring keyText, jbyteArray publicKey,
    jbyteArray secret, jint suite) {
  uint8_t key[VO_BODY_KEY_SIZE];
  if (!BodyKeyOf(env, imei, imsi, keyText, publicKey, secret, suite, key)) return nullptr;
  const int first = vraxeg::CipherKeyLength(vraxeg::FirstLayerCipher(suite));
  const int second = vraxeg::CipherKeyLength(vraxeg::SecondLayerCipher(suite));
  if (first <= 0 || first > 32 || second <= 0 || second > VO_BODY_KEY_SIZE - 32) return nullptr;
  std::vector<uint8_t> used(key, key + first);
  used.insert(used.end(), key + 32, key + 32 + second);
  jbyteArray out = env->NewByteArray(static_cast<jsize>(used.size()));
  if (out != nullptr) {
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(used.size()),
                            reinterpret_cast<const jbyte*>(used.data()));
  }
  return out;
}

// Whether libgcrypt refuses as weak (GPG_ERR_WEAK_KEY) the key that
// suite's second layer takes from this material's body key, from byte 32.
// Any other failure to try the key throws IllegalStateException.
JNIEXPORT jboolean JNICALL Java_com_velmor_kittest_BodyShim_secondLayerKeyIsWeak(
    JNIEnv* env, jclass, jstring imei, jstring imsi, jstring keyText, jbyteArray publicKey,
    jbyteArray secret, jint suite) {
  const auto fail = [env](const char* what) {
    jclass error = env->FindClass("java/lang/IllegalStateException");
    if (error != nullptr) env->ThrowNew(error, what);
    return JNI_FALSE;
  };
  uint8_t key[VO_BODY_KEY_SIZE];
  if (!BodyKeyOf(env, imei, imsi, keyText, publicKey, secret, suite, key)) {
    return fail("no body key for this suite and material");
  }
  GcryptCipher cipher{};
  if (!GcryptCipherOf(vraxeg::SecondLayerCipher(suite), &cipher)) {
    return fail("no such second layer");
  }
  // The library's own set-up: libgcrypt's first use from several threads
  // at once is not safe without it.
  if (!vraxeg::EnsureCipherLibrary()) return fail("libgcrypt does not start");
  gcry_cipher_hd_t handle = nullptr;
  if (gcry_cipher_open(&handle, cipher.cipher, cipher.mode, 0) != 0) {
    return fail("libgcrypt does not open the second layer's cipher");
  }
  const gcry_error_t err = gcry_cipher_setkey(handle, key + 32, cipher.keyLength);
  gcry_cipher_close(handle);
  if (gcry_err_code(err) == GPG_ERR_WEAK_KEY) return JNI_TRUE;
  if (err != 0) return fail(gcry_strerror(err));
  return JNI_FALSE;
}

}  // extern "C"
