#include "store/apk_signing_block.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system_property.h"
#include "store/signing_block_writer.h"
#include "store/store_test_support.h"
#include "support/test_support.h"
#include "vraxeg/store.h"

namespace vraxeg {
namespace {

using test::Block;
using test::Certificates;
using test::FakeZip;
using test::LineageSpec;
using test::Lp;
using test::LpAll;
using test::Pair;
using test::Quote;
using test::ReadFile;
using test::SchemePair;
using test::Shell;
using test::SignerSpec;
using test::TempDir;
using test::U32;
using test::U64;
using test::ZipBytes;

constexpr uint32_t kMaxSdk = 0x7fffffff;
constexpr uint32_t kVerityPaddingId = 0x42726577;

SignerSpec Signer(const std::string& certificate, uint32_t minSdk = 24, uint32_t maxSdk = kMaxSdk,
                  std::vector<std::string> lineage = {}) {
  SignerSpec s;
  s.certificates = {certificate};
  s.minSdk = minSdk;
  s.maxSdk = maxSdk;
  for (const std::string& node : lineage) s.lineage.push_back(test::Node(node));
  return s;
}

SigningBlockDamage ReadZip(const std::string& bytes, ApkSigningBlock* out) {
  PackageMemory package(bytes);
  return ReadApkSigningBlock(package, out);
}

std::string FirstCertificates(const std::optional<ApkSchemeBlock>& scheme) {
  if (!scheme) return "-";
  std::string out;
  for (const ApkSigner& signer : scheme->signers) out += signer.certificates.front() + "|";
  return out;
}

void PatchU32(std::string* bytes, size_t at, uint32_t value) { bytes->replace(at, 4, U32(value)); }

class ApkSigningBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(c_.ok) << "openssl could not make the certificates"; }
  const test::TestCertificates& c_ = Certificates();
};

