/*
 * Checks how a suite number is validated and split into two cipher layers, how large a sealed body
 * gets, and how the 64-byte body key is derived and gathered. Pinned hex values fix the arithmetic
 * of DeriveBodyKey. The GetSecBodyKey tests then compute their expected key through that same
 * function, so they test which inputs are collected and not the arithmetic again. They need
 * recorded identifiers and KeySlots, which sends the two key lookups to KeySources while the
 * fixture lives.
 */
#include "device/security_body.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/slots.h"
#include "device/body_opener.h"
#include "device/device_test_support.h"
#include "vraxeg/cipher.h"
#include "vraxeg/device.h"

namespace vraxeg::test {
namespace {

// Two lowercase digits per byte, so a 64-byte key compares as 128 characters and a mismatch can be
// read in the test output.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Byte i is i * mul + add modulo 256. With 37 and 11, byte 7 is 270 - 256 = 14, the same formula
// that DefaultPublicKey uses.
std::vector<uint8_t> Pattern(size_t n, unsigned mul, unsigned add) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * mul + add);
  return out;
}

std::string Derive(const std::vector<uint8_t>& material, int32_t suite) {
  uint8_t key[VO_BODY_KEY_SIZE];
  EXPECT_TRUE(DeriveBodyKey(material.data(), material.size(), suite, key));
  return Hex(key, sizeof(key));
}

// The low 16 bits choose the first layer and the high 16 bits the second, with exactly one bit set
// in each. Bits 0 to 11 and 16 to 21 are known, so 0x1000 (bit 12) and 0x00400000 (bit 22) are
// refused.
TEST(SuiteTest, CheckSuiteNeedsOneKnownFlagPerHalf) {
  struct Case {
    int32_t suite;
    int want;
  } const kCases[] = {
      {0x00200001, 0},   // AES128 / ARCFOUR
      {0x00010001, 0},   // AES128 / CAST5
      {0x00100800, 0},   // TWOFISH / BLOWFISH
      {0x00000001, -1},  // no second-layer flag
      {0x00030001, -1},  // two flags in the high half
      {0x00010003, -1},  // two flags in the low half
      {0x00011000, -1},  // low flag beyond the table
      {0x00400001, -1},  // high flag beyond the table
      {-1, -1},         {0, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.suite);
    EXPECT_EQ(_E_S_Xdy_125_C_(c.suite), c.want);
  }
  // Every single flag maps to its algorithm.
  const int first[] = {16, 17, 18, 12, 13, 14, 11, 8, 9, 10, 7, 6};
  // Index i stands for bit 16 + i. Suite 0x00200001 has bits 0 and 21 set, so it gives first[0] =
  // 16 and second[5] = 3.
  const int second[] = {5, 4, 2, 1, 0, 3};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(FirstLayerCipher(1 << i), first[i]) << i;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(SecondLayerCipher((1 << i) << 16), second[i]) << i;
}

