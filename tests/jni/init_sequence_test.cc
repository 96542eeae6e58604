// The initialisation sequence over a scripted JNIEnv: every case that
// initialises runs a state of its own on a runtime of its own, since the
// sequence, the key cache and the store run once per state and runtime.
#include "jni/init_sequence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/error_record.h"
#include "core/owned.h"
#include "jni/fake_jni.h"
#include "jni/java_sources.h"
#include "store/image_source.h"
#include "store/package_access.h"
#include "store/public_key_cache.h"
#include "store/record_lookup.h"
#include "store/signing_block_writer.h"
#include "store/store_load.h"
#include "store/store_profile.h"
#include "store/store_test_support.h"
#include "support/test_support.h"
#include "vraxeg/init.h"
#include "vraxeg/public_key.h"

namespace vraxeg {
namespace {

using test::BufferOf;
using test::Bytes;
using test::TempDir;
using test::TestRuntime;

std::string CheckRecordKey() {
  return std::string(reinterpret_cast<const char*>(profile::kCheckRecordKey),
                     sizeof(profile::kCheckRecordKey));
}

std::string DigestOf(const std::string& key) {
  ByteBufferPtr bytes = BufferOf(key);
  ByteBufferPtr digest = NewByteBuffer();
  EXPECT_TRUE(AppendKeyCheckDigest(bytes.get(), digest.get()));
  return Bytes(digest.get());
}

// Only the check runner: the crash handlers and the device resolvers need
// a VM the fake does not script.
InitHookTable g_checkOnly = {nullptr, nullptr, nullptr, nullptr, &CheckRunner};

// The check record's lookup as the check sees it, through slot 5 as a
// component would see it: how often it ran and which reader the image
// source of the runtime being initialised would have used then.
Runtime* g_runtime = nullptr;
int g_recordLookups = 0;
VoReaderInitFn g_sourceAtLookup = nullptr;
ByteBuffer* CountingGetCheckRecord(StoreQuery* query, ErrorRecord* err) {
  ++g_recordLookups;
  g_sourceAtLookup = g_runtime->imageSource.init;
  return GetCheckRecord(*g_runtime, query, err);
}

int g_packageCheckCode = 0;
void FailingPackageCheck(ByteBuffer*, ErrorRecord* err, void*) {
  FailErrorRecord(err, VO_PACKAGE_SIGNER_TAG, g_packageCheckCode, 2);
}

class InitSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(test::MakeRsaKey(dir_, "app", 1024, &key_));
    ASSERT_EQ(::mkdir(dir_.File("data").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir_.File("data/seb").c_str(), 0755), 0);
  }

