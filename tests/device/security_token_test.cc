/*
 * Seals a payload with BuildToken, opens the result with OpenBodyWithMaterial and compares what
 * comes out with what the fixed readers put in. The fixture and Material() must describe the same
 * device texts, keys, suite and version text, as the token opens only when both sides agree on
 * them. The counters in the readers show how often the builder calls them. A separate test needs
 * no keys: it compares the bytes AppendDeviceInfoSection writes with strings built by hand.
 */
#include "device/security_token.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/error_record.h"
#include "device/body_opener.h"
#include "device/device_properties.h"
#include "device/device_test_support.h"

namespace vraxeg::test {
namespace {

constexpr char kKeyText[] = "token-key-text";
constexpr int32_t kSuite = 0x00100004;  // AES256, then BLOWFISH

// FixedMedia answers figures of its own, as a utility class would.
class FixedMedia final : public MediaReader {
 public:
  void ReadMedia(MediaRecord* record) override {
    ++reads;
    record->availableInternalMemory = 4096;
    record->totalInternalMemory = 65536;
    uint8_t* volumes = &record->alarmVolume;
    // Ten different values, so a volume that is swapped or shifted on its way through the token
    // fails the opened.volumes[i] == i + 1 check.
    for (int i = 0; i < 10; ++i) volumes[i] = static_cast<uint8_t>(i + 1);
  }
  int reads = 0;
};

// FixedQuery hands over one query and counts how often it is asked.
class FixedQuery final : public QueryReader {
 public:
  StoreQuery* Query() override {
    ++asks;
    return &query;
  }
  StoreQuery query{0, 0, 0, nullptr, VO_STORE_QUERY_KIND_UNSET, nullptr, nullptr};
  int asks = 0;
};

// The opener's side of the keys. The texts and the two KeySources arrays must be the ones the
// sealing side uses; kKeyText is also the key buffer passed to BuildToken.
BodyKeyMaterial Material() {
  return BodyKeyMaterial{
      kRecordedImei, kRecordedImsi, kKeyText,
      std::vector<uint8_t>(KeySources::publicKey.begin(), KeySources::publicKey.end()),
      std::vector<uint8_t>(KeySources::appKey.begin(), KeySources::appKey.end())};
}

class SecurityTokenTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsurePackageInfo(); }
  KeySlots slots_;
  PropertyFile properties_{FullPropertyFile()};
  FixedMedia media_;
  FixedQuery query_;
  ProtocolRecord record_{kSuite, {'4', '.', '2', '\0'}};
};

// The token opens, with the host's opener, to what the readers reported
// and the payload; each reader is asked once.
TEST_F(SecurityTokenTest, OpensToTheReadersFiguresAndThePayload) {
  const std::string payload = "payload of the app";
  // One buffer serves both ways: it holds the payload on entry and the whole token once BuildToken
  // returns true.
  ByteBufferPtr work = BufferOf(payload);
  ByteBufferPtr key = BufferOf(kKeyText);
  ErrorRecord err{};
  ASSERT_TRUE(BuildToken(work.get(), key.get(), record_, &media_, &query_, &err));
  EXPECT_EQ(err.code, 0);
  EXPECT_EQ(media_.reads, 1);
  EXPECT_EQ(query_.asks, 1);

  const std::string token = Bytes(work.get());
  ASSERT_EQ(token.substr(0, 3), "4.2");
  OpenedBody opened;
  const BodyOpenStatus status = OpenBodyWithMaterial(reinterpret_cast<const uint8_t*>(token.data()),
                                                     token.size(), Material(), kSuite, "4.2",
                                                     &opened);
  ASSERT_EQ(status, BodyOpenStatus::kOk) << BodyOpenStatusText(status);
  EXPECT_EQ(opened.availableInternalMemory, 4096);
  EXPECT_EQ(opened.totalInternalMemory, 65536);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(opened.volumes[i], i + 1) << i;
  EXPECT_EQ(std::string(opened.payload.begin(), opened.payload.end()), payload);
  EXPECT_EQ(opened.properties[5], kRecordedImei);
}

// A key that cannot be derived fails the token with the seal's record;
// the query was still asked for, once.
TEST_F(SecurityTokenTest, SealFailureIsTheTokensFailure) {
  KeySources::publicKeyFails = true;
  ByteBufferPtr work = BufferOf("payload");
  ByteBufferPtr key = BufferOf(kKeyText);
  ErrorRecord err{};
  EXPECT_FALSE(BuildToken(work.get(), key.get(), record_, &media_, &query_, &err));
  EXPECT_EQ(err.code, -49);
  EXPECT_EQ(query_.asks, 1);
}

// FixedDeviceInfo answers field i as "f<i>", the fourth as absent.
class FixedDeviceInfo final : public DeviceInfoReader {
 public:
  explicit FixedDeviceInfo(bool ready) : ready_(ready) {}
  bool Ready() override { return ready_; }
  void AppendField(size_t field, ByteBuffer* out) override {
    // Recorded before the early return, so an absent field still counts as asked.
    fields.push_back(field);
    if (field == 3) return;
    const std::string text = "f" + std::to_string(field);
    out->append(out, reinterpret_cast<const VoUInt8*>(text.data()), static_cast<int>(text.size()));
  }
  std::vector<size_t> fields;

 private:
  bool ready_;
};

TEST(DeviceInfoSectionTest, LengthThenEachFieldZeroTerminatedInOrder) {
  std::string fields;
  for (size_t i = 0; i < kDeviceInfoFields; ++i) {
    // Field 3 adds only its terminator, so the expected text runs f0, f1, f2, an empty field, then
    // f4, each ended by a 0 byte.
    fields += (i == 3 ? std::string() : "f" + std::to_string(i)) + std::string(1, '\0');
  }
  // The length counts its own two bytes and is stored high byte first. With nothing ready, 15 lone
  // terminators plus 2 make the 17 of the second case.
  const size_t length = fields.size() + 2;
  const struct {
    const char* name;
    bool ready;
    std::string want;
    size_t asked;
  } kCases[] = {
      {"ready", true,
       std::string{static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + fields,
       kDeviceInfoFields},
      {"not ready", false, std::string{0, 17} + std::string(kDeviceInfoFields, '\0'), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FixedDeviceInfo reader(c.ready);
    // The leading x must survive, which shows that the section is appended to what the buffer
    // holds.
    ByteBufferPtr out = BufferOf("x");
    AppendDeviceInfoSection(&reader, out.get());
    EXPECT_EQ(Bytes(out.get()), "x" + c.want);
    EXPECT_EQ(reader.fields.size(), c.asked);
    for (size_t i = 0; i < reader.fields.size(); ++i) EXPECT_EQ(reader.fields[i], i);
  }
  // With a null reader nothing is written, not even the length bytes.
  ByteBufferPtr out = NewByteBuffer();
  AppendDeviceInfoSection(nullptr, out.get());
  EXPECT_EQ(out->length, 0);
}

}  // namespace
}  // namespace vraxeg::test
