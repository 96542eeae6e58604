// Shared set-up of the device tests: a property file named by the host
// property variable, recorded device identifiers, and stand-ins for the
// store's key lookups.
#ifndef VRAXEG_TESTS_DEVICE_DEVICE_TEST_SUPPORT_H_
#define VRAXEG_TESTS_DEVICE_DEVICE_TEST_SUPPORT_H_

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "core/error_record.h"
#include "platform/system_property.h"
#include "support/test_support.h"
#include "vraxeg/package_info.h"
#include "vraxeg/store_query.h"

namespace vraxeg::test {

// PropertyFile writes key=value lines to a file, points the host property
// variable at it, and restores the variable when it goes.
class PropertyFile {
 public:
  explicit PropertyFile(const std::string& content) {
    const char* old = getenv(platform::kSystemPropertiesVariable);
    if (old != nullptr) saved_ = old, hadOld_ = true;
    WriteFile(dir_.File("build.prop"), content);
    setenv(platform::kSystemPropertiesVariable, dir_.File("build.prop").c_str(), 1);
  }
  ~PropertyFile() {
    if (hadOld_) {
      setenv(platform::kSystemPropertiesVariable, saved_.c_str(), 1);
    } else {
      unsetenv(platform::kSystemPropertiesVariable);
    }
  }
  PropertyFile(const PropertyFile&) = delete;
  PropertyFile& operator=(const PropertyFile&) = delete;
  std::string path() const { return dir_.File("build.prop"); }

 private:
  TempDir dir_;
  std::string saved_;
  bool hadOld_ = false;
};

// Every property the property section reads, with distinct values.
inline std::string FullPropertyFile() {
  return "# device\n"
         "ro.product.board=msm8996\n"
         "ro.product.brand=Velmor\n"
         "ro.product.device=falcon\n"
         "ro.build.display.id=FAL-1.2.3\n"
         "ro.build.version.incremental=eng.4711\n"
         "ro.product.manufacturer=Velmor Works\n"
         "ro.product.model=Falcon X\n"
         "ro.product.name=falcon_eu\n"
         "ro.build.version.release=9\n"
         "ro.build.version.sdk=28\n"
         "ro.build.tags=release-keys\n";
}

// The identifiers recorded once per process by EnsurePackageInfo.
inline constexpr char kRecordedImei[] = "356938035643809";
inline constexpr char kRecordedImsi[] = "460001234567890";
inline constexpr char kRecordedMac[] = "00:11:22:33:44:55\n";

inline void EnsurePackageInfo() {
  ByteBufferPtr imei = BufferOf(kRecordedImei);
  ByteBufferPtr imsi = BufferOf(kRecordedImsi);
  __JIj__("/data/app/com.velmor.demo-1.apk", "/data/data/com.velmor.demo", imei.get(), imsi.get(),
          kRecordedMac);
}

// 270 varied bytes, like the DER of a 2048-bit key. A constant key would
// fold blocks of the material into zeros and give the weak keys that 3DES
// refuses.
inline std::string DefaultPublicKey() {
  std::string key(270, '\0');
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  return key;
}

// Stand-ins for GetPublicKey and GetAppKey; the test sets what they answer.
struct KeySources {
  static inline std::string publicKey = DefaultPublicKey();
  static inline bool publicKeyFails = false;
  static inline bool publicKeyAbsent = false;  // null without a failure
  static inline std::string appKey = "app-secret-0";
  static inline bool appKeyFails = false;
  static inline int lastIndex = -100;

  static ByteBuffer* PublicKey(ErrorRecord* err) {
    if (publicKeyFails) {
      FailErrorRecord(err, "__SI_b__", -49);
      return nullptr;
    }
    if (publicKeyAbsent) return nullptr;
    return BufferOf(publicKey).release();
  }
  static ByteBuffer* AppKey(StoreQuery* query, ErrorRecord* err) {
    lastIndex = query->index;
    if (appKeyFails) {
      FailErrorRecord(err, "_NS_Pb_0_", -111);
      return nullptr;
    }
    return BufferOf(appKey).release();
  }
  static void Reset() {
    publicKey = DefaultPublicKey();
    publicKeyFails = false;
    publicKeyAbsent = false;
    appKey = "app-secret-0";
    appKeyFails = false;
    lastIndex = -100;
  }
};

// KeySlots routes slots 0 and 22 to KeySources while it lives.
class KeySlots {
 public:
  KeySlots()
      : appKey_(VO_SLOT_GET_APP_KEY, reinterpret_cast<VoSlot>(&KeySources::AppKey)),
        publicKey_(VO_SLOT_GET_PUBLIC_KEY, reinterpret_cast<VoSlot>(&KeySources::PublicKey)) {
    KeySources::Reset();
  }
  ~KeySlots() { KeySources::Reset(); }

 private:
  SlotSwap appKey_;
  SlotSwap publicKey_;
};

}  // namespace vraxeg::test

#endif  // VRAXEG_TESTS_DEVICE_DEVICE_TEST_SUPPORT_H_
