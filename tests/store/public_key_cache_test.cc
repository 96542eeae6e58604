/*
 * Checks that a public key is loaded once, handed out as copies and dropped on reset, and that the
 * key taken from a signed package belongs to the right signer. The cache tests steer the load with
 * fakes: a provider that appends chosen bytes, or a signature block handed out through a
 * GlobalName slot. The certificate tests make keys and packages at run time with openssl and the
 * JDK tools and compare the cached bytes with openssl's own reading. The slots, the process's
 * cache and the fakes' variables are shared, so the fixture restores them around each test, and
 * table loops call Restore before they install the next case.
 */
#include "store/public_key_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/error_record.h"
#include "core/owned.h"
#include "platform/system_property.h"
#include "store/package_access.h"
#include "store/runtime.h"
#include "store/signing_block_writer.h"
#include "support/test_support.h"
#include "vraxeg/certificate.h"
#include "vraxeg/global_name.h"
#include "vraxeg/package_info.h"
#include "vraxeg/public_key.h"

namespace vraxeg {
namespace {

using test::Bytes;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Joins two adjacent string literals, so VRAXEG_JDK_BIN has to expand to a quoted path. The slash
// lets a tool name be appended directly.
constexpr char kJdkBin[] = VRAXEG_JDK_BIN "/";  // the JDK the build found
constexpr char kPassword[] = "cachetest";

// Runs the text through the shell. The redirection binds to the last command of a pipeline or &&
// chain, so a tool whose result is needed must write it to a file. For a pipeline the status is
// that of its last stage.
bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// ---- Signature blocks made at test time, one per key kind per process.

struct SigningMaterial {
  std::string block;      // the PKCS #7 signature block
  std::string keyBits;    // openssl's RSAPublicKey DER, 0x00 in front
  std::string package;    // the signed zip (jarsigner kinds only)
  std::string keyDigest;  // openssl's SHA-1 of keyBits, lower-case hex
};

// Replaces whatever archive is at path. The map hands its entries over sorted by name, so their
// order in the zip does not follow the order in the caller's braces.
bool WriteZip(const std::string& path, const std::map<std::string, std::string>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  for (const auto& [name, bytes] : entries) {
    // libzip reads the bytes when the archive is closed, after this loop has ended, and the final
    // argument 1 makes it release them with free(). That is why each entry gets its own malloc'd
    // copy.
    void* copy = std::malloc(bytes.size());
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): entry bytes, not a text
    std::memcpy(copy, bytes.data(), bytes.size());
    zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
    // zip_file_add takes over the source when it succeeds; after a failure it still belongs to the
    // caller and is freed here. zip_discard then drops the archive without writing it.
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
      zip_source_free(source);
      zip_discard(archive);
      return false;
    }
  }
  // The file is written at this point, so a full disk or an unwritable path shows up here and not
  // in the calls above.
  return zip_close(archive) == 0;
}

// Returns the bytes of the first entry whose name ends in .RSA, or an empty string when the
// archive cannot be opened or has no such entry. Callers treat empty as failure.
std::string ReadRsaEntry(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return {};
  std::string bytes;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    // Five characters is the shortest accepted name, one before the suffix: "A.RSA" compares from
    // index 1, while ".RSA" alone is skipped. The length test also keeps size() - 4 from wrapping
    // around on short names.
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".RSA") != 0) continue;
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    bytes.resize(st.size);
    zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(entry, bytes.data(), st.size);
    zip_fclose(entry);
    break;
  }
  zip_close(archive);
  return bytes;
}

// openssl's view of the first certificate's key: RSAPublicKey DER, with the
// BIT STRING's unused-bits byte in front as the cache holds it.
std::string OpensslKeyBits(const TempDir& dir, const std::string& block) {
  const std::string in = dir.File("view.p7b"), out = dir.File("view.key");
  WriteFile(in, block);
  // x509 reads one certificate from the printed text, which makes the result the first one's key.
  // The DER goes to a file because it is binary and because Run discards standard output.
  if (!Run("openssl pkcs7 -inform DER -in " + in +
           " -print_certs | openssl x509 -pubkey -noout |"
           " openssl rsa -pubin -RSAPublicKey_out -outform DER -out " +
           out)) {
    return {};
  }
  return std::string(1, '\0') + ReadFile(out);
}

std::string OpensslSha1Hex(const TempDir& dir, const std::string& bytes) {
  const std::string in = dir.File("digest.in"), out = dir.File("digest.out");
  WriteFile(in, bytes);
  // With -r the line starts with the digest and the file name follows, so the first 40 characters
  // are the 20 SHA-1 bytes in hex.
  if (!Run("openssl dgst -sha1 -r -out " + out + " " + in)) return {};
  return ReadFile(out).substr(0, 40);
}

