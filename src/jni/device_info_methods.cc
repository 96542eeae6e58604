/*
 * Finds the static methods of two Java utility classes and calls them to fill a media record or
 * append device texts. Two tables pair each Java name and signature with the record field that
 * keeps its method id, and one template resolves both. Resolution sets the record's ready flag
 * last; the readers use the class and ids only after seeing that flag. ReadMediaInfo checks it
 * itself, while AppendField leaves the check to its caller through Ready. The exported C functions
 * at the end forward to the same code.
 */
#include "jni/device_info_methods.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/hidden_name.h"
#include "jni/marshal.h"

namespace vraxeg {
namespace {

constexpr char kIntSignature[] = "()I";
constexpr char kIntWithContextSignature[] = "(Landroid/content/Context;)I";
constexpr char kTextSignature[] = "()Ljava/lang/String;";
constexpr char kTextWithContextSignature[] = "(Landroid/content/Context;)Ljava/lang/String;";

// The member pointer says where in a Record the id belongs, so the resolver can store it and
// AppendField can fetch it through the same row.
template <typename Record>
struct MethodEntry {
  HiddenName name;
  const char* signature;
  jmethodID Record::*field;
};

constexpr MethodEntry<MediaInfoMethods> kMediaMethods[] = {
    {"getAvailableInternalMemorySize", kIntSignature,
     &MediaInfoMethods::getAvailableInternalMemorySize},
    {"getTotalInternalMemorySize", kIntSignature, &MediaInfoMethods::getTotalInternalMemorySize},
    {"getCurrentAlarmVolume", kIntWithContextSignature, &MediaInfoMethods::getCurrentAlarmVolume},
    {"getCurrentCallVolume", kIntWithContextSignature, &MediaInfoMethods::getCurrentCallVolume},
    {"getCurrentMusicVolume", kIntWithContextSignature, &MediaInfoMethods::getCurrentMusicVolume},
    {"getCurrentRingVolume", kIntWithContextSignature, &MediaInfoMethods::getCurrentRingVolume},
    {"getCurrentSystemVolume", kIntWithContextSignature, &MediaInfoMethods::getCurrentSystemVolume},
    {"getMaxAlarmVolume", kIntWithContextSignature, &MediaInfoMethods::getMaxAlarmVolume},
    {"getMaxCallVolume", kIntWithContextSignature, &MediaInfoMethods::getMaxCallVolume},
    {"getMaxMusicVolume", kIntWithContextSignature, &MediaInfoMethods::getMaxMusicVolume},
    {"getMaxRingVolume", kIntWithContextSignature, &MediaInfoMethods::getMaxRingVolume},
    {"getMaxSystemVolume", kIntWithContextSignature, &MediaInfoMethods::getMaxSystemVolume},
    {"getDisplayInfo", kTextWithContextSignature, &MediaInfoMethods::getDisplayInfo},
};

// The row order is part of the contract: AppendField takes a field number as an index here, so
// field 0 is getBoard and field 5 is getIMEI. Moving a row changes which text a number yields.
constexpr MethodEntry<DeviceInfoMethods> kDeviceMethods[] = {
    {"getBoard", kTextSignature, &DeviceInfoMethods::getBoard},
    {"getBrand", kTextSignature, &DeviceInfoMethods::getBrand},
    {"getDevice", kTextSignature, &DeviceInfoMethods::getDevice},
    {"getDisplay", kTextSignature, &DeviceInfoMethods::getDisplay},
    {"getFirmwareVersion", kTextSignature, &DeviceInfoMethods::getFirmwareVersion},
    {"getIMEI", kTextWithContextSignature, &DeviceInfoMethods::getIMEI},
    {"getIMSI", kTextWithContextSignature, &DeviceInfoMethods::getIMSI},
    {"getLocale", kTextSignature, &DeviceInfoMethods::getLocale},
    {"getMACAddress", kTextWithContextSignature, &DeviceInfoMethods::getMACAddress},
    {"getManufacturer", kTextSignature, &DeviceInfoMethods::getManufacturer},
    {"getModel", kTextSignature, &DeviceInfoMethods::getModel},
    {"getProduct", kTextSignature, &DeviceInfoMethods::getProduct},
    {"getRelease", kTextSignature, &DeviceInfoMethods::getRelease},
    {"getSDKVersion", kTextSignature, &DeviceInfoMethods::getSDKVersion},
    {"getTags", kTextSignature, &DeviceInfoMethods::getTags},
};
// Ties the table to the field count, so that a row added or removed on one side alone stops the
// build.
static_assert(std::size(kDeviceMethods) == kDeviceInfoFields);

// Returns 0 once everything is resolved, -2 when an earlier call already did so, and -1 on
// failure. A failure leaves ready at 0, so a later call may try again.
template <typename Record, size_t N>
int ResolveMethods(Record* methods, JNIEnv* env, const HiddenName& className,
                   const MethodEntry<Record> (&entries)[N]) {
  if (methods == nullptr || env == nullptr) return -1;
  if (__atomic_load_n(&methods->ready, __ATOMIC_ACQUIRE) != 0) return -2;
  // A class kept from an earlier attempt that missed some method is reused, which avoids a second
  // global reference.
  if (methods->clazz == nullptr) {
    ComposedName path(className);
    jclass local = env->FindClass(path.c_str());
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (local == nullptr) return -1;
    // A local reference ends with the native call and is bound to its thread. The global one lets
    // later calls use the class, and keeps it loaded so that the method ids stay valid.
    methods->clazz = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (methods->clazz == nullptr) return -1;
  }
  bool all = true;
  // The loop goes on after a miss, so each field is written, with null for a method not found. The
  // exception of a failed lookup must be cleared before the next JNI lookup.
  for (const MethodEntry<Record>& entry : entries) {
    ComposedName name(entry.name);
    jmethodID id = env->GetStaticMethodID(methods->clazz, name.c_str(), entry.signature);
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      id = nullptr;
    }
    methods->*entry.field = id;
    all = all && id != nullptr;
  }
  if (!all) return -1;
  // The release store comes after the class and the ids are written; a thread that reads 1 with
  // the acquire load therefore sees them all.
  __atomic_store_n(&methods->ready, 1, __ATOMIC_RELEASE);
  return 0;
}

bool IsReady(const int& flag) { return __atomic_load_n(&flag, __ATOMIC_ACQUIRE) != 0; }

// A utility method that throws counts as one that returned nothing.
jint StaticInt(JNIEnv* env, jclass clazz, jmethodID method, jobject context) {
  // A null context selects the call without arguments, so a method whose signature takes a Context
  // must be given a non-null one.
  const jint value = context == nullptr ? CallStaticInt(env, clazz, method)
                                        : CallStaticIntWithArg(env, clazz, method, context);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return -1;
  }
  return value;
}

