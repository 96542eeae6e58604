/*
 * Loads images built in memory or on disk through the store and checks what the lookups then
 * return, what the record table holds and which error record a failure leaves. The fixture makes
 * one RSA key; the runtime, the image and the encoded items must agree on it for a load to
 * succeed. Arm points a runtime at an image, and the load follows either from the first lookup or
 * from a direct StoreLoad call. A load uses up the armed source, so tests arm again before another
 * one. The open, read and close counts in image_ show how far a load went.
 */
#include "store/store_load.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/error_record.h"
#include "core/pair_table.h"
#include "store/image_source.h"
#include "store/image_writer.h"
#include "store/item_decoder.h"
#include "store/memory_image_reader.h"
#include "store/record_lookup.h"
#include "store/store_profile.h"
#include "store/store_test_support.h"

namespace vraxeg {
namespace {

using test::Bytes;
using test::TestRuntime;

using LookupFn = ByteBuffer* (*)(Runtime&, StoreQuery*, ErrorRecord*);

// Takes ownership of the buffer a lookup returned, so it is freed here. A null result becomes
// "<null>", which keeps a failed lookup distinct from an empty value.
std::string Text(ByteBuffer* bb) {
  ByteBufferPtr owned(bb);
  return owned == nullptr ? std::string("<null>") : Bytes(owned.get());
}

// The cast is needed because the query's name field is not const, although callers pass literals
// and c_str() results. The kind stays unset, so the entry function under test has to settle which
// record is meant.
std::string Lookup(Runtime& runtime, LookupFn entry, int index, const char* extData,
                   ErrorRecord* err) {
  StoreQuery query{};
  query.index = index;
  query.extData = const_cast<char*>(extData);
  query.kind = VO_STORE_QUERY_KIND_UNSET;
  return Text(entry(runtime, &query, err));
}

// GetSecret fills a buffer the caller supplies instead of returning one. A failure therefore shows
// as an empty string here, and the caller needs err to tell it from an empty secret.
std::string Secret(Runtime& runtime, int index, ErrorRecord* err) {
  StoreQuery query{};
  query.index = index;
  ByteBufferPtr out = NewByteBuffer();
  GetSecret(runtime, out.get(), &query, err);
  return Bytes(out.get());
}

// Reads the table directly and starts no load, so a load must have run before. The length sits in
// the two bytes ahead of the value, high byte first: 02 BC gives 2 * 256 + 188 = 700. Going by
// that length keeps zero bytes inside a value intact.
std::string RawRecord(Runtime& runtime, const std::string& key) {
  PairTable* table = RecordTable(runtime);
  const VoUInt8* value =
      table->get(table, reinterpret_cast<const VoUInt8*>(key.data()), static_cast<int>(key.size()));
  if (value == nullptr) return "<none>";
  return std::string(reinterpret_cast<const char*>(value), (value[-2] << 8) | value[-1]);
}

// n counts from 1 while the index in a query counts from 0: SecretKey(1) names the record that
// Secret(runtime, 0) reads.
std::string SecretKey(int n) {
  uint8_t key[kSecretKeyLength];
  SecretRecordKey(n, key);
  return std::string(reinterpret_cast<const char*>(key), sizeof(key));
}

class StoreLoadTest : public ::testing::Test {
 protected:
  // Assertions stop the test here if no key could be made, since the item key below and the images
  // are derived from it.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(test::MakeRsaKey(dir_, "k", 1024, &key_));
    itemKey_ =
        DeriveItemKey(reinterpret_cast<const uint8_t*>(key_.keyBytes.data()), key_.keyBytes.size());
  }

  // Encodes one payload item under the fixture's key, so it decodes in a runtime constructed with
  // key_.keyBytes.
  std::string Item(const std::string& text) const { return EncodeItem(text, itemKey_); }

  // Arms runtime's ImageSource with image_ holding bytes.
  void Arm(Runtime& runtime, const std::string& bytes) {
    // The copy comes first because image_ points into bytes_, not into the argument, which may be
    // a temporary. A later Arm overwrites both members, so one image is armed at a time.
    bytes_ = bytes;
    // A fresh MemoryImage also sets the open, read and close counts back to zero, so the counts a
    // test reads belong to the latest arming.
    image_ = MemoryImage{};
    image_.bytes = reinterpret_cast<const uint8_t*>(bytes_.data());
    image_.length = bytes_.size();
    ArmMemoryImage(runtime, &image_);
  }