  // WriteCopy puts an image whose check record is record into the data
  // directory's file copy.
  void WriteCopy(const std::string* record, mode_t mode = 0644) {
    ImageContent content = test::SampleContent();
    if (record != nullptr) content.records.push_back({CheckRecordKey(), *record});
    ImageWriteResult image = WriteImage(content, key_.keyBytes);
    ASSERT_TRUE(image.ok()) << image.message;
    const std::string path = dir_.File("data/seb/qz_11.jpg");
    test::WriteFile(path, image.image);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  // Initialise runs the sequence as the first native call of a process
  // whose package has no image entry, on a state and runtime of their own:
  // package names the package file instead, and the package information
  // names the data directory the copy lies in.
  void Initialise(testing::FakeJni* jni, InitState& state, Runtime& runtime, ErrorRecord* err,
                  const std::string& package = "") {
    jni->missingClasses = {"com/velmor/securityjni/tools/DataContext",
                           "com/velmor/security/ProtocalEntry"};
    state.hooks = &g_checkOnly;
    StorePackageInfo(*runtime.packageInfo,
                     (package.empty() ? dir_.File("missing.apk") : package).c_str(),
                     dir_.File("data").c_str(), BufferOf("").get(), BufferOf("").get(), nullptr);
    g_runtime = &runtime;
    g_recordLookups = 0;
    g_sourceAtLookup = nullptr;
    test::SlotSwap counting(VO_SLOT_GET_CHECK_RECORD, &CountingGetCheckRecord);
    EnsureInitialised(state, runtime, jni->env(), nullptr, err);
  }

  static void ExpectSourcesRestored(const InitState& state, Runtime& runtime) {
    EXPECT_EQ(runtime.imageSource.init, static_cast<VoReaderInitFn>(&InitPackageEntryReader));
    EXPECT_EQ(runtime.imageSource.user, nullptr);
    EXPECT_EQ(runtime.keyCache.provider, static_cast<VoKeyProviderFn>(&CertificateKeyProvider));
    EXPECT_EQ(state.initialised, 1);
  }

  TempDir dir_;
  test::RsaKey key_;
};

TEST(InitStateTest, StartsAsDocumented) {
  const InitState& state = TheInitState();
  EXPECT_EQ(state.checkDone, 0);
  EXPECT_EQ(state.checkCode, -1);
  EXPECT_EQ(state.checkRoutine, static_cast<CheckRoutineFn>(&ApplicationSignatureCheck));
  EXPECT_EQ(state.initialised, 0);
  ASSERT_NE(state.hooks, nullptr);
  EXPECT_EQ(state.hooks->watchdog, &StartWatchdog);
  EXPECT_EQ(state.hooks->crashHandlers, &_t_o_X_c_s_);
  EXPECT_EQ(state.hooks->resolveMediaInfo, &_D_E_VIdy_1j_nFo_);
  EXPECT_EQ(state.hooks->resolveDeviceInfo, nullptr);
  EXPECT_EQ(state.hooks->checkRunner, static_cast<CheckRoutineFn>(&CheckRunner));
}

int g_routineRuns = 0;
int FailingRoutine(ErrorRecord* err) {
  ++g_routineRuns;
  FailErrorRecord(err, "routine", -7, 3, 4);
  return -7;
}

TEST(CheckRunnerTest, RunsOnceAndReplaysIntoTheCallersRecord) {
  {
    InitState state = NewInitState();
    state.checkRoutine = &FailingRoutine;
    TestRuntime runtime;
    g_routineRuns = 0;
    ErrorRecord first = {};
    EXPECT_EQ(CheckRunner(state, runtime, &first), -7);
    EXPECT_STREQ(first.tag, "routine");
    ErrorRecord later = {};
    ResetErrorRecord(&later, "__JIa__", 5);
    EXPECT_EQ(CheckRunner(state, runtime, &later), -7);
    EXPECT_STREQ(later.tag, "T-__JIa");
    EXPECT_EQ(later.code, -7);
    EXPECT_EQ(later.extra, 3);
    EXPECT_EQ(later.preserve, 4);
    EXPECT_EQ(CheckRunner(state, runtime, nullptr), -7);
    EXPECT_EQ(g_routineRuns, 1);
  }
  {
    // No routine: the cached result stays -1, 0, 0.
    InitState state = NewInitState();
    state.checkRoutine = nullptr;
    TestRuntime runtime;
    ErrorRecord err = {};
    EXPECT_EQ(CheckRunner(state, runtime, &err), -1);
    EXPECT_EQ(err.code, -1);
    EXPECT_EQ(err.extra, 0);
  }
}

TEST(EnsureInitialisedTest, NullEnvStartsNothing) {
  // Nothing starts, so the process's own state serves.
  ErrorRecord err = {};
  __JIa__(nullptr, nullptr, &err);
  EXPECT_STREQ(err.tag, "__JIa__");
  EXPECT_EQ(err.code, -2);
  EXPECT_EQ(TheInitState().initialised, 0);
  EXPECT_EQ(TheInitState().checkDone, 0);
  __JIa__(nullptr, nullptr, nullptr);
}

TEST_F(InitSequenceTest, FileCopyServesTheStoreWhenTheEntryIsMissing) {
  const std::string digest = DigestOf(key_.keyBytes);
  WriteCopy(&digest);
  testing::FakeJni jni;
  InitState state = NewInitState();
  TestRuntime runtime(key_.keyBytes);
  ErrorRecord err = {};
  Initialise(&jni, state, runtime, &err);
  EXPECT_EQ(err.code, 0) << err.tag << " " << err.extra;
  ExpectSourcesRestored(state, runtime);
  // The package entry's failure went to the proxy, and nothing else.
  ASSERT_EQ(jni.staticCalls.size(), 1u);
  EXPECT_EQ(jni.staticCalls[0].method, "PellowenUpload");
  EXPECT_EQ(jni.staticCalls[0].arguments[1], "INIT");
  EXPECT_FALSE(jni.pending);

  StoreQuery query = {};
  ErrorRecord lookup = {};
  ByteBufferPtr ttid(GetTtid(runtime, &query, &lookup));
  ASSERT_NE(ttid, nullptr);
  EXPECT_EQ(Bytes(ttid.get()), "ttid-4711");

  // A second call only replays the check.
  ErrorRecord again = {};
  EnsureInitialised(state, runtime, jni.env(), nullptr, &again);
  EXPECT_STREQ(again.tag, "T-__JIa");
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(jni.staticCalls.size(), 1u);
  // The process's own state and runtime were not touched.
  EXPECT_EQ(TheInitState().initialised, 0);
  EXPECT_EQ(RecordTable()->count, 0);
}

TEST_F(InitSequenceTest, CheckFailuresAreCachedForEveryCall) {
  struct Case {
    const char* name;
    bool withRecord;
    std::string record;
    mode_t mode;
    bool withKey;
    int code;
    int extra;
  };
  const std::string digest = DigestOf(key_.keyBytes);
  std::string wrong = digest;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  const Case kCases[] = {
      {"record of another key", true, wrong, 0644, true, VO_APP_CHECK_MISMATCH, 40},
      {"record of another length", true, digest + "0", 0644, true, VO_APP_CHECK_MISMATCH, 41},
      {"no record", false, "", 0644, true, VO_APP_CHECK_NO_RECORD, -111},
      // Not readable by others: the asset route, which has no context.
      {"copy not readable", true, digest, 0600, true, VO_APP_CHECK_NO_RECORD, -2},
      // The certificate provider finds no package, and the PackageManager
      // route has no context either.
      {"no key anywhere", true, digest, 0644, false, VO_APP_CHECK_NO_PUBLIC_KEY, -2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteCopy(c.withRecord ? &c.record : nullptr, c.mode);
    testing::FakeJni jni;
    InitState state = NewInitState();
    TestRuntime runtime(c.withKey ? key_.keyBytes : "");
    ErrorRecord err = {};
    Initialise(&jni, state, runtime, &err);
    EXPECT_STREQ(err.tag, VO_APP_CHECK_TAG);
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(err.extra, c.extra);
    EXPECT_EQ(err.preserve, 0);
    ExpectSourcesRestored(state, runtime);
    ErrorRecord later = {};
    EnsureInitialised(state, runtime, nullptr, nullptr, &later);
    EXPECT_STREQ(later.tag, "T-__JIa");
    EXPECT_EQ(later.code, c.code);
    EXPECT_EQ(later.extra, c.extra);
  }
}

TEST_F(InitSequenceTest, CheckLooksUpTheStoreEvenWithoutAKey) {
  // The package checks' codes skip the store and every fallback: the
  // record is looked up through the package entry, and nothing reaches
  // Java. Any other key failure installs the fallbacks first.
  struct Case {
    const char* name;
    int code;  // of the key provider; 0: the stand-in key
    bool fallbacks;
    int checkCode;
  } const kCases[] = {
      {"duplicate entry", VO_PACKAGE_DUPLICATE_ENTRY, false, VO_APP_CHECK_NO_PUBLIC_KEY},
      {"re-signed", VO_PACKAGE_RESIGNED, false, VO_APP_CHECK_NO_PUBLIC_KEY},
      {"damaged signing block", VO_SIGNING_BLOCK_DAMAGED, false, VO_APP_CHECK_NO_PUBLIC_KEY},
      {"not RSA", VO_PACKAGE_SIGNER_NOT_RSA, false, VO_APP_CHECK_NO_PUBLIC_KEY},
      {"no verified signer", VO_PACKAGE_NO_VERIFIED_SIGNER, false, VO_APP_CHECK_NO_PUBLIC_KEY},
      {"another key failure", -30, true, VO_APP_CHECK_NO_PUBLIC_KEY},
      {"a key", 0, true, 0},
  };
  const std::string digest = DigestOf(key_.keyBytes);
  WriteCopy(&digest);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::FakeJni jni;
    InitState state = NewInitState();
    TestRuntime runtime(key_.keyBytes);
    ErrorRecord err = {};
    g_packageCheckCode = c.code;
    if (c.code != 0) SetKeyProvider(runtime, &FailingPackageCheck, nullptr);
    Initialise(&jni, state, runtime, &err);
    EXPECT_EQ(err.code, c.checkCode);
    // The fallback key route has no context here: -2.
    EXPECT_EQ(err.extra, c.code == 0 ? 0 : c.fallbacks ? -2 : c.code);
    EXPECT_EQ(g_recordLookups, 1);
    EXPECT_EQ(g_sourceAtLookup, c.fallbacks ? &_D_E_VIdy_1m_nFo_
                                            : static_cast<VoReaderInitFn>(&InitPackageEntryReader));
    EXPECT_EQ(jni.staticCalls.empty(), !c.fallbacks);
    ExpectSourcesRestored(state, runtime);
  }
}

TEST_F(InitSequenceTest, SignerOfThePackageDecidesNatively) {
  const test::TestCertificates& certificates = test::Certificates();
  ASSERT_TRUE(certificates.ok);
  const test::TestCertificate& original = certificates.original;
  ImageContent content = test::SampleContent();
  content.records.push_back({CheckRecordKey(), DigestOf(original.keyBits)});
  ImageWriteResult image = WriteImage(content, original.keyBits);
  ASSERT_TRUE(image.ok()) << image.message;
  // The file copy would pass the check too: it must not be what serves a
  // refused package.
  test::WriteFile(dir_.File("data/seb/qz_11.jpg"), image.image);
  ASSERT_EQ(::chmod(dir_.File("data/seb/qz_11.jpg").c_str(), 0644), 0);

  const auto package = [&](const char* name, const test::TestCertificate* v1,
                           const test::TestCertificate& v2) {
    std::vector<test::ZipEntryInput> entries = {{"AndroidManifest.xml", "manifest"},
                                                {VO_IMAGE_ENTRY_NAME, image.image}};
    if (v1 != nullptr) entries.push_back({"META-INF/CERT.RSA", test::SignatureBlockOf(dir_, *v1)});
    const std::string path = dir_.File(name);
    EXPECT_TRUE(test::MakeZip(dir_, path, entries));
    test::SignerSpec signer;
    signer.certificates = {v2.der};
    test::WriteFile(
        path, test::WithSigningBlock(test::ReadFile(path),
                                     test::Block(test::SchemePair(ApkScheme::kV2, {signer}))));
    return path;
  };
  struct Case {
    const char* name;
    std::string package;
    int code;
    int extra;
  } const kCases[] = {
      {"v2 only", package("v2.apk", nullptr, original), 0, 0},
      {"v1 and v2", package("v1v2.apk", &original, original), 0, 0},
      {"re-signed", package("resigned.apk", &original, certificates.other),
       VO_APP_CHECK_NO_PUBLIC_KEY, VO_PACKAGE_RESIGNED},
      {"v2 of an EC key", package("ec.apk", nullptr, certificates.ec), VO_APP_CHECK_NO_PUBLIC_KEY,
       VO_PACKAGE_SIGNER_NOT_RSA},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::FakeJni jni;
    InitState state = NewInitState();
    TestRuntime runtime;  // the certificate provider reads the package
    ErrorRecord err = {};
    Initialise(&jni, state, runtime, &err, c.package);
    EXPECT_EQ(err.code, c.code) << err.tag << " " << err.extra;
    EXPECT_EQ(err.extra, c.extra);
    // Natively, without a single report to Java.
    EXPECT_TRUE(jni.staticCalls.empty());
    EXPECT_EQ(g_sourceAtLookup, static_cast<VoReaderInitFn>(&InitPackageEntryReader));
    ExpectSourcesRestored(state, runtime);
  }
}

// The check binds the store to the signing key as the process sees it: a
// repackaged app whose own native component answers slot 22 with the
// original certificate's key passes it and reads the store, whoever
// signed the package. The check raises the cost of repackaging; it does
// not withstand code running in the process.
std::string g_componentKey;
ByteBuffer* ComponentKey(ErrorRecord*) { return BufferOf(g_componentKey).release(); }

TEST_F(InitSequenceTest, AComponentAnsweringTheKeySlotOutweighsTheSigner) {
  const test::TestCertificates& certificates = test::Certificates();
  ASSERT_TRUE(certificates.ok);
  const test::TestCertificate& original = certificates.original;
  ImageContent content = test::SampleContent();
  content.records.push_back({CheckRecordKey(), DigestOf(original.keyBits)});
  ImageWriteResult image = WriteImage(content, original.keyBits);
  ASSERT_TRUE(image.ok()) << image.message;
  const std::string path = dir_.File("repackaged.apk");
  ASSERT_TRUE(test::MakeZip(
      dir_, path, {{"AndroidManifest.xml", "manifest"}, {VO_IMAGE_ENTRY_NAME, image.image}}));
  test::SignerSpec signer;
  signer.certificates = {certificates.other.der};
  test::WriteFile(path,
                  test::WithSigningBlock(test::ReadFile(path),
                                         test::Block(test::SchemePair(ApkScheme::kV2, {signer}))));

  for (const bool component : {false, true}) {
    SCOPED_TRACE(component ? "slot 22 answered by a component" : "the library's own key");
    g_componentKey = original.keyBits;
    test::SlotSwap slot(VO_SLOT_GET_PUBLIC_KEY,
                        component ? &ComponentKey : Slot<VO_SLOT_GET_PUBLIC_KEY>());
    testing::FakeJni jni;
    InitState state = NewInitState();
    TestRuntime runtime;  // the certificate provider reads the package: the other key
    ErrorRecord err = {};
    Initialise(&jni, state, runtime, &err, path);
    StoreQuery query = {0, 0, 0, nullptr, VO_STORE_QUERY_KIND_UNSET, nullptr, nullptr};
    ErrorRecord lookupErr = {};
    ByteBufferPtr appKey(GetAppKey(runtime, &query, &lookupErr));
    if (component) {
      EXPECT_EQ(err.code, 0) << err.tag << " " << err.extra;
      ASSERT_NE(appKey, nullptr);
      EXPECT_EQ(Bytes(appKey.get()), "app-key-zero");
    } else {
      EXPECT_EQ(err.code, VO_APP_CHECK_NO_RECORD);
      EXPECT_EQ(appKey, nullptr);
    }
  }
}

TEST(AssetImageReaderTest, RefusesWhatItCannotOpen) {
  AssetImageReader reader = {};
  AssetReaderUser user = {nullptr, nullptr, nullptr, nullptr};
  InitAssetImageReader(&reader.header, &user);
  EXPECT_EQ(reader.header.readerKind, VO_READER_ASSET);
  EXPECT_EQ(reader.header.reserved, -1);
  const ReaderOps* ops = reader.header.ops;
  ASSERT_EQ(ops, AssetImageReaderOps());
  ErrorRecord err = {};
  EXPECT_EQ(ops->size(&reader.header, &err), VO_ASSET_IMAGE_SIZE);
  ops->open(&reader.header, &err);
  EXPECT_STREQ(err.tag, "ReflectAssertOpen");
  EXPECT_EQ(err.code, -2);

  reader.header.readerKind = VO_READER_PACKAGE_ENTRY;
  err = {};
  ops->open(&reader.header, &err);
  EXPECT_EQ(err.code, -59);

  testing::FakeJni jni;
  reader.env = jni.env();
  ByteBufferPtr chunk = NewByteBuffer(1024);
  err = {};
  ops->read(&reader.header, chunk.get(), 1024, &err);
  EXPECT_STREQ(err.tag, "ReflectAssertRead");
  EXPECT_EQ(err.code, -2);
  // Closing an unopened reader keeps the report that left it unopened.
  ops->close(&reader.header, &err);
  EXPECT_STREQ(err.tag, "ReflectAssertRead");
  err = {};
  ops->close(&reader.header, &err);
  EXPECT_STREQ(err.tag, "ReflectAssertClose");
  EXPECT_EQ(err.code, -2);
}

TEST(ReflectionKeyProviderTest, NeedsAContextAndAnEnv) {
  ByteBufferPtr out = NewByteBuffer();
  ErrorRecord err = {};
  ReflectionKeyProvider(out.get(), &err, nullptr);
  EXPECT_STREQ(err.tag, "ReflectGetCertParser");
  EXPECT_EQ(err.code, -2);
  EXPECT_EQ(err.extra, 0);
  testing::FakeJni jni;
  JavaKeyContext ctx = {jni.env(), nullptr, nullptr, 0};
  err = {};
  ReflectionKeyProvider(out.get(), &err, &ctx);
  EXPECT_EQ(err.code, -2);
  EXPECT_EQ(err.extra, 1);
  EXPECT_EQ(out->length, 0);
  ReflectionKeyProvider(out.get(), nullptr, nullptr);
}

}  // namespace
}  // namespace vraxeg
