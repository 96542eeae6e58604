/*
 * Checks that two texts and the public key give one fixed key text, and that data encrypted with
 * it comes out as base64 and opens again. The fixture fixes the public key by swapping its slot,
 * and its helpers report through one shared error record, which the tests read after each call.
 * Failure tests swap further slots inside inner scopes, so that one stage breaks at a time. The
 * memo test stands outside the fixture because it needs the real public key slot and cache, and it
 * must set and reset the key provider itself.
 */
#include "store/derived_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/owned.h"
#include "store/protect_test_support.h"
#include "store/public_key_cache.h"
#include "support/test_support.h"
#include "vraxeg/cipher.h"
#include "vraxeg/encoding.h"
#include "vraxeg/protect.h"
#include "vraxeg/public_key.h"

namespace vraxeg {
namespace {

using test::BufferOf;
using test::Bytes;
using test::SlotSwap;

constexpr char kImei[] = "356938035643809";
constexpr char kImsi[] = "460001234567890";
// Python: base64(sha1(interleave(kImei, kImsi) + TestPublicKey())).
constexpr char kExpectedKey[] = "7t+WpQhe49jkmN4lVBKF4qu/ZPc=";

// The slot swap is a member, so it is in place before a test body runs and lasts until the test
// ends. Tests that swap the same slot again do so in a narrower scope on top of it.
class DerivedKeyTest : public ::testing::Test {
 protected:
  SlotSwap publicKey_{VO_SLOT_GET_PUBLIC_KEY, &test::FixedPublicKey};
  // Shared by all helper calls of a test and not cleared between them here, so a check reads the
  // outcome of the latest call.
  ErrorRecord err_ = {};

  // Gives back whatever the output buffer holds, also after a failure. An empty string alone does
  // not tell a failure from an empty result, so callers check err_ as well.
  std::string Encrypt(std::string_view a, std::string_view b, std::string_view data) {
    ByteBufferPtr aa = BufferOf(a), bb = BufferOf(b), in = BufferOf(data), out = NewByteBuffer();
    EncryptWithDerivedKey(aa.get(), bb.get(), in.get(), out.get(), &err_);
    return Bytes(out.get());
  }
  std::string Decrypt(std::string_view a, std::string_view b, std::string_view text) {
    ByteBufferPtr aa = BufferOf(a), bb = BufferOf(b), in = BufferOf(text), out = NewByteBuffer();
    DecryptWithDerivedKey(aa.get(), bb.get(), in.get(), out.get(), &err_);
    return Bytes(out.get());
  }
  // Expects preserve to be 0, so it does not fit failures that a swapped-in routine reports with
  // its own preserve value.
  void ExpectFailure(const char* tag, int code, int extra) {
    EXPECT_STREQ(err_.tag, tag);
    EXPECT_EQ(err_.code, code);
    EXPECT_EQ(err_.extra, extra);
    EXPECT_EQ(err_.preserve, 0);
  }
};

TEST_F(DerivedKeyTest, KeyIsSha1TextOfInterleaveAndPublicKey) {
  ByteBufferPtr a = BufferOf(kImei), b = BufferOf(kImsi);
  CText key(DerivedKey(a.get(), b.get(), &err_));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(err_.code, 0);
  EXPECT_STREQ(key.get(), kExpectedKey);
  // The callers' buffers now end in a 0 byte.
  EXPECT_EQ(Bytes(a.get()), std::string(kImei, sizeof(kImei)));
  // sizeof counts the literal's terminator, so a text of 15 digits must now fill 16 bytes.
  EXPECT_EQ(Bytes(b.get()), std::string(kImsi, sizeof(kImsi)));

  // A second derivation from the same buffers reads the same texts.
  CText again(DerivedKey(a.get(), b.get(), &err_));
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again.get(), kExpectedKey);

