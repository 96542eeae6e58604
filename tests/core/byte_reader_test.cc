/*
 * Checks a bounds-checked reader and its matching writer on hand-made byte strings, mostly as
 * tables of named cases. The reader consumes from the front, and the rule tested throughout is
 * that a failed read leaves its position alone, so a caller can try something else from the same
 * place. DER elements are read under a strict and a lenient rule set, and the tables show where
 * the two part. The writer behaves differently on failure: the first refused write makes all later
 * ones fail, so a caller may write a whole sequence and test ok() once.
 */
#include "core/byte_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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
  // Of nine bytes, 2 + 4 are gone and 3 are left, too few for 8; the next check shows that those 3
  // are still there.
  EXPECT_FALSE(r.ReadU64LE(&u64));
  EXPECT_EQ(r.remaining(), 3u);
  std::string_view rest;
  EXPECT_FALSE(r.ReadBytes(4, &rest));
  ASSERT_TRUE(r.ReadBytes(3, &rest));
  EXPECT_EQ(rest, "\x07\x08\x09"s);
  EXPECT_TRUE(r.empty());
}

TEST(ByteReaderTest, BigEndianIntegers) {
  // Seventeen bytes, exactly 2 + 3 + 4 + 8, so the reader must end up empty.
  const std::string input = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11"s;
  ByteReader r(input);
  uint16_t u16 = 0;
  uint32_t u24 = 0, u32 = 0;
  uint64_t u64 = 0;
  ASSERT_TRUE(r.ReadU16BE(&u16));
  EXPECT_EQ(u16, 0x0102);
  ASSERT_TRUE(r.ReadU24BE(&u24));
  EXPECT_EQ(u24, 0x030405u);
  ASSERT_TRUE(r.ReadU32BE(&u32));
  EXPECT_EQ(u32, 0x06070809u);
  ASSERT_TRUE(r.ReadU64BE(&u64));
  EXPECT_EQ(u64, 0x0a0b0c0d0e0f1011u);
  EXPECT_TRUE(r.empty());

  // Every width fails one byte short and moves nothing.
  const std::string high = "\xff\xfe\xfd\xfc\xfb\xfa\xf9"s;
  for (size_t width : {2u, 3u, 4u, 8u}) {
    SCOPED_TRACE(width);
    // Holds one byte less than the read needs; the seven bytes of high are just enough for the
    // widest case, 8 - 1.
    ByteReader shortOne(std::string_view(high).substr(0, width - 1));
    bool ok = true;
    switch (width) {
      case 2:
        ok = shortOne.ReadU16BE(&u16);
        break;
      case 3:
        ok = shortOne.ReadU24BE(&u24);
        break;
      case 4:
        ok = shortOne.ReadU32BE(&u32);
        break;
      default:
        ok = shortOne.ReadU64BE(&u64);
        break;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(shortOne.remaining(), width - 1);
  }
  ByteReader top(high);
  ASSERT_TRUE(top.ReadU32BE(&u32));
  EXPECT_EQ(u32, 0xfffefdfcu);  // no sign extension

  // A null pointer counts as empty whatever length comes with it.
  ByteReader none(nullptr, 5);
  EXPECT_TRUE(none.empty());

  // The input has seven bytes, so widths 0 to 7 succeed and 8 and 9 fail. Width 0 is a valid read
  // that consumes nothing and yields 0.
  struct Width {
    size_t n;
    bool ok;
    uint64_t value;
  } kWidths[] = {
      {0, true, 0},  {1, true, 0xff}, {5, true, 0xfffefdfcfbu}, {7, true, 0xfffefdfcfbfaf9u},
      {8, false, 0}, {9, false, 0}};
  for (const Width& w : kWidths) {
    SCOPED_TRACE(w.n);
    ByteReader any(high);
    // Starts at 1 so that the width-0 case proves a 0 was really stored.
    uint64_t value = 1;
    ASSERT_EQ(any.ReadUnsignedBE(w.n, &value), w.ok);
    if (w.ok) {
      EXPECT_EQ(value, w.value);
    }
    EXPECT_EQ(any.remaining(), w.ok ? high.size() - w.n : high.size());
  }
}

TEST(ByteReaderTest, LengthPrefixesNeverReachPastTheEnd) {
  // The inputs carry the s suffix because they contain zero bytes, which would cut a plain C
  // string short. Several literals are split after an escape, since a following a or b would be
  // taken as another hex digit. Prefixes are little-endian: the last case encodes
  // 0x8000000000000001 with a single byte behind it.
  struct Case {
    const char* name;
    std::string input;
    bool wide;  // 64-bit prefix
    bool ok;
    std::string body;
  } kCases[] = {
      {"exact",
       "\x02\x00\x00\x00"
       "ab"s,
       false, true, "ab"},
      {"empty body", "\x00\x00\x00\x00"s, false, true, ""},
      {"one short",
       "\x03\x00\x00\x00"
       "ab"s,
       false, false, ""},
      {"huge 32-bit length",
       "\xff\xff\xff\xff"
       "ab"s,
       false, false, ""},
      {"short prefix", "\x02\x00"s, false, false, ""},
      {"64-bit exact",
       "\x01\x00\x00\x00\x00\x00\x00\x00"
       "z"s,
       true, true, "z"},
      {"64-bit beyond size_t",
       "\x01\x00\x00\x00\x00\x00\x00\x80"
       "z"s,
       true, false, ""},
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
      // The prefix itself was readable in most failing cases, so this proves it is given back
      // along with the missing body.
      EXPECT_EQ(r.remaining(), c.input.size());
    }
  }
}

