/*
 * Collects facts about the device and the process and writes them to byte buffers as ordered texts
 * or big-endian words. Java-side facts take two steps: a Resolve call stores the class and static
 * method ids in a record the caller keeps and sets its ready flag, and only then do ReadMediaInfo
 * and AppendDeviceInfoSection call into Java. Before that they produce failure values or empty
 * fields. The property and device-information sections share one layout: a 2-byte length followed
 * by zero-terminated texts in a fixed order.
 */
#include "device/device_properties.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/owned.h"
#include "jni/hidden_name.h"
#include "jni/marshal.h"
#include "jni/slots.h"
#include "platform/system_property.h"
#include "vraxeg/package_info.h"

namespace vraxeg {
namespace {

// In a JNI descriptor the parentheses hold the argument types and the return type follows, so
// "(Landroid/content/Context;)I" takes a Context and returns an int. GetStaticMethodID needs an
// exact match, so a changed Java signature must be changed here too.
constexpr char kIntSignature[] = "()I";
constexpr char kIntWithContextSignature[] = "(Landroid/content/Context;)I";
constexpr char kTextSignature[] = "()Ljava/lang/String;";
constexpr char kTextWithContextSignature[] = "(Landroid/content/Context;)Ljava/lang/String;";

// Ties a Java method to the member of Record that keeps its id, which lets one loop in
// ResolveMethods fill either record type.
template <typename Record>
struct MethodEntry {
  HiddenName name;
  const char* signature;
  // A pointer to member, not an id: it is applied to a concrete record as methods->*entry.field,
  // so the tables can be constexpr and shared by all records.
  jmethodID Record::*field;
};

// The signature given here must agree with how ReadMediaInfo makes the call: no argument for the
// two memory sizes, a Context for the volumes. Order does not matter, because ReadMediaInfo picks
// ids by member name.
constexpr MethodEntry<MediaInfoMethods> kMediaMethods[] = {
    {"getAvailableInternalMemorySize", kIntSignature,
     &MediaInfoMethods::getAvailableInternalMemorySize},
    {"getTotalInternalMemorySize", kIntSignature, &MediaInfoMethods::getTotalInternalMemorySize},
    {"getCurrentAlarmVolume", kIntWithContextSignature, &MediaInfoMethods::getCurrentAlarmVolume},
    {"getCurrentCallVolume", kIntWithContextSignature, &MediaInfoMethods::getCurrentCallVolume},
    {"getCurrentMusicVolume", kIntWithContextSignature, &MediaInfoMethods::getCurrentMusicVolume},
    {"getCurrentRingVolume", kIntWithContextSignature, &MediaInfoMethods::getCurrentRingVolume},
    {"getCurrentSystemVolume", kIntWithContextSignature,
     &MediaInfoMethods::getCurrentSystemVolume},
    {"getMaxAlarmVolume", kIntWithContextSignature, &MediaInfoMethods::getMaxAlarmVolume},
    {"getMaxCallVolume", kIntWithContextSignature, &MediaInfoMethods::getMaxCallVolume},
    {"getMaxMusicVolume", kIntWithContextSignature, &MediaInfoMethods::getMaxMusicVolume},
    {"getMaxRingVolume", kIntWithContextSignature, &MediaInfoMethods::getMaxRingVolume},
    {"getMaxSystemVolume", kIntWithContextSignature, &MediaInfoMethods::getMaxSystemVolume},
    {"getDisplayInfo", kTextWithContextSignature, &MediaInfoMethods::getDisplayInfo},
};

// Order is part of the output here: AppendDeviceInfoSection writes one field per row, from first
// to last, so moving or inserting a row shifts the fields after it.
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

// The property fields before and after the recorded identifiers.
constexpr const char* kLeadingProperties[] = {
    "ro.product.board", "ro.product.brand", "ro.product.device", "ro.build.display.id",
    "ro.build.version.incremental",
};
// With the five leading properties, the two ids, one empty field and the hardware address, these
// six make 15 fields, as many as kDeviceMethods has rows and in matching positions.
constexpr const char* kTrailingProperties[] = {
    "ro.product.manufacturer", "ro.product.model",    "ro.product.name",
    "ro.build.version.release", "ro.build.version.sdk", "ro.build.tags",
};

// SectionLength writes the section's 2-byte length over its placeholder
// when it goes out of scope. The placeholder sits at the buffer's full
// length: a buffer past 64 KiB still gets the length at the section's
// start.
class SectionLength {
 public:
  // start_ is taken before the placeholder is appended, so the stored length counts its own two
  // bytes. A section that starts at 10 and ends at 310 stores 300, written as 0x01 0x2C.
  explicit SectionLength(ByteBuffer* out) : out_(out), start_(out->length) {
    out_->appendByte(out_, 0);
    out_->appendByte(out_, 0);
  }
  // A copy would write the length a second time when it was destroyed, possibly after more data
  // had been appended.
  SectionLength(const SectionLength&) = delete;
  SectionLength& operator=(const SectionLength&) = delete;
  ~SectionLength() {
    // Only the low 16 bits fit the placeholder: a section of 65,537 bytes stores 1.
    const int length = (out_->length - start_) & 0xFFFF;
    out_->setByte(out_, start_, length >> 8);
    out_->setByte(out_, start_ + 1, length & 0xFF);
  }

