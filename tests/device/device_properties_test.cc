/*
 * Checks the device records byte for byte: the property section with its leading length, the MAC
 * address readers, and the usage, reserved and media records. The record tests fill the source
 * with telling values, append it to a ByteBuffer and compare the bytes, so a swapped or dropped
 * field shows. The property tests lean on process-wide state: EnsurePackageInfo records the
 * identifiers, and a PropertyFile must be alive while the section is written. Null arguments are
 * tried too and must leave existing output as it was.
 */
#include "device/device_properties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/device_test_support.h"
#include "vraxeg/device.h"

namespace vraxeg::test {
namespace {

// A field is its text plus one zero byte, so an absent value still takes up one byte. The counted
// string is needed because appending a plain "\0" literal would add nothing.
std::string Field(const std::string& text) { return text + std::string(1, '\0'); }

// The length goes first, high byte first, and counts its own two bytes: 64 bytes of fields give
// 66, written as 0x00 0x42.
std::string Section(const std::string& fields) {
  const size_t n = (fields.size() + 2) & 0xFFFF;
  return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)} + fields;
}

// The fields of FullPropertyFile with the given identifier fields.
std::string FullFields(const std::string& imei, const std::string& imsi, const std::string& mac) {
  // The eighth field, between IMSI and MAC, is expected empty whatever the properties hold. The
  // recorded MAC keeps its newline inside the field.
  return Field("msm8996") + Field("Velmor") + Field("falcon") + Field("FAL-1.2.3") +
         Field("eng.4711") + Field(imei) + Field(imsi) + Field("") + Field(mac) +
         Field("Velmor Works") + Field("Falcon X") + Field("falcon_eu") + Field("9") + Field("28") +
         Field("release-keys");
}

std::string AppendSection(ByteBuffer* out) {
  _D_E_VIdy_1e_nFo_(out, 12345);
  return Bytes(out);
}

// Before the package-information step the identifier fields are empty.
// Under ctest every test runs in a process of its own, so this one sees
// the library before any test recorded the identifiers.
TEST(PropertySectionTest, IdentifierFieldsEmptyBeforePackageInfo) {
  // The recorded identifiers stay for the life of the process, so once another test has run
  // EnsurePackageInfo the empty state can't be seen again and the test skips.
  if (HavePackageInfoInit() != 0) GTEST_SKIP() << "identifiers already recorded in this process";
  PropertyFile file(FullPropertyFile());
  ByteBufferPtr out = NewByteBuffer();
  EXPECT_EQ(AppendSection(out.get()), Section(FullFields("", "", "")));
}

TEST(PropertySectionTest, WritesEveryFieldInOrderWithItsLength) {
  EnsurePackageInfo();
  PropertyFile file(FullPropertyFile());
  ByteBufferPtr out = NewByteBuffer();
  EXPECT_EQ(AppendSection(out.get()),
            Section(FullFields(kRecordedImei, kRecordedImsi, kRecordedMac)));
}

TEST(PropertySectionTest, MissingPropertiesGiveEmptyFieldsCountedInTheLength) {
  EnsurePackageInfo();
  PropertyFile file("ro.product.board=b\n");  // no ro.build.tags, nothing else
  ByteBufferPtr out = NewByteBuffer();
  // Board, four empty build fields, the identifiers, then six empty fields: 2 + 4 + 16 + 16 + 1 +
  // 19 + 6 = 64 bytes, so the stated length is 66.
  const std::string want = Section(Field("b") + std::string(4, '\0') + Field(kRecordedImei) +
                                   Field(kRecordedImsi) + Field("") + Field(kRecordedMac) +
                                   std::string(6, '\0'));
  const std::string got = AppendSection(out.get());
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.back(), '\0');  // field 16 is a single zero byte
}

TEST(PropertySectionTest, LengthLandsAtTheSectionStart) {
  EnsurePackageInfo();
  // 300 bytes of fields: 91-byte values for three properties fill the rest.
  const std::string fixedFields = FullFields(kRecordedImei, kRecordedImsi, kRecordedMac);
  std::string board(91, 'B');
  // The file now names ro.product.board twice, and the sizes below hold only if the later line
  // wins.
  PropertyFile file(FullPropertyFile() + "ro.product.board=" + board + "\n");
  // Swapping the 7-byte board for 91 bytes turns 143 bytes of fields into 227, so the length to
  // find is 229.
  const size_t fields = fixedFields.size() - std::strlen("msm8996") + board.size();
  // Ten bytes already in the buffer show that the length is put where the section starts, at
  // offset 10, and not at the start of the buffer.
  ByteBufferPtr out = BufferOf("0123456789");
  const std::string got = AppendSection(out.get());
  ASSERT_EQ(got.size(), 10 + 2 + fields);
  EXPECT_EQ(got.substr(0, 10), "0123456789");
  const size_t stated = (static_cast<uint8_t>(got[10]) << 8) | static_cast<uint8_t>(got[11]);
  EXPECT_EQ(stated, fields + 2);

  // The example of a section whose fields total 300 bytes: 0x01 0x2E.
  const size_t pad = 300 - fields;
  // The brand grows by the 73 bytes still lacking from 300. This second PropertyFile saves the
  // path set by the first, and destruction in reverse order puts the variable back step by step.
  PropertyFile padded(FullPropertyFile() + "ro.product.board=" + board + "\n" +
                      "ro.product.brand=Velmor" + std::string(pad, 'p') + "\n");
  ByteBufferPtr again = BufferOf("0123456789");
  const std::string got300 = AppendSection(again.get());
  ASSERT_EQ(got300.size(), 10u + 302u);
  EXPECT_EQ(static_cast<uint8_t>(got300[10]), 0x01);
  EXPECT_EQ(static_cast<uint8_t>(got300[11]), 0x2E);
}

