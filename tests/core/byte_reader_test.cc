#include "core/byte_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vraxeg {
namespace {

using namespace std::string_literals;

TEST(ByteReaderTest, IntegersAreLittleEndianAndAFailedReadMovesNothing) {
  const std::string input = "\x01\x02\x03\x04\x05\x06\x07\x08\x09"s;
  ByteReader r(input);
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  ASSERT_TRUE(r.ReadU16LE(&u16));
  EXPECT_EQ(u16, 0x0201);
  ASSERT_TRUE(r.ReadU32LE(&u32));
  EXPECT_EQ(u32, 0x06050403u);
  EXPECT_FALSE(r.ReadU64LE(&u64));
  EXPECT_EQ(r.remaining(), 3u);
  std::string_view rest;
  EXPECT_FALSE(r.ReadBytes(4, &rest));
  ASSERT_TRUE(r.ReadBytes(3, &rest));
  EXPECT_EQ(rest, "\x07\x08\x09"s);
  EXPECT_TRUE(r.empty());
}

TEST(ByteReaderTest, LengthPrefixesNeverReachPastTheEnd) {
  struct Case {
    const char* name;
    std::string input;
    bool wide;  // 64-bit prefix
    bool ok;
    std::string body;
  } kCases[] = {
      {"exact", "\x02\x00\x00\x00" "ab"s, false, true, "ab"},
      {"empty body", "\x00\x00\x00\x00"s, false, true, ""},
      {"one short", "\x03\x00\x00\x00" "ab"s, false, false, ""},
      {"huge 32-bit length", "\xff\xff\xff\xff" "ab"s, false, false, ""},
      {"short prefix", "\x02\x00"s, false, false, ""},
      {"64-bit exact", "\x01\x00\x00\x00\x00\x00\x00\x00" "z"s, true, true, "z"},
      {"64-bit beyond size_t", "\x01\x00\x00\x00\x00\x00\x00\x80" "z"s, true, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ByteReader r(c.input);
    ByteReader body;
    const bool ok = c.wide ? r.ReadU64LengthPrefixed(&body) : r.ReadU32LengthPrefixed(&body);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(body.rest(), c.body);
    } else {
      EXPECT_EQ(r.remaining(), c.input.size());
    }
  }
}

TEST(ByteReaderTest, DerElements) {
  struct Case {
    const char* name;
    std::string input;
    bool ok;
    uint8_t tag;
    size_t contentLength;
  } kCases[] = {
      {"short form", "\x30\x02\x05\x00"s, true, 0x30, 2},
      {"long form", "\x04\x81\x03" "abc"s, true, 0x04, 3},
      {"two length bytes", "\x04\x82\x00\x01" "x"s, true, 0x04, 1},
      {"content runs past", "\x04\x05" "abc"s, false, 0, 0},
      {"indefinite length", "\x30\x80\x00\x00"s, false, 0, 0},
      {"five length bytes", "\x04\x85\x00\x00\x00\x00\x01" "x"s, false, 0, 0},
      {"high tag number", "\x1f\x81\x01\x00"s, false, 0, 0},
      {"no length", "\x04"s, false, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ByteReader r(c.input);
    ByteReader::DerElement e;
    ASSERT_EQ(r.ReadDerElement(&e), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.remaining(), c.input.size());
      continue;
    }
    EXPECT_EQ(e.tag, c.tag);
    EXPECT_EQ(e.content.size(), c.contentLength);
    EXPECT_EQ(e.whole, c.input);
  }
  const std::string two = "\x02\x01\x05\x04\x00"s;
  ByteReader r(two);
  ByteReader::DerElement e;
  EXPECT_FALSE(r.ReadDerTagged(0x04, &e));
  EXPECT_EQ(r.remaining(), 5u);
  EXPECT_TRUE(r.ReadDerTagged(0x02, &e));
  EXPECT_TRUE(r.ReadDerTagged(0x04, &e));
  EXPECT_TRUE(r.empty());
}

}  // namespace
}  // namespace vraxeg