// Only the low byte is kept: 7 stays 7, 300 becomes 44, and the -1 of a method that threw becomes
// 255.
uint8_t Volume(JNIEnv* env, const MediaInfoMethods* methods, jmethodID method, jobject context) {
  return static_cast<uint8_t>(StaticInt(env, methods->clazz, method, context) & 0xFF);
}

}  // namespace

int ResolveMediaInfo(MediaInfoMethods* methods, JNIEnv* env) {
  return ResolveMethods(methods, env, HiddenName("com/velmor/security/morvane/util/MediaInfoUtil"),
                        kMediaMethods);
}

int ResolveDeviceInfo(DeviceInfoMethods* methods, JNIEnv* env) {
  return ResolveMethods(methods, env, HiddenName("com/velmor/security/morvane/util/DeviceInfoUtil"),
                        kDeviceMethods);
}

void ReadMediaInfo(MediaInfoMethods* methods, JNIEnv* env, jobject context, MediaRecord* record) {
  if (methods == nullptr || env == nullptr || context == nullptr || record == nullptr) return;
  // Without resolved methods the record gets the same values as if each call had thrown: -1 for
  // the sizes and 0xFF for the volumes. The fill relies on the ten volume bytes lying next to each
  // other, starting at alarmVolume.
  if (!IsReady(methods->ready)) {
    record->availableInternalMemory = -1;
    record->totalInternalMemory = -1;
    std::memset(&record->alarmVolume, 0xFF, 10);
    return;
  }
  record->availableInternalMemory =
      StaticInt(env, methods->clazz, methods->getAvailableInternalMemorySize, nullptr);
  record->totalInternalMemory =
      StaticInt(env, methods->clazz, methods->getTotalInternalMemorySize, nullptr);
  record->alarmVolume = Volume(env, methods, methods->getCurrentAlarmVolume, context);
  record->alarmVolumeMax = Volume(env, methods, methods->getMaxAlarmVolume, context);
  record->callVolume = Volume(env, methods, methods->getCurrentCallVolume, context);
  record->callVolumeMax = Volume(env, methods, methods->getMaxCallVolume, context);
  record->musicVolume = Volume(env, methods, methods->getCurrentMusicVolume, context);
  record->musicVolumeMax = Volume(env, methods, methods->getMaxMusicVolume, context);
  record->ringVolume = Volume(env, methods, methods->getCurrentRingVolume, context);
  record->ringVolumeMax = Volume(env, methods, methods->getMaxRingVolume, context);
  record->systemVolume = Volume(env, methods, methods->getCurrentSystemVolume, context);
  record->systemVolumeMax = Volume(env, methods, methods->getMaxSystemVolume, context);
}

