// Device facts for the security body; the exported forms and their
// contracts are in vraxeg/device.h, these are the names the code calls.
// What comes from the app's Java side is read through the reader
// interfaces below: jni/ supplies the Java-backed readers
// (jni/device_info_methods.h), tests and tools their own.
#ifndef VRAXEG_DEVICE_DEVICE_PROPERTIES_H_
#define VRAXEG_DEVICE_DEVICE_PROPERTIES_H_

#include <cstddef>
#include <cstdint>

#include "vraxeg/device.h"

namespace vraxeg {

// ---- system properties (system_properties.cc) ----

int GetSystemProperty(const char* name, char* value);
int EmulatorProperty();
void AppendPropertySection(ByteBuffer* out);

// ---- hardware address (mac_address.cc) ----

// ReadMacAddressFileFrom is readMacAddressFile over two given paths.
int ReadMacAddressFileFrom(char* destination, int size, const char* primary, const char* fallback);
int ReadMacAddressFile(char* destination, int size);
int ReadMacAddressByIoctl(char* destination, int size, const char* interfaceName);

// ---- resource usage and reserved records (resource_usage.cc) ----

int ReadResourceUsage(VoResourceUsage* record);
void AppendUsageRecord(const VoResourceUsage* record, ByteBuffer* out);
VoReservedRecord* ClearReservedRecord(VoReservedRecord* record);
void AppendReservedRecord(const VoReservedRecord* record, ByteBuffer* out);

// AppendBigEndian32 appends the low 32 bits of value, most significant
// byte first.
void AppendBigEndian32(ByteBuffer* out, uint32_t value);

// ---- facts from the Java utility classes (java_facts.cc) ----

// MediaReader fills fields 1 to 12 of a MediaRecord (memory sizes and
// volumes, vraxeg/device.h), -1 and 0xFF for what it cannot read.
class MediaReader {
 public:
  virtual void ReadMedia(MediaRecord* record) = 0;

 protected:
  ~MediaReader() = default;
};

// The texts of the device-information section, in DeviceInfoMethods
// order (getBoard .. getTags).
inline constexpr size_t kDeviceInfoFields = 15;

// DeviceInfoReader reads the device-information texts. Ready is false when
// none can be read; AppendField appends text field (below
// kDeviceInfoFields) without a terminating zero, nothing when the text is
// absent.
class DeviceInfoReader {
 public:
  virtual bool Ready() = 0;
  virtual void AppendField(size_t field, ByteBuffer* out) = 0;

 protected:
  ~DeviceInfoReader() = default;
};

void AppendMediaRecord(const MediaRecord* record, ByteBuffer* out);
// AppendDeviceInfoSection appends the section of _D_E_VIdy_1i_nFo_ from
// reader: every field empty when it is not ready. Nothing for a null
// argument.
void AppendDeviceInfoSection(DeviceInfoReader* reader, ByteBuffer* out);

// Sizes of what the writers append.
inline constexpr int kUsageRecordBytes = 72;
inline constexpr int kReservedRecordBytes = 56;
inline constexpr int kMediaRecordBytes = 20;

}  // namespace vraxeg

#endif  // VRAXEG_DEVICE_DEVICE_PROPERTIES_H_
