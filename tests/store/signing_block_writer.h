// A test-only writer of package signing blocks (the v2, v3 and v3.1 scheme
// records and the proof-of-rotation lineage, byte by byte as the platform's
// format lays them out) and of the zips around them, plus certificates made
// with openssl once per process.
#ifndef VRAXEG_TESTS_STORE_SIGNING_BLOCK_WRITER_H_
#define VRAXEG_TESTS_STORE_SIGNING_BLOCK_WRITER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/apk_signing_block.h"
#include "store/store_test_support.h"
#include "support/test_support.h"

namespace vraxeg::test {

inline std::string U32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

inline std::string U64(uint64_t value) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

// Lp: bytes with their 32-bit length in front.
inline std::string Lp(const std::string& bytes) {
  return U32(static_cast<uint32_t>(bytes.size())) + bytes;
}

// LpAll: the length-prefixed sequence of items, itself length-prefixed.
inline std::string LpAll(const std::vector<std::string>& items) {
  std::string body;
  for (const std::string& item : items) body += Lp(item);
  return Lp(body);
}

struct LineageSpec {
  std::string certificate;
  uint32_t signedAlgorithm = 0x0103;
  uint32_t flags = 0;
  uint32_t algorithm = 0x0103;
  std::string signature;
};

inline LineageSpec Node(const std::string& certificate) {
  LineageSpec node;
  node.certificate = certificate;
  return node;
}

struct SignerSpec {
  std::vector<std::string> certificates;
  uint32_t minSdk = 24;
  uint32_t maxSdk = 0x7fffffff;
  std::vector<LineageSpec> lineage;  // v3 only; empty: no lineage attribute
  std::vector<std::pair<uint32_t, std::string>> attributes;
  std::string digest = std::string(32, '\x11');
  std::string signature = std::string(256, '\x22');
  std::string publicKey = "spki";
};

inline std::string LineageValue(const std::vector<LineageSpec>& nodes, uint32_t version = 1) {
  std::string value = U32(version);
  for (const LineageSpec& node : nodes) {
    const std::string signedData = Lp(node.certificate) + U32(node.signedAlgorithm);
    value += Lp(Lp(signedData) + U32(node.flags) + U32(node.algorithm) + Lp(node.signature));
  }
  return value;
}

inline std::string SignedData(ApkScheme scheme, const SignerSpec& s) {
  std::vector<std::string> attributes;
  if (scheme != ApkScheme::kV2 && !s.lineage.empty()) {
    attributes.push_back(U32(kProofOfRotationAttrId) + LineageValue(s.lineage));
  }
  for (const auto& [id, value] : s.attributes) attributes.push_back(U32(id) + value);
  std::string out = LpAll({U32(0x0103) + Lp(s.digest)}) + LpAll(s.certificates);
  if (scheme != ApkScheme::kV2) out += U32(s.minSdk) + U32(s.maxSdk);
  return out + LpAll(attributes);
}

inline std::string SignerRecord(ApkScheme scheme, const SignerSpec& s) {
  std::string out = Lp(SignedData(scheme, s));
  if (scheme != ApkScheme::kV2) out += U32(s.minSdk) + U32(s.maxSdk);
  return out + LpAll({U32(0x0103) + Lp(s.signature)}) + Lp(s.publicKey);
}

// SchemeValue: the value of a scheme pair, its signers in order.
inline std::string SchemeValue(ApkScheme scheme, const std::vector<SignerSpec>& signers) {
  std::vector<std::string> records;
  for (const SignerSpec& s : signers) records.push_back(SignerRecord(scheme, s));
  return LpAll(records);
}

inline uint32_t SchemeId(ApkScheme scheme) {
  return scheme == ApkScheme::kV2   ? kApkSchemeV2Id
         : scheme == ApkScheme::kV3 ? kApkSchemeV3Id
                                    : kApkSchemeV31Id;
}

inline std::string Pair(uint32_t id, const std::string& value) {
  return U64(4 + value.size()) + U32(id) + value;
}

inline std::string SchemePair(ApkScheme scheme, const std::vector<SignerSpec>& signers) {
  return Pair(SchemeId(scheme), SchemeValue(scheme, signers));
}

// Block: the whole signing block around the pairs, both size fields equal.
inline std::string Block(const std::string& pairs) {
  const uint64_t size = pairs.size() + 24;
  return U64(size) + pairs + U64(size) + "APK Sig Block 42";
}

// A stand-in zip: entry bytes, the block, a directory and the end record
// (no comment unless given). Enough for the block's reader, not for libzip.
struct FakeZip {
  std::string entries = std::string(64, 'e');
  std::string block;
  std::string directory = std::string(46, 'd');
  std::string comment;