TEST_F(ApkSigningBlockTest, FindsTheSchemesItKnows) {
  const std::string& a = c_.original.der;
  const std::string& b = c_.rotated.der;
  const std::string& x = c_.other.der;
  struct Case {
    const char* name;
    std::string pairs;
    std::string v2, v3, v31;  // first certificates of the signers, '|' after each
    size_t lineage;           // of the first v3 signer
  } const kCases[] = {
      {"v2", SchemePair(ApkScheme::kV2, {Signer(a)}), a + "|", "-", "-", 0},
      {"v2 with two signers", SchemePair(ApkScheme::kV2, {Signer(a), Signer(x)}), a + "|" + x + "|",
       "-", "-", 0},
      {"v2 and v3 with a lineage",
       SchemePair(ApkScheme::kV2, {Signer(a)}) +
           SchemePair(ApkScheme::kV3, {Signer(b, 24, kMaxSdk, {a, b})}),
       a + "|", b + "|", "-", 2},
      {"v3.1 beside v3",
       SchemePair(ApkScheme::kV3, {Signer(a, 24, 32)}) +
           SchemePair(ApkScheme::kV31, {Signer(b, 33, kMaxSdk)}),
       "-", a + "|", b + "|", 0},
      {"unknown ids and padding passed over",
       Pair(0x12345678, "anything") + SchemePair(ApkScheme::kV2, {Signer(a)}) +
           Pair(kVerityPaddingId, std::string(100, '\0')),
       a + "|", "-", "-", 0},
      {"the first block of an id counts",
       SchemePair(ApkScheme::kV2, {Signer(a)}) + SchemePair(ApkScheme::kV2, {Signer(x)}), a + "|",
       "-", "-", 0},
      {"no scheme at all", Pair(kVerityPaddingId, std::string(8, '\0')), "-", "-", "-", 0},
      {"no pairs", "", "-", "-", "-", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeZip zip;
    zip.block = Block(c.pairs);
    ApkSigningBlock block;
    ASSERT_EQ(ReadZip(zip.Bytes(), &block), SigningBlockDamage::kNone);
    EXPECT_EQ(FirstCertificates(block.v2), c.v2);
    EXPECT_EQ(FirstCertificates(block.v3), c.v3);
    EXPECT_EQ(FirstCertificates(block.v31), c.v31);
    EXPECT_EQ(block.v3 ? block.v3->signers.front().lineage.size() : 0u, c.lineage);
    EXPECT_EQ(block.blockOffset, zip.entries.size());
    EXPECT_EQ(block.centralDirectoryOffset, zip.entries.size() + zip.block.size());
    EXPECT_EQ(block.centralDirectorySize, zip.directory.size());
    EXPECT_EQ(block.endOfCentralDirectoryOffset,
              block.centralDirectoryOffset + zip.directory.size());
    EXPECT_EQ(block.endOfCentralDirectory.size(), 22u);
  }
}

TEST_F(ApkSigningBlockTest, SignerFieldsAsWritten) {
  SignerSpec v3 = Signer(c_.rotated.der, 28, 32, {});
  v3.certificates.push_back(c_.other.der);
  v3.lineage = {{c_.original.der, 0x0103, 3, 0x0201, ""},
                {c_.rotated.der, 0x0201, 1, 0x0103, "node-signature"}};
  v3.attributes = {{0x11223344, "extra"}};
  v3.digest = "digest-bytes";
  v3.signature = "signature-bytes";
  v3.publicKey = "public-key";
  const std::string signedData = test::SignedData(ApkScheme::kV3, v3);
  FakeZip zip;
  zip.block = Block(SchemePair(ApkScheme::kV3, {v3}));
  ApkSigningBlock block;
  ASSERT_EQ(ReadZip(zip.Bytes(), &block), SigningBlockDamage::kNone);
  ASSERT_TRUE(block.v3);
  EXPECT_EQ(block.v3->scheme, ApkScheme::kV3);
  ASSERT_EQ(block.v3->signers.size(), 1u);
  const ApkSigner& s = block.v3->signers.front();
  EXPECT_EQ(s.signedData, signedData);
  EXPECT_EQ(s.certificates, (std::vector<std::string>{c_.rotated.der, c_.other.der}));
  EXPECT_EQ(s.minSdk, 28u);
  EXPECT_EQ(s.maxSdk, 32u);
  EXPECT_EQ(s.signedMinSdk, 28u);
  EXPECT_EQ(s.signedMaxSdk, 32u);
  ASSERT_EQ(s.digests.size(), 1u);
  EXPECT_EQ(s.digests[0].algorithm, 0x0103u);
  EXPECT_EQ(s.digests[0].digest, "digest-bytes");
  ASSERT_EQ(s.signatures.size(), 1u);
  EXPECT_EQ(s.signatures[0].signature, "signature-bytes");
  EXPECT_EQ(s.publicKey, "public-key");
  ASSERT_EQ(s.lineage.size(), 2u);
  EXPECT_EQ(s.lineage[0].certificate, c_.original.der);
  EXPECT_EQ(s.lineage[0].signedData, Lp(c_.original.der) + U32(0x0103));
  EXPECT_EQ(s.lineage[0].flags, 3u);
  EXPECT_EQ(s.lineage[0].algorithm, 0x0201u);
  EXPECT_EQ(s.lineage[0].signature, "");
  EXPECT_EQ(s.lineage[1].certificate, c_.rotated.der);
  EXPECT_EQ(s.lineage[1].signedAlgorithm, 0x0201u);
  EXPECT_EQ(s.lineage[1].signature, "node-signature");

  // A v2 signer carries no SDK range and no lineage, even with the
  // attribute in its signed data.
  SignerSpec v2 = Signer(c_.original.der);
  v2.attributes = {{kProofOfRotationAttrId, "not a lineage"}};
  zip.block = Block(SchemePair(ApkScheme::kV2, {v2}));
  ASSERT_EQ(ReadZip(zip.Bytes(), &block), SigningBlockDamage::kNone);
  ASSERT_TRUE(block.v2);
  EXPECT_EQ(block.v2->signers.front().minSdk, 0u);
  EXPECT_TRUE(block.v2->signers.front().lineage.empty());
}

TEST_F(ApkSigningBlockTest, NoSigningBlock) {
  FakeZip plain;
  FakeZip signed_;
  signed_.block = Block(SchemePair(ApkScheme::kV2, {Signer(c_.original.der)}));
  std::string brokenMagic = signed_.Bytes();
  brokenMagic[signed_.entries.size() + signed_.block.size() - 1] ^= 1;  // last byte of the magic
  FakeZip tiny;
  tiny.entries = "small";
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t blockOffset;
  } const kCases[] = {
      {"v1-only zip", plain.Bytes(), 64},
      {"magic broken", brokenMagic, signed_.entries.size() + signed_.block.size()},
      {"entries too short for a block", tiny.Bytes(), 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ApkSigningBlock block;
    EXPECT_EQ(ReadZip(c.bytes, &block), SigningBlockDamage::kNone);
    EXPECT_FALSE(block.HasScheme());
    EXPECT_EQ(block.blockOffset, c.blockOffset);
    EXPECT_EQ(block.centralDirectoryOffset, c.blockOffset);
  }
}

TEST_F(ApkSigningBlockTest, EndRecordBehindAComment) {
  FakeZip zip;
  zip.block = Block(SchemePair(ApkScheme::kV2, {Signer(c_.original.der)}));
  // A comment that holds an end record's signature: the record is the one
  // whose comment runs to the end of the file.
  zip.comment = "PK\x05\x06 not an end record" + std::string(300, 'c');
  ApkSigningBlock block;
  ASSERT_EQ(ReadZip(zip.Bytes(), &block), SigningBlockDamage::kNone);
  EXPECT_TRUE(block.v2);
  EXPECT_EQ(block.endOfCentralDirectory.size(), 22 + zip.comment.size());

  zip.comment = std::string(65535, 'c');
  ASSERT_EQ(ReadZip(zip.Bytes(), &block), SigningBlockDamage::kNone);
  EXPECT_TRUE(block.v2);
}

// FailingBytes: a package whose reads fail from the failing-th on (0 the
// tail with the end record, 1 the block's footer, 2 the block).
class FailingBytes final : public PackageBytes {
 public:
  FailingBytes(std::string bytes, int failing) : bytes_(std::move(bytes)), failing_(failing) {}
  uint64_t size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, size_t n, std::string* out) const override {
    if (reads_++ >= failing_) return false;
    return PackageMemory(bytes_).ReadAt(offset, n, out);
  }

 private:
  std::string bytes_;
  int failing_;
  mutable int reads_ = 0;
};