// The first layer pads to 16 bytes and adds a full block when the length already fits: 100 gives
// 112, but 112 gives 128. A block cipher in the second layer then adds 8 more, so 100 gives 120
// with CAST5, while ARCFOUR adds nothing. Negative lengths, and lengths whose padded size would
// overflow, give -1.
TEST(SuiteTest, SealedSizeAddsAWholePaddingBlockAndTheSecondLayerPad) {
  struct Case {
    int32_t length;
    int32_t suite;
    int want;
  } const kCases[] = {
      {100, 0x00200001, 112},      {100, 0x00010001, 120}, {112, 0x00200001, 128},
      {0, 0x00200001, 16},         {15, 0x00040004, 24},   {-1, 0x00200001, -1},
      {INT32_MAX, 0x00200001, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(_E_S_Xdy_130_C_(c.length, c.suite), c.want);
  }
}

// Values computed independently by single-precision emulation in Python
// (every operation rounded through a 4-byte float) with the development
// profile's divisors 3, 5, 7, 11, 13, 17, 19, 23.
TEST(BodyKeyTest, PinnedKeyForAFixedMaterial) {
  // The parts are joined without separators in a fixed order: 15 + 15 + 13 bytes of text, 270 of
  // public key and 12 of secret, 325 in all. Changing the order or adding a separator would change
  // the pinned keys.
  std::vector<uint8_t> material;
  for (const char* text : {"356938035643809", "460001234567890", "body-key-text"}) {
    material.insert(material.end(), text, text + std::strlen(text));
  }
  const std::vector<uint8_t> publicKey = Pattern(270, 37, 11);
  material.insert(material.end(), publicKey.begin(), publicKey.end());
  const char secret[] = "app-secret-0";
  material.insert(material.end(), secret, secret + std::strlen(secret));
  ASSERT_EQ(material.size(), 325u);

  EXPECT_EQ(Derive(material, 0x00200001),
            "9834f441ae496e5f5f6e49ae41f43498c41824773a75300e0e30753a772418c4"
            "5f306c341636023d3d023616346c305fba093a0b62341730301734620b3a09ba");
  EXPECT_EQ(Derive(material, 0x00010800),
            "913dfd48a7406756566740a748fd3d91cc102c7f327d380606387d327f2c10cc"
            "7e114d153717231c1c231737154d117eba093a0b62341730301734620b3a09ba");
  EXPECT_EQ(Derive(Pattern(100, 13, 5), 0x00010001),
            "871051143816251e1e25163814511087b736e725bb227759597722bb25e736b7"
            "a736fc43b44b726060724bb443fc36a75d75cd126c13f91414f9136c12cd755d");
}

// The length is rounded up to a multiple of 256, and an exact multiple stays as it is: 256 remains
// 256, 300 becomes 512. Empty material stays empty.
TEST(BodyKeyTest, ExtensionLengths) {
  struct Case {
    size_t length;
    size_t want;
  } const kCases[] = {{0, 0},     {1, 256},   {100, 256}, {127, 256},
                      {128, 256}, {256, 256}, {300, 512}, {513, 768}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(ExtendedMaterialLength(c.length), c.want);
  }
}

TEST(BodyKeyTest, OnlyTheFirstEightBytesOfEachBlockAndTwoBlocksCount) {
  const std::vector<uint8_t> base = Pattern(512, 7, 1);
  const std::string key = Derive(base, 0x00010001);

  std::vector<uint8_t> outside = base;
  for (size_t i = 0; i < outside.size(); ++i) {
    // Changes 56 of every 64 bytes and leaves the first eight alone, so the key must stay the
    // same.
    if (i % 64 >= 8) outside[i] ^= 0x5A;
  }
  EXPECT_EQ(Derive(outside, 0x00010001), key);

  std::vector<uint8_t> longer = base;  // a third block takes no part
  longer.resize(768, 0xEE);
  EXPECT_EQ(Derive(longer, 0x00010001), key);

  std::vector<uint8_t> inside = base;
  // Byte 323 lies in the second 256-byte block, at offset 3 of a 64-byte block. It is therefore
  // among the bytes that count, and one flipped bit must change the key.
  inside[256 + 64 + 3] ^= 0x80;  // the folded second block does
  EXPECT_NE(Derive(inside, 0x00010001), key);
  // Only the second-layer flag differs here, so the suite itself takes part in the key and not
  // just the material.
  EXPECT_NE(Derive(base, 0x00020001), key);

  // 256 bytes are neither extended nor folded: two different tails of
  // a longer material change nothing only outside the first 256.
  const std::vector<uint8_t> exact(base.begin(), base.begin() + 256);
  std::vector<uint8_t> doubled = exact;
  doubled.insert(doubled.end(), 256, 0);  // folding zeros changes nothing
  EXPECT_EQ(Derive(doubled, 0x00010001), Derive(exact, 0x00010001));

  uint8_t out[VO_BODY_KEY_SIZE];
  // Empty or null material is refused with false, so callers must check the result before using
  // the key.
  EXPECT_FALSE(DeriveBodyKey(base.data(), 0, 0x00010001, out));
  EXPECT_FALSE(DeriveBodyKey(nullptr, 10, 0x00010001, out));
}

class GetSecBodyKeyTest : public ::testing::Test {
 protected:
  // Expected is built from the recorded identifiers, so they have to be in place before
  // GetSecBodyKey runs. The slots_ member is constructed earlier still and starts each test with
  // default key sources.
  void SetUp() override { EnsurePackageInfo(); }

  // The key GetSecBodyKey must give for this secret.
  std::string Expected(const std::string& keyText, const std::string& secret, int32_t suite) {
    // The key sources are read at the time of the call, so a test that changes the public key must
    // do so before asking for the expected value.
    BodyKeyMaterial material{
        kRecordedImei, kRecordedImsi, keyText,
        std::vector<uint8_t>(KeySources::publicKey.begin(), KeySources::publicKey.end()),
        std::vector<uint8_t>(secret.begin(), secret.end())};
    return Derive(GatherBodyKeyMaterial(material), suite);
  }

  KeySlots slots_;
};

TEST_F(GetSecBodyKeyTest, GathersIdentifiersKeyTextPublicKeyAndAppKey) {
  ByteBufferPtr key = NewByteBuffer(64);
  ByteBufferPtr keyText = BufferOf("body-key-text");
  StoreQuery query{-1, 0, 0, nullptr, VO_STORE_QUERY_KIND_UNSET, nullptr, nullptr};
  ErrorRecord err{};
  GetSecBodyKey(key.get(), keyText.get(), 0x00200001, &query, &err);
  EXPECT_EQ(err.code, 0);
  // The tag is set on success as well, so only the code tells whether the call failed.
  EXPECT_STREQ(err.tag, "T-GetSec");
  ASSERT_EQ(key->length, 64);
  EXPECT_EQ(KeySources::lastIndex, 0);  // -1 is asked for as 0
  EXPECT_EQ(query.index, -1);           // the caller's query is not changed
  EXPECT_EQ(Hex(key->data, 64), Expected("body-key-text", "app-secret-0", 0x00200001));
}

TEST_F(GetSecBodyKeyTest, ExtraDataReplacesTheAppKey) {
  ByteBufferPtr key = NewByteBuffer(64);
  ByteBufferPtr keyText = BufferOf("k");
  char extra[] = "extra-data-secret";
  // With a lookup, lastIndex would become 3. Finding the reset value -100 afterwards proves that
  // the extra data was used without asking for the app key.
  StoreQuery query{3, 0, 0, extra, VO_STORE_QUERY_KIND_UNSET, nullptr, nullptr};
  ErrorRecord err{};
  GetSecBodyKey(key.get(), keyText.get(), 0x00010001, &query, &err);
  EXPECT_EQ(err.code, 0);
  EXPECT_EQ(KeySources::lastIndex, -100);  // GetAppKey not asked
  ASSERT_EQ(key->length, 64);
  EXPECT_EQ(Hex(key->data, 64), Expected("k", extra, 0x00010001));
}

// A public key that is null without a failure leaves the code at 0 and still appends nothing.
// Callers must therefore check the key length as well as the error code.
TEST_F(GetSecBodyKeyTest, MissingKeyMaterialAppendsNothing) {
  ByteBufferPtr keyText = BufferOf("k");
  StoreQuery query{0, 0, 0, nullptr, VO_STORE_QUERY_KIND_UNSET, nullptr, nullptr};
  struct Case {
    const char* name;
    bool publicKeyFails;
    bool noPublicKey;
    bool appKeyFails;
    int code;
  } const kCases[] = {
      {"public key fails", true, false, false, -49},
      {"app key fails", false, false, true, -111},
      {"no public key", false, true, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // All three flags are set on every pass, so no case inherits a failure from the one before it.
    KeySources::publicKeyFails = c.publicKeyFails;
    KeySources::publicKeyAbsent = c.noPublicKey;
    KeySources::appKeyFails = c.appKeyFails;
    ByteBufferPtr key = NewByteBuffer(64);
    ErrorRecord err{};
    GetSecBodyKey(key.get(), keyText.get(), 0x00010001, &query, &err);
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(key->length, 0);
  }
  // The last case left the public key absent. Without this reset the calls below would append
  // nothing for that reason, and the null checks would prove nothing.
  KeySources::Reset();
  ByteBufferPtr key = NewByteBuffer(64);
  ErrorRecord err{};
  // Each call has one null argument and the rest valid, so each check is tried by itself.
  GetSecBodyKey(nullptr, keyText.get(), 1, &query, &err);
  GetSecBodyKey(key.get(), nullptr, 1, &query, &err);
  GetSecBodyKey(key.get(), keyText.get(), 1, nullptr, &err);
  GetSecBodyKey(key.get(), keyText.get(), 1, &query, nullptr);
  EXPECT_EQ(key->length, 0);
}

// Callers that go through the slot table reach SealBody by this entry, so the index and the
// function must stay paired.
TEST(SealBodySlotTest, SlotSeventyFourHoldsSealBody) {
  EXPECT_EQ(GlobalName[VO_SLOT_SEAL_BODY], reinterpret_cast<VoSlot>(&SealBody));
}

}  // namespace
}  // namespace vraxeg::test