  std::string EndRecord(uint64_t directoryOffset) const {
    return U32(0x06054b50) + std::string(8, '\0') + U32(static_cast<uint32_t>(directory.size())) +
           U32(static_cast<uint32_t>(directoryOffset)) +
           std::string{static_cast<char>(comment.size() & 0xff),
                       static_cast<char>(comment.size() >> 8)} +
           comment;
  }
  std::string Bytes() const {
    return entries + block + directory + EndRecord(entries.size() + block.size());
  }
};

// ZipBytes: a FakeZip with the default entries and directory.
inline std::string ZipBytes(const std::string& block, const std::string& comment = "") {
  FakeZip zip;
  zip.block = block;
  zip.comment = comment;
  return zip.Bytes();
}

// WithSigningBlock puts block between the entries and the directory of a
// real zip (no comment) and moves the end record's directory offset, as a
// signer does.
inline std::string WithSigningBlock(const std::string& zip, const std::string& block) {
  const size_t end = zip.size() - 22;
  EXPECT_EQ(zip.compare(end, 4, "PK\x05\x06"), 0) << "a zip without a comment";
  uint32_t offset = 0;
  for (int i = 0; i < 4; ++i)
    offset |= static_cast<uint32_t>(static_cast<uint8_t>(zip[end + 16 + i])) << (8 * i);
  std::string out = zip.substr(0, offset) + block + zip.substr(offset);
  const std::string moved = U32(static_cast<uint32_t>(offset + block.size()));
  out.replace(end + block.size() + 16, 4, moved);
  return out;
}

// TestCertificate: a self-signed certificate made by openssl and the key
// bits as the public-key cache holds them, taken with openssl.
struct TestCertificate {
  std::string der;
  std::string keyBits;  // RSA: 0x00 || RSAPublicKey DER; empty for EC
  std::string pem;      // path of the certificate
  std::string key;      // path of the private key
};

struct TestCertificates {
  TestCertificate original, rotated, other, sameKey /* original's key, another name */, ec;
  bool ok = false;
};

inline bool MakeCertificate(const TempDir& dir, const std::string& name, const std::string& newKey,
                            const std::string& existingKey, TestCertificate* out) {
  out->key = existingKey.empty() ? dir.File(name + ".key") : existingKey;
  out->pem = dir.File(name + ".pem");
  const std::string der = dir.File(name + ".der"), bits = dir.File(name + ".bits");
  const std::string keyArg = existingKey.empty()
                                 ? "-newkey " + newKey + " -keyout " + Quote(out->key)
                                 : "-key " + Quote(out->key);
  if (Shell("openssl req -x509 -nodes " + keyArg + " -out " + Quote(out->pem) +
            " -days 30 -subj /CN=" + name + " 2>/dev/null && openssl x509 -in " + Quote(out->pem) +
            " -outform DER -out " + Quote(der)) != 0) {
    return false;
  }
  out->der = ReadFile(der);
  if (newKey.rfind("rsa", 0) == 0 || !existingKey.empty()) {
    if (Shell("openssl x509 -in " + Quote(out->pem) + " -pubkey -noout | openssl rsa -pubin " +
              "-RSAPublicKey_out -outform DER -out " + Quote(bits) + " 2>/dev/null") != 0) {
      return false;
    }
    out->keyBits = std::string(1, '\0') + ReadFile(bits);
  }
  return !out->der.empty();
}

inline const TestCertificates& Certificates() {
  static TempDir dir;
  static TestCertificates made = [] {
    TestCertificates c;
    c.ok = MakeCertificate(dir, "original", "rsa:2048", "", &c.original) &&
           MakeCertificate(dir, "rotated", "rsa:2048", "", &c.rotated) &&
           MakeCertificate(dir, "other", "rsa:2048", "", &c.other) &&
           MakeCertificate(dir, "samekey", "", c.original.key, &c.sameKey) &&
           MakeCertificate(dir, "ec", "ec -pkeyopt ec_paramgen_curve:P-256", "", &c.ec);
    return c;
  }();
  return made;
}

// SignatureBlockOf: a PKCS #7 SignedData holding the certificate, as a v1
// signature block carries it (made by openssl).
inline std::string SignatureBlockOf(const TempDir& dir, const TestCertificate& certificate) {
  const std::string out = dir.File("v1.p7b");
  if (Shell("openssl crl2pkcs7 -nocrl -certfile " + Quote(certificate.pem) + " -outform DER -out " +
            Quote(out)) != 0) {
    return {};
  }
  return ReadFile(out);
}

}  // namespace vraxeg::test

#endif  // VRAXEG_TESTS_STORE_SIGNING_BLOCK_WRITER_H_