  // Starts at 1 so that the 0 expected below proves the call wrote it.
  int failure = 1;
  ByteBufferPtr publicKey = BufferOf(test::TestPublicKey());
  CText direct(DeriveKeyText(kImei, kImsi, publicKey.get(), &failure));
  ASSERT_NE(direct, nullptr);
  EXPECT_STREQ(direct.get(), kExpectedKey);
  EXPECT_EQ(failure, 0);
}

TEST_F(DerivedKeyTest, CiphertextMatchesOpensslAes128Ecb) {
  // openssl enc -aes-128-ecb -K <hex of the key's first 16 characters>.
  const struct {
    // "hello" is padded to one block of 16 bytes, which is 24 base64 characters. The 16-byte text
    // gets a whole block of padding, so 32 bytes become 44 characters.
    const char* data;
    const char* text;
  } kCases[] = {
      {"hello", "vCmZp6cMSVIKLmizQLfjgg=="},
      {"0123456789abcdef", "v22IrBUhvL/MB+5k7hqsuJCvuUROfajDI0PjWeOtCRU="},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(Encrypt(kImei, kImsi, c.data), c.text);
    EXPECT_EQ(err_.code, 0);
    EXPECT_EQ(Decrypt(kImei, kImsi, c.text), c.data);
    EXPECT_EQ(err_.code, 0);
  }
}

TEST_F(DerivedKeyTest, RoundTripsEverySize) {
  // The sizes lie on both sides of the block limits at 16 and 32, where the padding changes from
  // one byte to a full block.
  for (int size : {1, 15, 16, 17, 31, 32, 1000}) {
    SCOPED_TRACE(size);
    std::string data;
    // The cast keeps the low 8 bits. At i = 73 the value is 512, a 0 byte, so the longest case
    // also shows that data is not cut at a 0.
    for (int i = 0; i < size; ++i) data += static_cast<char>(i * 7 + 1);
    const std::string text = Encrypt(kImei, kImsi, data);
    ASSERT_EQ(err_.code, 0);
    // Padding adds 1 to 16 bytes, and base64 turns each started group of 3 bytes into 4
    // characters. Size 15 gives 16 bytes and (16 + 2) / 3 * 4 = 24 characters; size 16 gives 32
    // bytes and 44 characters.
    EXPECT_EQ(text.size(), static_cast<size_t>((size / 16 + 1) * 16 + 2) / 3 * 4);
    EXPECT_EQ(Decrypt(kImei, kImsi, text), data);
    // Another subscriber text gives another key: no padding, or other bytes.
    EXPECT_NE(Decrypt(kImei, "460001234567891", text), data);
    // Opening with the wrong key is not reported as an error, so code 0 does not prove that the
    // key was right.
    EXPECT_EQ(err_.code, 0);
  }
  EXPECT_EQ(Encrypt(kImei, kImsi, std::string(16, 'x')).size(), 44u);
}

// AES-128 ECB without an IV or a tag: equal values give equal texts, and
// whole blocks moved, cut or taken from another text still open, to other
// bytes. Only the padding of the last block is checked.
TEST_F(DerivedKeyTest, TextsCarryNoIntegrity) {
  const std::string data = std::string(16, 'A') + std::string(16, 'B');
  const std::string text = Encrypt(kImei, kImsi, data);
  ASSERT_EQ(err_.code, 0);
  EXPECT_EQ(Encrypt(kImei, kImsi, data), text);
  const auto blocks = [](const std::string& base64) {
    ByteBufferPtr in = BufferOf(base64);
    ByteBufferPtr raw(_h_x_3_e_(in.get()));
    return Bytes(raw.get());
  };
  const auto base64 = [](const std::string& raw) {
    ByteBufferPtr in = BufferOf(raw);
    ByteBufferPtr out(_h_x_2_e_(in.get()));
    return Bytes(out.get());
  };
  const std::string c = blocks(text);
  // Two blocks of data and a third that is all padding, since the data ends on a block limit.
  ASSERT_EQ(c.size(), 48u);
  const std::string other = blocks(Encrypt(kImei, kImsi, std::string(16, 'C')));
  // Each case keeps the padding block last, so the text still opens. With c as the blocks A, B,
  // padding, cutting the first leaves B, padding and opens to 16 times 'B'.
  const struct {
    const char* name;
    std::string raw;
    std::string opened;
  } kCases[] = {
      {"blocks swapped", c.substr(16, 16) + c.substr(0, 16) + c.substr(32),
       std::string(16, 'B') + std::string(16, 'A')},
      {"first block cut", c.substr(16), std::string(16, 'B')},
      {"a block of another text", other.substr(0, 16) + c.substr(16),
       std::string(16, 'C') + std::string(16, 'B')},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Decrypt(kImei, kImsi, base64(k.raw)), k.opened);
    EXPECT_EQ(err_.code, 0);
  }
}