 private:
  ByteBuffer* out_;
  int start_;
};

// A count of zero or less leaves just the terminator, so an absent value still takes up its place
// and later fields keep their positions.
void AppendField(ByteBuffer* out, const char* bytes, int count) {
  if (count > 0) out->append(out, reinterpret_cast<const VoUInt8*>(bytes), count);
  out->appendByte(out, 0);
}

void AppendFields(ByteBuffer* out, ByteBuffer* field) {
  out->appendBuffer(out, field);
  out->appendByte(out, 0);
}

// value is scratch space reused for each name and must hold VO_PROPERTY_VALUE_MAX bytes. Text left
// from an earlier property is not written again, because a lookup that returns zero or less is
// appended with a count of 0.
void AppendProperties(ByteBuffer* out, const char* const* names, size_t count, char* value) {
  for (size_t i = 0; i < count; ++i) {
    const int length = GetSystemProperty(names[i], value);
    AppendField(out, value, length > 0 ? length : 0);
  }
}

// Returns 0 once every id is found, -2 when the record was already resolved, and -1 for null
// arguments or a failed lookup. After -1 the ready flag is still 0, so the call can be repeated.
template <typename Record, size_t N>
int ResolveMethods(Record* methods, JNIEnv* env, const HiddenName& className,
                   const MethodEntry<Record> (&entries)[N]) {
  if (methods == nullptr || env == nullptr) return -1;
  // The acquire load pairs with the release store at the end, so a thread that sees ready set also
  // sees the class and ids written before it.
  if (__atomic_load_n(&methods->ready, __ATOMIC_ACQUIRE) != 0) return -2;
  // A class kept from an earlier attempt that failed on a method is reused, which avoids creating
  // a second global reference.
  if (methods->clazz == nullptr) {
    ComposedName path(className);
    jclass local = env->FindClass(path.c_str());
    // A failed FindClass leaves a Java exception pending, and most JNI calls are not allowed until
    // it is cleared.
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (local == nullptr) return -1;
    // FindClass returns a local reference that ends with the current native call. The record
    // outlives that, and the method ids stay valid only while the class is loaded, so a global
    // reference is kept.
    methods->clazz = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (methods->clazz == nullptr) return -1;
  }
  bool all = true;
  // The loop goes on after a miss and stores null for that method. Those nulls are not used for
  // calls, because one miss keeps ready at 0.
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
  // Must stay the last write: once ready is set, readers use clazz and the ids without further
  // checks.
  __atomic_store_n(&methods->ready, 1, __ATOMIC_RELEASE);
  return 0;
}

bool IsReady(const int& flag) { return __atomic_load_n(&flag, __ATOMIC_ACQUIRE) != 0; }

// A utility method that throws counts as one that returned nothing.
jint StaticInt(JNIEnv* env, jclass clazz, jmethodID method, jobject context) {
  // A null context selects the call without arguments, so it must be passed exactly for methods
  // whose signature has no Context.
  const jint value = context == nullptr ? CallStaticInt(env, clazz, method)
                                        : CallStaticIntWithArg(env, clazz, method, context);
  // The exception is cleared here so that the next JNI call in the caller's sequence may run. The
  // returned value has no meaning after a throw and is replaced by -1.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return -1;
  }
  return value;
}

// Keeps the low byte, which turns the -1 of a failed call into 0xFF, the same mark ReadMediaInfo
// sets when nothing is resolved. A volume of 7 stays 7.
uint8_t Volume(JNIEnv* env, const MediaInfoMethods* methods, jmethodID method, jobject context) {
  return static_cast<uint8_t>(StaticInt(env, methods->clazz, method, context) & 0xFF);
}

}  // namespace

int GetSystemProperty(const char* name, char* value) {
  return platform::SystemPropertyGet(name, value);
}

// A missing or empty property, "0" and text that does not start with a number all give 0, while
// "1" gives 1.
int EmulatorProperty() {
  char value[VO_PROPERTY_VALUE_MAX] = {};
  if (GetSystemProperty("ro.kernel.qemu", value) <= 0) return 0;
  return std::atoi(value);
}