TEST(ByteReaderTest, DerElements) {
  // These cases use the default rules, which refuse an indefinite length, more than four length
  // bytes and a multi-byte tag number. Extra leading zeros in the length are accepted: 82 00 01 is
  // a length of 1.
  struct Case {
    const char* name;
    std::string input;
    bool ok;
    uint8_t tag;
    size_t contentLength;
  } kCases[] = {
      {"short form", "\x30\x02\x05\x00"s, true, 0x30, 2},
      {"long form",
       "\x04\x81\x03"
       "abc"s,
       true, 0x04, 3},
      {"two length bytes",
       "\x04\x82\x00\x01"
       "x"s,
       true, 0x04, 1},
      {"content runs past",
       "\x04\x05"
       "abc"s,
       false, 0, 0},
      {"indefinite length", "\x30\x80\x00\x00"s, false, 0, 0},
      {"five length bytes",
       "\x04\x85\x00\x00\x00\x00\x01"
       "x"s,
       false, 0, 0},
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
    // Each accepted input is a single element, so header and content together must cover all of
    // it.
    EXPECT_EQ(e.whole, c.input);
  }
  // Two elements in a row: 02 01 05 and then 04 00, which has no content.
  const std::string two = "\x02\x01\x05\x04\x00"s;
  ByteReader r(two);
  ByteReader::DerElement e;
  // The wrong tag is refused without consuming anything, so a caller can probe for an optional
  // element and then read what is really there.
  EXPECT_FALSE(r.ReadDerTagged(0x04, &e));
  EXPECT_EQ(r.remaining(), 5u);
  EXPECT_TRUE(r.ReadDerTagged(0x02, &e));
  EXPECT_TRUE(r.ReadDerTagged(0x04, &e));
  EXPECT_TRUE(r.empty());
}