// Reads the string through the context pointer at each call, so the string must outlive its
// registration, and a change to it shows at the next call.
void ProvideKeyText(ByteBuffer* out, ErrorRecord*, void* context) {
  const std::string& key = *static_cast<const std::string*>(context);
  out->append(out, reinterpret_cast<const VoUInt8*>(key.data()), static_cast<int>(key.size()));
}

// A global, because the slot takes a plain function pointer that cannot carry state.
int g_sha1Texts = 0;
char* CountingSha1Base64(ByteBuffer* buffer) {
  ++g_sha1Texts;
  return _h_x_13_e_(buffer);
}

// With the library's own slots and key cache a thread keeps the keys it
// made: repeated calls give the key the texts and the public key make, and
// another text or key, or a replaced routine, is not served from memory.
TEST(DerivedKeyMemo, RepeatedKeysStayTheKeysOfTheirMaterial) {
  std::string publicKey = test::TestPublicKey();
  SetKeyProvider(&ProvideKeyText, &publicKey);
  ResetPublicKey();
  // Builds new buffers for each call, so a remembered key has to be found by the content of the
  // texts, not by the buffers' addresses.
  auto keyOf = [](const char* a, const char* b) {
    ByteBufferPtr aa = BufferOf(a), bb = BufferOf(b);
    ErrorRecord err{};
    CText key(DerivedKey(aa.get(), bb.get(), &err));
    EXPECT_EQ(err.code, 0);
    // The callers' buffers end in a 0 byte whichever way the key came.
    EXPECT_EQ(Bytes(aa.get()), std::string(a, std::strlen(a) + 1));
    // A std::string must not be built from a null pointer, so a missing key becomes an empty text.
    return std::string(key != nullptr ? key.get() : "");
  };
  for (int call = 0; call < 3; ++call) EXPECT_EQ(keyOf(kImei, kImsi), kExpectedKey);
  const std::string otherImsi = keyOf(kImei, "460001234567891");
  EXPECT_NE(otherImsi, kExpectedKey);
  EXPECT_EQ(keyOf(kImei, "460001234567891"), otherImsi);
  {
    SlotSwap sha1(VO_SLOT_SHA1_BASE64, &CountingSha1Base64);
    g_sha1Texts = 0;
    for (int call = 0; call < 2; ++call) EXPECT_EQ(keyOf(kImei, kImsi), kExpectedKey);
    // The key for these texts was already made above, so a count of 2 shows that both calls ran
    // the swapped routine instead of using the remembered key.
    EXPECT_EQ(g_sha1Texts, 2);
  }
  // Flips the lowest bit of the last byte in place. The provider sees it through its pointer, but
  // the cached public key has to be reset before it is asked again.
  publicKey.back() = static_cast<char>(publicKey.back() ^ 1);
  ResetPublicKey();
  for (int call = 0; call < 2; ++call) EXPECT_NE(keyOf(kImei, kImsi), kExpectedKey);
  // The provider is removed before the local string it points to goes away, and the reset then
  // drops the key read from it.
  SetKeyProvider(nullptr, nullptr);
  ResetPublicKey();
}

