#include "store/safe_extend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/owned.h"
#include "store/envelope_opener.h"
#include "store/protect_test_support.h"
#include "support/test_support.h"
#include "vraxeg/cipher.h"
#include "vraxeg/encoding.h"
#include "vraxeg/protect.h"
#include "vraxeg/rsa.h"
#include "vraxeg/runtime.h"

namespace vraxeg {
namespace {

using test::BufferOf;
using test::Bytes;
using test::NewBufferWith;
using test::ReadFile;
using test::SlotSwap;
using test::TakeText;

const std::string kDataDir = std::string(VRAXEG_TEST_DATA_DIR) + "/safe_extend/";

// What the stand-ins of the store hand out in a test.
struct StoreValues {
  const char* appKey = "21646297";
  const char* mmpid = "MMP-77";
  const char* extra = "a=1&b=2";
  long now = 1700000000;
  StoreQuery lastExtraQuery = {};
  std::string lastExtraName;
};
StoreValues g_values;

ByteBuffer* ValueOrFail(const char* value, ErrorRecord* err) {
  if (value == nullptr) {
    FailErrorRecord(err, "_NS_Pb_0_", -111);
    return nullptr;
  }
  return NewBufferWith(value);
}
ByteBuffer* AppKey(StoreQuery*, ErrorRecord* err) { return ValueOrFail(g_values.appKey, err); }
ByteBuffer* Mmpid(StoreQuery*, ErrorRecord* err) { return ValueOrFail(g_values.mmpid, err); }
ByteBuffer* Extra(StoreQuery* query, ErrorRecord* err) {
  g_values.lastExtraQuery = *query;
  g_values.lastExtraName = query->extData != nullptr ? query->extData : "<null>";
  return ValueOrFail(g_values.extra, err);
}
long Now() { return g_values.now; }
char* NoText(int32_t) { return nullptr; }

class SafeExtendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_values = StoreValues();
    ASSERT_EQ(ReadRsaPrivateKeyPem(ReadFile(kDataDir + "development_receiver_key.pem"), &key_),
              KeyReadStatus::kOk);
  }

  std::string Report(std::string_view data) {
    ByteBufferPtr in = BufferOf(data);
    ByteBufferPtr report(BuildSafeExtendReport(in.get()));
    return report == nullptr ? "<null>" : Bytes(report.get());
  }

  SlotSwap appKey_{VO_SLOT_GET_APP_KEY, &AppKey};
  SlotSwap mmpid_{VO_SLOT_GET_MMPID, &Mmpid};
  SlotSwap extra_{VO_SLOT_GET_EXTRA_DATA, &Extra};
  SlotSwap now_{VO_SLOT_CURRENT_TIME_SECONDS, &Now};
  RsaPrivateKey key_;
};

TEST_F(SafeExtendTest, ReportHoldsTheLinesInOrder) {
  EXPECT_EQ(Report("\x01\xab"), "01ab\n21646297\n1700000000\nMMP-77\na=1\nb=2\n");
  EXPECT_EQ(g_values.lastExtraName, "SafeExtend");
  EXPECT_EQ(g_values.lastExtraQuery.index, 0);
  EXPECT_EQ(g_values.lastExtraQuery.release, nullptr);
}

