/*
 * Checks that texts written through the store's Put functions can be opened again from the two
 * device ids, the certificate and the stored text. The fixture puts a fixed public key and fixed
 * ids into the library's slots, so that writing and OpenStoredText start from the same inputs.
 * Values pass through FakePreferences into one map, where the test finds each stored text by its
 * storage key. A second test covers the refusals, the splitting of storage keys and the described
 * values.
 */
#include "dynamic/stored_text_opener.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/owned.h"
#include "core/secret.h"
#include "dynamic/dynamic_store.h"
#include "dynamic/fake_preferences.h"
#include "store/protect_test_support.h"
#include "store/public_key_cache.h"
#include "support/test_support.h"
#include "vraxeg/encoding.h"

namespace vraxeg {
namespace {

using test::BufferOf;
using test::Bytes;
using test::FakePreferences;
using test::SlotSwap;

const std::string kCertificate =
    test::ReadFile(std::string(VRAXEG_TEST_DATA_DIR) + "/dynamic/signing_certificate.der");
// Static, because the slot takes a plain function pointer that cannot reach the fixture.
std::string g_certificateKey;

// Reads the key at call time: the slot is filled while the fixture is constructed, before SetUp
// has set the key.
ByteBuffer* CertificatePublicKey(ErrorRecord*) { return test::NewBufferWith(g_certificateKey); }

void DeviceIds(ByteBuffer* imei, ByteBuffer* imsi) {
  imei->append(imei, reinterpret_cast<const VoUInt8*>("356938035643809"), 15);
  imsi->append(imsi, reinterpret_cast<const VoUInt8*>("460001234567890"), 15);
}

class StoredTextOpenerTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without a certificate
  // key.
  void SetUp() override {
    ASSERT_FALSE(kCertificate.empty());
    ByteBufferPtr der = BufferOf(kCertificate), key = NewByteBuffer();
    ErrorRecord err = {};
    ASSERT_TRUE(AppendCertificateKey(der.get(), key.get(), &err));
    g_certificateKey = Bytes(key.get());
  }

  SlotSwap publicKey_{VO_SLOT_GET_PUBLIC_KEY, &CertificatePublicKey};
  SlotSwap deviceIds_{VO_SLOT_APPEND_DEVICE_IDS, &DeviceIds};
  std::map<std::string, std::string> storage_;
  ErrorRecord err_ = {};
};

TEST_F(StoredTextOpenerTest, OpensWhatTheLibraryStored) {
  // Each object serves one key, but all write to storage_, where the type tag completes the name:
  // "volume" put as an int lands under "volume%I".
  FakePreferences volume(&storage_, "volume"), ratio(&storage_, "ratio"), flag(&storage_, "flag"),
      blob(&storage_, "blob"), name(&storage_, "name");
  PutIntValue(&volume, -42, &err_);
  PutFloatValue(&ratio, 0.5f, &err_);
  PutBooleanValue(&flag, 1, &err_);
  const uint8_t bytes[] = {0x01, 0xfe};
  SecretText hex(ByteArrayValueText(bytes, sizeof(bytes), &err_));
  PutTextValue(&blob, DynamicType::kByteArray, hex.get(), &err_);
  PutTextValue(&name, DynamicType::kString, "Ada", &err_);
  ASSERT_EQ(err_.code, 0);

  ByteBufferPtr der = BufferOf(kCertificate);
  ByteBufferPtr base64(_h_x_2_e_(der.get()));
  const std::string pem = "-----BEGIN CERTIFICATE-----\n" + Bytes(base64.get()) +
                          "\n-----END CERTIFICATE-----\n";
  const struct {
    const char* storageKey;
    const char* valueText;
    const char* described;
  } kCases[] = {
      {"volume%I", "-42", "-42"},  {"ratio%F", "0.500000", "0.5"}, {"flag%Z", "1", "true"},
      {"blob%[B", "01fe", "01fe"}, {"name%LString", "Ada", "Ada"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.storageKey);
    const std::string stored = storage_[c.storageKey];
    for (const std::string& certificate : {kCertificate, pem}) {
      std::string text;
      ASSERT_EQ(OpenStoredText("356938035643809", "460001234567890", certificate, stored, &text),
                StoredTextStatus::kOpened);
      EXPECT_EQ(text, c.valueText);
    }
    std::string key;
    DynamicType type;
    ASSERT_TRUE(SplitStorageKey(c.storageKey, &key, &type));
    EXPECT_EQ(DescribeValue(type, c.valueText), c.described);

    // The IMSI differs in its last digit only. Opening may still report success with wrong ids, so
    // the test asks only that the real value does not come out.
    std::string other;
    const StoredTextStatus status =
        OpenStoredText("356938035643809", "460001234567891", kCertificate, stored, &other);
    EXPECT_TRUE(status == StoredTextStatus::kNothingInside || other != c.valueText);
  }
}

TEST_F(StoredTextOpenerTest, Failures) {
  // Checked again after the refusals: a failed open must leave the caller's text as it was.
  std::string text = "kept";
  EXPECT_EQ(OpenStoredText("a", "b", "not a certificate", "aGVsbG8=", &text),
            StoredTextStatus::kNoCertificateKey);
  EXPECT_EQ(OpenStoredText("a", "b", "-----BEGIN CERTIFICATE-----\n**\n", "aGVsbG8=", &text),
            StoredTextStatus::kNoCertificateKey);
  EXPECT_EQ(OpenStoredText("a", "b", kCertificate, "!!!!", &text), StoredTextStatus::kNotBase64);
  // Valid base64 (it decodes to "hello"), so the refusal comes from the content and not from the
  // decoding.
  EXPECT_EQ(OpenStoredText("a", "b", kCertificate, "aGVsbG8=", &text),
            StoredTextStatus::kNothingInside);
  // Only characters of the base64 alphabet, so it is the length that gets this text refused.
  EXPECT_EQ(
      OpenStoredText("a", "b", kCertificate, std::string(kMaxStoredTextLength + 4, 'A'), &text),
      StoredTextStatus::kTooLarge);
  EXPECT_EQ(text, "kept");

  std::string key;
  DynamicType type = DynamicType::kString;
  // The last '%' separates the tag, so a key may contain '%' itself.
  EXPECT_TRUE(SplitStorageKey("a%b%J", &key, &type));
  EXPECT_EQ(key, "a%b");
  EXPECT_EQ(type, DynamicType::kLong);
  EXPECT_FALSE(SplitStorageKey("volume", &key, &type));
  EXPECT_FALSE(SplitStorageKey("volume%Q", &key, &type));
  EXPECT_EQ(DescribeValue(DynamicType::kBoolean, "x"), "<invalid boolean>");
  EXPECT_EQ(DescribeValue(DynamicType::kLong, "-9000000000"), "-9000000000");
}

}  // namespace
}  // namespace vraxeg
