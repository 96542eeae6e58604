/*
 * Checks the RSA public operation at two levels: a single block under a binary key, and a
 * transform that reads a text key, cuts its input into chunks of 127 bytes and appends one
 * 128-byte block for each. Much of it uses the modulus 2^1024 - 1 with exponent 1, where a block
 * equals its input, so chunking and padding show without any arithmetic. On failure the two levels
 * differ: the block routine leaves its output alone, while the transform empties and zeroes the
 * whole buffer. The transform reaches the block routine through a global table, which one test
 * changes and must put back.
 */
#include "crypto/rsa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/owned.h"
#include "vraxeg/global_name.h"

namespace vraxeg {
namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits at a time and drops an odd last one, so "ca1" would give the single byte 0xca.
// Odd-length keys are therefore tested as text through the transform, not through this helper.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Right-aligns both numbers in their 128-byte fields: "0ca1" fills bytes 126 and 127 and the rest
// stay 0. More than 128 bytes would start before the field. bits is stored as given, not derived
// from the modulus, so a case can state a size that doesn't match.
RsaPublicKey KeyOf(const std::string& modulusHex, const std::string& exponentHex, int bits) {
  RsaPublicKey key = {};
  const Bytes n = FromHex(modulusHex);
  const Bytes e = FromHex(exponentHex);
  std::copy(n.begin(), n.end(), key.modulus + 128 - n.size());
  std::copy(e.begin(), e.end(), key.exponent + 128 - e.size());
  key.bits = static_cast<uint16_t>(bits);
  return key;
}

// n bytes of which the first is `first`, the others 0.
Bytes Leading(unsigned char first, size_t n) {
  Bytes b(n, 0);
  // Needs n to be at least 1, as the first byte is written without a check.
  b[0] = first;
  return b;
}

// The mask keeps each byte below 0x80, so a chunk can't reach a modulus whose bytes are 0xFF. The
// seed makes inputs of different cases differ.
Bytes Pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 31 + seed) & 0x7F);
  return b;
}

// n = 2^1024 - 1: every 127-byte input is below it, and with e = 1 the
// block is the input itself.
const std::string kAllOnes = Repeat("ff", 128);

