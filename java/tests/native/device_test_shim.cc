// Test-only natives of com.velmor.kittest.DeviceShim: the device routines
// and the security body driven from a real JVM, with the kit's own
// ProtocalEntry, MediaInfoUtil and DeviceInfoUtil classes. Part of the
// kit test shim library, so it works on that library's copy of the code.
#include <jni.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/error_record.h"
#include "core/owned.h"
#include "core/slots.h"
#include "device/body_opener.h"
#include "device/device_properties.h"
#include "device/security_body.h"
#include "jni/jni_cache.h"
#include "jni/protocol_entry.h"
#include "shim_support.h"
#include "vraxeg/compress.h"
#include "vraxeg/device.h"

namespace {

using vraxeg::ByteBufferPtr;
using vraxeg::NewByteBuffer;
using vraxeg::shim::LowerHex;
using vraxeg::shim::NewJavaBytes;

// The key material the sealing test stands in for the store with.
const char kPublicKey[] = "host public key bytes: 0123456789abcdefghijklmnopqrstuvwxyz";
const char kAppKey[] = "host-app-key-0";

// Stands in for the public key slot. Each call builds a new buffer, because a lookup's result
// belongs to its caller. The terminating NUL is left out, so the bytes equal those that
// sealAndOpen later assigns to material.publicKey.
ByteBuffer* FakePublicKey(ErrorRecord*) {
  ByteBuffer* key = g_newByte();
  key->append(key, reinterpret_cast<const VoUInt8*>(kPublicKey), sizeof(kPublicKey) - 1);
  return key;
}

// Ignores the query, so every key index gives the same secret. It has to stay equal to
// material.secret in sealAndOpen, or the two sides would derive different body keys.
ByteBuffer* FakeAppKey(StoreQuery*, ErrorRecord*) {
  ByteBuffer* key = g_newByte();
  key->append(key, reinterpret_cast<const VoUInt8*>(kAppKey), sizeof(kAppKey) - 1);
  return key;
}

// The line break ends every field, the last included, so an empty field still takes up a line and
// the later ones keep their positions.
void Append(std::string& out, const std::string& field) {
  out += field;
  out += '\n';
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_velmor_kittest_DeviceShim_setSystemProperties(JNIEnv* env, jclass,
                                                                              jstring path) {
  // A null path removes the variable altogether, which is not the same as setting it to an empty
  // text.
  if (path == nullptr) {
    unsetenv("VRAXEG_SYSTEM_PROPERTIES");
    return;
  }
  const char* chars = env->GetStringUTFChars(path, nullptr);
  if (chars != nullptr) {
    // The 1 replaces an earlier value. setenv copies the text, so the JNI characters can be
    // released straight after.
    setenv("VRAXEG_SYSTEM_PROPERTIES", chars, 1);
    env->ReleaseStringUTFChars(path, chars);
  }
}

JNIEXPORT jbyteArray JNICALL Java_com_velmor_kittest_DeviceShim_propertySection(JNIEnv* env,
                                                                                jclass) {
  ByteBufferPtr out = NewByteBuffer();
  _D_E_VIdy_1e_nFo_(out.get(), 0);
  return NewJavaBytes(env, out.get());
}

// "<result> <suite> <prefix>" of reading entry into a record that starts
// with suite -1 and the prefix start.
JNIEXPORT jstring JNICALL Java_com_velmor_kittest_DeviceShim_readProtocolEntry(JNIEnv* env, jclass,
                                                                               jobject entry,
                                                                               jboolean cached,
                                                                               jstring start) {
  vraxeg::JniCache& cache = vraxeg::GetJniCache();
  // Clears the process-wide flag first, so that whether the fields are cached depends on the
  // cached argument alone and not on an earlier call.
  __atomic_store_n(&cache.protocalEntryReady, 0, __ATOMIC_RELEASE);
  if (cached) vraxeg::LoadProtocalEntryFields(env);
  vraxeg::ProtocolRecord record{vraxeg::kNoSuite, {}};
  const char* chars = start == nullptr ? nullptr : env->GetStringUTFChars(start, nullptr);
  if (chars != nullptr) {
    // snprintf cuts a long start text to the array and still terminates it. With a null start the
    // prefix stays empty from the initialiser.
    std::snprintf(record.versionPrefix, sizeof(record.versionPrefix), "%s", chars);
    env->ReleaseStringUTFChars(start, chars);
  }
  const int result = vraxeg::ReadProtocolEntry(&record, env, entry);
  // Clears the flag again, so that nothing loaded during this call carries over into the next one.
  __atomic_store_n(&cache.protocalEntryReady, 0, __ATOMIC_RELEASE);
  // A result of 0 with suite 5 and prefix 1.1 comes back as "0 5 1.1"; an empty prefix leaves a
  // trailing space.
  const std::string text = std::to_string(result) + " " + std::to_string(record.suite) + " " +
                           record.versionPrefix;
  return env->NewStringUTF(text.c_str());
}

// Directly after readProtocolEntry this gives false, since that call clears the flag before it
// returns.
JNIEXPORT jboolean JNICALL Java_com_velmor_kittest_DeviceShim_protocolEntryCached(JNIEnv*, jclass) {
  return vraxeg::GetJniCache().protocalEntryReady != 0;
}

JNIEXPORT void JNICALL Java_com_velmor_kittest_DeviceShim_resetMethodRecords(JNIEnv* env, jclass) {
  // The global references go before the records are overwritten; the other way round the handles
  // would be lost and the classes stay pinned in the JVM.
  if (_g_d_0_ata_.clazz != nullptr) env->DeleteGlobalRef(_g_d_0_ata_.clazz);
  if (_g_d_1_ata_.clazz != nullptr) env->DeleteGlobalRef(_g_d_1_ata_.clazz);
  _g_d_0_ata_ = MediaInfoMethods{};
  _g_d_1_ata_ = DeviceInfoMethods{};
}

// Fills the process-wide record that mediaRecord and sealAndOpen read, so it belongs before them
// and after any resetMethodRecords.
JNIEXPORT jint JNICALL Java_com_velmor_kittest_DeviceShim_resolveMediaInfo(JNIEnv* env, jclass) {
  return _D_E_VIdy_1j_nFo_(&_g_d_0_ata_, env, 0);
}

// Fills the record that deviceInfoSection reads, so it has to run before that call.
JNIEXPORT jint JNICALL Java_com_velmor_kittest_DeviceShim_resolveDeviceInfo(JNIEnv* env, jclass) {
  return _D_E_VIdy_1h_nFo_(&_g_d_1_ata_, env, 0);
}

JNIEXPORT jboolean JNICALL Java_com_velmor_kittest_DeviceShim_mediaInfoHasClass(JNIEnv*, jclass) {
  return _g_d_0_ata_.clazz != nullptr;
}

JNIEXPORT jbyteArray JNICALL Java_com_velmor_kittest_DeviceShim_mediaRecord(JNIEnv* env, jclass,
                                                                            jobject context) {
  MediaRecord record{};
  // Overwrites the zero initialisation with a pattern, so a byte the next call leaves unwritten
  // appears as 0x55 in the result and cannot pass for a real zero. The reserved members are set
  // back to 0 to keep their output predictable.
  std::memset(&record, 0x55, sizeof(record));
  record.reserved[0] = record.reserved[1] = 0;
  _D_E_VIdy_1k_nFo_(&_g_d_0_ata_, env, context, &record);
  ByteBufferPtr out = NewByteBuffer();
  _D_E_VIdy_1l_nFo_(&record, out.get());
  return NewJavaBytes(env, out.get());
}

JNIEXPORT jbyteArray JNICALL Java_com_velmor_kittest_DeviceShim_deviceInfoSection(JNIEnv* env,
                                                                                  jclass,
                                                                                  jobject context) {
  ByteBufferPtr out = NewByteBuffer();
  _D_E_VIdy_1i_nFo_(&_g_d_1_ata_, env, context, out.get());
  return NewJavaBytes(env, out.get());
}

// Builds a body as getSecBodyDataNative does (its media figures through
// the resolved MediaInfoUtil and context), seals it through slot 74 with
// stand-in key sources, opens the token and returns its fields, one a
// line: prefix, memory sizes, the ten volumes, payload hex, the fifteen
// properties; or "error: <status>".
JNIEXPORT jstring JNICALL Java_com_velmor_kittest_DeviceShim_sealAndOpen(JNIEnv* env, jclass,
                                                                         jobject context,
                                                                         jbyteArray payload,
                                                                         jint suite) {
  // The sections are appended one after another, so the order of these calls is the layout of the
  // body: usage, reserved words, media figures, payload, properties. Moving one shifts everything
  // behind it.
  ByteBufferPtr plain = NewByteBuffer();
  VoResourceUsage usage;
  VoReservedRecord reserved;
  MediaRecord media{};
  _D_E_VIdy_1a_nFo_(&usage);
  _D_E_VIdy_1b_nFo_(&usage, plain.get());
  _D_E_VIdy_1d_nFo_(_D_E_VIdy_1c_nFo_(&reserved), plain.get());
  _D_E_VIdy_1k_nFo_(&_g_d_0_ata_, env, context, &media);
  _D_E_VIdy_1l_nFo_(&media, plain.get());
  const jsize n = env->GetArrayLength(payload);
  std::string bytes(static_cast<size_t>(n), '\0');
  env->GetByteArrayRegion(payload, 0, n, reinterpret_cast<jbyte*>(bytes.data()));
  plain->append(plain.get(), reinterpret_cast<const VoUInt8*>(bytes.data()), n);
  _D_E_VIdy_1e_nFo_(plain.get(), 0);
  ByteBufferPtr compressed = NewByteBuffer();
  _D_E_VIdy_1q_nFo_(plain.get(), compressed.get());

  // The slot table is shared by the whole library copy, so until the slots are restored any other
  // thread using them gets the fake keys too. Keep early returns out of this stretch, or the fakes
  // would stay installed.
  VoSlot savedKey = GlobalName[VO_SLOT_GET_PUBLIC_KEY];
  VoSlot savedApp = GlobalName[VO_SLOT_GET_APP_KEY];
  GlobalName[VO_SLOT_GET_PUBLIC_KEY] = reinterpret_cast<VoSlot>(&FakePublicKey);
  GlobalName[VO_SLOT_GET_APP_KEY] = reinterpret_cast<VoSlot>(&FakeAppKey);
  ByteBufferPtr keyText = NewByteBuffer();
  keyText->append(keyText.get(), reinterpret_cast<const VoUInt8*>("jvm-key"), 7);
  // The capacity is computed from the compressed length and the suite, so compression has to be
  // finished by now.
  ByteBufferPtr output = NewByteBuffer(_E_S_Xdy_130_C_(compressed->length, suite) + 24);
  // The query owns no extra data and has no release callback, so nothing needs freeing afterwards.
  StoreQuery query{0, 0, 0, nullptr, 0xFF, nullptr, nullptr};
  ErrorRecord err{};
  vraxeg::Slot<VO_SLOT_SEAL_BODY>()(compressed.get(), keyText.get(), suite, output.get(), &query,
                                    &err);
  GlobalName[VO_SLOT_GET_PUBLIC_KEY] = savedKey;
  GlobalName[VO_SLOT_GET_APP_KEY] = savedApp;

  // The length is passed explicitly because sealed bytes may contain zeros, at which a plain C
  // string would end.
  const std::string token = "1.1" + std::string(reinterpret_cast<const char*>(output->data),
                                                static_cast<size_t>(output->length));
  // Must repeat what the sealing used: the same key text, public key and secret. The imei and imsi
  // stay empty, as none were handed to the sealing call.
  vraxeg::BodyKeyMaterial material;
  material.keyText = "jvm-key";
  material.publicKey.assign(kPublicKey, kPublicKey + sizeof(kPublicKey) - 1);
  material.secret.assign(kAppKey, kAppKey + sizeof(kAppKey) - 1);
  vraxeg::OpenedBody opened;
  const vraxeg::BodyOpenStatus status =
      vraxeg::OpenBodyWithMaterial(reinterpret_cast<const uint8_t*>(token.data()), token.size(),
                                   material, suite, "1.1", &opened);
  if (status != vraxeg::BodyOpenStatus::kOk) {
    return env->NewStringUTF((std::string("error: ") + vraxeg::BodyOpenStatusText(status)).c_str());
  }
  std::string text;
  Append(text, opened.versionPrefix);
  Append(text, std::to_string(opened.availableInternalMemory));
  Append(text, std::to_string(opened.totalInternalMemory));
  std::string volumes;
  // Each number is followed by a comma, the last one too: volumes 3 and 7 give "3,7,".
  for (uint8_t v : opened.volumes) volumes += std::to_string(v) + ",";
  Append(text, volumes);
  Append(text, LowerHex(opened.payload.data(), opened.payload.size()));
  for (const std::string& property : opened.properties) Append(text, property);
  return env->NewStringUTF(text.c_str());
}

}  // extern "C"