TEST_F(DerivedKeyTest, ArgumentFailures) {
  ByteBufferPtr a = BufferOf("a"), b = BufferOf("b"), data = BufferOf("d"), out = NewByteBuffer();
  ByteBufferPtr empty = NewByteBuffer();
  const struct {
    ByteBuffer *a, *b, *data, *out;
    // For a null argument this is its position, 0 to 3; 4 stands for data that is present but
    // empty.
    int extra;
  } kCases[] = {
      {nullptr, b.get(), data.get(), out.get(), 0},  {a.get(), nullptr, data.get(), out.get(), 1},
      {a.get(), b.get(), nullptr, out.get(), 2},     {a.get(), b.get(), data.get(), nullptr, 3},
      {a.get(), b.get(), empty.get(), out.get(), 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.extra);
    EncryptWithDerivedKey(c.a, c.b, c.data, c.out, &err_);
    ExpectFailure("_X_AA_32_", -2, c.extra);
    DecryptWithDerivedKey(c.a, c.b, c.data, c.out, &err_);
    ExpectFailure("_X_YY_32_", -2, c.extra);
  }
  // None of the failed calls above may have written to the output they were given.
  EXPECT_EQ(out->length, 0);
  EXPECT_EQ(DerivedKey(nullptr, b.get(), &err_), nullptr);
  ExpectFailure("_X_XX_32_", -2, 0);
  EXPECT_EQ(DerivedKey(a.get(), nullptr, &err_), nullptr);
  ExpectFailure("_X_XX_32_", -2, 1);
  // Without a record nothing can be reported, so nothing is done.
  EncryptWithDerivedKey(a.get(), b.get(), data.get(), out.get(), nullptr);
  EXPECT_EQ(out->length, 0);
}

// Fills in the record itself before returning null, unlike NoPublicKey, which returns null with no
// failure code set.
ByteBuffer* FailingPublicKey(ErrorRecord* err) {
  FailErrorRecord(err, "_t_Y_3__", -28, 5, 6);
  return nullptr;
}
ByteBuffer* NoPublicKey(ErrorRecord* err) {
  ResetErrorRecord(err, "__SI_b__", 6);
  return nullptr;
}
char* ShortSha1Text(ByteBuffer*) { return strdup("short"); }
// Base64Encode that serves the 20-byte digests of the key and fails on
// anything else.
ByteBuffer* EncodeDigestsOnly(ByteBuffer* buffer) {
  // The ciphertext of "hello" is 16 bytes, so the key is still made and the failure comes from
  // encoding the result.
  return buffer != nullptr && buffer->length == 20 ? _h_x_2_e_(buffer) : nullptr;
}

TEST_F(DerivedKeyTest, KeyFailuresStandAsReported) {
  {
    SlotSwap slot(VO_SLOT_GET_PUBLIC_KEY, &FailingPublicKey);
    EXPECT_EQ(Encrypt("a", "b", "data"), "");
    // A failure already in the record passes through with its tag and numbers unchanged; the
    // derivation does not put its own over it.
    EXPECT_STREQ(err_.tag, "_t_Y_3__");
    EXPECT_EQ(err_.code, -28);
    EXPECT_EQ(err_.extra, 5);
    EXPECT_EQ(err_.preserve, 6);
  }
  {
    SlotSwap slot(VO_SLOT_GET_PUBLIC_KEY, &NoPublicKey);
    EXPECT_EQ(Decrypt("a", "b", "vCmZp6cMSVIKLmizQLfjgg=="), "");
    // Null without a reported failure gets the derivation's own code -215, the same as an empty
    // slot below.
    ExpectFailure("_X_XX_32_", -215, 0);
  }
  {
    SlotSwap slot(VO_SLOT_GET_PUBLIC_KEY, static_cast<VoGetPublicKeyFn>(nullptr));
    EXPECT_EQ(Encrypt("a", "b", "data"), "");
    ExpectFailure("_X_XX_32_", -215, 0);
  }
  {
    SlotSwap slot(VO_SLOT_XOR_INTERLEAVE, static_cast<VoXorInterleaveFn>(nullptr));
    EXPECT_EQ(Encrypt("a", "b", "data"), "");
    ExpectFailure("_X_XX_32_", -214, 0);
  }
  {
    // A foreign SHA-1 text shorter than a cipher key is no key.
    SlotSwap slot(VO_SLOT_SHA1_BASE64, &ShortSha1Text);
    EXPECT_EQ(Encrypt("a", "b", "data"), "");
    ExpectFailure("_X_XX_32_", -216, 0);
  }
}