// kind is "jarsigner" or "openssl".
const SigningMaterial& Material(const std::string& kind, int bits) {
  // Both statics live as long as the process: key generation is slow, so each kind and size is
  // made once, and the directory must outlast the calls because package holds a path into it.
  static TempDir dir;
  static std::map<std::string, SigningMaterial> made;
  const std::string tag = kind + std::to_string(bits);
  auto found = made.find(tag);
  if (found != made.end()) return found->second;
  SigningMaterial m;
  if (kind == "jarsigner") {
    const std::string store = dir.File(tag + ".p12");
    m.package = dir.File(tag + ".apk");
    // The order matters: the keystore must exist before signing, and jarsigner adds its signature
    // to the zip in place. The && chain stops at the first failing step and leaves block empty.
    const bool ok = Run(std::string(kJdkBin) + "keytool -genkeypair -keyalg RSA -keysize " +
                        std::to_string(bits) + " -alias app -storetype PKCS12 -keystore " + store +
                        " -storepass " + kPassword + " -keypass " + kPassword +
                        " -dname 'CN=Cache Test, O=Acme, C=US' -validity 30") &&
                    WriteZip(m.package, {{"res/drawable/qz_11.jpg", "PNG image bytes"},
                                         {"assets/qz_11.jpg", "PNG image bytes"},
                                         {"classes.dex", std::string("dex\n035\0", 8)}}) &&
                    Run(std::string(kJdkBin) + "jarsigner -keystore " + store + " -storepass " +
                        kPassword + " " + m.package + " app");
    if (ok) m.block = ReadRsaEntry(m.package);
  } else {
    const std::string key = dir.File(tag + ".key"), pem = dir.File(tag + ".pem");
    const std::string p7b = dir.File(tag + ".p7b");
    // Makes a self-signed certificate and wraps it in a PKCS #7 structure that carries
    // certificates but signs nothing. This kind has no zip, so package stays empty.
    if (Run("openssl req -x509 -newkey rsa:" + std::to_string(bits) + " -nodes -keyout " + key +
            " -out " + pem + " -days 30 -subj /CN=cache.test") &&
        Run("openssl crl2pkcs7 -nocrl -certfile " + pem + " -outform DER -out " + p7b)) {
      m.block = ReadFile(p7b);
    }
  }
  // Each step depends on the one before, so a failing tool leaves the later strings empty. Tests
  // assert on block, keyBits or package before using them.
  if (!m.block.empty()) m.keyBits = OpensslKeyBits(dir, m.block);
  if (!m.keyBits.empty()) m.keyDigest = OpensslSha1Hex(dir, m.keyBits);
  // References into a std::map stay valid when other entries are added, so a caller may keep the
  // result. A failed attempt is stored as well and is not tried again in this process.
  return made.emplace(tag, m).first->second;
}

// ---- Stand-ins for the slots the provider calls.

std::string g_block;
int g_blockCode = 0;
int g_readCalls = 0;

// Has three outcomes: a non-zero g_blockCode fails the record and returns null, an empty g_block
// returns null with no error set, and otherwise the caller receives a new buffer that it owns. The
// call count shows whether the cache spared a read.
ByteBuffer* FakeReadSigningBlock(ErrorRecord* err) {
  ++g_readCalls;
  if (g_blockCode != 0) {
    FailErrorRecord(err, "_ZI_pf__", g_blockCode);
    return nullptr;
  }
  if (g_block.empty()) return nullptr;
  return test::BufferOf(g_block).release();
}

// Lets a test fail the creation of the certificate object while the signature block itself is
// good.
CertificateObject* NoCertificate(ByteBuffer*) { return nullptr; }

std::string g_provided;
int g_provideCalls = 0;
int g_provideCode = 0;
void* g_seenContext = nullptr;

// Appends g_provided to the cache's buffer, or fails the record and appends nothing. An empty
// g_provided succeeds with no bytes, which is how the zero-length case is made.
void FakeProvider(ByteBuffer* out, ErrorRecord* err, void* context) {
  ++g_provideCalls;
  g_seenContext = context;
  if (g_provideCode != 0) {
    FailErrorRecord(err, "FakeProvider", g_provideCode);
    return;
  }
  out->append(out, reinterpret_cast<const VoUInt8*>(g_provided.data()),
              static_cast<int>(g_provided.size()));
}

// Takes ownership of the buffer and frees it on return. The "<null>" text keeps a missing key
// apart from an empty one in a comparison.
std::string TakeKey(ByteBuffer* key) {
  ByteBufferPtr owned(key);
  return owned == nullptr ? std::string("<null>") : Bytes(owned.get());
}