TEST_F(ApkSigningBlockTest, DamageIsNamed) {
  const std::string& a = c_.original.der;
  const std::string v2 = SchemePair(ApkScheme::kV2, {Signer(a)});
  const std::string goodBlock = Block(v2);
  const std::string good = ZipBytes(goodBlock);
  const size_t end = good.size() - 22;
  const size_t footer = 64 + goodBlock.size() - 24;

  std::string directoryPastEnd = good;
  PatchU32(&directoryPastEnd, end + 12, 47);
  std::string directoryOffsetOff = good;
  PatchU32(&directoryOffsetOff, end + 16, static_cast<uint32_t>(end + 1));
  std::string sizesDisagree = good;
  sizesDisagree.replace(64, 8, U64(goodBlock.size() - 16));
  std::string footerTooSmall = good;
  footerTooSmall.replace(footer, 8, U64(16));
  std::string overLimit = good;
  overLimit.replace(footer, 8, U64(kMaxApkSigningBlock + 1));
  std::string beforeTheFile = good;
  beforeTheFile.replace(footer, 8, U64(64 + goodBlock.size()));
  std::string commentCut = ZipBytes(goodBlock, "comment");
  commentCut.pop_back();

  std::string v2Value = test::SchemeValue(ApkScheme::kV2, {Signer(a)});
  SignerSpec noCertificates = Signer(a);
  noCertificates.certificates.clear();
  SignerSpec emptyCertificate = Signer(a);
  emptyCertificate.certificates = {""};
  SignerSpec unknownLineage = Signer(a);
  unknownLineage.attributes = {{kProofOfRotationAttrId, test::LineageValue({test::Node(a)}, 2)}};
  SignerSpec cutLineage = Signer(a);
  cutLineage.attributes = {{kProofOfRotationAttrId, U32(1) + U32(100) + "short"}};
  SignerSpec emptyLineageCertificate = Signer(a);
  emptyLineageCertificate.attributes = {
      {kProofOfRotationAttrId, test::LineageValue({test::Node("")})}};

  struct Case {
    const char* name;
    std::string bytes;
    SigningBlockDamage damage;
  } const kCases[] = {
      {"shorter than an end record", "PK\x05\x06", SigningBlockDamage::kNoEndOfCentralDirectory},
      {"no end record", std::string(4096, 'z'), SigningBlockDamage::kNoEndOfCentralDirectory},
      {"comment cut short", commentCut, SigningBlockDamage::kNoEndOfCentralDirectory},
      {"end record cut", good.substr(0, good.size() - 1),
       SigningBlockDamage::kNoEndOfCentralDirectory},
      {"directory runs past the end record", directoryPastEnd,
       SigningBlockDamage::kCentralDirectoryBounds},
      {"directory offset past the end record", directoryOffsetOff,
       SigningBlockDamage::kCentralDirectoryBounds},
      {"size fields disagree", sizesDisagree, SigningBlockDamage::kBlockSize},
      {"size under the footer", footerTooSmall, SigningBlockDamage::kBlockSize},
      {"size over the limit", overLimit, SigningBlockDamage::kBlockSize},
      {"block starts before the file", beforeTheFile, SigningBlockDamage::kBlockSize},
      {"pair runs past the block", ZipBytes(Block(v2 + U64(1000) + U32(1))),
       SigningBlockDamage::kPairs},
      {"pair without an id", ZipBytes(Block(v2 + U64(2) + "ab")), SigningBlockDamage::kPairs},
      {"pair length cut", ZipBytes(Block(v2 + U32(8))), SigningBlockDamage::kPairs},
      {"scheme value cut",
       ZipBytes(Block(Pair(kApkSchemeV2Id, v2Value.substr(0, v2Value.size() - 10)))),
       SigningBlockDamage::kSchemeBlock},
      {"signer runs past the signers",
       ZipBytes(Block(Pair(kApkSchemeV2Id, Lp(U32(500) + "signer")))),
       SigningBlockDamage::kSchemeBlock},
      {"v2 record under the v3 id", ZipBytes(Block(Pair(kApkSchemeV3Id, v2Value))),
       SigningBlockDamage::kSchemeBlock},
      {"empty certificate", ZipBytes(Block(SchemePair(ApkScheme::kV2, {emptyCertificate}))),
       SigningBlockDamage::kSchemeBlock},
      {"lineage of an unknown version",
       ZipBytes(Block(SchemePair(ApkScheme::kV3, {unknownLineage}))),
       SigningBlockDamage::kSchemeBlock},
      {"lineage node cut", ZipBytes(Block(SchemePair(ApkScheme::kV3, {cutLineage}))),
       SigningBlockDamage::kSchemeBlock},
      {"lineage node without a certificate",
       ZipBytes(Block(SchemePair(ApkScheme::kV31, {emptyLineageCertificate}))),
       SigningBlockDamage::kSchemeBlock},
      {"no signers", ZipBytes(Block(Pair(kApkSchemeV2Id, Lp("")))), SigningBlockDamage::kNoSigner},
      {"signer without certificates",
       ZipBytes(Block(SchemePair(ApkScheme::kV3, {Signer(a), noCertificates}))),
       SigningBlockDamage::kNoSigner},
      // Damage behind a good v2 block still refuses the whole block.
      {"damaged v3 after a good v2",
       ZipBytes(Block(v2 + SchemePair(ApkScheme::kV3, {noCertificates}))),
       SigningBlockDamage::kNoSigner},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ApkSigningBlock block;
    EXPECT_EQ(ReadZip(c.bytes, &block), c.damage);
    EXPECT_FALSE(block.HasScheme());
  }

  for (int failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE(failing);
    ApkSigningBlock block;
    EXPECT_EQ(ReadApkSigningBlock(FailingBytes(good, failing), &block), SigningBlockDamage::kRead);
    EXPECT_FALSE(block.HasScheme());
  }
}

