/*
 * Checks MD5 and SHA-1 against known digests, against other routes to the same result, and against
 * the rules for null, zero and negative arguments. One table of messages feeds both the one-shot
 * calls and the test that cuts each MD5 message into parts. The slot tests put a substitute in a
 * slot and read its effect in the output of a higher-level call. The context tests read and set
 * the SHA-1 state fields directly, which lets them reach the bit-count limit without hashing that
 * much data. The compression tests pad messages themselves, so that one compression function can
 * be compared with another apart from the context code.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/owned.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha1_compress.h"
#include "support/test_support.h"
#include "vraxeg/digest.h"
#include "vraxeg/global_name.h"

namespace vraxeg {
namespace {

using test::BufferOf;

// Writes the high half of each byte first, in lower case, because the expected digests are
// compared as plain strings: 0xA9 must come out as "a9".
std::string Hex(const VoUInt8* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// The length is passed on unchanged, so 0 keeps its special meaning of measuring the text with
// strlen. Callers must use arguments that Md5Digest accepts: it writes nothing for a refused call,
// and out has no initial value.
std::string Md5Hex(const void* bytes, int length) {
  VoUInt8 out[16];
  Md5Digest(bytes, length, out);
  return Hex(out, 16);
}

// Takes the context route: reset, one input call, then the result. A context that ends up
// corrupted returns a word that can equal no digest, so the comparison in the calling test fails
// and shows why.
std::string Sha1Hex(const std::string& message) {
  Sha1Context c;
  Sha1Reset(&c);
  Sha1Input(&c, reinterpret_cast<const VoUInt8*>(message.data()),
            static_cast<unsigned>(message.size()));
  if (Sha1Result(&c) != 1) return "corrupted";
  VoUInt8 out[20];
  for (int i = 0; i < 5; ++i) {
    // The digest is the five words in big-endian byte order, so the top byte goes out first: the
    // word 0xA9993E36 gives a9 99 3e 36.
    for (int j = 0; j < 4; ++j)
      out[4 * i + j] = static_cast<VoUInt8>(c.digestWords[i] >> (24 - 8 * j));
  }
  return Hex(out, 20);
}

// Bytes (7i + 3) mod 256, so the block-boundary rows below need no text.
std::string Pattern(size_t n) {
  // Because 7 is odd, the sequence repeats only after 256 bytes. Neighbouring 64-byte blocks
  // therefore differ, and a block read from the wrong offset changes the digest.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

// A null digest means the row is not checked for that algorithm.
struct DigestCase {
  std::string message;
  const char* md5;
  const char* sha1;
};

// RFC 1321 appendix A.5, FIPS 180-1 appendix A/B, and the messages around
// the one- and two-block padding boundaries and the parts' gathering limit
// (values from Python's hashlib).
const DigestCase kDigestCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"a", "0cc175b9c0f1b6a831c399e269772661", nullptr},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f", nullptr},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a", nullptr},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
     "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {Pattern(55), "52c0e574e1198de5fe3f8f11440dcb1b", "ddf57317ef34bfee3b6df83d359098930eb278bc"},
    {Pattern(56), "46c9907fc908ee68b1e7b8e71286a518", "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},
    {Pattern(63), "a62f6d59e837867693f042f5b8f5a236", "c55856749bef509bdfe6bfebfc7bf4e793e82132"},
    {Pattern(64), "7160b8fb5e9e4023d549c3971fbaeead", "bede92be29c3874e1b54ddc77988d606fc857a8e"},
    {Pattern(65), "70bd662e7aefbda85a0f7244167b7897", "b05a80522b053d6dc7e0a517d0e70212c7dad11f"},
    {Pattern(119), "e84905d4214f4d1ca56c2cdcc152b143", "504e27376a6e0f0dba8295b85cb25dc4dfa17d23"},
    {Pattern(120), "e3eb5a6c8669ea01a8c185b8abc8a5dc", "82134b02fb3f702491be9bed581eeab59334acb2"},
    {Pattern(128), "10b2da1a82f16d99a81a7203fe9f02cb", "a09133e6730ffe899efb70204cb5646cd5dc24ee"},
    // The longest message a digest of parts gathers into one area, and the
    // shortest it streams.
    {Pattern(503), "38a45df6f047e4e7cf56699e7627f7e6", "d4404ff560f0fa00f2585c61baad469968fa70fb"},
    {Pattern(504), "b9c0aaf51268cfbdb9e9c0b7a3b164f2", "8261ffc164af5dac27d59d83c379ad3b1650a1af"},
};

TEST(DigestVectors, Md5AndSha1MatchTheStandards) {
  for (const DigestCase& c : kDigestCases) {
    SCOPED_TRACE("length " + std::to_string(c.message.size()));
    // A length of 0 asks Md5Digest to use strlen and does not mean an empty message, so the empty
    // row is left to the test of that rule.
    if (c.md5 != nullptr && !c.message.empty()) {
      EXPECT_EQ(Md5Hex(c.message.data(), static_cast<int>(c.message.size())), c.md5);
    }
    if (c.sha1 != nullptr) {
      EXPECT_EQ(Sha1Hex(c.message), c.sha1);
      // The same message also goes through a buffer, so Sha1Digest and the explicit reset, input
      // and result calls are held to one expected value.
      ByteBufferPtr bb = BufferOf(c.message);
      VoUInt8 out[20] = {};
      Sha1Digest(bb.get(), out);
      EXPECT_EQ(Hex(out, 20), c.sha1);
    }
  }
}

TEST(Md5Digest, LengthZeroTakesStrlenAndNullIsTheEmptyMessage) {
  const std::string empty = "d41d8cd98f00b204e9800998ecf8427e";
  EXPECT_EQ(Md5Hex("abc", 0), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("abc", 0), Md5Hex("abc", 3));
  // strlen stops at the leading zero byte, so none of the three letters is hashed and the digest
  // is that of the empty message.
  const char leadingZero[] = {'\0', 'x', 'y', 'z'};
  EXPECT_EQ(Md5Hex(leadingZero, 0), empty);
  EXPECT_EQ(Md5Hex(nullptr, 0), empty);
  // Embedded zero bytes count when the length is given.
  EXPECT_EQ(Md5Hex("a\0b", 3), "70350f6027bce3713f6b76473084309b");
}

TEST(Md5Digest, RefusesBadArgumentsWithoutWriting) {
  VoUInt8 out[16];
  // The fill makes a write visible: after both refused calls, each of the 16 bytes must still be
  // 0xAA. Null with a non-zero length is refused, whereas null with length 0 counts as the empty
  // message.
  std::memset(out, 0xAA, sizeof(out));
  Md5Digest("abc", -1, out);
  Md5Digest(nullptr, 5, out);
  for (VoUInt8 b : out) EXPECT_EQ(b, 0xAA);
  Md5Digest("abc", 3, nullptr);  // no crash
  // _SaGMh__ must give the same digest for these arguments as Md5Digest does.
  _SaGMh__("abc", 3, out);
  EXPECT_EQ(Hex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5HexAppend, AppendsThirtyTwoUpperCaseDigitsAndNoTerminator) {
  ByteBufferPtr out(g_newByte());
  out->append(out.get(), reinterpret_cast<const VoUInt8*>("x="), 2);
  // Length 0 again means strlen, so "abc" is hashed. The text already in the buffer has to stay in
  // front, and the length grows from 2 to 34, by the 32 digits alone.
  Md5HexAppend("abc", 0, out.get());
  ASSERT_EQ(out->length, 34);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out->data), 34),
            "x=900150983CD24FB0D6963F7D28E17F72");
  Md5HexAppend("abc", 3, nullptr);  // no crash
}

// Every way of cutting the vectors into three parts around the block
// boundaries digests as the whole message does; empty parts count nothing.
TEST(Md5OfParts, AnyCutIntoPartsGivesTheDigestOfTheWhole) {
  // The cut sizes sit on and next to the points where padding needs another block (56, 120), where
  // a block ends (64, 128) and where the gathering limit lies (503, 504).
  const size_t kCuts[] = {0, 1, 17, 55, 56, 57, 63, 64, 65, 100, 119, 120, 128, 503, 504};
  for (const DigestCase& c : kDigestCases) {
    if (c.md5 == nullptr) continue;
    const size_t n = c.message.size();
    for (size_t first : kCuts) {
      for (size_t second : kCuts) {
        // Pairs that do not fit in the message are skipped. For "abc" this leaves 0+0, 0+1, 1+0
        // and 1+1.
        if (first > n || first + second > n) continue;
        SCOPED_TRACE("length " + std::to_string(n) + " cut " + std::to_string(first) + "+" +
                     std::to_string(second));
        const char* p = c.message.data();
        // An empty first part carries a null pointer, which must be accepted because its length is
        // 0. The third part takes what is left, so the three lengths add up to n.
        const Md5Part parts[] = {{first > 0 ? p : nullptr, first},
                                 {p + first, second},
                                 {p + first + second, n - first - second}};
        VoUInt8 out[16] = {};
        Md5OfParts(parts, 3, out);
        EXPECT_EQ(Hex(out, 16), c.md5);
      }
    }
  }
  // A null array with a count of 0 is the empty message, not an error, so out is written.
  VoUInt8 out[16] = {};
  Md5OfParts(nullptr, 0, out);
  EXPECT_EQ(Hex(out, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

using test::SlotSwap;

// These substitutes must keep the exact signature of the function whose slot they take: the cast
// to VoSlot hides a mismatch from the compiler, and calling through the wrong type is undefined.
void FakeMd5(const void*, int, VoUInt8* out) { std::memset(out, 0xAB, 16); }
char* FailingHexEncode(const VoUInt8*, int) { return nullptr; }
void FakeSha1Digest(ByteBuffer*, VoUInt8* out) { std::memset(out, 0xFF, 20); }
int FailingSha1Result(Sha1Context*) { return 0; }

// Each case has its own scope, so one SlotSwap is destroyed before the next is made and the
// substitutes do not mix.
TEST(DigestSlots, CallsBetweenOperationsGoThroughGlobalName) {
  {
    // The substitute ignores the message and fills 16 bytes with 0xAB, so sixteen times "AB" can
    // appear only if Md5HexAppend called it through the slot.
    SlotSwap swap(VO_SLOT_MD5_DIGEST, reinterpret_cast<VoSlot>(&FakeMd5));
    ByteBufferPtr out(g_newByte());
    Md5HexAppend("abc", 3, out.get());
    std::string expected;
    for (int i = 0; i < 16; ++i) expected += "AB";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out->data), static_cast<size_t>(out->length)),
              expected);
  }
  {
    // When the hex step returns null, nothing may be appended and the length stays 0.
    SlotSwap swap(VO_SLOT_HEX_ENCODE, reinterpret_cast<VoSlot>(&FailingHexEncode));
    ByteBufferPtr out(g_newByte());
    Md5HexAppend("abc", 3, out.get());
    EXPECT_EQ(out->length, 0);
  }
  {
    SlotSwap swap(VO_SLOT_SHA1_DIGEST, reinterpret_cast<VoSlot>(&FakeSha1Digest));
    ByteBufferPtr bb = BufferOf("abc");
    CText text(Sha1Base64(bb.get()));
    ASSERT_NE(text, nullptr);
    // Twenty 0xFF bytes are 160 one bits: 26 groups of six give '/', and the last four bits,
    // filled up to 111100 (60), give '8' and one pad.
    EXPECT_STREQ(text.get(), "//////////////////////////8=");
  }
  {
    // A result step that fails leaves out untouched, so Sha1Base64 encodes
    // its 20 zero bytes.
    SlotSwap swap(VO_SLOT_SHA1_RESULT, reinterpret_cast<VoSlot>(&FailingSha1Result));
    ByteBufferPtr bb = BufferOf("abc");
    CText text(Sha1Base64(bb.get()));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  }
  {
    // With no encoder in the slot, the result is null and the empty slot is not called.
    SlotSwap swap(VO_SLOT_BASE64_ENCODE, nullptr);
    ByteBufferPtr bb = BufferOf("abc");
    EXPECT_EQ(Sha1Base64(bb.get()), nullptr);
  }
}

TEST(Sha1Context, ResetInputResultFollowTheCallerVisibleRules) {
  Sha1Context c;
  // The non-zero fill shows up any of the fields checked below that Sha1Reset fails to set.
  std::memset(&c, 0x5A, sizeof(c));
  ASSERT_EQ(Sha1Reset(&c), &c);
  EXPECT_EQ(c.digestWords[0], 0x67452301u);
  EXPECT_EQ(c.digestWords[4], 0xC3D2E1F0u);
  EXPECT_EQ(c.lengthLow, 0u);
  EXPECT_EQ(c.lengthHigh, 0u);
  EXPECT_EQ(c.blockIndex, 0);
  EXPECT_EQ(c.computed, 0);
  EXPECT_EQ(c.corrupted, 0);

  // An input of length 0 must leave the bit count alone, even with a valid pointer.
  Sha1Input(&c, reinterpret_cast<const VoUInt8*>("ignored"), 0);
  EXPECT_EQ(c.lengthLow, 0u);
  const std::string m = Pattern(100);
  Sha1Input(&c, reinterpret_cast<const VoUInt8*>(m.data()), 100);
  // The length is counted in bits, so 100 bytes give 800. One whole block of 64 has been
  // compressed, and the other 36 bytes wait at the start of block.
  EXPECT_EQ(c.lengthLow, 800u);
  EXPECT_EQ(c.blockIndex, 36);
  EXPECT_EQ(std::memcmp(c.block, m.data() + 64, 36), 0);

  ASSERT_EQ(Sha1Result(&c), 1);
  EXPECT_EQ(c.computed, 1);
  // Padding a second time would change the digest, so a repeated Sha1Result must return 1 and
  // leave every byte of the context as it was.
  const Sha1Context once = c;
  EXPECT_EQ(Sha1Result(&c), 1);  // nothing is done again
  EXPECT_EQ(std::memcmp(&once, &c, sizeof(c)), 0);

  // Once the result has been taken, more input marks the context corrupted. Sha1Result then
  // returns 0 until Sha1Reset clears the mark.
  Sha1Input(&c, reinterpret_cast<const VoUInt8*>("x"), 1);
  EXPECT_EQ(c.corrupted, 1);
  EXPECT_EQ(Sha1Result(&c), 0);
  Sha1Reset(&c);
  EXPECT_EQ(c.corrupted, 0);
  // No input follows the reset, so this is the digest of the empty message, which begins with
  // da39a3ee.
  EXPECT_EQ(Sha1Result(&c), 1);
  EXPECT_EQ(c.digestWords[0], 0xda39a3eeu);
}

TEST(Sha1Context, WholeBlockFeedLeavesTheSameContextAsByteByByte) {
  // The fixed seed gives the same messages and cuts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    const size_t n = rng() % 400;
    std::string m(n, '\0');
    for (char& ch : m) ch = static_cast<char>(rng());
    Sha1Context whole;
    Sha1Context bytewise;
    // The memcmp below compares the two objects byte by byte, including padding and unused parts
    // of block, so both must start from the same contents before the reset.
    std::memset(&whole, 0, sizeof(whole));
    std::memset(&bytewise, 0, sizeof(bytewise));
    Sha1Reset(&whole);
    Sha1Reset(&bytewise);
    // Split the whole feed in two at a random point to reach the fast path
    // from a non-zero blockIndex as well.
    const size_t cut = n == 0 ? 0 : rng() % (n + 1);
    const auto* p = reinterpret_cast<const VoUInt8*>(m.data());
    Sha1Input(&whole, p, static_cast<unsigned>(cut));
    Sha1Input(&whole, p + cut, static_cast<unsigned>(n - cut));
    // With one byte per call, no single call is ever given a whole block, so this context can be
    // filled only through the block buffer.
    for (size_t i = 0; i < n; ++i) Sha1Input(&bytewise, p + i, 1);
    SCOPED_TRACE("length " + std::to_string(n) + " cut " + std::to_string(cut));
    EXPECT_EQ(std::memcmp(&whole, &bytewise, sizeof(whole)), 0);
  }
}

TEST(Sha1Context, BitCountOverflowCorrupts) {
  Sha1Context c;
  Sha1Reset(&c);
  c.lengthHigh = 0xFFFFFFFFu;
  c.lengthLow = 0xFFFFFFF0u;  // two bytes below 2^64 bits
  const VoUInt8 three[3] = {1, 2, 3};
  // The low word is 16 bits below its wrap. The first byte brings it to 0xFFFFFFF8; the second
  // wraps both words to 0 and marks the context corrupted; the third is not taken.
  Sha1Input(&c, three, 3);
  EXPECT_EQ(c.corrupted, 1);
  EXPECT_EQ(c.blockIndex, 2);  // the overflowing byte is the last one taken
  EXPECT_EQ(c.lengthLow, 0u);
  EXPECT_EQ(c.lengthHigh, 0u);
  EXPECT_EQ(Sha1Result(&c), 0);

  // Just below the limit a long run still takes the whole-block path and
  // must stop at the same byte.
  Sha1Reset(&c);
  c.lengthHigh = 0xFFFFFFFFu;
  // This is 1040 bits, or 130 bytes, before the wrap: 129 bytes still fit, and the 130th makes the
  // count overflow.
  c.lengthLow = 0xFFFFFFFFu - 8 * 130 + 1;  // room for 129 bytes
  const std::string m = Pattern(300);
  Sha1Input(&c, reinterpret_cast<const VoUInt8*>(m.data()), 300);
  EXPECT_EQ(c.corrupted, 1);
  // Two whole blocks account for 128 of the 130 bytes taken, which leaves 2 in block. A
  // whole-block path that ignored the limit would end elsewhere.
  EXPECT_EQ(c.blockIndex, 130 - 128);
}

TEST(Sha1Context, MisuseCorruptsInsteadOfCrashing) {
  Sha1Context c;
  Sha1Reset(&c);
  Sha1Input(&c, nullptr, 4);
  EXPECT_EQ(c.corrupted, 1);
  Sha1Reset(&c);
  // Positions in a 64-byte block run from 0 to 63, so storing a byte at 64 would write past its
  // end. The input call has to mark the context corrupted instead.
  c.blockIndex = 64;
  Sha1Input(&c, reinterpret_cast<const VoUInt8*>("a"), 1);
  EXPECT_EQ(c.corrupted, 1);
  Sha1Reset(&c);
  // A negative position must make the result step fail before padding is written there.
  c.blockIndex = -3;
  EXPECT_EQ(Sha1Result(&c), 0);
  EXPECT_EQ(Sha1Reset(nullptr), nullptr);
  EXPECT_EQ(Sha1Result(nullptr), 0);
  // Nothing is returned here, so the check is simply that the call comes back.
  Sha1Input(nullptr, reinterpret_cast<const VoUInt8*>("a"), 1);
}

TEST(Sha1Digest, HashesTheBufferLengthAndLeavesOutAloneOnNull) {
  // Three zero bytes would look empty to anything that used strlen. The expected digest is that of
  // a three-byte message, so the buffer's own length must decide.
  ByteBufferPtr zeros = BufferOf(std::string(3, '\0'));
  VoUInt8 out[20];
  std::memset(out, 0xAA, sizeof(out));
  Sha1Digest(zeros.get(), out);
  EXPECT_EQ(Hex(out, 20), "29e2dcfbb16f63bb0254df7585a15bb6fb5e927d");

  std::memset(out, 0xAA, sizeof(out));
  Sha1Digest(nullptr, out);
  for (VoUInt8 b : out) EXPECT_EQ(b, 0xAA);
  Sha1Digest(zeros.get(), nullptr);  // no crash

  // An empty buffer is a valid message, unlike null: out is overwritten with the digest of no
  // bytes.
  ByteBufferPtr empty(g_newByteSize(0));
  _SaGMi__(empty.get(), out);
  EXPECT_EQ(Hex(out, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1Base64, TwentyEightCharactersOfTheDigest) {
  struct Case {
    std::string message;
    const char* text;
  } const kCases[] = {
      {"abc", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
      {"", "2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    ByteBufferPtr bb = BufferOf(c.message);
    CText text(_h_x_13_e_(bb.get()));
    ASSERT_NE(text, nullptr);
    // Twenty bytes make seven groups of three, the last one short by a byte, so the text has 7 * 4
    // = 28 characters and ends in one '='.
    EXPECT_EQ(std::strlen(text.get()), 28u);
    EXPECT_STREQ(text.get(), c.text);
  }
  EXPECT_EQ(Sha1Base64(nullptr), nullptr);
  // The zeroed structure has a null data pointer as well as length 0, and that gives null. The ""
  // row above, which comes from BufferOf, still has to give a digest.
  ByteBuffer noData{};
  EXPECT_EQ(Sha1Base64(&noData), nullptr);
}

// SHA-1 of a message through a given compression function, padded here.
std::string Sha1With(Sha1CompressFn compress, const std::string& m) {
  // The starting chaining values that SHA-1 defines; the compression function updates them in
  // place.
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::vector<uint8_t> padded(m.begin(), m.end());
  // Padding is a 0x80 byte, zeros up to 56 modulo 64, then the bit count in eight big-endian
  // bytes. A 55-byte message still fits one block (55 + 1 + 8 = 64), while 56 bytes need two. The
  // total is a multiple of 64, as the block count passed to compress requires.
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  const uint64_t bits = static_cast<uint64_t>(m.size()) * 8;
  for (int i = 7; i >= 0; --i) padded.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  compress(h, padded.data(), padded.size() / 64);
  VoUInt8 out[20];
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<VoUInt8>(h[i] >> (24 - 8 * j));
  }
  return Hex(out, 20);
}

// An accelerated compression function against the portable one: messages
// of every length up to two blocks and beyond, and arbitrary chaining
// values.
void ExpectAgreesWithPortable(Sha1CompressFn accelerated) {
  std::mt19937 rng(1321);
  for (int round = 0; round < 200; ++round) {
    // The first 130 rounds use each length from 0 to 129, which covers both padding boundaries.
    // Later rounds draw lengths up to 4999, so that one call gets many blocks.
    const size_t n = round < 130 ? static_cast<size_t>(round) : rng() % 5000;
    std::string m(n, '\0');
    for (char& ch : m) ch = static_cast<char>(rng());
    SCOPED_TRACE("length " + std::to_string(n));
    const std::string portable = Sha1With(Sha1CompressPortable, m);
    EXPECT_EQ(Sha1With(accelerated, m), portable);
    // Sha1Hex leaves the padding to the context code, so this also checks the padding done by
    // Sha1With.
    EXPECT_EQ(Sha1Hex(m), portable);
  }
  // Arbitrary chaining values, not only the initial ones.
  for (int round = 0; round < 50; ++round) {
    uint32_t a[5], b[5];
    // Both arrays start from the same random values, because each call overwrites its own.
    for (int i = 0; i < 5; ++i) a[i] = b[i] = static_cast<uint32_t>(rng());
    // One to eight whole blocks, passed without padding since the compression functions take only
    // whole blocks.
    std::vector<uint8_t> blocks(64 * (1 + rng() % 8));
    for (auto& x : blocks) x = static_cast<uint8_t>(rng());
    Sha1CompressPortable(a, blocks.data(), blocks.size() / 64);
    accelerated(b, blocks.data(), blocks.size() / 64);
    EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
  }
}

TEST(Sha1Compress, PortableAndShaExtensionsAgree) {
  // The check has to come first: running these instructions on a CPU without them would stop the
  // whole test program.
  if (!Sha1HaveShaNi()) GTEST_SKIP() << "no SHA extensions on this CPU";
  ExpectAgreesWithPortable(Sha1CompressShaNi);
}

TEST(Sha1Compress, PortableAndArmv8ExtensionsAgree) {
  if (!Sha1HaveArmv8()) GTEST_SKIP() << "no ARMv8 SHA-1 instructions on this CPU";
  ExpectAgreesWithPortable(Sha1CompressArmv8);
  // A known digest ties this form to the standard itself, not only to the portable form.
  EXPECT_EQ(Sha1With(Sha1CompressArmv8, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// The auxiliary vector's bits that select the ARMv8 form: the kernel's
// HWCAP_SHA1 (bit 5 of AT_HWCAP) on 64-bit ARM, HWCAP2_SHA1 (bit 2 of
// AT_HWCAP2) on 32-bit ARM; neither elsewhere.
TEST(Sha1Compress, Armv8FormFollowsTheKernelsSha1Bit) {
  struct Case {
    // The two flags are the expected answers for 64-bit and 32-bit ARM; a build reads the one for
    // its own target, or neither.
    unsigned long hwcap, hwcap2;
    bool aarch64, arm;
  };
  // The rows with one bit set expect opposite answers on the two ARM targets, so a build that
  // looks at the wrong word fails. The row with all other bits set catches a test of the wrong
  // bit.
  const Case kCases[] = {
      {0, 0, false, false},                      // nothing
      {1ul << 5, 0, true, false},                // HWCAP_SHA1 alone
      {0, 1ul << 2, false, true},                // HWCAP2_SHA1 alone
      {~(1ul << 5), ~(1ul << 2), false, false},  // every other feature
      {~0ul, ~0ul, true, true},                  // everything
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.hwcap << " " << c.hwcap2);
#if defined(__aarch64__)
    EXPECT_EQ(Sha1Armv8FromHwcaps(c.hwcap, c.hwcap2), c.aarch64);
#elif defined(__arm__) && defined(__ARM_NEON)
    EXPECT_EQ(Sha1Armv8FromHwcaps(c.hwcap, c.hwcap2), c.arm);
#else
    EXPECT_FALSE(Sha1Armv8FromHwcaps(c.hwcap, c.hwcap2));
#endif
  }
}

// The form chosen on the processor a run names in VRAXEG_EXPECT_SHA1_FORM
// (shani, armv8 or portable): the emulated runs of the ARM builds name the
// form each emulated CPU must get.
TEST(Sha1Compress, ChosenFormIsTheOneThisCpuCalls) {
  const char* expected = std::getenv("VRAXEG_EXPECT_SHA1_FORM");
  // Without the variable there is nothing to compare with, since the right form depends on the
  // CPU.
  if (expected == nullptr) GTEST_SKIP() << "VRAXEG_EXPECT_SHA1_FORM not set";
  const std::string form = expected;
  const Sha1CompressFn chosen = Sha1ChosenCompress();
  if (form == "shani") {
    EXPECT_EQ(chosen, &Sha1CompressShaNi);
  } else if (form == "armv8") {
    EXPECT_EQ(chosen, &Sha1CompressArmv8);
  } else {
    // A misspelt form name fails here and is not taken for "portable".
    ASSERT_EQ(form, "portable");
    EXPECT_EQ(chosen, &Sha1CompressPortable);
  }
  // The right address does not show that hashing works, so a known message is hashed on this CPU
  // as well.
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// These checks need no CPU feature, so they run even where the agreement tests are skipped. The
// second message has 56 bytes: its padding spills into a second block, which covers chaining from
// one block to the next.
TEST(Sha1Compress, PortablePathMatchesTheStandardVectors) {
  EXPECT_EQ(Sha1With(Sha1CompressPortable, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(
      Sha1With(Sha1CompressPortable, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
      "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

}  // namespace
}  // namespace vraxeg