// Gives each test the library's own slots, load routine and provider, with an empty cache. Tests
// also call Restore in the middle, once per table row, so that no key or call count carries over.
class PublicKeyCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { Restore(); }
  void TearDown() override { Restore(); }

  void Restore() {
    GlobalName[VO_SLOT_READ_SIGNING_BLOCK] = saved_[0];
    GlobalName[VO_SLOT_NEW_CERTIFICATE] = saved_[1];
    ThePublicKeyCache().loadKey = savedLoad_;
    // The provider is put back before the cache is emptied. Both calls are needed, since changing
    // the provider leaves a cached key in place.
    _t_Y_2__(nullptr, nullptr);
    __SI_h__();
    g_block.clear();
    g_blockCode = g_readCalls = 0;
    g_provided.assign(270, 'k');
    g_provideCalls = g_provideCode = 0;
    g_seenContext = nullptr;
  }

  // Call this after Restore, which clears g_block and puts the saved routine back into the slot.
  void UseFakeBlock(const std::string& block) {
    g_block = block;
    GlobalName[VO_SLOT_READ_SIGNING_BLOCK] = reinterpret_cast<VoSlot>(&FakeReadSigningBlock);
  }

  ErrorRecord err_{};

 private:
  // These initializers run when the fixture is constructed, before SetUp and the test body, so
  // they capture the values that the test is about to replace.
  VoSlot saved_[2] = {GlobalName[VO_SLOT_READ_SIGNING_BLOCK], GlobalName[VO_SLOT_NEW_CERTIFICATE]};
  void (*savedLoad_)(ErrorRecord*) = ThePublicKeyCache().loadKey;
};

TEST_F(PublicKeyCacheTest, SlotAndExportAreTheSameRoutine) {
  EXPECT_EQ(GlobalName[VO_SLOT_GET_PUBLIC_KEY], reinterpret_cast<VoSlot>(&__SI_a__));
}

TEST_F(PublicKeyCacheTest, LoadsOnceAndHandsOutSeparateCopies) {
  int context = 0;
  _t_Y_2__(&FakeProvider, &context);
  ByteBufferPtr first(__SI_a__(&err_));
  EXPECT_EQ(err_.code, 0);
  // A success leaves the tag that was written on entry, so code is what tells success from
  // failure, not an empty tag.
  EXPECT_STREQ(err_.tag, "T-__SI_b");
  ByteBufferPtr second(__SI_a__(&err_));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Both the buffer objects and their data must differ: each caller frees its own copy, and
  // sharing either would free it twice.
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(first->data, second->data);
  EXPECT_EQ(Bytes(first.get()), g_provided);
  EXPECT_EQ(Bytes(second.get()), g_provided);
  EXPECT_EQ(first->capacity, 270);
  EXPECT_EQ(g_provideCalls, 1);
  EXPECT_EQ(g_seenContext, &context);
  EXPECT_EQ(ThePublicKeyCache().keyLength.load(), 270);
}

