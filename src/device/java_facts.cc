// The binary forms of what the Java utility classes report; the readers
// that ask them are jni/'s.
#include <cstddef>

#include "device/device_properties.h"
#include "device/section_length.h"

namespace vraxeg {

void AppendMediaRecord(const MediaRecord* record, ByteBuffer* out) {
  if (record == nullptr || out == nullptr) return;
  AppendBigEndian32(out, static_cast<uint32_t>(record->availableInternalMemory));
  AppendBigEndian32(out, static_cast<uint32_t>(record->totalInternalMemory));
  static_assert(sizeof(MediaRecord) == kMediaRecordBytes);
  static_assert(offsetof(MediaRecord, reserved) + 2 == kMediaRecordBytes);
  out->append(out, &record->alarmVolume, 12);
}

void AppendDeviceInfoSection(DeviceInfoReader* reader, ByteBuffer* out) {
  if (reader == nullptr || out == nullptr) return;
  const bool ready = reader->Ready();
  SectionLength length(out);
  for (size_t field = 0; field < kDeviceInfoFields; ++field) {
    if (ready) reader->AppendField(field, out);
    out->appendByte(out, 0);
  }
}

}  // namespace vraxeg