// There is nothing to compare here: the test passes if the call returns.
TEST(PropertySectionTest, NullBufferIsIgnored) { _D_E_VIdy_1e_nFo_(nullptr, 0); }

// Gives each test its own directory, since a new fixture object is built per test. A path that a
// test hasn't written therefore names a file that doesn't exist.
class MacFileTest : public ::testing::Test {
 protected:
  std::string wlan() const { return dir_.File("wlan0"); }
  std::string eth() const { return dir_.File("eth0"); }
  TempDir dir_;
};

TEST_F(MacFileTest, ReadsWlanThenEthAndReportsWhich) {
  WriteFile(wlan(), "00:11:22:33:44:55\n");
  WriteFile(eth(), "66:77:88:99:aa:bb\n");
  char out[32] = {};
  EXPECT_EQ(ReadMacAddressFileFrom(out, sizeof(out), wlan().c_str(), eth().c_str()), 0);
  EXPECT_EQ(std::string(out), "00:11:22:33:44:55\n");
  EXPECT_EQ(std::strlen(out), 18u);

  std::memset(out, 0, sizeof(out));
  const std::string missing = dir_.File("missing");
  // 1 means only that the first file was not the source. The same value comes back below when
  // neither file exists, so a caller has to look at the buffer to know whether an address was
  // read.
  EXPECT_EQ(ReadMacAddressFileFrom(out, sizeof(out), missing.c_str(), eth().c_str()), 1);
  EXPECT_EQ(std::string(out), "66:77:88:99:aa:bb\n");

  std::memset(out, 'x', sizeof(out));
  EXPECT_EQ(ReadMacAddressFileFrom(out, sizeof(out), missing.c_str(), missing.c_str()), 1);
  EXPECT_EQ(out[0], 'x');  // untouched
}

// A size of 6 leaves room for five characters and the terminator, and the seventh byte must keep
// its fill. An empty first file still returns 0 without falling back to the second, and not even a
// terminator is written, so callers must preset the buffer.
TEST_F(MacFileTest, CutsToSizeMinusOneAndLeavesAnEmptyReadUntouched) {
  WriteFile(wlan(), "00:11:22:33:44:55\n");
  char out[8];
  std::memset(out, 'x', sizeof(out));
  EXPECT_EQ(ReadMacAddressFileFrom(out, 6, wlan().c_str(), eth().c_str()), 0);
  EXPECT_EQ(std::string(out, 6), std::string("00:11", 5) + '\0');
  EXPECT_EQ(out[6], 'x');

  WriteFile(wlan(), "");
  std::memset(out, 'x', sizeof(out));
  EXPECT_EQ(ReadMacAddressFileFrom(out, sizeof(out), wlan().c_str(), eth().c_str()), 0);
  EXPECT_EQ(out[0], 'x');

  EXPECT_EQ(_D_E_VIdy_1o_nFo_(nullptr, 32), -1);
  EXPECT_EQ(_D_E_VIdy_1o_nFo_(out, 0), -1);
}

// The loopback interface has an all-zero hardware address, which makes the text predictable on any
// Linux host. Unlike the file reader's result, this text has no trailing newline.
TEST(MacIoctlTest, FormatsTheLoopbackAddress) {
  char out[32];
  std::memset(out, 'x', sizeof(out));
  ASSERT_EQ(_D_E_VIdy_1p_nFo_(out, sizeof(out), "lo"), 0);
  EXPECT_STREQ(out, "00:00:00:00:00:00");
  std::memset(out, 'x', sizeof(out));
  // Here too the size includes the terminator, so 6 keeps "00:00".
  ASSERT_EQ(_D_E_VIdy_1p_nFo_(out, 6, "lo"), 0);
  EXPECT_STREQ(out, "00:00");
  // The first 15 characters name the interface: "lo" plus 14 more is
  // looked up as a 15-character name that does not exist.
  EXPECT_EQ(_D_E_VIdy_1p_nFo_(out, sizeof(out), "lo_____________________"), -1);
  EXPECT_EQ(_D_E_VIdy_1p_nFo_(out, sizeof(out), "no-such-if0"), -1);
  EXPECT_EQ(_D_E_VIdy_1p_nFo_(nullptr, 32, "lo"), -1);
  EXPECT_EQ(_D_E_VIdy_1p_nFo_(out, 32, nullptr), -1);
  EXPECT_EQ(_D_E_VIdy_1p_nFo_(out, 0, "lo"), -1);
}

