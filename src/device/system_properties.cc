// The property section: system properties around the identifiers recorded
// at initialisation.
#include <cstddef>
#include <cstdlib>
#include <iterator>

#include "core/owned.h"
#include "core/slots.h"
#include "device/device_properties.h"
#include "device/section_length.h"
#include "platform/system_property.h"
#include "vraxeg/package_info.h"

namespace vraxeg {
namespace {

// The property fields before and after the recorded identifiers.
constexpr const char* kLeadingProperties[] = {
    "ro.product.board",
    "ro.product.brand",
    "ro.product.device",
    "ro.build.display.id",
    "ro.build.version.incremental",
};
// Fields carry no names, only their place, so reordering, adding or dropping an entry in either
// list shifts what later fields mean.
constexpr const char* kTrailingProperties[] = {
    "ro.product.manufacturer",  "ro.product.model",     "ro.product.name",
    "ro.build.version.release", "ro.build.version.sdk", "ro.build.tags",
};

// Writes one field ended by a 0 byte. An empty value still gets its 0, so a missing property keeps
// its place in the section.
void AppendField(ByteBuffer* out, const char* bytes, int count) {
  if (count > 0) out->append(out, reinterpret_cast<const VoUInt8*>(bytes), count);
  out->appendByte(out, 0);
}

void AppendFields(ByteBuffer* out, ByteBuffer* field) {
  out->appendBuffer(out, field);
  out->appendByte(out, 0);
}

// value is scratch space reused for each lookup; the caller provides VO_PROPERTY_VALUE_MAX bytes.
void AppendProperties(ByteBuffer* out, const char* const* names, size_t count, char* value) {
  for (size_t i = 0; i < count; ++i) {
    const int length = GetSystemProperty(names[i], value);
    AppendField(out, value, length > 0 ? length : 0);
  }
}

}  // namespace

int GetSystemProperty(const char* name, char* value) {
  return platform::SystemPropertyGet(name, value);
}

int EmulatorProperty() {
  char value[VO_PROPERTY_VALUE_MAX] = {};
  // A missing or empty property counts as 0, and so does text that atoi finds no number in.
  if (GetSystemProperty("ro.kernel.qemu", value) <= 0) return 0;
  return std::atoi(value);
}

void AppendPropertySection(ByteBuffer* out) {
  if (out == nullptr) return;
  ByteBufferPtr imei = NewByteBuffer();
  ByteBufferPtr imsi = NewByteBuffer();
  ByteBufferPtr mac = NewByteBuffer();
  // One slot call fills both buffers, so it runs only when both were made.
  if (imei && imsi) {
    auto appendIds = Slot<VO_SLOT_APPEND_DEVICE_IDS>();
    if (appendIds != nullptr) appendIds(imei.get(), imsi.get());
  }
  __JIk__(mac.get());

  char value[VO_PROPERTY_VALUE_MAX] = {};
  // length is not used by name: its constructor and destructor bracket the appends below, so it
  // must be declared before the first field.
  SectionLength length(out);
  AppendProperties(out, kLeadingProperties, std::size(kLeadingProperties), value);
  AppendFields(out, imei.get());
  AppendFields(out, imsi.get());
  // An empty field sits between imsi and mac; without it the later fields would move up one place.
  out->appendByte(out, 0);
  AppendFields(out, mac.get());
  AppendProperties(out, kTrailingProperties, std::size(kTrailingProperties), value);
}

}  // namespace vraxeg
