/*
 * Checks the hex, Base64, XOR-interleaving and URL encoders and decoders, mostly with tables of
 * input and expected output. Null results are kept apart from empty ones throughout, because the
 * functions differ in which of the two they give for empty or bad input. Several tests also fix
 * the capacity of the returned buffer, and the Base64 round trip feeds random encoder output back
 * to the decoder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/owned.h"
#include "crypto/encoding.h"
#include "support/test_support.h"
#include "vraxeg/encoding.h"

namespace vraxeg {
namespace {

using test::BufferOf;
using test::Bytes;
using test::TakeText;

TEST(HexEncode, UpperCaseDigitsAndNullRules) {
  const VoUInt8 bytes[] = {0x00, 0xAB, 0xFF};
  EXPECT_EQ(TakeText(HexEncode(bytes, 3)), "00ABFF");
  EXPECT_EQ(TakeText(_h_x_5_e_(bytes, 1)), "00");
  // A count of zero or less gives no text at all, and so does empty text further down.
  // HexEncodeLower differs: an empty buffer gives it empty text.
  EXPECT_EQ(TakeText(HexEncode(bytes, 0)), "<null>");
  EXPECT_EQ(TakeText(HexEncode(bytes, -2)), "<null>");
  EXPECT_EQ(TakeText(HexEncode(nullptr, 3)), "<null>");

  EXPECT_EQ(TakeText(_h_x_4_e_("Az\x7F")), "417A7F");
  EXPECT_EQ(TakeText(_h_x_7_e_("Az\x7F")), "417A7F");
  EXPECT_EQ(TakeText(HexEncodeText("")), "<null>");
  EXPECT_EQ(TakeText(HexEncodeText(nullptr)), "<null>");
}

TEST(HexEncodeLower, LowerCaseAndEmptyGivesEmptyText) {
  // The explicit length is needed because the bytes begin with zero, where construction from a
  // plain literal would stop.
  ByteBufferPtr bb = BufferOf(std::string("\x00\xab\xff", 3));
  EXPECT_EQ(TakeText(_h_x_0_e_(bb.get())), "00abff");
  ByteBufferPtr empty(g_newByteSize(0));
  EXPECT_EQ(TakeText(HexEncodeLower(empty.get())), "");
  EXPECT_EQ(TakeText(HexEncodeLower(nullptr)), "<null>");

  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  ByteBufferPtr every = BufferOf(all);
  const std::string text = TakeText(HexEncodeLower(every.get()));
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  // The digits of byte v start at 2 * v. This spot covers 9f, a0 and a1, where the first digit
  // passes from '9' to 'a'.
  EXPECT_EQ(text.substr(0x9F * 2, 6), "9fa0a1");
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(HexAppend, AppendsDigitsOnceAndLeavesSourceAlone) {
  ByteBufferPtr src = BufferOf("\x01\xfe");
  ByteBufferPtr dst = BufferOf("k=");
  _h_x_6_e_(src.get(), dst.get());
  EXPECT_EQ(Bytes(dst.get()), "k=01FE");
  EXPECT_EQ(Bytes(src.get()), "\x01\xfe");

  // Source and destination the same buffer: the digits of the bytes it held.
  ByteBufferPtr self = BufferOf("\x12\x34");
  // Only the two bytes held at the start may be encoded, giving 2 + 4 = 6 bytes. Reading the
  // length again during the append would encode the new digits too.
  HexAppend(self.get(), self.get());
  EXPECT_EQ(Bytes(self.get()), "\x12\x34"
                               "1234");

  ByteBufferPtr empty(g_newByteSize(0));
  // An empty source, a null source and a null destination each do nothing, so dst keeps its
  // earlier text.
  HexAppend(empty.get(), dst.get());
  HexAppend(nullptr, dst.get());
  HexAppend(src.get(), nullptr);
  EXPECT_EQ(Bytes(dst.get()), "k=01FE");
}

TEST(HexDecode, PairsOfEitherCaseAndOddLength) {
  struct Case {
    const char* text;
    const char* bytes;  // null: the call returns null
    int length;
  } const kCases[] = {
      {"0a1B", "\x0a\x1b", 2},
      {"aBcDeF", "\xab\xcd\xef", 3},
      {"abc", "\xab", 1},  // the odd last character is ignored
      {"a", "", 0},        // one character: empty, not null
      {"", nullptr, 0},
      {"00FF", "\x00\xff", 2},
      {"zz41", "\x00", 1},  // a bad pair leaves 0 at its position and no length
      {"41zz", "\x41", 1},
      {"4g41", "\x00", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ByteBufferPtr fromText(_h_x_8_e_(c.text));
    // The temporary input buffer is gone after this statement, so the decoded result must hold its
    // own bytes.
    ByteBufferPtr fromBuffer(_h_x_9_e_(BufferOf(c.text).get()));
    if (c.bytes == nullptr) {
      EXPECT_EQ(fromText, nullptr);
      EXPECT_EQ(fromBuffer, nullptr);
      continue;
    }
    ASSERT_NE(fromText, nullptr);
    ASSERT_NE(fromBuffer, nullptr);
    const int count = static_cast<int>(std::strlen(c.text));
    // Capacity follows the number of characters, not of good pairs: "zz41" has room for 3 bytes
    // but a length of 1.
    EXPECT_EQ(fromText->capacity, count / 2 + 1);
    // The length is given explicitly because the bytes may contain zeros. For "zz41" only one pair
    // counts, so the single byte seen is the 0 left by "zz".
    EXPECT_EQ(Bytes(fromText.get()), std::string(c.bytes, static_cast<size_t>(c.length)));
    EXPECT_EQ(Bytes(fromBuffer.get()), Bytes(fromText.get()));
  }
  EXPECT_EQ(HexDecode(nullptr), nullptr);
  EXPECT_EQ(HexDecodeText(nullptr), nullptr);
}

TEST(Base64Encode, Rfc4648VectorsAndCapacity) {
  struct Case {
    const char* in;
    const char* out;
  } const kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"A", "QQ=="},
      {"AB", "QUI="},
      {"ABC", "QUJD"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    ByteBufferPtr in = BufferOf(c.in);
    ByteBufferPtr out(_h_x_2_e_(in.get()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(out.get()), c.out);
    const int n = static_cast<int>(std::strlen(c.in));
    // The capacity is an estimate that can exceed the text: three bytes give 5 * 4 / 3 = 6 for 4
    // characters, while four bytes give exactly 8.
    EXPECT_EQ(out->capacity, ((n + 2) * 4) / 3);
  }
  EXPECT_EQ(Base64Encode(nullptr), nullptr);
}

TEST(Base64Decode, ValidInvalidWhitespaceAndPadding) {
  struct Case {
    const char* text;
    const char* bytes;  // null: the call returns null
  } const kCases[] = {
      {"QQ==", "A"},
      {" QUI=\r\n", "AB"},
      {"QUJD", "ABC"},
      {"Zm9v\nYmFy", "foobar"},
      {"Zm 9v\tYm E=", "fooba"},
      {"Zg= =", "f"},     // whitespace between the pads
      {"QUJDRA", "ABC"},  // incomplete group without padding is dropped
      {"QUJDRAB", "ABC"},
      {"//79", "\xff\xfe\xfd"},
      {"    ", ""},       // only whitespace: empty
      {"QU=I", nullptr},  // '=' inside the data
      {"QUI", nullptr},   // fewer than four characters
      {"QU!I", nullptr},
      {"QUJD\x80", nullptr},
      {"QUJD=", nullptr},      // padding after a complete group
      {"QUJDRA=", nullptr},    // one '=' needs three pending characters
      {"QUJDRAB==", nullptr},  // two '=' need two
      {"QQ===", nullptr},      // more than two
      {"====", nullptr},       // nothing but padding
      {"Q===", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ByteBufferPtr in = BufferOf(c.text);
    ByteBufferPtr out(_h_x_3_e_(in.get()));
    if (c.bytes == nullptr) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(out.get()), c.bytes);
    // Capacity is worked out from the raw text, whitespace and pads included. "Zm 9v\tYm E=" has
    // 11 characters, so 11 / 4 * 3 = 6 bytes are reserved for the 5 decoded.
    EXPECT_EQ(out->capacity, (in->length / 4) * 3);
    EXPECT_LE(out->length, out->capacity);
  }
  EXPECT_EQ(Base64Decode(nullptr), nullptr);
}

TEST(Base64, RoundTripOfRandomBytesAcrossTheFastPath) {
  std::mt19937 rng(4648);
  // Lengths 0 to 199 cover all three remainders modulo 3, and so each form of padding.
  for (int n = 0; n < 200; ++n) {
    std::string bytes(static_cast<size_t>(n), '\0');
    for (char& ch : bytes) ch = static_cast<char>(rng());
    ByteBufferPtr in = BufferOf(bytes);
    ByteBufferPtr text(Base64Encode(in.get()));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->length, 4 * ((n + 2) / 3));
    // A space somewhere inside the text must not change the result.
    std::string spaced = Bytes(text.get());
    // The position is below the size, so the space lands before some character and never after the
    // last one.
    if (!spaced.empty()) spaced.insert(rng() % spaced.size(), " ");
    // The skip comes after the encoding checks, so the empty input is still encoded.
    if (n == 0) continue;  // "" has fewer than four characters
    ByteBufferPtr back(Base64Decode(BufferOf(spaced).get()));
    ASSERT_NE(back, nullptr) << n;
    EXPECT_EQ(Bytes(back.get()), bytes) << n;
  }
}

TEST(XorInterleave, BothDirectionsOfUnequalLengths) {
  // The rows show the layout: each shared position gives a's character and then the XOR of both,
  // as 'a' (0x61) and 'x' (0x78) give 0x19. One tab marks where the shorter text ended, and the
  // rest of the longer one follows. If a is longer, its next character comes before the tab. Equal
  // lengths give no tab. The last row needs an explicit length because equal characters XOR to
  // zero bytes.
  struct Case {
    const char* a;
    const char* b;
    std::string bytes;
  } const kCases[] = {
      {"abc", "x",
       std::string("a\x19"
                   "b\tc")},
      {"a", "xyz", std::string("a\x19\tyz")},
      {"", "", ""},
      {"", "xy", "\txy"},
      {"xy", "", "x\ty"},
      {"ab", "ab", std::string("a\0b\0", 4)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + "|" + c.b);
    ByteBufferPtr out(_h_x_1_e_(c.a, c.b));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(out.get()), c.bytes);
  }
  EXPECT_EQ(XorInterleave(nullptr, "x"), nullptr);
  EXPECT_EQ(XorInterleave("x", nullptr), nullptr);
}

TEST(Urlencode, PlusOrPercentTwentyForSpace) {
  struct Case {
    const char* text;
    const char* plain;
    const char* enc;
  } const kCases[] = {
      {"a b&c.~", "a+b%26c.%7E", "a%20b%26c.%7E"},
      {"\xe4", "%E4", "%E4"},
      {"", "", ""},
      {"AZaz09.-*_", "AZaz09.-*_", "AZaz09.-*_"},
      {"  /?=", "++%2F%3F%3D", "%20%20%2F%3F%3D"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // The two functions differ only in the space, '+' here and %20 below. Both escape '~' but keep
    // '*', and a byte above 0x7F is escaped as it stands.
    EXPECT_EQ(TakeText(::Urlencode(c.text)), c.plain);
    EXPECT_EQ(TakeText(::UrlencodeEnc(c.text, 1)), c.enc);
  }
  // A flag of 0 gives null even for valid text; it does not fall back to the '+' form.
  EXPECT_EQ(TakeText(::UrlencodeEnc("a b", 0)), "<null>");
  EXPECT_EQ(TakeText(::UrlencodeEnc(nullptr, 1)), "<null>");
  EXPECT_EQ(TakeText(::Urlencode(nullptr)), "<null>");
}

}  // namespace
}  // namespace vraxeg
