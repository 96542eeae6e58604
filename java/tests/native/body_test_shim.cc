// Test-only native of com.velmor.kittest.BodyShim: the backend's opener
// (device/body_opener.h) for tokens that the kit's getSecBodyDataNative
// made in the JVM, and the layer keys it derives. Part of the kit test shim
// library: the opener is pure, so this library's copy of it serves.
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
  if (vraxeg::CheckSuite(suite) != 0) return nullptr;
  const std::vector<uint8_t> gathered =
      vraxeg::GatherBodyKeyMaterial(MaterialOf(env, imei, imsi, keyText, publicKey, secret));
  uint8_t key[VO_BODY_KEY_SIZE];
  if (!vraxeg::DeriveBodyKey(gathered.data(), gathered.size(), suite, key)) return nullptr;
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

}  // extern "C"