// A result has bits / 8 bytes, rounded up, with leading zeros kept: 12 bits give two. The input
// must be shorter than that, so {0, 'A'} is refused under the 12-bit key although its value is
// small. In the first case 'A' is 65, and 65^17 modulo 3233 is 2790, or 0x0ae6.
TEST(RsaPublicBlockTest, Cases) {
  const struct {
    const char* name;
    std::string modulus;
    int bits;
    std::string exponent;
    Bytes input;
    int code;
    std::string output;
  } kCases[] = {
      {"textbook key", "0ca1", 12, "11", {'A'}, VO_RSA_OK, "0ae6"},
      {"empty input is zero", "0ca1", 12, "11", {}, VO_RSA_OK, "0000"},
      {"exponent one returns the input", kAllOnes, 1024, "01", Bytes(127, 0x5A), VO_RSA_OK,
       "00" + Repeat("5a", 127)},
      {"exponent zero gives one", "0ca1", 16, "00", {'A'}, VO_RSA_OK, "0001"},
      {"128-byte input", kAllOnes, 1024, "01", Bytes(128, 1), VO_RSA_BAD_LENGTH, ""},
      {"input as long as the modulus", "0ca1", 12, "11", {0, 'A'}, VO_RSA_BAD_LENGTH, ""},
      {"input equal to n", "00" + Repeat("ff", 127), 1024, "03", Bytes(127, 0xFF),
       VO_RSA_DATA_TOO_LARGE, ""},
      // bits claims more than n holds: the digits of m above n's count too.
      {"input with more digits than n", "0ca1", 1024, "03", Leading(1, 100), VO_RSA_DATA_TOO_LARGE,
       ""},
      {"zero key", "", 0, "", {'A'}, VO_RSA_BAD_LENGTH, ""},
      {"bits above 1024", kAllOnes, 1032, "01", {'A'}, VO_RSA_BAD_LENGTH, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RsaPublicKey key = KeyOf(c.modulus, c.exponent, c.bits);
    Bytes input = c.input;
    // Two bytes longer than the longest result and filled with 0xAA, so that a write past the end
    // shows up.
    unsigned char output[130];
    std::memset(output, 0xAA, sizeof(output));
    unsigned outputLength = 77;
    const int code = RsaPublicBlock(output, &outputLength, input.data(),
                                    static_cast<unsigned>(input.size()), &key);
    EXPECT_EQ(code, c.code);
    if (c.code == VO_RSA_OK) {
      const Bytes want = FromHex(c.output);
      ASSERT_EQ(outputLength, want.size());
      EXPECT_EQ(Bytes(output, output + outputLength), want);
      EXPECT_EQ(output[outputLength], 0xAA);
    } else {
      // A refused call must leave both the length and the output bytes as they were.
      EXPECT_EQ(outputLength, 77u);
      EXPECT_EQ(Bytes(output, output + sizeof(output)), Bytes(sizeof(output), 0xAA));
    }
  }
}

TEST(RsaPublicBlockTest, NullArguments) {
  RsaPublicKey key = KeyOf("0ca1", "11", 12);
  unsigned char output[2] = {0xAA, 0xAA};
  unsigned length = 77;
  const unsigned char input[] = {'A'};
  EXPECT_EQ(_t_o_X_b_s_(nullptr, &length, input, 1, &key), VO_RSA_BAD_LENGTH);
  EXPECT_EQ(_t_o_X_b_s_(output, nullptr, input, 1, &key), VO_RSA_BAD_LENGTH);
  EXPECT_EQ(_t_o_X_b_s_(output, &length, nullptr, 1, &key), VO_RSA_BAD_LENGTH);
  EXPECT_EQ(_t_o_X_b_s_(output, &length, input, 1, nullptr), VO_RSA_BAD_LENGTH);
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(output[0], 0xAA);
  // A null input is accepted when its length is 0: the empty message counts as the number 0 and
  // still gives a full two-byte result.
  EXPECT_EQ(_t_o_X_b_s_(output, &length, nullptr, 0, &key), VO_RSA_OK);
  EXPECT_EQ(length, 2u);
}

class RsaPublicTransformTest : public ::testing::Test {
 protected:
  // Runs the transform on input with output holding `before` first.
  Bytes Run(const Bytes& input, const char* keyText, const Bytes& before = {}) {
    ByteBufferPtr in(g_newByte());
    in->append(in.get(), input.data(), static_cast<int>(input.size()));
    ByteBufferPtr out(g_newByte());
    out->append(out.get(), before.data(), static_cast<int>(before.size()));
    _SaGMd__(in.get(), keyText, out.get());
    // Looks at the whole capacity, not just the length, because blocks already written would
    // otherwise remain in the buffer behind a length of 0.
    cleared_ = out->length == 0 && Bytes(out->data, out->data + out->capacity) ==
                                       Bytes(static_cast<size_t>(out->capacity), 0);
    return Bytes(out->data, out->data + out->length);
  }
  // Describes the latest Run, so it must be read before the next one.
  bool cleared_ = false;
};

TEST_F(RsaPublicTransformTest, OneBlockPerChunk) {
  const std::string key = kAllOnes + "\n1";
  const struct {
    size_t length;
    size_t blocks;
  } kCases[] = {{1, 1}, {127, 1}, {128, 2}, {254, 2}, {255, 3}};
  // The block count is the length divided by 127, rounded up: 254 bytes fill two chunks and 255
  // need a third holding a single byte.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    const Bytes input = Pattern(c.length, static_cast<unsigned>(c.length));
    const Bytes out = Run(input, key.c_str());
    ASSERT_EQ(out.size(), 128 * c.blocks);
    for (size_t b = 0; b < c.blocks; ++b) {
      const size_t begin = 127 * b;
      const size_t count = std::min<size_t>(127, c.length - begin);
      // A block is the chunk as a 128-byte number, so zeros go in front: one for a full chunk, 127
      // for a chunk of one byte.
      Bytes want(128 - count, 0);
      want.insert(want.end(), input.data() + begin, input.data() + begin + count);
      EXPECT_EQ(Bytes(out.begin() + 128 * b, out.begin() + 128 * (b + 1)), want) << b;
    }
  }
}

TEST_F(RsaPublicTransformTest, AppendsAndLeavesOutputForEmptyInput) {
  const std::string key = kAllOnes + "\n1";
  const Bytes before = {'x', 'y'};
  EXPECT_EQ(Run({}, key.c_str(), before), before);
  // With nothing to transform, even a key without a line feed leaves the earlier output in place.
  EXPECT_EQ(Run({}, "no line feed", before), before);
  const Bytes out = Run({7}, key.c_str(), before);
  // Two bytes from before plus one block make 130, and the 7 is the last byte of that block.
  ASSERT_EQ(out.size(), 130u);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(out[129], 7);
}

TEST_F(RsaPublicTransformTest, ShortKeyResultStandsAtTheStartOfTheBlock) {
  Bytes want = FromHex("0ae6");
  // A 12-bit key gives two result bytes. They come first and 126 zeros follow, so the block as a
  // whole can't be read as one right-aligned number.
  want.resize(128, 0);
  EXPECT_EQ(Run({'A'}, "0ca1\n11"), want);
  EXPECT_EQ(Run({'A'}, "0CA1\n011"), want);  // upper case, padded exponent
}