void AppendPropertySection(ByteBuffer* out) {
  if (out == nullptr) return;
  ByteBufferPtr imei = NewByteBuffer();
  ByteBufferPtr imsi = NewByteBuffer();
  ByteBufferPtr mac = NewByteBuffer();
  // Both buffers must exist before the slot is called. When the slot is empty, the two buffers
  // stay as created.
  if (imei && imsi) {
    auto appendIds = Slot<VoAppendDeviceIdsFn>(VO_SLOT_APPEND_DEVICE_IDS);
    if (appendIds != nullptr) appendIds(imei.get(), imsi.get());
  }
  __JIk__(mac.get());

  char value[VO_PROPERTY_VALUE_MAX] = {};
  // Declared after the identifiers are gathered and just before the first append. Its destructor
  // fills in the length on return, so everything appended to out below this line is counted.
  SectionLength length(out);
  AppendProperties(out, kLeadingProperties, std::size(kLeadingProperties), value);
  AppendFields(out, imei.get());
  AppendFields(out, imsi.get());
  // An empty field in the position that getLocale has in the device-information section. Without
  // it the hardware address and the fields after it would move up by one.
  out->appendByte(out, 0);
  AppendFields(out, mac.get());
  AppendProperties(out, kTrailingProperties, std::size(kTrailingProperties), value);
}

int ReadMacAddressFileFrom(char* destination, int size, const char* primary,
                           const char* fallback) {
  if (destination == nullptr || size < 1 || primary == nullptr || fallback == nullptr) return -1;
  int result = 0;
  std::FILE* file = std::fopen(primary, "r");
  if (file == nullptr) {
    // Records that the fallback was tried, so the caller can tell which path supplied the text: 0
    // for primary, 1 for fallback. 1 is also returned when neither opens.
    result = 1;
    file = std::fopen(fallback, "r");
    if (file == nullptr) return 1;
  }
  // One byte is held back for the terminator: a size of 18 reads at most 17 characters, exactly an
  // address such as "02:00:00:00:00:00" without the newline that follows it in the file.
  const size_t n = std::fread(destination, 1, static_cast<size_t>(size - 1), file);
  if (n > 0) destination[n] = '\0';
  std::fclose(file);
  return result;
}

int ReadMacAddressFile(char* destination, int size) {
  ComposedName wlan(HiddenName("/sys/class/net/wlan0/address"));
  ComposedName eth(HiddenName("/sys/class/net/eth0/address"));
  return ReadMacAddressFileFrom(destination, size, wlan.c_str(), eth.c_str());
}

int ReadMacAddressByIoctl(char* destination, int size, const char* interfaceName) {
  if (destination == nullptr || size < 1 || interfaceName == nullptr) return -1;
  // Nothing is sent or connected: the ioctl just needs a socket descriptor to reach the network
  // interface layer.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  ifreq request{};
  // ifr_name has 16 bytes and request starts zeroed, so copying at most 15 leaves the last byte as
  // terminator even for a longer name.
  std::strncpy(request.ifr_name, interfaceName, 15);
  const int status = ioctl(fd, SIOCGIFHWADDR, &request);
  close(fd);
  if (status < 0) return -1;
  // Read as unsigned because a signed char of 0xAB would be sign-extended and printed as ffffffab.
  const auto* hw = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", hw[0], hw[1], hw[2], hw[3],
                hw[4], hw[5]);
  // A short destination gets a cut but terminated text: size 9 yields "02:00:00".
  const size_t n = std::min(static_cast<size_t>(size - 1), std::strlen(text));
  std::memcpy(destination, text, n);
  destination[n] = '\0';
  return 0;
}

int ReadResourceUsage(VoResourceUsage* record) {
  if (record == nullptr) return -1;
  rusage usage{};
  const int result = getrusage(RUSAGE_SELF, &usage);
  *record = VoResourceUsage{
      static_cast<long>(usage.ru_utime.tv_sec), static_cast<long>(usage.ru_utime.tv_usec),
      static_cast<long>(usage.ru_stime.tv_sec), static_cast<long>(usage.ru_stime.tv_usec),
      usage.ru_maxrss,   usage.ru_ixrss,  usage.ru_idrss,   usage.ru_isrss,
      usage.ru_minflt,   usage.ru_majflt, usage.ru_nswap,   usage.ru_inblock,
      usage.ru_oublock,  usage.ru_msgsnd, usage.ru_msgrcv,  usage.ru_nsignals,
      usage.ru_nvcsw,    usage.ru_nivcsw,
  };
  return result;
}

void AppendBigEndian32(ByteBuffer* out, uint32_t value) {
  const VoUInt8 bytes[4] = {static_cast<VoUInt8>(value >> 24), static_cast<VoUInt8>(value >> 16),
                            static_cast<VoUInt8>(value >> 8), static_cast<VoUInt8>(value)};
  out->append(out, bytes, 4);
}