// The index counts words, not bytes: word 17 is read from bytes 68 to 71. Going through uint8_t
// first stops a negative char from spreading ones over the higher bytes.
uint32_t WordAt(const std::string& bytes, size_t i) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 2])) << 8) |
         static_cast<uint8_t>(bytes[4 * i + 3]);
}

TEST(UsageRecordTest, AppendsEighteenWordsBigEndianInRecordOrder) {
  VoResourceUsage usage{};
  long* words = &usage.userSeconds;
  // Each word differs from its neighbour by one, so two fields written in the wrong order would be
  // noticed.
  for (int i = 0; i < 18; ++i) words[i] = 0x01020300L + i;
  // Overwrites the last word to show how a negative long is cut to its low 32 bits: -2 becomes
  // 0xFFFFFFFE. The loop below stops at 17 words for this reason.
  usage.involuntarySwitches = -2;
  ByteBufferPtr out = NewByteBuffer();
  _D_E_VIdy_1b_nFo_(&usage, out.get());
  const std::string bytes = Bytes(out.get());
  ASSERT_EQ(bytes.size(), 72u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x02\x03\x00", 4));
  for (int i = 0; i < 17; ++i) EXPECT_EQ(WordAt(bytes, static_cast<size_t>(i)), 0x01020300u + i);
  EXPECT_EQ(WordAt(bytes, 17), 0xFFFFFFFEu);
}

TEST(UsageRecordTest, ReadsTheProcessUsage) {
  VoResourceUsage usage{};
  // An impossible start value proves that the call really fills the field.
  usage.maxResidentSet = -7;
  ASSERT_EQ(_D_E_VIdy_1a_nFo_(&usage), 0);
  EXPECT_GT(usage.maxResidentSet, 0);
  EXPECT_GE(usage.userMicroseconds, 0);
  // Whole seconds have a field of their own, so the microsecond part stays below one million.
  EXPECT_LT(usage.userMicroseconds, 1000000);
  EXPECT_EQ(_D_E_VIdy_1a_nFo_(nullptr), -1);
  _D_E_VIdy_1b_nFo_(nullptr, nullptr);
  _D_E_VIdy_1b_nFo_(&usage, nullptr);
}

TEST(ReservedRecordTest, ClearsAndAppendsFiftySixZeroBytes) {
  VoReservedRecord record;
  // The nonzero fill makes the clearing visible; a record that was zero from the start would pass
  // without it.
  std::memset(&record, 0xAB, sizeof(record));
  EXPECT_EQ(_D_E_VIdy_1c_nFo_(&record), &record);
  ByteBufferPtr out = NewByteBuffer();
  _D_E_VIdy_1d_nFo_(&record, out.get());
  EXPECT_EQ(Bytes(out.get()), std::string(56, '\0'));
  EXPECT_EQ(_D_E_VIdy_1c_nFo_(nullptr), nullptr);
  _D_E_VIdy_1d_nFo_(nullptr, out.get());
  EXPECT_EQ(out->length, 56);
}

// Two 4-byte words, ten volume bytes and two closing zero bytes make 20. The volumes count up from
// 0xA0, which pins their order.
TEST(MediaRecordTest, AppendsTwentyBytes) {
  MediaRecord record{};
  record.availableInternalMemory = 0x01020304;
  record.totalInternalMemory = -1;
  uint8_t* volumes = &record.alarmVolume;
  for (int i = 0; i < 10; ++i) volumes[i] = static_cast<uint8_t>(0xA0 + i);
  ByteBufferPtr out = NewByteBuffer();
  _D_E_VIdy_1l_nFo_(&record, out.get());
  // The explicit length keeps the two zero bytes at the end, which a string built from the bare
  // literal would lose.
  EXPECT_EQ(Bytes(out.get()), std::string("\x01\x02\x03\x04\xFF\xFF\xFF\xFF"
                                          "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\x00\x00",
                                          20));
  _D_E_VIdy_1l_nFo_(nullptr, out.get());
  EXPECT_EQ(out->length, 20);
}

// Null records and environments fail without touching anything.
TEST(MethodRecordTest, NullArgumentsTouchNothing) {
  EXPECT_EQ(_D_E_VIdy_1j_nFo_(nullptr, nullptr, 0), -1);
  EXPECT_EQ(_D_E_VIdy_1h_nFo_(nullptr, nullptr, 0), -1);
  MediaInfoMethods media{};
  EXPECT_EQ(_D_E_VIdy_1j_nFo_(&media, nullptr, 0), -1);
  MediaRecord record{};
  // The 7 would be lost if the call cleared the record before finding the environment null.
  record.availableInternalMemory = 7;
  _D_E_VIdy_1k_nFo_(&media, nullptr, nullptr, &record);
  EXPECT_EQ(record.availableInternalMemory, 7);
  ByteBufferPtr out = NewByteBuffer();
  DeviceInfoMethods device{};
  _D_E_VIdy_1i_nFo_(&device, nullptr, nullptr, out.get());
  EXPECT_EQ(out->length, 0);
}

}  // namespace
}  // namespace vraxeg::test