// An odd number of modulus digits used to drop the top byte: bits came from
// the digit count rounded down, so "ca1" gave a one-byte key.
TEST_F(RsaPublicTransformTest, OddModulusDigitsKeepTheirTopByte) {
  Bytes want = FromHex("0ae6");
  want.resize(128, 0);
  EXPECT_EQ(Run({'A'}, "ca1\n11"), want);

  // 255 digits: a 1020-bit modulus still gives 128-byte results.
  const std::string key = "f" + Repeat("ff", 127) + "\n1";
  const Bytes input = Pattern(127, 3);
  Bytes block(1, 0);
  block.insert(block.end(), input.begin(), input.end());
  EXPECT_EQ(Run(input, key.c_str()), block);
}

TEST_F(RsaPublicTransformTest, MalformedKeysClearTheOutput) {
  const std::string tooLongModulus = "01" + kAllOnes + "\n3";
  const std::string tooLongExponent = "0ca1\n" + Repeat("01", 129);
  // The flag separates two kinds of bad key. One with a malformed text clears the output when
  // there is input but leaves it alone when there is none; one with a part over 128 bytes clears
  // it in both cases.
  const struct {
    const char* name;
    std::string key;
    bool clearsEmptyInput;
  } kCases[] = {
      {"no line feed", "0ca111", false},
      {"empty modulus", "\n11", false},
      {"empty exponent", "0ca1\n", false},
      {"non-hex digit", "0cg1\n11", false},
      {"carriage return", "0ca1\r\n11", false},
      {"second line feed", "0ca1\n11\n", false},
      {"modulus over 128 bytes", tooLongModulus, true},
      {"exponent over 128 bytes", tooLongExponent, true},
  };
  const Bytes before = {'o', 'l', 'd'};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Run({'A'}, c.key.c_str(), before).empty());
    EXPECT_TRUE(cleared_);
    // Runs the same key without input, where the flag says whether the earlier bytes survive.
    const Bytes out = Run({}, c.key.c_str(), before);
    EXPECT_EQ(out.empty(), c.clearsEmptyInput);
  }
}

TEST_F(RsaPublicTransformTest, FailingChunkClearsEverything) {
  // n = 2^1016 - 1 in a 1024-bit key: a first chunk below n passes, a second
  // chunk equal to n fails and takes the first block with it.
  const std::string key = "00" + Repeat("ff", 127) + "\n1";
  // 254 bytes are exactly two chunks, so the 0xFF bytes begin at the second one and make it equal
  // to n.
  Bytes input(127, 0x01);
  input.insert(input.end(), 127, 0xFF);
  // The 'o' that stood in the output before the call is lost too, not just the first block.
  EXPECT_TRUE(Run(input, key.c_str(), {'o'}).empty());
  EXPECT_TRUE(cleared_);
  // A chunk too long for a short key.
  EXPECT_TRUE(Run({1, 2}, "0ca1\n11").empty());
}

TEST(RsaSlotsTest, TableHoldsTheRoutines) {
  EXPECT_EQ(GlobalName[VO_SLOT_RSA_PUBLIC_TRANSFORM], reinterpret_cast<VoSlot>(&_SaGMd__));
  EXPECT_EQ(GlobalName[VO_SLOT_RSA_PUBLIC_BLOCK], reinterpret_cast<VoSlot>(&_t_o_X_b_s_));
}

// Stands in for the block routine and is called through a pointer, so its parameters and return
// type must match that routine's exactly.
int RefuseEveryBlock(unsigned char*, unsigned*, const unsigned char*, unsigned, RsaPublicKey*) {
  return VO_RSA_DATA_TOO_LARGE;
}

TEST(RsaSlotsTest, TransformCallsTheBlockThroughItsSlot) {
  // The table is shared by the whole process, so the old entry is kept here and put back before
  // the test ends; later tests would otherwise have their blocks refused.
  const VoSlot saved = GlobalName[VO_SLOT_RSA_PUBLIC_BLOCK];
  GlobalName[VO_SLOT_RSA_PUBLIC_BLOCK] = reinterpret_cast<VoSlot>(&RefuseEveryBlock);
  ByteBufferPtr in(g_newByte());
  in->appendByte(in.get(), 'A');
  ByteBufferPtr out(g_newByte());
  out->appendByte(out.get(), 'x');
  _SaGMd__(in.get(), "0ca1\n11", out.get());
  GlobalName[VO_SLOT_RSA_PUBLIC_BLOCK] = saved;
  // The same key and input succeed with the real routine, so an empty output shows that the call
  // went through the slot.
  EXPECT_EQ(out->length, 0);
}

TEST(RsaSlotsTest, TransformIgnoresNullArguments) {
  ByteBufferPtr in(g_newByte());
  in->appendByte(in.get(), 'A');
  ByteBufferPtr out(g_newByte());
  out->appendByte(out.get(), 'x');
  _SaGMd__(nullptr, "0ca1\n11", out.get());
  _SaGMd__(in.get(), nullptr, out.get());
  _SaGMd__(in.get(), "0ca1\n11", nullptr);
  // A missing key or input is not treated like a malformed key: the output keeps its one byte.
  EXPECT_EQ(out->length, 1);
}

}  // namespace
}  // namespace vraxeg
