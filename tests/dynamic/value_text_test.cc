/*
 * Checks the conversion between typed values and the texts kept for them, in both directions,
 * along with the tag that names each type. Numbers are read back as leniently as C reads them,
 * while null input has answers of its own. Conversions that can fail report it through an
 * ErrorRecord, whose code stays 0 on success.
 */
#include "dynamic/value_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "core/owned.h"
#include "support/test_support.h"

namespace vraxeg {
namespace {

using test::Bytes;
using test::TakeText;

// The tags are the endings of storage keys such as "volume%I", so changing one would make values
// already stored under the old key unreachable.
TEST(ValueTextTest, TypeTags) {
  EXPECT_STREQ(TypeTag(DynamicType::kString), "LString");
  EXPECT_STREQ(TypeTag(DynamicType::kInt), "I");
  EXPECT_STREQ(TypeTag(DynamicType::kFloat), "F");
  EXPECT_STREQ(TypeTag(DynamicType::kBoolean), "Z");
  EXPECT_STREQ(TypeTag(DynamicType::kLong), "J");
  EXPECT_STREQ(TypeTag(DynamicType::kByteArray), "[B");
}

TEST(ValueTextTest, TextsWritten) {
  ErrorRecord err = {};
  EXPECT_EQ(TakeText(IntValueText(42, &err)), "42");
  EXPECT_EQ(TakeText(IntValueText(INT32_MIN, &err)), "-2147483648");
  // Six decimals and no exponent, whatever the size: 0.1f is slightly more than 0.1 but rounds to
  // "0.100000".
  EXPECT_EQ(TakeText(FloatValueText(3.5f, &err)), "3.500000");
  EXPECT_EQ(TakeText(FloatValueText(0.1f, &err)), "0.100000");
  EXPECT_EQ(TakeText(FloatValueText(-1e10f, &err)), "-10000000000.000000");
  EXPECT_EQ(TakeText(LongValueText(INT64_MIN, &err)), "-9223372036854775808");
  EXPECT_EQ(TakeText(LongValueText(INT64_MAX, &err)), "9223372036854775807");
  EXPECT_EQ(TakeText(LongValueText(-9000000000LL, &err)), "-9000000000");
  EXPECT_EQ(TakeText(BooleanValueText(1)), "1");
  EXPECT_EQ(TakeText(BooleanValueText(0)), "0");
  EXPECT_EQ(TakeText(BooleanValueText(2)), "0");  // only the Java value 1 is true
  const uint8_t bytes[] = {0x00, 0xAB, 0x10};
  EXPECT_EQ(TakeText(ByteArrayValueText(bytes, 3, &err)), "00ab10");
  // No bytes give an empty text without an error; a null array with a length gives null and sets
  // the record.
  EXPECT_EQ(TakeText(ByteArrayValueText(bytes, 0, &err)), "");
  EXPECT_EQ(err.code, 0);
  EXPECT_EQ(ByteArrayValueText(nullptr, 2, &err), nullptr);
  EXPECT_STREQ(err.tag, "_XX_AAA_V_DDsc45df_");
  EXPECT_EQ(err.code, -41);
}

TEST(ValueTextTest, TextsReadBackAsCReadsThem) {
  EXPECT_EQ(IntFromText("-17"), -17);
  EXPECT_EQ(IntFromText("12abc"), 12);
  EXPECT_EQ(IntFromText("not a number"), 0);
  // Null gives -1, whereas a text without digits gives 0.
  EXPECT_EQ(IntFromText(nullptr), -1);
  EXPECT_FLOAT_EQ(FloatFromText("3.500000"), 3.5f);
  EXPECT_FLOAT_EQ(FloatFromText("x"), 0.0f);
  EXPECT_EQ(LongFromText("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(LongFromText(nullptr), -1);

  // The first character alone decides: "10" is true and "01" false. Anything else, the empty text
  // included, is false with code -207.
  const struct {
    const char* text;
    bool value;
    int code;
  } kBooleans[] = {{"1", true, 0},   {"10", true, 0},    {"0", false, 0},
                   {"01", false, 0}, {"t", false, -207}, {"", false, -207}};
  for (const auto& c : kBooleans) {
    SCOPED_TRACE(c.text);
    ErrorRecord err = {};
    EXPECT_EQ(BooleanFromText(c.text, &err), c.value);
    EXPECT_EQ(err.code, c.code);
    if (c.code != 0) {
      EXPECT_STREQ(err.tag, "_XX_AAA_A_DDsc45df_");
    }
  }

  ByteBufferPtr bytes(ByteArrayFromText("00AB1f"));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(Bytes(bytes.get()), std::string("\x00\xab\x1f", 3));
  // A digit left without a partner is dropped: "abc" gives the single byte 0xab.
  ByteBufferPtr odd(ByteArrayFromText("abc"));
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(Bytes(odd.get()), "\xab");
  EXPECT_EQ(ByteArrayFromText(nullptr), nullptr);
}

}  // namespace
}  // namespace vraxeg