TEST_F(SafeExtendTest, AbsentValues) {
  const struct {
    const char* name;
    const char* appKey;
    const char* mmpid;
    const char* extra;
    const char* report;
  } kCases[] = {
      // The key and MMPid lines stand when empty; the record adds nothing.
      // 16 bytes: one more line feed.
      {"all failing", nullptr, nullptr, nullptr, "ff\n\n1700000000\n\n\n"},
      {"empty values", "", "", "", "ff\n\n1700000000\n\n\n"},
      {"record without &", "K", "M", "x=y", "ff\nK\n1700000000\nM\nx=y\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    g_values.appKey = c.appKey;
    g_values.mmpid = c.mmpid;
    g_values.extra = c.extra;
    EXPECT_EQ(Report("\xff"), c.report);
  }
  g_values = StoreValues();
  {
    SlotSwap noText(VO_SLOT_INT_TO_TEXT, &NoText);
    EXPECT_EQ(Report(""), "\n21646297\nMMP-77\na=1\nb=2\n");
  }
  SlotSwap noStore(VO_SLOT_GET_APP_KEY, static_cast<VoStoreLookupFn>(nullptr));
  SlotSwap noMmpid(VO_SLOT_GET_MMPID, static_cast<VoStoreLookupFn>(nullptr));
  SlotSwap noExtra(VO_SLOT_GET_EXTRA_DATA, static_cast<VoStoreLookupFn>(nullptr));
  EXPECT_EQ(Report(""), "\n\n1700000000\n\n");
}

TEST_F(SafeExtendTest, ReportOfWholeBlocksGetsOneMoreLineFeed) {
  g_values.extra = nullptr;
  // 2 * 17 + 1 + 9 + 11 + 7 = 62 bytes; one more data byte makes 64.
  EXPECT_EQ(Report(std::string(17, 'x')).size(), 62u);
  const std::string whole = Report(std::string(18, 'x'));
  EXPECT_EQ(whole.size(), 65u);
  EXPECT_EQ(whole.substr(whole.size() - 2), "\n\n");
  // 35 + 2 + 6 + 5 = 48 bytes: the 49th is a line feed.
  g_values.now = 12345;
  g_values.appKey = "K";
  g_values.mmpid = "MMPi";
  const std::string report = Report(std::string(17, 'x'));
  EXPECT_EQ(report.substr(35), "K\n12345\nMMPi\n\n");
}

TEST_F(SafeExtendTest, EnvelopeOpensWithTheReceiverKey) {
  ByteBufferPtr data = BufferOf("device-report");
  ErrorRecord err = {};
  std::memcpy(err.tag, "untouched", 10);
  err.code = 7;
  auto envelopeFn =
      reinterpret_cast<VoSafeExtendEnvelopeFn>(GlobalName[VO_SLOT_SAFE_EXTEND_ENVELOPE]);
  ASSERT_EQ(envelopeFn, &__SI_c__);
  const std::string envelope = TakeText(envelopeFn(&err, data.get(), "textA", "textB", &err));
  EXPECT_STREQ(err.tag, "untouched");
  EXPECT_EQ(err.code, 7);

  const std::string expected =
      "6465766963652d7265706f7274\n21646297\n1700000000\nMMP-77\na=1\nb=2\n";
  std::string report;
  ASSERT_EQ(OpenSafeExtendEnvelope(envelope, key_, "textA", "textB", &report),
            EnvelopeOpenStatus::kOpened);
  EXPECT_EQ(report, expected);
  // 63 bytes of report, 64 of ciphertext, one 127-byte chunk: one block.
  EXPECT_EQ(envelope.size(), 172u);
  EXPECT_EQ(ReportLines(report), (std::vector<std::string>{"6465766963652d7265706f7274", "21646297",
                                                           "1700000000", "MMP-77", "a=1", "b=2"}));

  EXPECT_EQ(OpenSafeExtendEnvelope(envelope, key_, "textA", "textC", &report),
            EnvelopeOpenStatus::kNoReport);
  RsaPrivateKey other;
  ASSERT_EQ(ReadRsaPrivateKeyPem(ReadFile(kDataDir + "other_receiver_key.pem"), &other),
            KeyReadStatus::kOk);
  const EnvelopeOpenStatus withOther =
      OpenSafeExtendEnvelope(envelope, other, "textA", "textB", &report);
  EXPECT_TRUE(withOther == EnvelopeOpenStatus::kWrongKey ||
              withOther == EnvelopeOpenStatus::kBlockOutOfRange);
}

TEST_F(SafeExtendTest, OpensAnEnvelopeSealedWithoutTheLibrary) {
  // Python's pow with the development modulus over the 127-byte chunks of
  // `openssl enc -aes-128-ecb` under base64(sha1("A\nB"))[:16].
  constexpr char kEnvelope[] =
      "bG1l41Uob0uiScBrYmixX243jPtfo40zIRp1RwElpulakVXPs/Ws6MGgk7JEU9Cbva+/+UUEtIZGSVKv8LD/oxI6"
      "s5KZ7VT7TAGWAuk3VRZ+nMWTeZ7VwLUW+xb12g8eW+4Frccgkr3y5n6sMGDj/CYiZ35snfMScnInerCb+OE=";
  std::string report;
  ASSERT_EQ(OpenSafeExtendEnvelope(kEnvelope, key_, "A", "B", &report),
            EnvelopeOpenStatus::kOpened);
  EXPECT_EQ(report, "6869\n21646297\n1700000000\nMMP-77\na=1\nb=2\n");
  // The library seals the same report into the same envelope.
  ByteBufferPtr in = BufferOf(report);
  EXPECT_EQ(TakeText(SealSafeExtendReport(in.get(), "A", "B", SafeExtendReceiverKey())), kEnvelope);
  EXPECT_EQ(Report("hi"), report);
}

TEST_F(SafeExtendTest, MissingArgumentsGiveNull) {
  ByteBufferPtr data = BufferOf("d");
  int marker = 0;
  EXPECT_EQ(__SI_c__(nullptr, data.get(), "a", "b", nullptr), nullptr);
  EXPECT_EQ(__SI_c__(&marker, nullptr, "a", "b", nullptr), nullptr);
  EXPECT_EQ(__SI_c__(&marker, data.get(), nullptr, "b", nullptr), nullptr);
  EXPECT_EQ(__SI_c__(&marker, data.get(), "a", nullptr, nullptr), nullptr);
  EXPECT_NE(TakeText(__SI_c__(&marker, data.get(), "a", "b", nullptr)), "<null>");
  SlotSwap noRsa(VO_SLOT_RSA_PUBLIC_TRANSFORM, static_cast<VoRsaPublicTransformFn>(nullptr));
  EXPECT_EQ(__SI_c__(&marker, data.get(), "a", "b", nullptr), nullptr);
}

TEST_F(SafeExtendTest, SealAndOpenRoundTripAcrossChunkBoundaries) {
  // Reports of 1 .. 400 bytes give ciphertexts of 16 .. 416 bytes: 1 to 4
  // chunks, with every last-chunk length class.
  for (int length = 1; length <= 400; length += 7) {
    std::string report(static_cast<size_t>(length - 1), '\0');
    for (int i = 0; i < length - 1; ++i) report[i] = static_cast<char>('a' + i % 26);
    report += '\n';
    if (report.size() % 16 == 0) continue;
    SCOPED_TRACE(length);
    ByteBufferPtr in = BufferOf(report);
    const std::string envelope =
        TakeText(SealSafeExtendReport(in.get(), "A", "B", SafeExtendReceiverKey()));
    const size_t ciphertext = (report.size() / 16 + 1) * 16;
    EXPECT_EQ(envelope.size(), ((ciphertext + 126) / 127 * 128 + 2) / 3 * 4);
    std::string opened;
    ASSERT_EQ(OpenSafeExtendEnvelope(envelope, key_, "A", "B", &opened),
              EnvelopeOpenStatus::kOpened);
    EXPECT_EQ(opened, report);
  }
}

TEST_F(SafeExtendTest, DamagedEnvelopesDoNotOpen) {
  ByteBufferPtr report = BufferOf("0a\nkey\n1\nmmp\n");
  const std::string envelope =
      TakeText(SealSafeExtendReport(report.get(), "A", "B", SafeExtendReceiverKey()));
  std::string flipped = envelope;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  ByteBufferPtr ones = BufferOf(std::string(128, '\xff'));
  ByteBufferPtr onesText(_h_x_2_e_(ones.get()));
  const struct {
    const char* name;
    std::string text;
    EnvelopeOpenStatus status;
  } kCases[] = {
      {"not base64", "#" + envelope, EnvelopeOpenStatus::kNotBase64},
      {"empty", "", EnvelopeOpenStatus::kNotBase64},
      {"a block short", envelope.substr(0, 168), EnvelopeOpenStatus::kBadLength},
      {"block above the modulus", Bytes(onesText.get()), EnvelopeOpenStatus::kBlockOutOfRange},
      // Valid base64, refused before it is decoded.
      {"over the limit", std::string(kMaxEnvelopeLength + 4, 'A'), EnvelopeOpenStatus::kTooLarge},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string opened = "kept";
    EXPECT_EQ(OpenSafeExtendEnvelope(c.text, key_, "A", "B", &opened), c.status);
    EXPECT_EQ(opened, "kept");
  }
  std::string opened;
  const EnvelopeOpenStatus status = OpenSafeExtendEnvelope(flipped, key_, "A", "B", &opened);
  EXPECT_TRUE(status == EnvelopeOpenStatus::kWrongKey || status == EnvelopeOpenStatus::kNoReport);
  // Line breaks in the text are what base64 readers skip.
  EXPECT_EQ(OpenSafeExtendEnvelope(envelope.substr(0, 60) + "\n" + envelope.substr(60), key_, "A",
                                   "B", &opened),
            EnvelopeOpenStatus::kOpened);
}

// Each 128-byte block is sealed on its own and the AES layer is ECB, so
// nothing binds the blocks together: the first block of one envelope
// before the rest of another under the same texts A and B opens, to the
// first report's opening 112 bytes, one block of noise where the chunks
// meet, and the second report's rest. Only the padding of the last block
// is checked.
TEST_F(SafeExtendTest, SplicedEnvelopeOpensToAnotherReport) {
  const std::string first = std::string(199, 'x') + "\n";
  const std::string second = std::string(199, 'y') + "\n";
  const auto raw = [](const std::string& report) {
    ByteBufferPtr in = BufferOf(report);
    ByteBufferPtr text =
        BufferOf(TakeText(SealSafeExtendReport(in.get(), "A", "B", SafeExtendReceiverKey())));
    ByteBufferPtr bytes(_h_x_3_e_(text.get()));
    return Bytes(bytes.get());
  };
  const std::string a = raw(first), b = raw(second);
  ASSERT_EQ(a.size(), 2 * kEnvelopeBlockBytes);
  ASSERT_EQ(b.size(), 2 * kEnvelopeBlockBytes);
  ByteBufferPtr spliced =
      BufferOf(a.substr(0, kEnvelopeBlockBytes) + b.substr(kEnvelopeBlockBytes));
  ByteBufferPtr splicedText(_h_x_2_e_(spliced.get()));

  std::string opened;
  ASSERT_EQ(OpenSafeExtendEnvelope(Bytes(splicedText.get()), key_, "A", "B", &opened),
            EnvelopeOpenStatus::kOpened);
  ASSERT_EQ(opened.size(), first.size());
  EXPECT_EQ(opened.substr(0, 112), first.substr(0, 112));
  EXPECT_EQ(opened.substr(128), second.substr(128));
  EXPECT_NE(opened.substr(112, 16), first.substr(112, 16));
}

TEST(EnvelopeKeyTest, ReadsBothPemFormsAndGivesTheBuiltInKeyText) {
  RsaPrivateKey pkcs8, pkcs1;
  EXPECT_EQ(ReadRsaPrivateKeyPem(ReadFile(kDataDir + "development_receiver_key.pem"), &pkcs8),
            KeyReadStatus::kOk);
  EXPECT_EQ(pkcs8.bits, 1024u);
  EXPECT_EQ(ReceiverKeyText(pkcs8), SafeExtendReceiverKey());
  EXPECT_EQ(ReadRsaPrivateKeyPem(ReadFile(kDataDir + "other_receiver_key.pem"), &pkcs1),
            KeyReadStatus::kOk);
  EXPECT_EQ(ReceiverKeyText(pkcs1).size(), 263u);
  EXPECT_NE(ReceiverKeyText(pkcs1), SafeExtendReceiverKey());

  std::string pem = ReadFile(kDataDir + "development_receiver_key.pem");
  RsaPrivateKey key;
  EXPECT_EQ(ReadRsaPrivateKeyPem("no key here", &key), KeyReadStatus::kNoPemBlock);
  EXPECT_EQ(ReadRsaPrivateKeyPem(pem.substr(0, pem.find("-----END")), &key),
            KeyReadStatus::kNoPemBlock);
  std::string broken = pem;
  broken[broken.find("-----\n") + 8] = '*';
  EXPECT_EQ(ReadRsaPrivateKeyPem(broken, &key), KeyReadStatus::kNotBase64);
  const std::string notKey = "-----BEGIN PRIVATE KEY-----\nMAMCAQA=\n-----END PRIVATE KEY-----\n";
  EXPECT_EQ(ReadRsaPrivateKeyPem(notKey, &key), KeyReadStatus::kNotRsaKey);
  EXPECT_EQ(key.bits, 0u);
}

TEST(ReportLinesTest, SplitsAndDropsTheTrailingEmptyLines) {
  EXPECT_EQ(ReportLines("a\n\nb\n\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(ReportLines("a"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(ReportLines("\n\n").empty());
}

}  // namespace
}  // namespace vraxeg