TEST_F(DerivedKeyTest, ConversionFailures) {
  // One text with characters outside the alphabet, one whose length is not a multiple of 4, and
  // one of correct length with a single bad character.
  for (const char* text : {"not base64!", "abc", "vCmZp6cMSVIKLmizQLfj*g=="}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Decrypt(kImei, kImsi, text), "");
    ExpectFailure("_X_YY_32_", -45, 0);
  }
  // Base64 of something that is not whole blocks decodes, decrypts to nothing
  // and reports nothing: the caller judges the empty result.
  EXPECT_EQ(Decrypt(kImei, kImsi, "aGVsbG8="), "");
  // The text decodes to the 5 bytes of "hello". The record still held -45 from the loop, so 0 also
  // shows that each call starts it afresh.
  EXPECT_EQ(err_.code, 0);
  {
    SlotSwap slot(VO_SLOT_AES_ENCRYPT_BUFFER, static_cast<VoAesBufferFn>(nullptr));
    EXPECT_EQ(Encrypt(kImei, kImsi, "hello"), "");
    ExpectFailure("_X_AA_32_", -45, 0);
  }
  {
    SlotSwap slot(VO_SLOT_BASE64_ENCODE, &EncodeDigestsOnly);
    // The output is empty, so the raw ciphertext is not left behind when its encoding fails.
    EXPECT_EQ(Encrypt(kImei, kImsi, "hello"), "");
    ExpectFailure("_X_AA_32_", -45, 0);
  }
}

TEST_F(DerivedKeyTest, OutputContentIsEncodedWholeAndPlaintextAppended) {
  ByteBufferPtr a = BufferOf(kImei), b = BufferOf(kImsi), data = BufferOf("hello");
  ByteBufferPtr out = BufferOf("kept:");
  DecryptWithDerivedKey(a.get(), b.get(), BufferOf("vCmZp6cMSVIKLmizQLfjgg==").get(), out.get(),
                        &err_);
  EXPECT_EQ(Bytes(out.get()), "kept:hello");
  // Encryption replaces the whole content by the base64 of what it holds.
  ByteBufferPtr sealed = BufferOf("p");
  EncryptWithDerivedKey(a.get(), b.get(), data.get(), sealed.get(), &err_);
  ASSERT_EQ(err_.code, 0);
  ByteBufferPtr decoded(_h_x_3_e_(sealed.get()));
  ASSERT_NE(decoded, nullptr);
  // One byte for the 'p' already there, kept unencrypted, and 16 for the encrypted block of
  // "hello".
  EXPECT_EQ(decoded->length, 17);
  EXPECT_EQ(decoded->data[0], 'p');
}

TEST_F(DerivedKeyTest, SlotsHoldTheRoutines) {
  // The table entry has to be cast to the routine's real signature before it can be called.
  auto encrypt =
      reinterpret_cast<VoDerivedKeyCryptFn>(GlobalName[VO_SLOT_ENCRYPT_WITH_DERIVED_KEY]);
  auto decrypt =
      reinterpret_cast<VoDerivedKeyCryptFn>(GlobalName[VO_SLOT_DECRYPT_WITH_DERIVED_KEY]);
  ASSERT_NE(encrypt, nullptr);
  ASSERT_NE(decrypt, nullptr);
  ByteBufferPtr a = BufferOf(kImei), b = BufferOf(kImsi), data = BufferOf("hello");
  ByteBufferPtr out = NewByteBuffer(), back = NewByteBuffer();
  encrypt(a.get(), b.get(), data.get(), out.get(), &err_);
  EXPECT_EQ(Bytes(out.get()), "vCmZp6cMSVIKLmizQLfjgg==");
  decrypt(a.get(), b.get(), out.get(), back.get(), &err_);
  EXPECT_EQ(Bytes(back.get()), "hello");
}

}  // namespace
}  // namespace vraxeg
