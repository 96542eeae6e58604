// The dynamic data store's typed values as texts: the type tags that end
// each storage key, the value text written for each Java type, its reading
// back, the native methods' default results, and the failure tags of the
// conversions. Number texts come from GlobalName slots 42-44, hex from
// slots 67 and 63. No state; any thread.
#ifndef VRAXEG_DYNAMIC_VALUE_TEXT_H_
#define VRAXEG_DYNAMIC_VALUE_TEXT_H_

#include <cstddef>
#include <cstdint>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/codes.h"
#include "vraxeg/error_record.h"

namespace vraxeg {

enum class DynamicType { kString, kInt, kFloat, kBoolean, kLong, kByteArray };

// TypeTag: "LString", "I", "F", "Z", "J", "[B". The storage key of a value
// is the caller's key, '%' and the tag: the int under "volume" is kept as
// "volume%I".
const char* TypeTag(DynamicType type);

// Default results of the native methods: every put returns
// kDynamicPutDefault for a missing key or value; a get returns its type's
// default whenever it has no value.
constexpr int kDynamicPutDefault = VO_NULL_ARGUMENT;
constexpr int32_t kDynamicIntDefault = -1;
constexpr float kDynamicFloatDefault = -1.0f;
constexpr int64_t kDynamicLongDefault = -1;
constexpr bool kDynamicBooleanDefault = false;

// The handlers' own failures (preserve 0, extra 0), under the tags of
// vraxeg/codes.h: kPutStringTag VO_JAVA_TEXT_UNREADABLE; kPutIntTag,
// kPutFloatTag, kPutLongTag VO_INT_TEXT_NOT_MADE, VO_FLOAT_TEXT_NOT_MADE,
// VO_LONG_TEXT_NOT_MADE; kPutByteArrayTag VO_JAVA_BYTES_UNREADABLE (array)
// and VO_DIGEST_NOT_MADE (hex); the gets' tags VO_NO_VALUE_TEXT, and
// kGetStringTag VO_STRING_ARRAY_NOT_MADE, kGetBooleanTag
// VO_BOOLEAN_TEXT_INVALID, kGetByteArrayTag VO_BYTE_ARRAY_TEXT_INVALID and
// VO_RESULT_ARRAY_NOT_MADE.

// Value texts: malloc'd, NUL-terminated, or null with err failed under the
// type's tag. They hold the value: release them through a SecretText.
// err may be null.
char* IntValueText(int32_t value, ErrorRecord* err);   // decimal
char* FloatValueText(float value, ErrorRecord* err);   // "%f": six digits after the point
char* LongValueText(int64_t value, ErrorRecord* err);  // decimal
// BooleanValueText: "1" for the Java value 1, "0" for anything else.
char* BooleanValueText(uint8_t value);
// ByteArrayValueText: lower-case hex of count bytes ("" for none); null
// bytes with a non-zero count count as an unreadable array
// (VO_JAVA_BYTES_UNREADABLE).
char* ByteArrayValueText(const uint8_t* bytes, size_t count, ErrorRecord* err);

// Reading back, as C reads numbers: atoi, strtod narrowed to float, atoll.
// A null text reads as the type's default.
int32_t IntFromText(const char* text);
float FloatFromText(const char* text);
int64_t LongFromText(const char* text);
// BooleanFromText: a first character '1' is true, '0' false; anything else
// returns false with VO_BOOLEAN_TEXT_INVALID in err.
bool BooleanFromText(const char* text, ErrorRecord* err);
// ByteArrayFromText: the hex decoding (pairs of either case; an odd last
// digit is ignored), a new buffer (release it through a SecretBuffer) or
// null.
ByteBuffer* ByteArrayFromText(const char* text);

}  // namespace vraxeg

#endif  // VRAXEG_DYNAMIC_VALUE_TEXT_H_
