/*
 * Checks WriteImage from both sides: the content and keys it must refuse, and the form of the
 * images it makes. The first test changes one thing at a time in a common sample and expects a
 * specific code, a message and an empty image. The second writes with fixed seeds, compares whole
 * images, then extracts a payload from two of them to show that the seed leaves it alone. Both
 * need a temporary directory and an RSA key first.
 */
#include "store/image_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "store/store_load.h"
#include "store/store_profile.h"
#include "store/store_test_support.h"

namespace vraxeg {
namespace {

TEST(ImageWriterTest, RefusesWhatALoadCouldNotReadBack) {
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  test::RsaKey key;
  ASSERT_TRUE(test::MakeRsaKey(dir, "w", 1024, &key));
  const ImageContent sample = test::SampleContent();
  // Returns a changed copy, so the sample stays intact and a case differs from accepted content by
  // its own change alone.
  auto with = [&](auto change) {
    ImageContent content = sample;
    change(content);
    return content;
  };
  // The length is passed because the key is taken as four raw bytes, not as terminated text.
  const std::string fixedKey(reinterpret_cast<const char*>(profile::kFixedRecordKey), 4);
  struct Case {
    const char* name;
    ImageContent content;
    // The two bad keys sit at the ends of the range: no bytes, and 384, one more than the 383 that
    // the public key cache can hold.
    std::string publicKey;
    ImageWriteCode code;
  };
  const Case kCases[] = {
      {"no_records", with([](ImageContent& c) { c.records.clear(); }), key.keyBytes,
       ImageWriteCode::kNoRecords},
      {"no_secrets", with([](ImageContent& c) { c.secrets.clear(); }), key.keyBytes,
       ImageWriteCode::kNoSecrets},
      {"thirty_one_records", with([](ImageContent& c) {
         // The limit counts one record beyond the content's own records and secrets. The loop adds
         // records while that sum is at most 30, so it stops at 31: with 5 records and 3 secrets
         // the sum starts at 9 and 22 are added.
         while (c.records.size() + 1 + c.secrets.size() <= 30) {
           c.records.push_back({"x" + std::to_string(c.records.size()), "v"});
         }
       }),
       key.keyBytes, ImageWriteCode::kTooManyRecords},
      {"pool_overflow", with([](ImageContent& c) {
         // The four keys differ, so the 12000 bytes of values cause the refusal and not a
         // duplicate.
         for (int i = 0; i < 4; ++i)
           c.records.push_back({"big" + std::to_string(i), std::string(3000, 'b')});
       }),
       key.keyBytes, ImageWriteCode::kPoolOverflow},
      {"empty_key", with([](ImageContent& c) { c.records[0].key = ""; }), key.keyBytes,
       ImageWriteCode::kBadKey},
      {"key_with_equals", with([](ImageContent& c) { c.records[0].key = "a=b"; }), key.keyBytes,
       ImageWriteCode::kBadKey},
      {"key_with_zero", with([](ImageContent& c) { c.records[0].key = std::string("a\0b", 3); }),
       key.keyBytes, ImageWriteCode::kBadKey},
      {"key_over_100", with([](ImageContent& c) { c.records[0].key = std::string(101, 'k'); }),
       key.keyBytes, ImageWriteCode::kBadKey},
      {"fixed_record_key", with([&](ImageContent& c) { c.records[0].key = fixedKey; }),
       key.keyBytes, ImageWriteCode::kReservedKey},
      {"secret_record_key",
       with([](ImageContent& c) { c.records[0].key = "\xFF\x81\xFE\xFD\xFC\xFC"; }), key.keyBytes,
       ImageWriteCode::kReservedKey},
      {"duplicate_key", with([](ImageContent& c) {
         // Relies on the sample already holding a record with the key T.
         c.records.push_back({"T", "again"});
       }),
       key.keyBytes, ImageWriteCode::kDuplicateKey},
      {"empty_value", with([](ImageContent& c) { c.records[1].value = ""; }), key.keyBytes,
       ImageWriteCode::kBadValue},
      {"value_with_zero", with([](ImageContent& c) { c.records[1].value = std::string("a\0", 2); }),
       key.keyBytes, ImageWriteCode::kBadValue},
      {"empty_secret", with([](ImageContent& c) { c.secrets[1] = ""; }), key.keyBytes,
       ImageWriteCode::kBadSecret},
      {"secret_with_zero", with([](ImageContent& c) { c.secrets[1] = std::string("\0s", 2); }),
       key.keyBytes, ImageWriteCode::kBadSecret},
      {"no_public_key", sample, "", ImageWriteCode::kBadPublicKey},
      {"public_key_of_384", sample, std::string(384, 'k'), ImageWriteCode::kBadPublicKey},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ImageWriteResult result = WriteImage(c.content, c.publicKey);
    EXPECT_EQ(result.code, c.code) << result.message;
    EXPECT_FALSE(result.message.empty());
    // A refusal hands back no partial image that a caller could store by mistake.
    EXPECT_TRUE(result.image.empty());
    // Messages name records, never values.
    EXPECT_EQ(result.message.find("app-key"), std::string::npos);
    EXPECT_EQ(result.message.find("secret-"), std::string::npos);
  }

  ImageWriteOptions tight;
  // The same content is refused with a limit of 1 and accepted with 14, so the limit alone
  // decides.
  tight.maxChunks = 1;
  ImageContent large = sample;
  large.records.push_back({"blob", std::string(600, 'b')});
  EXPECT_EQ(WriteImage(large, key.keyBytes, tight).code, ImageWriteCode::kTooManyChunks);
  tight.maxChunks = 14;
  EXPECT_TRUE(WriteImage(large, key.keyBytes, tight).ok());
}

TEST(ImageWriterTest, ImagesAreWholeChunksStartingWithPng) {
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  test::RsaKey key;
  ASSERT_TRUE(test::MakeRsaKey(dir, "w", 2048, &key));
  ImageWriteOptions options;
  options.seed = 99;
  // The small sample is filled up to this minimum: 5 chunks of 1024 bytes make 5120.
  options.minChunks = 5;
  const ImageWriteResult a = WriteImage(test::SampleContent(), key.keyBytes, options);
  ASSERT_TRUE(a.ok()) << a.message;
  EXPECT_EQ(a.image.size(), 5 * 1024u);
  EXPECT_EQ(a.chunks, 5);
  EXPECT_EQ(a.image.substr(0, 3), "PNG");
  // The same seed gives the same image; another seed other filler only.
  EXPECT_EQ(WriteImage(test::SampleContent(), key.keyBytes, options).image, a.image);
  options.seed = 100;
  const ImageWriteResult b = WriteImage(test::SampleContent(), key.keyBytes, options);
  ASSERT_TRUE(b.ok());
  EXPECT_NE(b.image, a.image);
  // Extraction starts at the beginning of both images, so the first chunks are compared: their
  // payloads match although the images differ.
  ByteBufferPtr payloadA = NewByteBuffer();
  ByteBufferPtr payloadB = NewByteBuffer();
  EXPECT_TRUE(
      ExtractChunkPayload(reinterpret_cast<const uint8_t*>(a.image.data()), payloadA.get()));
  EXPECT_TRUE(
      ExtractChunkPayload(reinterpret_cast<const uint8_t*>(b.image.data()), payloadB.get()));
  EXPECT_EQ(test::Bytes(payloadA.get()), test::Bytes(payloadB.get()));
  EXPECT_GT(a.poolBytes, 512u);
}

}  // namespace
}  // namespace vraxeg