TEST_F(ApkSigningBlockTest, TruncatedPackagesNeverYieldASigner) {
  const std::string good = ZipBytes(Block(SchemePair(
      ApkScheme::kV3, {Signer(c_.rotated.der, 24, kMaxSdk, {c_.original.der, c_.rotated.der})})));
  for (size_t length = 0; length < good.size(); ++length) {
    ApkSigningBlock block;
    const SigningBlockDamage damage = ReadZip(good.substr(0, length), &block);
    ASSERT_FALSE(block.HasScheme()) << length;
    ASSERT_NE(damage, SigningBlockDamage::kNone) << length;
  }
}

TEST_F(ApkSigningBlockTest, PairsOfABlockAlone) {
  const std::string block = Block(SchemePair(ApkScheme::kV2, {Signer(c_.original.der)}));
  std::string wrongMagic = block;
  wrongMagic.back() = '3';
  struct Case {
    const char* name;
    std::string bytes;
    SigningBlockDamage damage;
    bool v2;
  } const kCases[] = {
      {"whole block", block, SigningBlockDamage::kNone, true},
      {"shorter than size fields and magic", block.substr(block.size() - 31),
       SigningBlockDamage::kBlockSize, false},
      {"magic wrong", wrongMagic, SigningBlockDamage::kBlockSize, false},
      {"one byte more", block + "x", SigningBlockDamage::kBlockSize, false},
      {"empty block", Block(""), SigningBlockDamage::kNone, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ApkSigningBlock out;
    EXPECT_EQ(ParseSigningBlockPairs(c.bytes, &out), c.damage);
    EXPECT_EQ(out.v2.has_value(), c.v2);
  }
}

TEST_F(ApkSigningBlockTest, VerifiedSignerFollowsTheSdkLevel) {
  ApkSigningBlock block;
  ASSERT_EQ(ParseSigningBlockPairs(
                Block(SchemePair(ApkScheme::kV2, {Signer(c_.other.der)}) +
                      SchemePair(ApkScheme::kV3, {Signer(c_.original.der, 24, 32)}) +
                      SchemePair(ApkScheme::kV31, {Signer(c_.rotated.der, 33, kMaxSdk)})),
                &block),
            SigningBlockDamage::kNone);
  ApkSigningBlock v3Only;
  ASSERT_EQ(
      ParseSigningBlockPairs(Block(SchemePair(ApkScheme::kV3, {Signer(c_.rotated.der, 30, 31),
                                                               Signer(c_.original.der, 28, 32)})),
                             &v3Only),
      SigningBlockDamage::kNone);
  struct Case {
    const ApkSigningBlock* block;
    int sdk;
    const std::string* certificate;  // null: none
    ApkScheme scheme;
  } const kCases[] = {
      {&block, INT32_MAX, &c_.rotated.der, ApkScheme::kV31},
      {&block, 33, &c_.rotated.der, ApkScheme::kV31},
      {&block, 32, &c_.original.der, ApkScheme::kV3},
      {&block, 24, &c_.original.der, ApkScheme::kV3},
      {&block, 23, &c_.other.der, ApkScheme::kV2},
      {&v3Only, 29, &c_.original.der, ApkScheme::kV3},
      {&v3Only, 30, &c_.rotated.der, ApkScheme::kV3},  // the first signer in range
      {&v3Only, 27, nullptr, ApkScheme::kV1},
      {&v3Only, INT32_MAX, nullptr, ApkScheme::kV1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sdk);
    ApkScheme scheme = ApkScheme::kV1;
    const ApkSigner* signer = VerifiedSigner(*c.block, c.sdk, &scheme);
    if (c.certificate == nullptr) {
      EXPECT_EQ(signer, nullptr);
      continue;
    }
    ASSERT_NE(signer, nullptr);
    EXPECT_EQ(signer->certificates.front(), *c.certificate);
    EXPECT_EQ(scheme, c.scheme);
  }
}

TEST_F(ApkSigningBlockTest, ChoosesTheCertificateThePlatformVerified) {
  const std::string& o = c_.original.der;
  const std::string& r = c_.rotated.der;
  const std::string& x = c_.other.der;
  const auto parse = [](const std::string& pairs) {
    ApkSigningBlock block;
    EXPECT_EQ(ParseSigningBlockPairs(Block(pairs), &block), SigningBlockDamage::kNone);
    return block;
  };
  const ApkSigningBlock none;
  const ApkSigningBlock v2O = parse(SchemePair(ApkScheme::kV2, {Signer(o)}));
  const ApkSigningBlock v2X = parse(SchemePair(ApkScheme::kV2, {Signer(x)}));
  const ApkSigningBlock rotated =
      parse(SchemePair(ApkScheme::kV2, {Signer(o)}) +
            SchemePair(ApkScheme::kV3, {Signer(r, 28, kMaxSdk, {o, r})}));
  const ApkSigningBlock rotatedV3Only =
      parse(SchemePair(ApkScheme::kV3, {Signer(r, 28, kMaxSdk, {o, r})}));
  const ApkSigningBlock v2v3 = parse(SchemePair(ApkScheme::kV2, {Signer(o)}) +
                                     SchemePair(ApkScheme::kV3, {Signer(o, 28, kMaxSdk)}));
  const ApkSigningBlock v3OtherV2O = parse(SchemePair(ApkScheme::kV2, {Signer(o)}) +
                                           SchemePair(ApkScheme::kV3, {Signer(x, 28, kMaxSdk)}));
  const ApkSigningBlock v3From28 = parse(SchemePair(ApkScheme::kV3, {Signer(o, 28, kMaxSdk)}));
  const ApkSigningBlock v2XV3From28 = parse(SchemePair(ApkScheme::kV2, {Signer(x)}) +
                                            SchemePair(ApkScheme::kV3, {Signer(o, 28, kMaxSdk)}));
  const ApkSigningBlock v31 = parse(SchemePair(ApkScheme::kV3, {Signer(o, 28, 32)}) +
                                    SchemePair(ApkScheme::kV31, {Signer(r, 33, kMaxSdk)}));
  const ApkSigningBlock ec = parse(SchemePair(ApkScheme::kV2, {Signer(c_.ec.der)}));
  const std::string garbage = "not a certificate";

  struct Case {
    const char* name;
    const std::string* v1;
    const ApkSigningBlock* block;
    int sdk;
    int code;
    ApkScheme scheme;
    const std::string* certificate;  // null: empty
  } const kCases[] = {
      {"v1 only", &o, nullptr, INT32_MAX, 0, ApkScheme::kV1, &o},
      {"v1 only, block without schemes", &o, &none, INT32_MAX, 0, ApkScheme::kV1, &o},
      {"nothing at all", nullptr, nullptr, INT32_MAX, VO_PACKAGE_NO_VERIFIED_SIGNER, ApkScheme::kV1,
       nullptr},
      {"v1 and v2 of one key", &o, &v2O, INT32_MAX, 0, ApkScheme::kV1, &o},
      {"v1 reissued for the same key", &c_.sameKey.der, &v2O, INT32_MAX, 0, ApkScheme::kV1,
       &c_.sameKey.der},
      {"re-signed: v1 of another key", &o, &v2X, INT32_MAX, VO_PACKAGE_RESIGNED, ApkScheme::kV2,
       nullptr},
      {"re-signed: unreadable v1", &garbage, &v2O, INT32_MAX, VO_PACKAGE_RESIGNED, ApkScheme::kV2,
       nullptr},
      {"rotated app keeps its v1", &o, &rotated, INT32_MAX, 0, ApkScheme::kV1, &o},
      {"rotated app on a device before v3", &o, &rotated, 26, 0, ApkScheme::kV1, &o},
      {"v1 of the rotated key", &r, &rotatedV3Only, INT32_MAX, 0, ApkScheme::kV1, &r},
      {"re-signed rotated app", &x, &rotated, INT32_MAX, VO_PACKAGE_RESIGNED, ApkScheme::kV3,
       nullptr},
      {"v1 matching the v2 signer only", &o, &v3OtherV2O, INT32_MAX, 0, ApkScheme::kV1, &o},
      {"v2 only", nullptr, &v2O, INT32_MAX, 0, ApkScheme::kV2, &o},
      {"v2 and v3 of one key", nullptr, &v2v3, INT32_MAX, 0, ApkScheme::kV3, &o},
      {"rotated without v1: the lineage's first", nullptr, &rotated, INT32_MAX, 0, ApkScheme::kV3,
       &o},
      {"rotated without v1 on a device before v3", nullptr, &rotated, 26, 0, ApkScheme::kV2, &o},
      {"v3.1 on a new device", nullptr, &v31, 33, 0, ApkScheme::kV31, &r},
      {"v3 below the v3.1 range", nullptr, &v31, 32, 0, ApkScheme::kV3, &o},
      {"v3 signers only, none for the level", nullptr, &v3From28, 26, VO_PACKAGE_NO_VERIFIED_SIGNER,
       ApkScheme::kV1, nullptr},
      {"v3 signers only, none for the level, with v1", &o, &v3From28, 26,
       VO_PACKAGE_NO_VERIFIED_SIGNER, ApkScheme::kV1, nullptr},
      {"v3 out of range: the v2 signer", nullptr, &v2XV3From28, 26, 0, ApkScheme::kV2, &x},
      {"EC signer is chosen, refused later", nullptr, &ec, INT32_MAX, 0, ApkScheme::kV2,
       &c_.ec.der},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const PackageCertificate chosen = ChoosePackageCertificate(c.v1, c.block, c.sdk);
    EXPECT_EQ(chosen.code, c.code);
    EXPECT_EQ(chosen.scheme, c.scheme);
    EXPECT_EQ(chosen.certificate, c.certificate != nullptr ? *c.certificate : "");
  }
}

TEST_F(ApkSigningBlockTest, RsaCertificates) {
  EXPECT_TRUE(IsRsaCertificate(c_.original.der));
  EXPECT_TRUE(IsRsaCertificate(c_.sameKey.der));
  EXPECT_FALSE(IsRsaCertificate(c_.ec.der));
  EXPECT_FALSE(IsRsaCertificate("not a certificate"));
  EXPECT_FALSE(IsRsaCertificate(""));
}

class SystemPropertiesFile {
 public:
  explicit SystemPropertiesFile(const std::string* contents) {
    const char* saved = std::getenv(platform::kSystemPropertiesVariable);
    if (saved != nullptr) saved_ = saved;
    hadValue_ = saved != nullptr;
    if (contents == nullptr) {
      ::unsetenv(platform::kSystemPropertiesVariable);
      return;
    }
    test::WriteFile(dir_.File("build.prop"), *contents);
    ::setenv(platform::kSystemPropertiesVariable, dir_.File("build.prop").c_str(), 1);
  }
  ~SystemPropertiesFile() {
    if (hadValue_) {
      ::setenv(platform::kSystemPropertiesVariable, saved_.c_str(), 1);
    } else {
      ::unsetenv(platform::kSystemPropertiesVariable);
    }
  }

 private:
  TempDir dir_;
  std::string saved_;
  bool hadValue_ = false;
};

TEST(DeviceSdkLevelTest, ReadsTheBuildProperty) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    int level;
  } const kCases[] = {
      {"no property file", std::nullopt, INT32_MAX},
      {"level 33", "ro.build.version.sdk=33\n", 33},
      {"level 24 among others", "# build\nro.product.model=x\n  ro.build.version.sdk=24\r\n", 24},
      {"absent", "ro.build.version.release=14\n", INT32_MAX},
      {"empty", "ro.build.version.sdk=\n", INT32_MAX},
      {"not a number", "ro.build.version.sdk=UpsideDownCake\n", INT32_MAX},
      {"zero", "ro.build.version.sdk=0\n", INT32_MAX},
      {"overflows", "ro.build.version.sdk=99999999999\n", INT32_MAX},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SystemPropertiesFile file(c.file ? &*c.file : nullptr);
    EXPECT_EQ(DeviceSdkLevel(), c.level);
  }
}