void JavaMediaReader::ReadMedia(MediaRecord* record) {
  _D_E_VIdy_1k_nFo_(methods_, env_, context_, record);
}

bool JavaDeviceInfoReader::Ready() { return IsReady(methods_->ready); }

// The class and id are used unchecked, so Ready must have returned true before. A field number
// past the table appends nothing.
void JavaDeviceInfoReader::AppendField(size_t field, ByteBuffer* out) {
  if (field >= std::size(kDeviceMethods)) return;
  const MethodEntry<DeviceInfoMethods>& entry = kDeviceMethods[field];
  jmethodID method = methods_->*entry.field;
  // This compares addresses, not text: a table row must use the constant kTextWithContextSignature
  // itself, as an equal string literal elsewhere could be taken for the form without a context.
  const bool withContext = entry.signature == kTextWithContextSignature;
  jobject result = withContext ? CallStaticObjectWithArg(env_, methods_->clazz, method, context_)
                               : CallStaticObject(env_, methods_->clazz, method);
  if (env_->ExceptionCheck()) {
    env_->ExceptionClear();
    // The return value of a call that threw has no meaning, so it must be neither read nor
    // deleted.
    result = nullptr;
  }
  AppendJavaString(env_, static_cast<jstring>(result), out);
  // Deleted at once, because a caller that reads many fields in one native call would otherwise
  // pile up local references.
  if (result != nullptr) env_->DeleteLocalRef(result);
}

}  // namespace vraxeg

extern "C" {

// Zeroed records are the unresolved state: ready is 0 and clazz is null, which makes the first
// resolution look the class up.
MediaInfoMethods _g_d_0_ata_ = {};
DeviceInfoMethods _g_d_1_ata_ = {};

int _D_E_VIdy_1j_nFo_(MediaInfoMethods* methods, JNIEnv* env, int /*ignored*/) {
  return vraxeg::ResolveMediaInfo(methods, env);
}

void _D_E_VIdy_1k_nFo_(MediaInfoMethods* methods, JNIEnv* env, jobject context,
                       MediaRecord* record) {
  vraxeg::ReadMediaInfo(methods, env, context, record);
}

int _D_E_VIdy_1h_nFo_(DeviceInfoMethods* methods, JNIEnv* env, int /*ignored*/) {
  return vraxeg::ResolveDeviceInfo(methods, env);
}

void _D_E_VIdy_1i_nFo_(DeviceInfoMethods* methods, JNIEnv* env, jobject context, ByteBuffer* out) {
  // The reader dereferences its pointers without checks, so null arguments are stopped here.
  if (methods == nullptr || env == nullptr || context == nullptr || out == nullptr) return;
  vraxeg::JavaDeviceInfoReader reader(methods, env, context);
  vraxeg::AppendDeviceInfoSection(&reader, out);
}

}  // extern "C"
