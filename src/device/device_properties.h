// Device facts for the security body; the exported forms and their
// contracts are in vraxeg/device.h, these are the names the code calls.
#ifndef VRAXEG_DEVICE_DEVICE_PROPERTIES_H_
#define VRAXEG_DEVICE_DEVICE_PROPERTIES_H_

#include <jni.h>

#include <cstdint>

#include "vraxeg/device.h"

namespace vraxeg {

int GetSystemProperty(const char* name, char* value);
int EmulatorProperty();
void AppendPropertySection(ByteBuffer* out);

// ReadMacAddressFileFrom is readMacAddressFile over two given paths.
int ReadMacAddressFileFrom(char* destination, int size, const char* primary,
                           const char* fallback);
int ReadMacAddressFile(char* destination, int size);
int ReadMacAddressByIoctl(char* destination, int size, const char* interfaceName);

int ReadResourceUsage(VoResourceUsage* record);
void AppendUsageRecord(const VoResourceUsage* record, ByteBuffer* out);
VoReservedRecord* ClearReservedRecord(VoReservedRecord* record);
void AppendReservedRecord(const VoReservedRecord* record, ByteBuffer* out);

int ResolveMediaInfo(MediaInfoMethods* methods, JNIEnv* env);
void ReadMediaInfo(MediaInfoMethods* methods, JNIEnv* env, jobject context, MediaRecord* record);
void AppendMediaRecord(const MediaRecord* record, ByteBuffer* out);
int ResolveDeviceInfo(DeviceInfoMethods* methods, JNIEnv* env);
void AppendDeviceInfoSection(DeviceInfoMethods* methods, JNIEnv* env, jobject context,
                             ByteBuffer* out);

// AppendBigEndian32 appends the low 32 bits of value, most significant
// byte first.
void AppendBigEndian32(ByteBuffer* out, uint32_t value);

// Sizes of what the writers append.
inline constexpr int kUsageRecordBytes = 72;
inline constexpr int kReservedRecordBytes = 56;
inline constexpr int kMediaRecordBytes = 20;

}  // namespace vraxeg

#endif  // VRAXEG_DEVICE_DEVICE_PROPERTIES_H_