TEST(PackageFileTest, ReadsWithinTheFile) {
  TempDir dir;
  test::WriteFile(dir.File("p.apk"), "0123456789");
  PackageFile file(dir.File("p.apk").c_str());
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.size(), 10u);
  std::string out;
  EXPECT_TRUE(file.ReadAt(2, 3, &out));
  EXPECT_EQ(out, "234");
  EXPECT_TRUE(file.ReadAt(10, 0, &out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(file.ReadAt(8, 3, &out));
  EXPECT_FALSE(file.ReadAt(11, 0, &out));
  EXPECT_FALSE(file.ReadAt(UINT64_MAX, 2, &out));

  PackageFile missing(dir.File("missing.apk").c_str());
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(missing.ReadAt(0, 0, &out));
  PackageFile none(nullptr);
  EXPECT_FALSE(none.ok());

  PackageMemory memory("abc");
  EXPECT_TRUE(memory.ReadAt(1, 2, &out));
  EXPECT_EQ(out, "bc");
  EXPECT_FALSE(memory.ReadAt(2, 2, &out));
  EXPECT_FALSE(memory.ReadAt(UINT64_MAX, 1, &out));
}

// ---- Against apksigner: the packages it signs parse to the certificates
// it was given, its lineage included.

class ApksignerTest : public ApkSigningBlockTest {
 protected:
  void SetUp() override {
    ApkSigningBlockTest::SetUp();
    if (Shell("command -v apksigner >/dev/null 2>&1") != 0) GTEST_SKIP() << "no apksigner";
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(test::MakeZip(dir_, dir_.File("unsigned.apk"),
                              {{"AndroidManifest.xml", "manifest"},
                               {"classes.dex", std::string("dex\n035\0", 8)},
                               {"res/drawable/qz_11.jpg", "image", true}}));
    for (const test::TestCertificate* certificate : {&c_.original, &c_.rotated}) {
      ASSERT_EQ(Shell("openssl pkcs8 -topk8 -nocrypt -in " + Quote(certificate->key) +
                      " -outform DER -out " + Quote(certificate->key + ".pk8")),
                0);
    }
  }

  std::string Signer(const test::TestCertificate& certificate) const {
    return " --key " + Quote(certificate.key + ".pk8") + " --cert " + Quote(certificate.pem);
  }

  // Sign runs apksigner sign with arguments and reads the result.
  void Sign(const std::string& arguments, ApkSigningBlock* block, std::string* v1) {
    const std::string out = dir_.File("signed.apk");
    ASSERT_EQ(Shell("apksigner sign --min-sdk-version 24" + arguments + " --out " + Quote(out) +
                    " " + Quote(dir_.File("unsigned.apk")) + " >/dev/null 2>&1"),
              0);
    PackageFile file(out.c_str());
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(ReadApkSigningBlock(file, block), SigningBlockDamage::kNone);
    // The v1 block's first certificate, with openssl.
    v1->clear();
    if (Shell("cd " + Quote(dir_.path()) +
              " && rm -rf META-INF && python3 -c \"import zipfile;"
              "z=zipfile.ZipFile('signed.apk');[z.extract(n) for n in z.namelist() if "
              "n.endswith('.RSA')]\"") != 0) {
      return;
    }
    if (Shell("cd " + Quote(dir_.path()) +
              " && ls META-INF/*.RSA >/dev/null 2>&1 && openssl pkcs7 -inform DER "
              "-in META-INF/*.RSA -print_certs | openssl x509 -outform DER -out v1.der") == 0) {
      *v1 = ReadFile(dir_.File("v1.der"));
    }
  }

  std::string PublicKeyInfo(const test::TestCertificate& certificate) {
    const std::string out = dir_.File("spki.der");
    EXPECT_EQ(Shell("openssl x509 -in " + Quote(certificate.pem) +
                    " -pubkey -noout | openssl pkey -pubin "
                    "-outform DER -out " +
                    Quote(out)),
              0);
    return ReadFile(out);
  }

  TempDir dir_;
};

TEST_F(ApksignerTest, V2AndV3OfOneKey) {
  ApkSigningBlock block;
  std::string v1;
  Sign(Signer(c_.original) +
           " --v1-signing-enabled true --v2-signing-enabled true --v3-signing-enabled true",
       &block, &v1);
  ASSERT_TRUE(block.v2 && block.v3);
  EXPECT_FALSE(block.v31);
  for (const ApkSchemeBlock* scheme : {&*block.v2, &*block.v3}) {
    ASSERT_EQ(scheme->signers.size(), 1u);
    const ApkSigner& s = scheme->signers.front();
    EXPECT_EQ(s.certificates, std::vector<std::string>{c_.original.der});
    EXPECT_EQ(s.publicKey, PublicKeyInfo(c_.original));
    EXPECT_FALSE(s.digests.empty());
    EXPECT_FALSE(s.signatures.empty());
    EXPECT_TRUE(s.lineage.empty());
    EXPECT_EQ(s.minSdk, s.signedMinSdk);
    EXPECT_EQ(s.maxSdk, s.signedMaxSdk);
  }
  EXPECT_EQ(block.v3->signers.front().maxSdk, kMaxSdk);
  ASSERT_EQ(v1, c_.original.der);
  const PackageCertificate withV1 = ChoosePackageCertificate(&v1, &block, INT32_MAX);
  EXPECT_EQ(withV1.code, 0);
  EXPECT_EQ(withV1.scheme, ApkScheme::kV1);
  const PackageCertificate withoutV1 = ChoosePackageCertificate(nullptr, &block, INT32_MAX);
  EXPECT_EQ(withoutV1.scheme, ApkScheme::kV3);
  EXPECT_EQ(withoutV1.certificate, c_.original.der);
}

TEST_F(ApksignerTest, RotatedKeyKeepsTheOriginal) {
  const std::string lineage = dir_.File("lineage");
  ASSERT_EQ(Shell("apksigner rotate --out " + Quote(lineage) + " --old-signer" +
                  Signer(c_.original) + " --new-signer" + Signer(c_.rotated) + " >/dev/null 2>&1"),
            0);
  ApkSigningBlock block;
  std::string v1;
  Sign(Signer(c_.original) + " --next-signer" + Signer(c_.rotated) + " --lineage " +
           Quote(lineage) + " --v1-signing-enabled true",
       &block, &v1);
  ASSERT_TRUE(block.v2 && block.v3);
  EXPECT_EQ(block.v2->signers.front().certificates.front(), c_.original.der);
  const ApkSigner& v3 = block.v3->signers.front();
  EXPECT_EQ(v3.certificates.front(), c_.rotated.der);
  ASSERT_EQ(v3.lineage.size(), 2u);
  EXPECT_EQ(v3.lineage[0].certificate, c_.original.der);
  EXPECT_EQ(v3.lineage[1].certificate, c_.rotated.der);
  EXPECT_TRUE(v3.lineage[0].signature.empty());
  EXPECT_FALSE(v3.lineage[1].signature.empty());
  EXPECT_EQ(v3.lineage[1].signedData, Lp(c_.rotated.der) + U32(v3.lineage[1].signedAlgorithm));

  ASSERT_EQ(v1, c_.original.der);
  const PackageCertificate withV1 = ChoosePackageCertificate(&v1, &block, INT32_MAX);
  EXPECT_EQ(withV1.code, 0);
  EXPECT_EQ(withV1.certificate, c_.original.der);
  EXPECT_EQ(withV1.scheme, ApkScheme::kV1);
  const PackageCertificate withoutV1 = ChoosePackageCertificate(nullptr, &block, INT32_MAX);
  EXPECT_EQ(withoutV1.code, 0);
  EXPECT_EQ(withoutV1.certificate, c_.original.der);
  EXPECT_EQ(withoutV1.scheme, ApkScheme::kV3);
  const std::string other = c_.other.der;
  EXPECT_EQ(ChoosePackageCertificate(&other, &block, INT32_MAX).code, VO_PACKAGE_RESIGNED);
}

}  // namespace
}  // namespace vraxeg