TEST(ByteReaderTest, DerElementsUnderBothRules) {
  // Lenient rules keep only the last four length bytes: in 85 ff 00 00 00 01 the ff is dropped and
  // the length is 1. They also take 1f as an ordinary one-byte tag. An indefinite length ends at
  // the first pair of zero bytes or, if there is none, the last two bytes of the input serve as
  // the end, so "abcd" gives the content "ab". With fewer than two bytes after the header there is
  // no room for an end, and the read fails.
  struct Case {
    const char* name;
    std::string input;
    bool strictOk;
    bool lenientOk;
    // Counts the tag, the first length byte and any length bytes after it. The case with 127 of
    // them gives 1 + 1 + 127 = 129.
    size_t headerLength;
    std::string content;  // under the rules that accept it
    // For an indefinite length this includes the two end bytes, which content leaves out: 2 + 2 +
    // 2 = 6 for "ab".
    size_t wholeLength;
    bool indefinite;
  } kCases[] = {
      {"short form",
       "\x30\x02\x05\x00"
       "rest"s,
       true, true, 2, "\x05\x00"s, 4, false},
      {"long form, not minimal",
       "\x04\x81\x01"
       "x"s,
       true, true, 3, "x", 4, false},
      {"four length bytes",
       "\x04\x84\x00\x00\x00\x01"
       "x"s,
       true, true, 6, "x", 7, false},
      {"five length bytes, last four count",
       "\x04\x85\xff\x00\x00\x00\x01"
       "x"s,
       false, true, 7, "x", 8, false},
      {"127 length bytes",
       "\x04\xff"s + std::string(126, '\0') +
           "\x01"
           "x"s,
       false, true, 129, "x", 130, false},
      {"high tag number",
       "\x1f\x01"
       "x"s,
       false, true, 2, "x", 3, false},
      {"indefinite, end pair",
       "\x30\x80"
       "ab\x00\x00"
       "cd"s,
       false, true, 2, "ab", 6, true},
      {"indefinite, end pair at once", "\x30\x80\x00\x00"s, false, true, 2, "", 4, true},
      {"indefinite, no pair: last two end it",
       "\x30\x80"
       "abcd"s,
       false, true, 2, "ab", 6, true},
      {"indefinite, no pair, three bytes",
       "\x30\x80"
       "a"s,
       false, false, 0, "", 0, false},
      {"indefinite, header only", "\x30\x80"s, false, false, 0, "", 0, false},
      {"content runs past",
       "\x04\x05"
       "abc"s,
       false, false, 0, "", 0, false},
      {"long form runs past",
       "\x04\x82\x01\x00"
       "abc"s,
       false, false, 0, "", 0, false},
      {"length bytes missing", "\x04\x83\x00"s, false, false, 0, "", 0, false},
      {"tag only", "\x04"s, false, false, 0, "", 0, false},
      {"nothing", ""s, false, false, 0, "", 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every input goes through both rule sets with a fresh reader, so an element accepted by both
    // must also come out the same from both.
    for (auto rules : {ByteReader::DerRules::kStrict, ByteReader::DerRules::kLenient}) {
      const bool want = rules == ByteReader::DerRules::kStrict ? c.strictOk : c.lenientOk;
      ByteReader r(c.input);
      ByteReader::DerElement e;
      ASSERT_EQ(r.ReadDerElement(&e, rules), want);
      if (!want) {
        EXPECT_EQ(r.remaining(), c.input.size());
        continue;
      }
      EXPECT_EQ(e.tag, static_cast<uint8_t>(c.input[0]));
      EXPECT_EQ(e.headerLength, c.headerLength);
      EXPECT_EQ(e.content, c.content);
      EXPECT_EQ(e.whole, std::string_view(c.input).substr(0, c.wholeLength));
      EXPECT_EQ(e.indefinite, c.indefinite);
      // Bytes after the element, such as "rest" or "cd", stay unread for the next call.
      EXPECT_EQ(r.remaining(), c.input.size() - c.wholeLength);
    }
  }
}

TEST(ByteReaderTest, DerTagLengthReadsTheHeaderAlone) {
  // Only the header has to be present: 02 7f announces 127 bytes of content and is accepted with a
  // single byte behind it. Whoever uses contentLength must therefore compare it with what remains.
  struct Case {
    const char* name;
    std::string input;
    ByteReader::DerRules rules;
    bool ok;
    size_t headerLength;
    // With six length bytes the leading 12 34 is ignored and ff ff ff fe remains, giving
    // 0xfffffffe, which must not turn negative.
    size_t contentLength;
    // An indefinite header reports a content length of 0, so this flag is the only thing that
    // tells it from an empty element.
    bool indefinite;
  } kCases[] = {
      {"content need not follow", "\x02\x7f\x01"s, ByteReader::DerRules::kStrict, true, 2, 0x7f,
       false},
      {"long form", "\x30\x82\x01\x00"s, ByteReader::DerRules::kStrict, true, 4, 0x100, false},
      {"indefinite, lenient", "\x30\x80"s, ByteReader::DerRules::kLenient, true, 2, 0, true},
      {"indefinite, strict", "\x30\x80"s, ByteReader::DerRules::kStrict, false, 0, 0, false},
      {"last four of six", "\x30\x86\x12\x34\xff\xff\xff\xfe"s, ByteReader::DerRules::kLenient,
       true, 8, 0xfffffffe, false},
      {"length bytes missing", "\x30\x82\x01"s, ByteReader::DerRules::kLenient, false, 0, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ByteReader r(c.input);
    ByteReader::DerTagLength h;
    ASSERT_EQ(r.ReadDerTagLength(&h, c.rules), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.remaining(), c.input.size());
      continue;
    }
    EXPECT_EQ(h.tag, static_cast<uint8_t>(c.input[0]));
    EXPECT_EQ(h.headerLength, c.headerLength);
    EXPECT_EQ(h.contentLength, c.contentLength);
    EXPECT_EQ(h.indefinite, c.indefinite);
    EXPECT_EQ(r.remaining(), c.input.size() - c.headerLength);
  }
}

// Writes one of each kind in order; every write reports its own result.
std::vector<bool> WriteEachKind(ByteWriter* w) {
  // A braced list is evaluated from left to right, so the writes happen in the order shown; the
  // arguments of an ordinary call would not promise that.
  return {w->WriteU8(0x01),
          w->WriteU16BE(0x0203),
          w->WriteU24BE(0x040506),
          w->WriteU32BE(0x0708090a),
          w->WriteU64BE(0x0b0c0d0e0f101112),
          w->WriteBytes("xyz")};
}
// 1 + 2 + 3 + 4 + 8 + 3 = 21 bytes, each number counting up from 01 so that a swapped or lost byte
// shows.
const std::string kEachKind =
    "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12xyz"s;

TEST(ByteWriterTest, FixedSpanTakesWholeWritesUntilTheFirstFailure) {
  struct Case {
    const char* name;
    // With 17, the first four writes take 1 + 2 + 3 + 4 = 10 bytes and the next would end at 18.
    size_t capacity;
    std::vector<bool> results;
    size_t written;
  } kCases[] = {
      {"exact", kEachKind.size(), {true, true, true, true, true, true}, kEachKind.size()},
      {"room to spare", 64, {true, true, true, true, true, true}, kEachKind.size()},
      // The 64-bit write does not fit; the 3 bytes after it would, but the
      // failure sticks.
      {"one 64-bit short", 17, {true, true, true, true, false, false}, 10},
      {"nothing", 0, {false, false, false, false, false, false}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The storage is larger than the smaller capacities and filled with a marker, so a write
    // beyond the stated capacity is caught instead of going unseen.
    std::string span(64, '\x55');
    ByteWriter w(span.data(), c.capacity);
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(WriteEachKind(&w), c.results);
    // Because a failure sticks, the last result alone tells whether the whole sequence went in.
    EXPECT_EQ(w.ok(), c.results.back());
    EXPECT_EQ(w.written(), c.written);
    EXPECT_EQ(span.substr(0, c.written), kEachKind.substr(0, c.written));
    // A failed write leaves the bytes after the last good one untouched.
    EXPECT_EQ(span.substr(c.written), std::string(64 - c.written, '\x55'));
  }
}

TEST(ByteWriterTest, GrowingVectorAppendsUpToItsLimit) {
  // Starts with one byte in place, which must survive; written() counts it too, giving 1 + 21.
  std::vector<uint8_t> out = {'>'};
  ByteWriter w(&out);
  EXPECT_EQ(WriteEachKind(&w), std::vector<bool>(6, true));
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.written(), 1 + kEachKind.size());
  EXPECT_EQ(std::string(out.begin(), out.end()), ">" + kEachKind);

  std::vector<uint8_t> limited;
  ByteWriter capped(&limited, 4);
  EXPECT_TRUE(capped.WriteU16BE(0xabcd));
  // Two bytes are in and three more would make 5 of 4. The single byte after it would fit but is
  // refused as well.
  EXPECT_FALSE(capped.WriteU24BE(0x010203));
  EXPECT_FALSE(capped.WriteU8(0));  // sticky
  EXPECT_FALSE(capped.ok());
  EXPECT_EQ(limited, (std::vector<uint8_t>{0xab, 0xcd}));
}

TEST(ByteWriterTest, RefusedArgumentsFailTheWriter) {
  uint8_t span[8] = {};
  {
    ByteWriter w(span, sizeof(span));
    // One more than the largest 24-bit value: it is refused, not cut down to its low bytes.
    EXPECT_FALSE(w.WriteU24BE(0x1000000));  // does not fit 24 bits
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.written(), 0u);
  }
  {
    ByteWriter w(span, sizeof(span));
    // A null source is an error only when bytes are asked for; a count of 0 succeeds below.
    EXPECT_FALSE(w.WriteBytes(nullptr, 1));
    EXPECT_FALSE(w.ok());
  }
  {
    ByteWriter w(span, sizeof(span));
    EXPECT_TRUE(w.WriteBytes(nullptr, 0));
    EXPECT_TRUE(w.WriteZeros(0));
    EXPECT_TRUE(w.ok());
  }
  {
    // Right-aligning a number: zeros, then its digits.
    std::memset(span, 0x55, sizeof(span));
    ByteWriter w(span, sizeof(span));
    EXPECT_TRUE(w.WriteZeros(6));
    EXPECT_TRUE(w.WriteU16BE(0x0102));
    // 6 + 2 fill all eight bytes, so one more zero is refused, and the comparison below shows the
    // earlier bytes intact.
    EXPECT_FALSE(w.WriteZeros(1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(span), sizeof(span)), "\0\0\0\0\0\0\x01\x02"s);
  }
  std::vector<uint8_t> empty;
  ByteWriter nothing(&empty);
  EXPECT_TRUE(nothing.WriteZeros(0));  // no storage yet, and none needed
  EXPECT_TRUE(nothing.ok());
  // The casts here and below choose between the span and the vector constructor, as a bare nullptr
  // fits both pointer types.
  ByteWriter noSpan(static_cast<void*>(nullptr), 8);
  EXPECT_FALSE(noSpan.WriteU8(1));
  ByteWriter noVector(static_cast<std::vector<uint8_t>*>(nullptr));
  // Without a vector the writer is already failed when constructed, before any write is tried.
  EXPECT_FALSE(noVector.ok());
  EXPECT_FALSE(noVector.WriteU8(1));
}

}  // namespace
}  // namespace vraxeg