void AppendUsageRecord(const VoResourceUsage* record, ByteBuffer* out) {
  if (record == nullptr || out == nullptr) return;
  const long words[] = {
      record->userSeconds,  record->userMicroseconds, record->systemSeconds,
      record->systemMicroseconds, record->maxResidentSet, record->sharedMemory,
      record->unsharedData, record->unsharedStack,    record->minorFaults,
      record->majorFaults,  record->swaps,            record->blockInputs,
      record->blockOutputs, record->messagesSent,     record->messagesReceived,
      record->signals,      record->voluntarySwitches, record->involuntarySwitches,
  };
  // 18 words of 4 bytes make 72. A field added to the list without changing the constant stops the
  // build.
  static_assert(std::size(words) * 4 == kUsageRecordBytes);
  for (long word : words) AppendBigEndian32(out, static_cast<uint32_t>(word));
}

VoReservedRecord* ClearReservedRecord(VoReservedRecord* record) {
  if (record != nullptr) *record = VoReservedRecord{};
  return record;
}

void AppendReservedRecord(const VoReservedRecord* record, ByteBuffer* out) {
  if (record == nullptr || out == nullptr) return;
  static_assert(std::size(VoReservedRecord{}.word) * 4 == kReservedRecordBytes);
  for (long word : record->word) AppendBigEndian32(out, static_cast<uint32_t>(word));
}

int ResolveMediaInfo(MediaInfoMethods* methods, JNIEnv* env) {
  return ResolveMethods(methods, env, HiddenName("com/velmor/security/morvane/util/MediaInfoUtil"),
                        kMediaMethods);
}

int ResolveDeviceInfo(DeviceInfoMethods* methods, JNIEnv* env) {
  return ResolveMethods(methods, env,
                        HiddenName("com/velmor/security/morvane/util/DeviceInfoUtil"),
                        kDeviceMethods);
}

void ReadMediaInfo(MediaInfoMethods* methods, JNIEnv* env, jobject context, MediaRecord* record) {
  // A null context has to be refused here, since StaticInt would take it as a request for the call
  // without arguments.
  if (methods == nullptr || env == nullptr || context == nullptr || record == nullptr) return;
  if (!IsReady(methods->ready)) {
    record->availableInternalMemory = -1;
    record->totalInternalMemory = -1;
    // Covers the ten volume bytes that start at alarmVolume and stops before the two reserved
    // bytes, which keep what the caller put there.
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

void AppendMediaRecord(const MediaRecord* record, ByteBuffer* out) {
  if (record == nullptr || out == nullptr) return;
  AppendBigEndian32(out, static_cast<uint32_t>(record->availableInternalMemory));
  AppendBigEndian32(out, static_cast<uint32_t>(record->totalInternalMemory));
  static_assert(sizeof(MediaRecord) == kMediaRecordBytes);
  // Together the asserts fix the layout at 8 bytes of sizes, 10 of volumes and 2 reserved, with no
  // padding at the end. The 12-byte append below relies on this.
  static_assert(offsetof(MediaRecord, reserved) + 2 == kMediaRecordBytes);
  out->append(out, &record->alarmVolume, 12);
}

void AppendDeviceInfoSection(DeviceInfoMethods* methods, JNIEnv* env, jobject context,
                             ByteBuffer* out) {
  if (methods == nullptr || env == nullptr || context == nullptr || out == nullptr) return;
  // Read once, so the section is either filled from Java or left wholly empty even if another
  // thread finishes resolving meanwhile. When not ready it is 17 bytes long: the length 0x0011 and
  // 15 zero bytes.
  const bool ready = IsReady(methods->ready);
  SectionLength length(out);
  for (const MethodEntry<DeviceInfoMethods>& entry : kDeviceMethods) {
    if (ready) {
      jmethodID method = methods->*entry.field;
      // Compares addresses, not text. This works because the table rows point to the constant
      // itself; a row with its own literal of the same text could take the wrong call form.
      const bool withContext = entry.signature == kTextWithContextSignature;
      jobject result = withContext ? CallStaticObjectWithArg(env, methods->clazz, method, context)
                                   : CallStaticObject(env, methods->clazz, method);
      if (env->ExceptionCheck()) {
        env->ExceptionClear();
        result = nullptr;
      }
      AppendJavaString(env, static_cast<jstring>(result), out);
      // Released on each pass, so local references do not pile up over the 15 calls.
      if (result != nullptr) env->DeleteLocalRef(result);
    }
    out->appendByte(out, 0);
  }
}

}  // namespace vraxeg