  test::TempDir dir_;
  test::RsaKey key_;
  ItemKey itemKey_{};
  // Backing storage of image_.bytes; it must stay unchanged from Arm until the load has run.
  std::string bytes_;
  // The image source holds this object's address. Tests create their runtimes as locals, so those
  // are gone before the fixture destroys it.
  MemoryImage image_;
};

// The first lookup triggers the load and the rest are answered from the table, for application
// keys, ttid, MMPid, extra data and secrets alike.
TEST_F(StoreLoadTest, EveryRecordAndSecretReadsBack) {
  TestRuntime runtime(key_.keyBytes);
  Arm(runtime, test::WriteSampleImage(key_.keyBytes));
  ErrorRecord err{};
  EXPECT_EQ(Lookup(runtime, GetAppKey, 0, nullptr, &err), "app-key-zero");
  EXPECT_EQ(err.code, 0) << err.tag;
  EXPECT_EQ(Lookup(runtime, GetAppKey, 1, nullptr, &err), "app-key-one");
  EXPECT_EQ(Lookup(runtime, GetAppKey, 2, nullptr, &err), "app-key-two");
  EXPECT_EQ(Lookup(runtime, GetTtid, 0, nullptr, &err), "ttid-4711");
  EXPECT_EQ(Lookup(runtime, GetMMPid, 0, nullptr, &err), "mmpid-0815");
  EXPECT_EQ(Lookup(runtime, GetExtraData, 0, "SafeExtend", &err), "envelope");
  // The value itself contains '=', so an item must be split at its first '=': "region=eu-west=1"
  // gives the name "region" and the value "eu-west=1".
  EXPECT_EQ(Lookup(runtime, GetExtraData, 0, "region", &err), "eu-west=1");
  EXPECT_EQ(err.code, 0) << err.tag;
  EXPECT_EQ(Secret(runtime, 0, &err), "secret-zero");
  EXPECT_EQ(Secret(runtime, 1, &err), "secret-one");
  EXPECT_EQ(Secret(runtime, 2, &err), "secret-two");
  EXPECT_EQ(err.code, 0) << err.tag;
  EXPECT_EQ(FindKeyIndex(runtime, "app-key-two", &err), 2);
  EXPECT_EQ(err.code, 0);
  // Not found returns 0, which is also the index of the first key, so a caller has to look at the
  // error code to tell them apart.
  EXPECT_EQ(FindKeyIndex(runtime, "app-key-four", &err), 0);
  EXPECT_EQ(err.code, -111);
  EXPECT_EQ(image_.opens, 1);  // one load served every lookup

  // The fixed record, reachable only by its 4-byte name.
  std::string expected;
  // Eight rows of 32 fixed bytes and 32 bytes of FF make a value of 8 * 64 = 512 bytes.
  for (int row = 0; row < 8; ++row) {
    expected.append(reinterpret_cast<const char*>(profile::kFixedRecordBytes), 32);
    expected.append(32, '\xFF');
  }
  // The length is given explicitly because the key is a byte array; c_str() then supplies the
  // terminator that the name in a query needs.
  const std::string fixedName(reinterpret_cast<const char*>(profile::kFixedRecordKey), 4);
  EXPECT_EQ(Lookup(runtime, GetExtraData, 0, fixedName.c_str(), &err), expected);
  // Secrets are stored as extracted, under FF 8n FE FD FC FC.
  EXPECT_EQ(RawRecord(runtime, std::string("\xFF\x81\xFE\xFD\xFC\xFC", 6)), Item("secret-zero"));
  // The second key byte is 80 plus the secret's number counted from 1, in hexadecimal, so the
  // secret with index 2 lies under 83.
  EXPECT_EQ(RawRecord(runtime, std::string("\xFF\x83\xFE\xFD\xFC\xFC", 6)), Item("secret-two"));
  // Seven records from the sample content, the fixed record, and three secrets.
  EXPECT_EQ(RecordTable(runtime)->count, 7 + 1 + 3);
  // The runtime's records are its own: the default runtime loaded nothing.
  EXPECT_EQ(RecordTable()->count, 0);
  EXPECT_EQ(ThePublicKeyCache().keyLoaded.load(), 0);
}

// Failed lookups give null and name the routine that refused in the tag. The cases share one
// runtime whose load succeeds, so the codes come from the lookups and not from loading.
TEST_F(StoreLoadTest, LookupFailures) {
  struct Case {
    const char* name;
    LookupFn entry;
    int index;
    const char* extData;
    int code;
    int extra;
    const char* tag;
  };
  const std::string longName(150, 'n');
  const Case kCases[] = {
      {"missing_app_key", GetAppKey, 7, nullptr, -111, 0, "_NS_Pb_0_"},
      {"app_secret_refused", GetExtraData, 0, "AppSecret", -112, 0, "_NS_Ph_0_"},
      {"missing_extra_data", GetExtraData, 0, "absent", -111, 0, "_NS_Pb_0_"},
      {"empty_name", GetExtraData, 0, "", -111, 0, "_NS_Pb_0_"},
      {"no_check_record", GetCheckRecord, 0, nullptr, -111, 0, "_NS_Pb_0_"},
  };
  TestRuntime runtime(key_.keyBytes);
  ImageContent content = test::SampleContent();
  // The record really is in the image, so -112 shows that the name is refused; a name that is
  // merely absent gives -111.
  content.records.push_back({"AppSecret", "never-served"});
  Arm(runtime, WriteImage(content, key_.keyBytes).image);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new error record per case keeps one case's code from passing for the next one's.
    ErrorRecord err{};
    EXPECT_EQ(Lookup(runtime, c.entry, c.index, c.extData, &err), "<null>");
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(err.extra, c.extra);
    EXPECT_STREQ(err.tag, c.tag);
  }
  ErrorRecord err{};
  // The sample holds secrets 0 to 2, so 3 is the first index past the end.
  EXPECT_EQ(Secret(runtime, 3, &err), "");
  EXPECT_EQ(err.code, -111);
  // Kinds outside 0..5 give nothing and report nothing.
  StoreQuery query{};
  query.kind = 6;
  EXPECT_EQ(RecordLookup(runtime, &query, &err), nullptr);
  // err still held -111 from the failed secret lookup, so the zero shows that RecordLookup resets
  // the record even when it then does nothing.
  EXPECT_EQ(err.code, 0);
  EXPECT_STREQ(err.tag, "T-_NS_Pb_");
  query.kind = 4;  // kind 4 needs a name
  EXPECT_EQ(RecordLookup(runtime, &query, &err), nullptr);
  // The name in this query is null. GetExtraData reports the same omission as -2 with extra 1, so
  // the code tells which layer noticed it.
  EXPECT_EQ(err.code, -110);
  EXPECT_STREQ(err.tag, "_NS_Pb_0_");
}

