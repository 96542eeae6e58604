// The platform's system properties. On a device they come from the
// platform's property service; off the device from a property file that a
// test or a developer names:
//
//     VRAXEG_SYSTEM_PROPERTIES=/path/to/build.prop
//
// The file has the platform's build.prop format: one key=value per line,
// blank lines and lines starting with '#' ignored, whitespace around the
// key ignored, the value taken as it stands up to the end of the line (a
// trailing carriage return dropped) or a 0 byte in it. When a key occurs more than once the
// last line wins. An unset variable, a missing file or an absent key give
// an empty value. The file is read on every call, so a test may change the
// variable or the file between calls.
#ifndef VRAXEG_PLATFORM_SYSTEM_PROPERTY_H_
#define VRAXEG_PLATFORM_SYSTEM_PROPERTY_H_

namespace vraxeg::platform {

// Bytes of a value buffer, terminating zero included (the platform's
// PROP_VALUE_MAX).
inline constexpr int kSystemPropertyValueMax = 92;

// The environment variable that names the host property file.
inline constexpr char kSystemPropertiesVariable[] = "VRAXEG_SYSTEM_PROPERTIES";

// SystemPropertyGet writes the value of name into value (at least
// kSystemPropertyValueMax bytes; longer values are cut to 91 bytes) with a
// terminating zero and returns its length: 0 when the property is not set,
// -1 for a null argument (value untouched). Thread-safe.
int SystemPropertyGet(const char* name, char* value);

}  // namespace vraxeg::platform

#endif  // VRAXEG_PLATFORM_SYSTEM_PROPERTY_H_