// The limit lies between 384 and 385 bytes, and an empty key is refused too. A refusal is not
// reported as an error: the caller gets null with code 0, so checking the code alone does not
// prove that there is a key.
TEST_F(PublicKeyCacheTest, SizeLimitsOfTheCache) {
  struct Case {
    int length;
    bool kept;
  } const kCases[] = {{1, true}, {383, true}, {384, true}, {385, false}, {400, false}, {0, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    Restore();
    _t_Y_2__(&FakeProvider, nullptr);
    g_provided.assign(static_cast<size_t>(c.length), '\x5a');
    for (int call = 1; call <= 2; ++call) {
      std::string key = TakeKey(__SI_a__(&err_));
      EXPECT_EQ(err_.code, 0);
      EXPECT_EQ(key, c.kept ? g_provided : "<null>");
      // A refused key leaves the cache empty: every call asks again.
      EXPECT_EQ(g_provideCalls, c.kept ? 1 : call);
    }
  }
}

// The provider's own code and tag reach the caller unchanged. The cache is not marked as loaded,
// so the second call asks again, which gives two provider calls in all.
TEST_F(PublicKeyCacheTest, FailedLoadReportsAndIsTriedAgain) {
  _t_Y_2__(&FakeProvider, nullptr);
  g_provideCode = -77;
  EXPECT_EQ(TakeKey(__SI_a__(&err_)), "<null>");
  EXPECT_EQ(err_.code, -77);
  EXPECT_STREQ(err_.tag, "FakeProvider");
  EXPECT_EQ(ThePublicKeyCache().keyLoaded.load(), 0);
  g_provideCode = 0;
  EXPECT_EQ(TakeKey(__SI_a__(&err_)), g_provided);
  EXPECT_EQ(err_.code, 0);
  EXPECT_EQ(g_provideCalls, 2);
}

TEST_F(PublicKeyCacheTest, ResetAndProviderChanges) {
  _t_Y_2__(&FakeProvider, nullptr);
  EXPECT_EQ(TakeKey(__SI_a__(&err_)), g_provided);
  // A new provider does not touch the cached key.
  g_provided = "other";
  // The provider would now deliver "other", so 270 letters k can come from nowhere but the cache.
  // The new value appears after the reset below.
  EXPECT_EQ(TakeKey(__SI_a__(&err_)), std::string(270, 'k'));
  EXPECT_EQ(g_provideCalls, 1);
  __SI_h__();
  EXPECT_EQ(ThePublicKeyCache().keyLength.load(), 0);
  EXPECT_EQ(TakeKey(__SI_a__(&err_)), "other");
  EXPECT_EQ(g_provideCalls, 2);

  // A null provider restores the certificate provider with a null context.
  int context = 0;
  _t_Y_2__(&FakeProvider, &context);
  // The context passed along with a null provider is dropped, as the null providerContext below
  // shows.
  _t_Y_2__(nullptr, &context);
  EXPECT_EQ(ThePublicKeyCache().provider, static_cast<VoKeyProviderFn>(&CertificateKeyProvider));
  EXPECT_EQ(ThePublicKeyCache().providerContext, nullptr);
}

TEST_F(PublicKeyCacheTest, NoLoadRoutineAndNullArguments) {
  ThePublicKeyCache().loadKey = nullptr;
  EXPECT_EQ(TakeKey(__SI_a__(&err_)), "<null>");
  EXPECT_EQ(err_.code, -49);
  EXPECT_STREQ(err_.tag, "__SI_b__");

  // loadKey is still null here. These two calls check that a null record is tolerated on that
  // path, where there is an error to report.
  EXPECT_EQ(__SI_a__(nullptr), nullptr);
  __SI_g__(nullptr);
  // The certificate provider ignores a null buffer or record.
  CertificateKeyProvider(nullptr, &err_, nullptr);
  // The record held -49 from the first call in this test, so 0 shows that the provider resets it
  // even when it has no buffer to fill.
  EXPECT_EQ(err_.code, 0);
  EXPECT_STREQ(err_.tag, "T-_t_Y_3");
  CertificateKeyProvider(test::BufferOf("").get(), nullptr, nullptr);
}

TEST_F(PublicKeyCacheTest, ModuleInitWarmsTheCache) {
  _t_Y_2__(&FakeProvider, nullptr);
  __SI_g__(&err_);
  EXPECT_EQ(err_.code, 0);
  EXPECT_EQ(ThePublicKeyCache().keyLoaded.load(), 1);
  g_provideCode = -5;
  // The key loaded above has to go first, so that the next call needs a load and meets the
  // provider's failure.
  __SI_h__();
  __SI_g__(&err_);
  EXPECT_EQ(err_.code, -5);
}

// Atomic because the provider runs on whichever thread does the load.
std::atomic<int> g_slowCalls{0};
void SlowProvider(ByteBuffer* out, ErrorRecord*, void*) {
  g_slowCalls.fetch_add(1);
  // Keeps the first load open long enough for the other threads to arrive during it. Without the
  // pause it could finish before they start, and the test would pass with no overlap.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  out->append(out, reinterpret_cast<const VoUInt8*>("slow key"), 8);
}

TEST_F(PublicKeyCacheTest, ConcurrentFirstCallsLoadOnce) {
  _t_Y_2__(&SlowProvider, nullptr);
  g_slowCalls = 0;
  std::vector<std::thread> threads;
  std::vector<std::string> keys(8);
  for (size_t i = 0; i < keys.size(); ++i) {
    // Each thread has its own record and writes its own element. The vector got its full size
    // beforehand, so no lock is needed, and the joins below come before the strings are read.
    threads.emplace_back([&keys, i] {
      ErrorRecord err{};
      keys[i] = TakeKey(__SI_a__(&err));
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(g_slowCalls.load(), 1);
  for (const std::string& key : keys) EXPECT_EQ(key, "slow key");
}

// A runtime of one's own holds a cache of its own: it loads and resets on
// its own, runs its members while they are the library's own routines and
// replaced ones as they are, and the process's cache stays as it was.
TEST_F(PublicKeyCacheTest, ARuntimeOfItsOwnCachesOnItsOwn) {
  OwnRuntime own;
  Runtime& runtime = own.runtime();
  int context = 0;
  SetKeyProvider(runtime, &FakeProvider, &context);
  EXPECT_EQ(TakeKey(GetPublicKey(runtime, &err_)), g_provided);
  EXPECT_EQ(TakeKey(GetPublicKey(runtime, &err_)), g_provided);
  EXPECT_EQ(g_provideCalls, 1);
  EXPECT_EQ(g_seenContext, &context);
  int length = 0;
  // The peeked pointer is not released here, unlike a result of GetPublicKey, which TakeKey frees.
  EXPECT_NE(PeekPublicKey(runtime, &err_, &length), nullptr);
  EXPECT_EQ(length, 270);
  EXPECT_EQ(ThePublicKeyCache().keyLoaded.load(), 0);
  EXPECT_EQ(ThePublicKeyCache().provider, static_cast<VoKeyProviderFn>(&CertificateKeyProvider));

  runtime.keyCache.copyKey = [] { return test::BufferOf("copied elsewhere").release(); };
  EXPECT_EQ(TakeKey(GetPublicKey(runtime, &err_)), "copied elsewhere");
  EXPECT_EQ(PeekPublicKey(runtime, &err_, &length), nullptr);  // not the library's copy

  ResetPublicKey(runtime);
  EXPECT_EQ(runtime.keyCache.keyLoaded.load(), 0);
  runtime.keyCache.loadKey = nullptr;
  // copyKey is still the replacement from above, so "<null>" shows that its result is not handed
  // out when the load fails.
  EXPECT_EQ(TakeKey(GetPublicKey(runtime, &err_)), "<null>");
  EXPECT_EQ(err_.code, -49);
  EXPECT_EQ(g_provideCalls, 1);
}

// ---- The certificate provider over real signature blocks.

TEST_F(PublicKeyCacheTest, CertificateProviderHoldsOpensslsKeyBits) {
  // The lengths follow from DER with exponent 65537. For 1024 bits: a 3-byte sequence header, a
  // 3-byte integer header, 129 modulus bytes including a leading zero, and 5 bytes of exponent
  // make 140, plus the front 0x00 gives 141. For 2048 bits: 4 + 4 + 257 + 5 + 1 = 271.
  struct Case {
    const char* kind;
    int bits;
    size_t keyLength;  // 0x00 + RSAPublicKey DER
  } const kCases[] = {
      {"jarsigner", 1024, 141},
      {"jarsigner", 2048, 271},
      {"openssl", 1024, 141},
      {"openssl", 2048, 271},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.bits));
    const SigningMaterial& m = Material(c.kind, c.bits);
    ASSERT_FALSE(m.block.empty());
    ASSERT_EQ(m.keyBits.size(), c.keyLength);
    Restore();
    UseFakeBlock(m.block);
    EXPECT_EQ(TakeKey(__SI_a__(&err_)), m.keyBits);
    EXPECT_EQ(err_.code, 0);
    ByteBufferPtr key(__SI_a__(&err_));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(Bytes(key.get()), m.keyBits);
    // Two keys were taken and the block was read once, so the second came from the cache.
    EXPECT_EQ(g_readCalls, 1);

    // The check record's digest of the same bytes.
    ByteBufferPtr digest = NewByteBuffer();
    EXPECT_TRUE(AppendKeyCheckDigest(key.get(), digest.get()));
    EXPECT_EQ(Bytes(digest.get()), m.keyDigest);
  }
}

TEST_F(PublicKeyCacheTest, CheckDigestRefusesNothingToDigest) {
  ByteBufferPtr out = NewByteBuffer();
  EXPECT_FALSE(AppendKeyCheckDigest(nullptr, out.get()));
  EXPECT_FALSE(AppendKeyCheckDigest(test::BufferOf("").get(), out.get()));
  EXPECT_FALSE(AppendKeyCheckDigest(test::BufferOf("k").get(), nullptr));
  // A refused call must append nothing. The later comparison relies on it too, as the digest is
  // appended to this same buffer.
  EXPECT_EQ(out->length, 0);
  EXPECT_TRUE(AppendKeyCheckDigest(test::BufferOf("abc").get(), out.get()));
  EXPECT_EQ(Bytes(out.get()), "a9993e364706816aba3e25717850c26c9cd0d89d");  // FIPS 180-1
}

TEST_F(PublicKeyCacheTest, CertificateProviderRefusesLargeKeys) {
  for (const char* kind : {"jarsigner", "openssl"}) {
    SCOPED_TRACE(kind);
    const SigningMaterial& m = Material(kind, 4096);
    ASSERT_FALSE(m.block.empty());
    // By the same sum, 4 + 4 + 513 + 5 + 1 = 527, well over the 384 bytes the cache keeps. Here
    // the certificate provider reports -30, whereas an oversized key from a custom provider is
    // refused with code 0.
    ASSERT_EQ(m.keyBits.size(), 527u);
    Restore();
    UseFakeBlock(m.block);
    EXPECT_EQ(TakeKey(__SI_a__(&err_)), "<null>");
    EXPECT_EQ(err_.code, -30);
    EXPECT_STREQ(err_.tag, "_t_Y_3__");
    EXPECT_EQ(ThePublicKeyCache().keyLoaded.load(), 0);
  }
}

// The hand-made block contains zero bytes, so its length is passed explicitly: a 4-byte header and
// 0x21 = 33 bytes of content make 37. Changing a field means adjusting the lengths of the
// structures around it as well.
TEST_F(PublicKeyCacheTest, CertificateProviderFailures) {
  // A ContentInfo whose certificates field holds an INTEGER instead of a
  // certificate: the walk succeeds, the object has no key.
  const std::string noCertificate(
      "\x30\x82\x00\x21\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02\xa0\x82\x00\x12"
      "\x30\x82\x00\x0e\x02\x01\x01\x31\x00\x30\x00\xa0\x03\x02\x01\x05\x31\x00",
      37);
  struct Case {
    const char* name;
    bool installSlot;
    std::string block;
    int readCode;
    int code;
    int extra;
    const char* tag;
  } const kCases[] = {
      {"empty slot 30", false, "", 0, -28, 0, "_t_Y_3__"},
      {"no block", true, "", 0, -28, 0, "_t_Y_3__"},
      {"read failure stands", true, "", -57, -57, 0, "_ZI_pf__"},
      {"not SignedData", true, std::string("\x30\x03\x02\x01\x05", 5), 0, -29, 0, "_t_Y_3__"},
      {"no key in the certificate", true, noCertificate, 0, -30, 0, "_t_Y_3__"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Restore();
    // Empties the slot for the row that installs nothing, since Restore has just put the library's
    // routine back. g_blockCode is set after Restore for the same reason: Restore zeroes it.
    GlobalName[VO_SLOT_READ_SIGNING_BLOCK] = nullptr;
    if (c.installSlot) UseFakeBlock(c.block);
    g_blockCode = c.readCode;
    EXPECT_EQ(TakeKey(__SI_a__(&err_)), "<null>");
    EXPECT_EQ(err_.code, c.code);
    EXPECT_EQ(err_.extra, c.extra);
    EXPECT_STREQ(err_.tag, c.tag);
  }

  Restore();
  UseFakeBlock(Material("openssl", 1024).block);
  // The block is a good one, so -4 with extra 1 comes from the null certificate object and not
  // from reading or parsing.
  GlobalName[VO_SLOT_NEW_CERTIFICATE] = reinterpret_cast<VoSlot>(&NoCertificate);
  EXPECT_EQ(TakeKey(__SI_a__(&err_)), "<null>");
  EXPECT_EQ(err_.code, -4);
  EXPECT_EQ(err_.extra, 1);
  EXPECT_STREQ(err_.tag, "_t_Y_3__");
}

// The whole native route: package path, ReadSigningBlock on the signed
// package, the certificate provider.
TEST_F(PublicKeyCacheTest, LoadsFromASignedPackage) {
  if (GlobalName[VO_SLOT_READ_SIGNING_BLOCK] == nullptr) GTEST_SKIP() << "no ReadSigningBlock";
  const SigningMaterial& m = Material("jarsigner", 2048);
  ASSERT_FALSE(m.package.empty());
  ASSERT_EQ(::chmod(m.package.c_str(), 0644), 0);
  ByteBufferPtr imei = test::BufferOf("358240051111110"), imsi = test::BufferOf("310260000000000");
  __JIj__(m.package.c_str(), "/data/data/com.example.app", imei.get(), imsi.get(), nullptr);
  EXPECT_EQ(TakeKey(__SI_a__(&err_)), m.keyBits);
  EXPECT_EQ(err_.code, 0) << err_.tag;
}

// ---- The signer check: packages with v1 blocks and signing blocks in a
// temporary directory, reached through the package path of slot 32.

test::SignerSpec SignerOf(const std::string& certificate, uint32_t minSdk = 24,
                          uint32_t maxSdk = 0x7fffffff, std::vector<std::string> lineage = {}) {
  // Builds a signer with one certificate. By default its range starts at level 24 and has no
  // practical upper end. Lineage nodes keep the order given, so callers list the oldest
  // certificate first.
  test::SignerSpec s;
  s.certificates = {certificate};
  s.minSdk = minSdk;
  s.maxSdk = maxSdk;
  for (const std::string& node : lineage) s.lineage.push_back(test::Node(node));
  return s;
}

// Adds a temporary directory and a system properties file of the test's own to the cache fixture,
// so that each case can choose the platform level through build.prop.
class SignerCheckTest : public PublicKeyCacheTest {
 protected:
  void SetUp() override {
    PublicKeyCacheTest::SetUp();
    ASSERT_TRUE(c_.ok) << "openssl could not make the certificates";
    ASSERT_TRUE(dir_.ok());
    const char* saved = std::getenv(platform::kSystemPropertiesVariable);
    if (saved != nullptr) savedProperties_ = saved;
    ::setenv(platform::kSystemPropertiesVariable, dir_.File("build.prop").c_str(), 1);
  }
  void TearDown() override {
    if (savedProperties_.empty()) {
      ::unsetenv(platform::kSystemPropertiesVariable);
    } else {
      ::setenv(platform::kSystemPropertiesVariable, savedProperties_.c_str(), 1);
    }
    PublicKeyCacheTest::TearDown();
  }

  // Package writes a zip with the v1 block of v1 (none for null) and the
  // signing block block (none when empty), world-readable.
  std::string Package(const test::TestCertificate* v1, const std::string& block) {
    std::vector<test::ZipEntryInput> entries = {{"AndroidManifest.xml", "manifest"},
                                                {"classes.dex", "dex"},
                                                {"res/drawable/qz_11.jpg", "image", true}};
    if (v1 != nullptr) entries.push_back({"META-INF/CERT.RSA", test::SignatureBlockOf(dir_, *v1)});
    const std::string path = dir_.File("package-" + std::to_string(++packages_) + ".apk");
    // EXPECT is used because the ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(test::MakeZip(dir_, path, entries));
    // The signing block goes into the bytes of the finished zip, so this must follow MakeZip.
    if (!block.empty()) WriteFile(path, test::WithSigningBlock(ReadFile(path), block));
    return path;
  }

  const test::TestCertificates& c_ = test::Certificates();
  TempDir dir_;

 private:
  int packages_ = 0;
  std::string savedProperties_;
};

TEST_F(SignerCheckTest, KeyOfTheCertificateThePlatformVerified) {
  using test::Block;
  using test::SchemePair;
  const std::string& o = c_.original.der;
  const std::string& r = c_.rotated.der;
  // The leading size of an APK Signing Block does not count its own eight bytes. Writing the full
  // length there makes it 8 larger than the size at the block's end.
  std::string damaged = Block(SchemePair(ApkScheme::kV2, {SignerOf(o)}));
  damaged.replace(0, 8, test::U64(damaged.size()));  // the size fields disagree
  // The v3 signer is the new certificate, but its lineage starts with the original. Both accepted
  // rows expect the original's key, so an app keeps its key across a rotation.
  const std::string rotated =
      Block(SchemePair(ApkScheme::kV2, {SignerOf(o)}) +
            SchemePair(ApkScheme::kV3, {SignerOf(r, 28, 0x7fffffff, {o, r})}));
  // The two ranges meet without overlap: levels 24 to 32 take the original and 33 upward the new
  // certificate. With no lineage given, the key at level 33 is the new certificate's own.
  const std::string v31 = Block(SchemePair(ApkScheme::kV3, {SignerOf(o, 24, 32)}) +
                                SchemePair(ApkScheme::kV31, {SignerOf(r, 33)}));
  // The meaning of extra depends on the code. In these rows it is the scheme number for a
  // re-signed package or a signer that is not RSA, the platform level when no signer covers it,
  // and the kind of damage for a bad signing block.
  struct Case {
    const char* name;
    const test::TestCertificate* v1;
    std::string block;
    const char* sdk;                     // ro.build.version.sdk, or null
    const test::TestCertificate* bound;  // null: no key
    int code;
    int extra;
    const char* tag;  // null: a key, whatever entry tag the record keeps
  } const kCases[] = {
      {"v1 only", &c_.original, "", nullptr, &c_.original, 0, 0, nullptr},
      {"v1 and v2", &c_.original, Block(SchemePair(ApkScheme::kV2, {SignerOf(o)})), nullptr,
       &c_.original, 0, 0, nullptr},
      {"v2 only", nullptr, Block(SchemePair(ApkScheme::kV2, {SignerOf(o)})), nullptr, &c_.original,
       0, 0, nullptr},
      {"rotated, v1 on the original", &c_.original, rotated, nullptr, &c_.original, 0, 0, nullptr},
      {"rotated without v1", nullptr, rotated, nullptr, &c_.original, 0, 0, nullptr},
      {"v3.1 on a new device", nullptr, v31, "33", &c_.rotated, 0, 0, nullptr},
      {"v3 below the v3.1 range", nullptr, v31, "30", &c_.original, 0, 0, nullptr},
      {"re-signed", &c_.original, Block(SchemePair(ApkScheme::kV2, {SignerOf(c_.other.der)})),
       nullptr, nullptr, VO_PACKAGE_RESIGNED, 2, VO_PACKAGE_SIGNER_TAG},
      {"re-signed rotated app", &c_.other, rotated, nullptr, nullptr, VO_PACKAGE_RESIGNED, 3,
       VO_PACKAGE_SIGNER_TAG},
      {"damaged signing block", &c_.original, damaged, nullptr, nullptr, VO_SIGNING_BLOCK_DAMAGED,
       static_cast<int>(SigningBlockDamage::kBlockSize), VO_PACKAGE_SIGNER_TAG},
      {"EC signer", nullptr, Block(SchemePair(ApkScheme::kV2, {SignerOf(c_.ec.der)})), nullptr,
       nullptr, VO_PACKAGE_SIGNER_NOT_RSA, 2, VO_PACKAGE_SIGNER_TAG},
      {"no signer for the level", nullptr, Block(SchemePair(ApkScheme::kV3, {SignerOf(o, 28)})),
       "26", nullptr, VO_PACKAGE_NO_VERIFIED_SIGNER, 26, VO_PACKAGE_SIGNER_TAG},
      {"no signature at all", nullptr, "", nullptr, nullptr, -57, 0, "_ZI_pf__"},
      {"signing block without schemes", nullptr,
       Block(test::Pair(0x42726577, std::string(8, '\0'))), nullptr, nullptr, -57, 0, "_ZI_pf__"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Restore();
    // Written for every row, even with no level: otherwise the 30 of one row would still apply to
    // the rows after it.
    WriteFile(dir_.File("build.prop"),
              c.sdk != nullptr ? std::string("ro.build.version.sdk=") + c.sdk : "");
    test::PackagePathStandIn path(Package(c.v1, c.block));
    EXPECT_EQ(TakeKey(__SI_a__(&err_)), c.bound != nullptr ? c.bound->keyBits : "<null>");
    EXPECT_EQ(err_.code, c.code);
    EXPECT_EQ(err_.extra, c.extra);
    if (c.tag != nullptr) {
      EXPECT_STREQ(err_.tag, c.tag);
    }
    // Success and a missing signature (-57) do not count as failures of the package check, so
    // callers can tell an unsigned package from a rejected one.
    EXPECT_EQ(IsPackageCheckFailure(err_.code), c.code <= VO_PACKAGE_RESIGNED && c.code >= -94);
  }
}

TEST_F(SignerCheckTest, WhateverSlot30ReturnsIsTheV1Block) {
  // A component in slot 30 that hands out the original's block: a package
  // signed v2 by the original passes, one signed v2 by another key is
  // re-signed, and a package without a signing block takes its block.
  struct Case {
    const char* name;
    std::string block;
    const test::TestCertificate* bound;
    int code;
  } const kCases[] = {
      {"v2 of the same key",
       test::Block(test::SchemePair(ApkScheme::kV2, {SignerOf(c_.original.der)})), &c_.original, 0},
      {"v2 of another key", test::Block(test::SchemePair(ApkScheme::kV2, {SignerOf(c_.other.der)})),
       nullptr, VO_PACKAGE_RESIGNED},
      {"no signing block", "", &c_.original, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Restore();
    WriteFile(dir_.File("build.prop"), "");
    // The packages here have no v1 entry, so the original's key can enter as a v1 signer through
    // this slot alone.
    UseFakeBlock(test::SignatureBlockOf(dir_, c_.original));
    test::PackagePathStandIn path(Package(nullptr, c.block));
    EXPECT_EQ(TakeKey(__SI_a__(&err_)), c.bound != nullptr ? c.bound->keyBits : "<null>");
    EXPECT_EQ(err_.code, c.code);
  }
  // With no package path the signing block cannot be looked for: the
  // component's block alone, as before.
  Restore();
  UseFakeBlock(test::SignatureBlockOf(dir_, c_.other));
  test::PackagePathStandIn noPath("");
  EXPECT_EQ(TakeKey(__SI_a__(&err_)), c_.other.keyBits);
  EXPECT_EQ(err_.code, 0);
  // A path that cannot be read is no reason to pass the package.
  Restore();
  UseFakeBlock(test::SignatureBlockOf(dir_, c_.original));
  // noPath is still alive at this point. Locals are destroyed in reverse order, so this later path
  // goes first, as nested replacements need.
  test::PackagePathStandIn missing(dir_.File("missing.apk"));
  EXPECT_EQ(TakeKey(__SI_a__(&err_)), "<null>");
  EXPECT_EQ(err_.code, VO_SIGNING_BLOCK_DAMAGED);
  // Slot 30 still delivers a good block, yet the unreadable package yields no key. The kRead value
  // tells this from a block whose contents are malformed.
  EXPECT_EQ(err_.extra, static_cast<int>(SigningBlockDamage::kRead));
}

// -89 and -95 are the nearest codes on either side that must be rejected. Extending the set of
// package check codes means revisiting these two rows. No fixture is needed, as the function
// depends on its argument alone in these checks.
TEST(PackageCheckFailureTest, NamesThePackageChecksCodes) {
  struct Case {
    int code;
    bool check;
  } const kCases[] = {{VO_PACKAGE_DUPLICATE_ENTRY, true},
                      {VO_PACKAGE_RESIGNED, true},
                      {VO_SIGNING_BLOCK_DAMAGED, true},
                      {VO_PACKAGE_SIGNER_NOT_RSA, true},
                      {VO_PACKAGE_NO_VERIFIED_SIGNER, true},
                      {0, false},
                      {-57, false},
                      {-89, false},
                      {-95, false},
                      {-120, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(IsPackageCheckFailure(c.code), c.check);
  }
}

}  // namespace
}  // namespace vraxeg