// These overloads take no runtime and no image is armed; the argument checks must answer before
// the store is touched.
TEST(StoreLookupTest, NullArgumentsFailBeforeAnyLoad) {
  struct Case {
    const char* name;
    ByteBuffer* (*entry)(StoreQuery*, ErrorRecord*);
    const char* tag;
  };
  const Case kCases[] = {{"app_key", GetAppKey, "_NS_Pd_0_"},
                         {"app_key_export", _NS_Pd_0_, "_NS_Pd_0_"},
                         {"ttid", GetTtid, "_NS_Pf_0_"},
                         {"mmpid", GetMMPid, "_NS_Pg_0_"},
                         {"extra_data", GetExtraData, "_NS_Ph_0_"},
                         {"check_record", GetCheckRecord, "_NS_Pi_0_"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ErrorRecord err{};
    EXPECT_EQ(c.entry(nullptr, &err), nullptr);
    EXPECT_EQ(err.code, -2);
    EXPECT_EQ(err.extra, 0);
    EXPECT_STREQ(err.tag, c.tag);
    // The error record is optional too: with both arguments null the call still returns null.
    EXPECT_EQ(c.entry(nullptr, nullptr), nullptr);
  }
  ErrorRecord err{};
  StoreQuery query{};
  EXPECT_EQ(GetExtraData(&query, &err), nullptr);
  EXPECT_EQ(err.code, -2);
  // The extra field tells which argument was at fault: 0 for a null query, 1 for a query without a
  // name.
  EXPECT_EQ(err.extra, 1);
  ByteBufferPtr out = NewByteBuffer();
  GetSecret(out.get(), nullptr, &err);
  EXPECT_EQ(err.code, -2);
  EXPECT_EQ(err.extra, 1);
  EXPECT_STREQ(err.tag, "_NS_Pj_0_");
  // For GetSecret a null output buffer gives extra 2, against 1 for the null query above.
  GetSecret(nullptr, &query, &err);
  EXPECT_EQ(err.extra, 2);
  // Nothing to compare here; the call passes by returning with no buffer, no query and no error
  // record.
  GetSecret(nullptr, nullptr, nullptr);
  EXPECT_EQ(FindKeyIndex(nullptr, &err), 0);
  EXPECT_EQ(err.code, -2);
}

TEST(StoreLookupTest, OperationTableHoldsTheStoreRoutines) {
  // The lookups are overloaded, with and without a runtime. The parameter type selects the slot's
  // signature, which a reinterpret_cast of the bare name could not do.
  const auto lookup = [](VoStoreLookupFn fn) { return reinterpret_cast<VoSlot>(fn); };
  EXPECT_EQ(GlobalName[VO_SLOT_GET_APP_KEY], reinterpret_cast<VoSlot>(&_NS_Pd_0_));
  EXPECT_EQ(GlobalName[VO_SLOT_GET_TTID], lookup(&GetTtid));
  EXPECT_EQ(GlobalName[VO_SLOT_GET_MMPID], lookup(&GetMMPid));
  EXPECT_EQ(GlobalName[VO_SLOT_GET_EXTRA_DATA], lookup(&GetExtraData));
  EXPECT_EQ(GlobalName[VO_SLOT_GET_CHECK_RECORD], lookup(&GetCheckRecord));
  EXPECT_EQ(GlobalName[VO_SLOT_LOCATE_PACKAGE_FILE], reinterpret_cast<VoSlot>(&_ZI_pa__));
  EXPECT_EQ(GlobalName[VO_SLOT_READ_SIGNING_BLOCK], reinterpret_cast<VoSlot>(&_ZI_pc__));
  EXPECT_EQ(GlobalName[VO_SLOT_RETURN_ZERO], reinterpret_cast<VoSlot>(&_ZI_pd__));
  EXPECT_EQ(_ZI_pd__(), 0);
}

// Checks how a lookup turns its arguments into a record key: an index above 9, a name over 100
// bytes and the fixed key of the check record.
TEST_F(StoreLoadTest, KeysTheLookupsBuild) {
  TestRuntime runtime(key_.keyBytes);
  ImageContent content;
  const std::string name100(100, 'n');
  const std::string checkKey(reinterpret_cast<const char*>(profile::kCheckRecordKey),
                             sizeof(profile::kCheckRecordKey));
  content.records = {{"QZ:", "tenth"}, {name100, "hundred"}, {checkKey, "check-digest"}};
  // One secret is needed because a payload whose second section is empty ends in -115.
  content.secrets = {"s"};
  ImageWriteResult written = WriteImage(content, key_.keyBytes);
  ASSERT_TRUE(written.ok()) << written.message;
  Arm(runtime, written.image);
  ErrorRecord err{};
  EXPECT_EQ(Lookup(runtime, GetAppKey, 10, nullptr, &err), "tenth");  // '0' + 10 is ':'
  // The stored name has 100 bytes and the one asked for has 150. They match because a lookup uses
  // no more than the first 100 bytes of a name.
  const std::string name150 = name100 + std::string(50, 'x');
  EXPECT_EQ(Lookup(runtime, GetExtraData, 0, name150.c_str(), &err), "hundred");
  EXPECT_EQ(Lookup(runtime, GetCheckRecord, 0, nullptr, &err), "check-digest");
  EXPECT_EQ(err.code, 0) << err.tag;
}

// Runs StoreLoad over damaged and borderline images and checks the error together with the number
// of records left in the table.
TEST_F(StoreLoadTest, PayloadEdgeCases) {
  const std::string sampleImage = test::WriteSampleImage(key_.keyBytes);
  // Inside a payload FD separates items and FF ends section 1. Section 1 holds name=value items,
  // section 2 the secrets.
  const std::string section1 = Item("QZ0=a") + '\xFD' + Item("T=t");
  const std::string section2 = Item("s1") + '\xFD' + Item("s2") + '\xFD' + Item("s3");
  // Puts 89 in front and drops the last byte, so the length stays that of the sample and the
  // opening bytes are what the load objects to.
  std::string pngSignature = sampleImage;
  pngSignature.insert(0, "\x89");
  pngSignature.resize(sampleImage.size());
  // Payloads of n bytes whose first item is padded with spaces, which the
  // item decoder skips.
  const auto padded = [&](size_t n) {
    // The tail is built first because its size enters the padding: spaces fill the gap between the
    // first item and the tail so that the whole payload has exactly n bytes. n must be at least
    // the size of both parts, since the subtraction is unsigned.
    const std::string tail = std::string(1, '\xFD') + Item("T=t") + '\xFF' + Item("s1");
    std::string payload = Item("QZ0=a");
    payload.append(n - payload.size() - tail.size(), ' ');
    return EmbedPayload(payload + tail, 1, 1);
  };
  struct Case {
    const char* name;
    std::string image;
    int code;
    int extra;
    const char* tag;
    int records;  // RecordTable count afterwards
  };
  // A failing load keeps what it stored before the error. Without section 2 there are 3 records,
  // the two of section 1 and the fixed one. With an empty item there is 1, since the fixed record
  // is added after section 1. The good image with three secrets gives 2 + 1 + 3 = 6.
  const Case kCases[] = {
      {"image_of_1023_bytes", sampleImage.substr(0, 1023), -114, 0, "_NS_Pm_0_", 0},
      {"png_file_signature", pngSignature, -113, 0, "_SPm__", 0},
      {"no_png_letters", "QNG" + sampleImage.substr(3), -113, 0, "_SPm__", 0},
      {"payload_empty", EmbedPayload("", 1, 1), -114, 0, "_NS_Pm_0_", 0},
      {"payload_starts_with_ff", EmbedPayload("\xFF" + section2, 1, 1), -114, 0, "_NS_Pm_0_", 0},
      {"no_section_2", EmbedPayload(section1, 1, 1), -115, 0, "_NS_Pm_0_", 3},
      {"empty_section_2", EmbedPayload(section1 + '\xFF', 1, 1), -115, 0, "_NS_Pm_0_", 3},
      {"empty_item",
       EmbedPayload(Item("QZ0=a") + "\xFD\xFD" + Item("T=t") + '\xFF' + section2, 1, 1), -46, 0,
       "_NS_Pc_0_", 1},
      {"item_without_equals", EmbedPayload(Item("QZ0") + '\xFF' + section2, 1, 1), -104, 0,
       "_NS_Pk_0_", 0},
      {"three_secrets", EmbedPayload(section1 + '\xFF' + section2, 1, 1), 0, 0, "", 6},
      {"payload_at_the_limit", padded(kMaxImagePayload), 0, 0, "", 4},
      // Refused in the chunk that passes the limit, before any record.
      {"payload_past_the_limit", padded(kMaxImagePayload + 1), -117, 129, "_SPm__", 0},
      // A payload that fills every span without a terminator is all used.
      {"no_terminator",
       [&] {
         // Spaces inside an item are skipped, so they pad the payload to
         // exactly one chunk's 512 bytes; the terminator falls into a
         // second chunk that is cut off.
         std::string payload = section1 + '\xFF' + Item("s1");
         payload.append(512 - payload.size(), ' ');
         // The first 1024 image bytes are one chunk, which carries 512 payload bytes.
         return EmbedPayload(payload, 1, 1).substr(0, 1024);
       }(),
       0, 0, "", 4},
  };
  // One runtime loads every image in turn, as StoreLoad alone may.
  TestRuntime runtime(key_.keyBytes);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Arm(runtime, c.image);
    ErrorRecord err{};
    StoreLoad(runtime, &err);
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(err.extra, c.extra);
    // The tag is compared for failures alone; a successful load is judged by its zero code.
    if (c.code != 0) {
      EXPECT_STREQ(err.tag, c.tag);
    }
    // The table is the same for the whole loop, so the exact count also shows that records of the
    // previous image are gone.
    EXPECT_EQ(RecordTable(runtime)->count, c.records);
  }
  Arm(runtime, EmbedPayload(section1 + '\xFF' + section2, 1, 1));
  // StoreLoad accepts a null error record. The checks below also show the difference in storage: a
  // name=value record is kept decoded, a secret in its encoded form.
  StoreLoad(runtime, nullptr);
  EXPECT_EQ(RawRecord(runtime, "QZ0"), "a");
  EXPECT_EQ(RawRecord(runtime, SecretKey(1)), Item("s1"));
  EXPECT_EQ(RawRecord(runtime, SecretKey(2)), Item("s2"));
  EXPECT_EQ(RawRecord(runtime, SecretKey(3)), Item("s3"));
}

