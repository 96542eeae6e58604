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
constexpr int kDynamicPutDefault = -2;
constexpr int32_t kDynamicIntDefault = -1;
constexpr float kDynamicFloatDefault = -1.0f;
constexpr int64_t kDynamicLongDefault = -1;
constexpr bool kDynamicBooleanDefault = false;

// Failure tags and codes of the handlers' own steps (preserve 0, extra 0).
inline constexpr char kPutStringTag[] = "_XX_AAA_Q_DDsc45df_";     // -33 characters unreadable
inline constexpr char kPutIntTag[] = "_XX_AAA_R_DDsc45df_";        // -201
inline constexpr char kPutFloatTag[] = "_XX_AAA_S_DDsc45df_";      // -202
inline constexpr char kPutLongTag[] = "_XX_AAA_U_DDsc45df_";       // -203
inline constexpr char kPutByteArrayTag[] = "_XX_AAA_V_DDsc45df_";  // -41 array, -34 hex
inline constexpr char kGetStringTag[] = "_XX_AAA_W_DDsc45df_";     // -205 no text, -43 no array
inline constexpr char kGetIntTag[] = "_XX_AAA_X_DDsc45df_";        // -205 no text
inline constexpr char kGetFloatTag[] = "_XX_AAA_Y_DDsc45df_";      // -205 no text
inline constexpr char kGetLongTag[] = "_XX_AAA_Z_DDsc45df_";       // -205 no text
inline constexpr char kGetBooleanTag[] = "_XX_AAA_A_DDsc45df_";    // -207 neither '1' nor '0'
inline constexpr char kGetByteArrayTag[] = "_XX_AAA_B_DDsc45df_";  // -208 not hex, -42 no array
constexpr int kIntTextFailed = -201;
constexpr int kFloatTextFailed = -202;
constexpr int kLongTextFailed = -203;
constexpr int kHexTextFailed = -34;
constexpr int kArrayUnreadable = -41;
constexpr int kCharactersUnreadable = -33;
constexpr int kNoValueText = -205;
constexpr int kNoJavaArray = -43;
constexpr int kBooleanTextInvalid = -207;
constexpr int kNotHexText = -208;
constexpr int kNoByteArray = -42;

// Value texts: malloc'd, NUL-terminated, or null with err failed under the
// type's tag. They hold the value: release them through a SecretText.
// err may be null.
char* IntValueText(int32_t value, ErrorRecord* err);    // decimal
char* FloatValueText(float value, ErrorRecord* err);    // "%f": six digits after the point
char* LongValueText(int64_t value, ErrorRecord* err);   // decimal
// BooleanValueText: "1" for the Java value 1, "0" for anything else.
char* BooleanValueText(uint8_t value);
// ByteArrayValueText: lower-case hex of count bytes ("" for none); null
// bytes with a non-zero count count as an unreadable array (-41).
char* ByteArrayValueText(const uint8_t* bytes, size_t count, ErrorRecord* err);

// Reading back, as C reads numbers: atoi, strtod narrowed to float, atoll.
// A null text reads as the type's default.
int32_t IntFromText(const char* text);
float FloatFromText(const char* text);
int64_t LongFromText(const char* text);
// BooleanFromText: a first character '1' is true, '0' false; anything else
// returns false with kBooleanTextInvalid in err.
bool BooleanFromText(const char* text, ErrorRecord* err);
// ByteArrayFromText: the hex decoding (pairs of either case; an odd last
// digit is ignored), a new buffer (release it through a SecretBuffer) or
// null.
ByteBuffer* ByteArrayFromText(const char* text);

}  // namespace vraxeg

#endif  // VRAXEG_DYNAMIC_VALUE_TEXT_H_