TEST_F(StoreLoadTest, ReadsOnlyUpToTheTerminatorChunk) {
  // 1100 payload bytes end in the third chunk of a six-chunk image.
  std::string section1 = Item("QZ0=" + std::string(700, 'v'));
  std::string payload = section1 + '\xFF' + Item(std::string(300, 's'));
  // These bounds put the end of the payload in the third chunk: two chunks carry 1024 bytes and
  // three carry 1536, which leaves room for the terminator as well.
  ASSERT_GT(payload.size(), 1024u);
  ASSERT_LT(payload.size(), 1535u);
  TestRuntime runtime(key_.keyBytes);
  Arm(runtime, EmbedPayload(payload, 3, 6));
  ASSERT_EQ(bytes_.size(), 6 * 1024u);
  ErrorRecord err{};
  StoreLoad(runtime, &err);
  EXPECT_EQ(err.code, 0) << err.tag;
  // Three of the six chunks are read; the load stops at the one holding the terminator and still
  // closes the reader once.
  EXPECT_EQ(image_.reads, 3);
  EXPECT_EQ(image_.closes, 1);
  EXPECT_EQ(RawRecord(runtime, "QZ0"), std::string(700, 'v'));
}

// Failures that come from the image source or its reader rather than from the payload. The steps
// share one runtime and call StoreLoad directly, so the order matters: each arms or configures the
// source it needs.
TEST_F(StoreLoadTest, ReaderAndSourceFailures) {
  TestRuntime runtime(key_.keyBytes);
  ImageSource& source = runtime.get().imageSource;
  const std::string image = test::WriteSampleImage(key_.keyBytes);
  ErrorRecord err{};
  // A spent source: the second load without re-arming has no reader.
  Arm(runtime, image);
  StoreLoad(runtime, &err);
  EXPECT_EQ(err.code, 0);
  StoreLoad(runtime, &err);
  EXPECT_EQ(err.code, -4);
  EXPECT_EQ(err.extra, 1);
  EXPECT_STREQ(err.tag, "_SPm__");
  EXPECT_EQ(RecordTable(runtime)->count, 0);  // each load empties the table first

  // An image that says it is longer than it is runs out of chunks.
  const std::string payload = Item("QZ0=" + std::string(700, 'v')) + '\xFF' + Item("s");
  Arm(runtime, EmbedPayload(payload, 3, 1).substr(0, 1024));
  // Set after Arm, which would otherwise overwrite it. The wrapper runs the normal initialiser
  // first and then exchanges the operation table.
  source.init = [](ImageReader* reader, void* user) {
    InitMemoryImageReader(reader, user);
    // A static copy, because the reader keeps a pointer to the table after this function returns,
    // and changing the original would affect other memory readers.
    static ReaderOps ops = *reader->ops;
    // Claims four chunks where one exists. The payload is longer than 512 bytes, so its terminator
    // is not in the first chunk and a second read is attempted.
    ops.size = [](ImageReader*, ErrorRecord*) { return 4096; };
    reader->ops = &ops;
  };
  StoreLoad(runtime, &err);
  EXPECT_EQ(err.code, -15);
  EXPECT_STREQ(err.tag, "_SPm__");
  // The first read delivers the one chunk there is, the second fails with -15.
  EXPECT_EQ(image_.reads, 2);

  // No initialiser.
  Arm(runtime, image);
  source.init = nullptr;
  StoreLoad(runtime, &err);
  EXPECT_EQ(err.code, -116);
  EXPECT_STREQ(err.tag, "_SPm__");
  // With no initialiser to run, the load must not leave a half-made reader behind in the source.
  EXPECT_EQ(source.reader, nullptr);

  // The reader's own failure stands.
  ConfigureImageSource(runtime, InitMemoryImageReader, nullptr, kMemoryImageReaderSize, nullptr,
                       nullptr);
  StoreLoad(runtime, &err);
  EXPECT_EQ(err.code, -2);
  // The reader has no image to open because the user argument is null. Its own tag reaches the
  // caller instead of being replaced by the loader's "_SPm__".
  EXPECT_STREQ(err.tag, "MemoryOpenERR");

  // A null init restores the package reader, in a runtime as in the
  // process's source through __SI_i__.
  ConfigureImageSource(runtime, nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(source.init, static_cast<VoReaderInitFn>(&InitPackageEntryReader));
  EXPECT_EQ(source.readerSize, VO_PACKAGE_ENTRY_READER_SIZE);
  __SI_i__(InitMemoryImageReader, nullptr, kMemoryImageReaderSize, &image_, nullptr);
  EXPECT_EQ(StoreImageSource()->user, &image_);
  // The process's source outlives this fixture, so the reset also has to drop its pointer to
  // image_.
  __SI_i__(nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(StoreImageSource()->init, static_cast<VoReaderInitFn>(&InitPackageEntryReader));
  EXPECT_EQ(StoreImageSource()->readerSize, VO_PACKAGE_ENTRY_READER_SIZE);
  EXPECT_EQ(StoreImageSource()->user, nullptr);
}

TEST_F(StoreLoadTest, ReleaseCallsTheHookWithTheUserArgument) {
  TestRuntime runtime(key_.keyBytes);
  Arm(runtime, test::WriteSampleImage(key_.keyBytes));
  // The hook is a plain function pointer and its lambda can capture nothing, hence the statics.
  // They are set again below because they keep their values if the test runs twice in one process.
  static int hooks = 0;
  static void* seen = nullptr;
  hooks = 0;
  // Replaces the settings made by Arm with the same reader plus a hook; the earlier call is still
  // needed to fill image_.
  ConfigureImageSource(runtime, InitMemoryImageReader, nullptr, kMemoryImageReaderSize, &image_,
                       [](void* user) {
                         ++hooks;
                         seen = user;
                       });
  StoreLoad(runtime, nullptr);
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(seen, &image_);
  // The load leaves the source cleared, in keeping with the rule that another load needs new
  // arming.
  EXPECT_EQ(runtime.get().imageSource.readerSize, 0);
}

// Lookups retry a failed load, but a runtime makes four attempts at most. StoreLoad called
// directly is not held to that limit.
TEST_F(StoreLoadTest, FourLoadsAtMostThenNoMore) {
  {
    TestRuntime runtime(key_.keyBytes);
    const std::string broken = "QNG" + test::WriteSampleImage(key_.keyBytes).substr(3);
    for (int lookup = 1; lookup <= 4; ++lookup) {
      SCOPED_TRACE(lookup);
      // Arming in each round gives the retry a source and sets the open count to zero, so one open
      // per round proves that the lookup did load.
      Arm(runtime, broken);
      ErrorRecord err{};
      EXPECT_EQ(Lookup(runtime, GetAppKey, 0, nullptr, &err), "<null>");
      EXPECT_EQ(err.code, -113);
      EXPECT_EQ(image_.opens, 1);
    }
    // The fifth lookup does not load, even from a good image.
    Arm(runtime, test::WriteSampleImage(key_.keyBytes));
    ErrorRecord err{};
    EXPECT_EQ(Lookup(runtime, GetAppKey, 0, nullptr, &err), "<null>");
    // The code is now that of a plain missing record, not of a failed load.
    EXPECT_EQ(err.code, -111);
    EXPECT_EQ(image_.opens, 0);
  }
  {
    // Without re-arming, the retry finds the source spent.
    TestRuntime runtime(key_.keyBytes);
    Arm(runtime, "QNG" + test::WriteSampleImage(key_.keyBytes).substr(3));
    ErrorRecord err{};
    Lookup(runtime, GetTtid, 0, nullptr, &err);
    EXPECT_EQ(err.code, -113);
    Lookup(runtime, GetTtid, 0, nullptr, &err);
    EXPECT_EQ(err.code, -4);
    EXPECT_EQ(err.extra, 1);
    // The count stays at 1: the second attempt failed for want of a reader and never reached the
    // image.
    EXPECT_EQ(image_.opens, 1);
  }
}

// Shows what happens when a payload holds more records than the table takes.
TEST_F(StoreLoadTest, ThirtyRecordsAtMost) {
  TestRuntime runtime(key_.keyBytes);
  // 29 records and the fixed record fill the table; the secret, the
  // 31st record, is silently not stored.
  std::string section1;
  for (int i = 0; i < 29; ++i) {
    // The separator goes between items and not before the first, because an empty item would end
    // the load with -46.
    if (i > 0) section1 += '\xFD';
    section1 += Item("r" + std::to_string(i) + "=v" + std::to_string(i));
  }
  Arm(runtime, EmbedPayload(section1 + '\xFF' + Item("late-secret"), 5, 1));
  ErrorRecord err{};
  EXPECT_EQ(Lookup(runtime, GetExtraData, 0, "r28", &err), "v28");
  EXPECT_EQ(RecordTable(runtime)->count, 30);
  EXPECT_EQ(Secret(runtime, 0, &err), "");
  // The load reported nothing about the dropped secret; its absence first shows as a missing
  // record.
  EXPECT_EQ(err.code, -111);
}

TEST_F(StoreLoadTest, ThirtyRecordImageFromTheWriterLoadsWhole) {
  TestRuntime runtime(key_.keyBytes);
  // Twelve application keys ('0' + 13 would be '=', which no key holds),
  // their secrets, ttid, MMPid, three extra data and the fixed record.
  ImageContent content;
  // Twelve keys and twelve secrets make 24, the five records below bring it to 29 and the fixed
  // record to 30. The last key is named with '0' + 11, which is ';'.
  for (int i = 0; i < 12; ++i) {
    content.records.push_back(
        {"QZ" + std::string(1, static_cast<char>('0' + i)), "key-" + std::to_string(i)});
    content.secrets.push_back("secret-" + std::to_string(i));
  }
  content.records.insert(content.records.end(),
                         {{"T", "ttid"}, {"P", "mmpid"}, {"e1", "1"}, {"e2", "2"}, {"e3", "3"}});
  ImageWriteResult written = WriteImage(content, key_.keyBytes);
  ASSERT_TRUE(written.ok()) << written.message;
  Arm(runtime, written.image);
  ErrorRecord err{};
  EXPECT_EQ(Lookup(runtime, GetTtid, 0, nullptr, &err), "ttid");
  EXPECT_EQ(RecordTable(runtime)->count, 30);
  EXPECT_EQ(Secret(runtime, 11, &err), "secret-11");
  EXPECT_EQ(Lookup(runtime, GetExtraData, 0, "e3", &err), "3");
  // The index comes back from the key character past the digits: ';' minus '0' is 11.
  EXPECT_EQ(FindKeyIndex(runtime, "key-11", &err), 11);
  EXPECT_EQ(err.code, 0);
}

TEST_F(StoreLoadTest, AnExhaustedPoolDropsRecordsSilently) {
  TestRuntime runtime(key_.keyBytes);
  // Arming alone does not load, so the pool can be drained between this line and the first lookup.
  Arm(runtime, test::WriteSampleImage(key_.keyBytes));
  // Room for the first record ("QZ0", "app-key-zero": 8 + 16 bytes).
  testing::ConsumePairPool(runtime.pairPool(), testing::PairPoolRemaining(runtime.pairPool()) - 24);
  ErrorRecord err{};
  EXPECT_EQ(Lookup(runtime, GetAppKey, 0, nullptr, &err), "app-key-zero");
  // The load counts as successful although most of its records found no room.
  EXPECT_EQ(err.code, 0);
  EXPECT_EQ(Lookup(runtime, GetTtid, 0, nullptr, &err), "<null>");
  EXPECT_EQ(err.code, -111);
  EXPECT_EQ(RecordTable(runtime)->count, 1);
}

// An image packed for one key is loaded under three others, one of them of a different size.
TEST_F(StoreLoadTest, AnImageForAnotherKeyDoesNotLoad) {
  const std::string image = test::WriteSampleImage(key_.keyBytes);
  std::vector<test::RsaKey> others(3);
  ASSERT_TRUE(test::MakeRsaKey(dir_, "o1", 1024, &others[0]));
  ASSERT_TRUE(test::MakeRsaKey(dir_, "o2", 2048, &others[1]));
  ASSERT_TRUE(test::MakeRsaKey(dir_, "o3", 1024, &others[2]));
  for (const test::RsaKey& other : others) {
    TestRuntime runtime(other.keyBytes);
    Arm(runtime, image);
    ErrorRecord err{};
    EXPECT_EQ(Lookup(runtime, GetAppKey, 0, nullptr, &err), "<null>");
    // The test pins no particular code, just that the load fails.
    EXPECT_NE(err.code, 0);
    // Looks into the table itself, so a record stored before the failure would be noticed as well.
    EXPECT_EQ(RawRecord(runtime, "QZ0"), "<none>");
    EXPECT_EQ(RawRecord(runtime, "T"), "<none>");
  }
}

TEST_F(StoreLoadTest, FileImageReaderLoadsAFileCopy) {
  const std::string image = test::WriteSampleImage(key_.keyBytes);
  test::WriteFile(dir_.File("copy.jpg"), image);
  // mkdir creates one level at a time, so the parent directory comes first.
  ASSERT_EQ(::mkdir(dir_.File("data").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir_.File("data/seb").c_str(), 0755), 0);
  test::WriteFile(dir_.File("data/seb/qz_11.jpg"), image);
  {
    TestRuntime runtime(key_.keyBytes);
    const std::string path = dir_.File("copy.jpg");
    // The user argument is the address of this pointer, not the text itself. Both path and text
    // must live until the first lookup, which is when the reader uses them.
    const char* text = path.c_str();
    ConfigureImageSource(runtime, _D_E_VIdy_1m_nFo_, _D_E_VIdy_1n_nFo_, VO_FILE_IMAGE_READER_SIZE,
                         &text, nullptr);
    ErrorRecord err{};
    EXPECT_EQ(Lookup(runtime, GetAppKey, 1, nullptr, &err), "app-key-one");
    EXPECT_EQ(Secret(runtime, 1, &err), "secret-one");
    EXPECT_EQ(err.code, 0) << err.tag;
  }
  {
    // Without a path the copy is looked for in the runtime's data
    // directory.
    TestRuntime runtime(key_.keyBytes);
    runtime.SetPackage(dir_.File("app.apk"), dir_.File("data"));
    ConfigureImageSource(runtime, _D_E_VIdy_1m_nFo_, _D_E_VIdy_1n_nFo_, 20, nullptr,
                         nullptr);  // a 32-bit size
    ErrorRecord err{};
    EXPECT_EQ(Lookup(runtime, GetMMPid, 0, nullptr, &err), "mmpid-0815");
    EXPECT_EQ(err.code, 0) << err.tag;
  }
  {
    // A data directory from a component in slot 33 serves a runtime too.
    TestRuntime runtime(key_.keyBytes);
    // This directory is never created, so the lookup can succeed only through the directory that
    // the slot supplies.
    runtime.SetPackage(dir_.File("app.apk"), dir_.File("elsewhere"));
    test::StandInDataDir() = dir_.File("data");
    test::SlotSwap dataDir(VO_SLOT_APPEND_PACKAGE_DATA_DIR, &test::AppendStandInDataDir);
    ConfigureImageSource(runtime, _D_E_VIdy_1m_nFo_, _D_E_VIdy_1n_nFo_, VO_FILE_IMAGE_READER_SIZE,
                         nullptr, nullptr);
    ErrorRecord err{};
    EXPECT_EQ(Lookup(runtime, GetTtid, 0, nullptr, &err), "ttid-4711");
    EXPECT_EQ(err.code, 0) << err.tag;
  }
}

}  // namespace
}  // namespace vraxeg
