#include "tool_apk_verify.h"

#include <gcrypt.h>

#include <cstdio>
#include <memory>
#include <type_traits>

#include "crypto/cipher.h"
#include "tool_config.h"
#include "tool_gcrypt.h"
#include "tool_text.h"

namespace vraxeg::tool {
namespace {

constexpr size_t kChunkSize = 1u << 20;
// The end record's field that holds the central directory's offset.
constexpr size_t kEndRecordDirectoryOffset = 16;
constexpr size_t kEndRecordSize = 22;
// RSA PKCS #1 v1.5 SHA-256 over the signed data; its content digest is the
// verity tree, which the tool does not compute.
constexpr uint32_t kRsaPkcs1Sha256Verity = 0x0421;

void RequireGcrypt() {
  if (!EnsureCipherLibrary()) throw ToolError("libgcrypt is older than the tool was built with");
}

// How a signature algorithm hashes: for the signature over the signed data
// and for the content digest (0 when the tool does not compute it).
struct AlgorithmUse {
  uint32_t id;
  bool rsa;
  bool pss;
  int signatureHash;
  int contentHash;
  const char* name;
};

constexpr AlgorithmUse kAlgorithms[] = {
    {kRsaPssSha256, true, true, GCRY_MD_SHA256, GCRY_MD_SHA256, "RSA-PSS with SHA-256"},
    {kRsaPssSha512, true, true, GCRY_MD_SHA512, GCRY_MD_SHA512, "RSA-PSS with SHA-512"},
    {kRsaPkcs1Sha256, true, false, GCRY_MD_SHA256, GCRY_MD_SHA256, "RSA PKCS#1 v1.5 with SHA-256"},
    {kRsaPkcs1Sha512, true, false, GCRY_MD_SHA512, GCRY_MD_SHA512, "RSA PKCS#1 v1.5 with SHA-512"},
    {0x0201, false, false, GCRY_MD_SHA256, GCRY_MD_SHA256, "ECDSA with SHA-256"},
    {0x0202, false, false, GCRY_MD_SHA512, GCRY_MD_SHA512, "ECDSA with SHA-512"},
    {0x0301, false, false, GCRY_MD_SHA256, GCRY_MD_SHA256, "DSA with SHA-256"},
    {kRsaPkcs1Sha256Verity, true, false, GCRY_MD_SHA256, 0,
     "RSA PKCS#1 v1.5 with SHA-256 (verity digest)"},
    {0x0423, false, false, GCRY_MD_SHA256, 0, "ECDSA with SHA-256 (verity digest)"},
    {0x0425, false, false, GCRY_MD_SHA256, 0, "DSA with SHA-256 (verity digest)"},
};

const AlgorithmUse* UseOf(uint32_t id) {
  for (const AlgorithmUse& use : kAlgorithms) {
    if (use.id == id) return &use;
  }
  return nullptr;
}

bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void AppendU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) *out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// ChunkedDigest collects H(0xa5 || length || chunk) per chunk for each
// enabled hash, then gives H(0x5a || count || chunk digests).
class ChunkedDigest {
 public:
  ChunkedDigest(bool sha256, bool sha512) : sha256_(sha256), sha512_(sha512) {
    gcry_md_hd_t handle = nullptr;
    if (gcry_md_open(&handle, 0, 0) != 0) throw ToolError("libgcrypt opens no digest");
    chunk_.reset(handle);
    if ((sha256_ && gcry_md_enable(handle, GCRY_MD_SHA256) != 0) ||
        (sha512_ && gcry_md_enable(handle, GCRY_MD_SHA512) != 0)) {
      throw ToolError("libgcrypt has no SHA-256 or SHA-512");
    }
  }

  void Add(std::string_view chunk) {
    std::string prefix("\xa5", 1);
    AppendU32(&prefix, static_cast<uint32_t>(chunk.size()));
    gcry_md_reset(chunk_.get());
    gcry_md_write(chunk_.get(), prefix.data(), prefix.size());
    gcry_md_write(chunk_.get(), chunk.data(), chunk.size());
    if (sha256_) Take(GCRY_MD_SHA256, &chunks256_);
    if (sha512_) Take(GCRY_MD_SHA512, &chunks512_);
    ++count_;
  }

  ContentDigests Finish() const {
    ContentDigests out;
    if (sha256_) out.sha256 = Top(GCRY_MD_SHA256, chunks256_);
    if (sha512_) out.sha512 = Top(GCRY_MD_SHA512, chunks512_);
    return out;
  }

 private:
  void Take(int algorithm, std::string* out) {
    const unsigned char* digest = gcry_md_read(chunk_.get(), algorithm);
    out->append(reinterpret_cast<const char*>(digest), gcry_md_get_algo_dlen(algorithm));
  }

  std::string Top(int algorithm, const std::string& chunks) const {
    std::string input("\x5a", 1);
    AppendU32(&input, count_);
    input += chunks;
    std::string out(gcry_md_get_algo_dlen(algorithm), '\0');
    gcry_md_hash_buffer(algorithm, out.data(), input.data(), input.size());
    return out;
  }

  bool sha256_, sha512_;
  Md chunk_;
  std::string chunks256_, chunks512_;
  uint32_t count_ = 0;
};

void DigestSection(const PackageBytes& package, uint64_t offset, uint64_t size,
                   ChunkedDigest* digest) {
  std::string chunk;
  for (uint64_t done = 0; done < size;) {
    const size_t n = static_cast<size_t>(size - done < kChunkSize ? size - done : kChunkSize);
    if (!package.ReadAt(offset + done, n, &chunk)) {
      throw ToolError("the package cannot be read at offset " + std::to_string(offset + done));
    }
    digest->Add(chunk);
    done += n;
  }
}

Mpi MpiOf(std::string_view bytes) {
  gcry_mpi_t m = nullptr;
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr) != 0) return nullptr;
  return Mpi(m);
}

// Names a signer in messages: "the v2 signer 1 (CN=..., certificate SHA-256 ...)".
std::string SignerName(const std::string& what, ApkScheme scheme, int index,
                       const CertificateInfo* certificate) {
  std::string name = what + ": the " + SchemeName(scheme) + " signer " + std::to_string(index);
  if (certificate != nullptr) {
    name += " (" + certificate->subject + ", certificate SHA-256 " + certificate->sha256 + ")";
  }
  return name;
}

void VerifyLineage(const ApkSigner& signer, const std::string& who,
                   std::vector<CertificateInfo>* out) {
  for (size_t i = 0; i < signer.lineage.size(); ++i) {
    const LineageNode& node = signer.lineage[i];
    const std::string place = who + ": lineage node " + std::to_string(i + 1);
    out->push_back(ReadCertificate(node.certificate, place));
    if (i == 0) continue;
    const LineageNode& previous = signer.lineage[i - 1];
    const CertificateInfo& parent = (*out)[i - 1];
    if (node.signedAlgorithm != previous.algorithm) {
      throw ToolError(place + " names the algorithm " + AlgorithmName(node.signedAlgorithm) +
                      " but node " + std::to_string(i) + " signs with " +
                      AlgorithmName(previous.algorithm) +
                      ": the proof-of-rotation lineage was changed");
    }
    if (parent.keyAlgorithm != KeyAlgorithm::kRsa) {
      throw ToolError(place + " is signed by a key that is " + parent.keyAlgorithmName +
                      ", not RSA: " + kRsaOnly);
    }
    const AlgorithmUse* use = UseOf(node.signedAlgorithm);
    if (use == nullptr || !use->rsa) {
      throw ToolError(place + " is signed with " + AlgorithmName(node.signedAlgorithm) +
                      ", which the tool does not verify");
    }
    if (!VerifyRsaSignature(use->id, parent.publicKeyInfo, node.signedData, node.signature)) {
      throw ToolError(place + " (" + (*out)[i].subject + ") is not signed by the key of node " +
                      std::to_string(i) + " (" + parent.subject +
                      "): the proof-of-rotation lineage does not verify");
    }
  }
  if (!signer.lineage.empty() &&
      !SameBytes(signer.lineage.back().certificate, signer.certificates.front())) {
    throw ToolError(who + ": the last certificate of its proof-of-rotation lineage is not the "
                          "signer's certificate");
  }
}

SignerReport VerifySigner(const PackageBytes& package, const ApkSigningBlock& block,
                          ApkScheme scheme, int index, const ApkSigner& signer,
                          const std::string& what, ContentDigests* computed, bool* have256,
                          bool* have512) {
  if (signer.certificates.empty()) {
    throw ToolError(SignerName(what, scheme, index, nullptr) + " has no certificate");
  }
  SignerReport report;
  report.scheme = scheme;
  report.index = index;
  report.certificate =
      ReadCertificate(signer.certificates.front(), SignerName(what, scheme, index, nullptr));
  const std::string who = SignerName(what, scheme, index, &report.certificate);

  std::string keyName;
  const KeyAlgorithm key = KeyAlgorithmOf(signer.publicKey, &keyName);
  if (keyName.empty()) throw ToolError(who + ": its public key does not parse");
  if (key != KeyAlgorithm::kRsa) {
    throw ToolError(who + ": its key is " + keyName + ": " + kRsaOnly);
  }
  if (!SameBytes(signer.publicKey, report.certificate.publicKeyInfo)) {
    throw ToolError(who + ": its public key is not its certificate's; the signer record was "
                          "changed");
  }

  std::vector<uint32_t> signatureAlgorithms;
  for (const ApkSignature& signature : signer.signatures) {
    signatureAlgorithms.push_back(signature.algorithm);
    const AlgorithmUse* use = UseOf(signature.algorithm);
    if (use == nullptr || !use->rsa) continue;
    if (!VerifyRsaSignature(signature.algorithm, signer.publicKey, signer.signedData,
                            signature.signature)) {
      throw ToolError(who + ": its signature (" + AlgorithmName(signature.algorithm) +
                      ") does not verify: the signed data or the signature was changed after "
                      "signing");
    }
    report.verified.push_back(signature.algorithm);
  }
  if (report.verified.empty()) {
    throw ToolError(who + ": none of its signatures is in an algorithm the tool verifies (RSA-PSS "
                          "or RSA PKCS#1 v1.5 with SHA-256 or SHA-512)");
  }
  std::vector<uint32_t> digestAlgorithms;
  for (const ApkDigest& digest : signer.digests) digestAlgorithms.push_back(digest.algorithm);
  if (digestAlgorithms != signatureAlgorithms) {
    throw ToolError(who + ": its signed data's digests are not in the algorithms of its "
                          "signatures");
  }

  if (scheme != ApkScheme::kV2) {
    report.minSdk = signer.minSdk;
    report.maxSdk = signer.maxSdk;
    if (signer.signedMinSdk != signer.minSdk || signer.signedMaxSdk != signer.maxSdk) {
      throw ToolError(who + ": the SDK range of its record (" +
                      SdkRangeText(signer.minSdk, signer.maxSdk) + ") is not the one it signed (" +
                      SdkRangeText(signer.signedMinSdk, signer.signedMaxSdk) + ")");
    }
    if (signer.minSdk > signer.maxSdk) {
      throw ToolError(who + ": its SDK range is empty (" + std::to_string(signer.minSdk) + " > " +
                      std::to_string(signer.maxSdk) + ")");
    }
    VerifyLineage(signer, who, &report.lineage);
  }

  // The content digests: computed once per package, on the first signer
  // that needs them.
  for (const ApkDigest& digest : signer.digests) {
    const AlgorithmUse* use = UseOf(digest.algorithm);
    if (use == nullptr || use->contentHash == 0) continue;
    const bool is256 = use->contentHash == GCRY_MD_SHA256;
    std::string* value = is256 ? &computed->sha256 : &computed->sha512;
    bool* have = is256 ? have256 : have512;
    if (!*have) {
      const ContentDigests fresh = ComputeContentDigests(package, block, is256, !is256);
      *value = is256 ? fresh.sha256 : fresh.sha512;
      *have = true;
    }
    if (!SameBytes(digest.digest, *value)) {
      throw ToolError(who + ": the content digest it signed (" + (is256 ? "SHA-256" : "SHA-512") +
                      ") does not match the package: an entry, the central directory or the "
                      "end record was changed after signing");
    }
  }
  return report;
}

}  // namespace

std::string AlgorithmName(uint32_t algorithm) {
  const AlgorithmUse* use = UseOf(algorithm);
  if (use != nullptr) return use->name;
  char text[16];
  std::snprintf(text, sizeof(text), "0x%04x", algorithm);
  return std::string("algorithm ") + text;
}

const char* SchemeName(ApkScheme scheme) {
  switch (scheme) {
    case ApkScheme::kV1:
      return "v1";
    case ApkScheme::kV2:
      return "v2";
    case ApkScheme::kV3:
      return "v3";
    case ApkScheme::kV31:
      return "v3.1";
  }
  return "?";
}

std::string SdkRangeText(uint32_t minSdk, uint32_t maxSdk) {
  return maxSdk == 0x7fffffffu ? "SDK " + std::to_string(minSdk) + " and later"
                               : "SDK " + std::to_string(minSdk) + " to " + std::to_string(maxSdk);
}

const char* DamageText(SigningBlockDamage damage) {
  switch (damage) {
    case SigningBlockDamage::kNone:
      return "no damage";
    case SigningBlockDamage::kNoEndOfCentralDirectory:
      return "no end of central directory record in the last 64 KiB";
    case SigningBlockDamage::kCentralDirectoryBounds:
      return "the central directory's offset or size lies outside the file";
    case SigningBlockDamage::kBlockSize:
      return "the signing block's size fields disagree or leave the file";
    case SigningBlockDamage::kPairs:
      return "an id-value pair of the signing block runs past its end";
    case SigningBlockDamage::kSchemeBlock:
      return "a v2/v3 scheme block does not parse";
    case SigningBlockDamage::kNoSigner:
      return "a scheme block has no signer, or a signer has no certificate";
    case SigningBlockDamage::kRead:
      return "the file cannot be read";
  }
  return "unknown damage";
}

ContentDigests ComputeContentDigests(const PackageBytes& package, const ApkSigningBlock& block,
                                     bool sha256, bool sha512) {
  RequireGcrypt();
  std::string end = block.endOfCentralDirectory;
  if (end.size() < kEndRecordSize || block.blockOffset > 0xffffffffu) {
    throw ToolError("the end of central directory record cannot be digested");
  }
  // The platform digests the end record as if the signing block were not
  // there: its directory offset points at the block.
  std::string offset;
  AppendU32(&offset, static_cast<uint32_t>(block.blockOffset));
  end.replace(kEndRecordDirectoryOffset, 4, offset);

  ChunkedDigest digest(sha256, sha512);
  DigestSection(package, 0, block.blockOffset, &digest);
  DigestSection(package, block.centralDirectoryOffset, block.centralDirectorySize, &digest);
  PackageMemory endRecord(end);
  DigestSection(endRecord, 0, end.size(), &digest);
  return digest.Finish();
}

bool VerifyRsaSignature(uint32_t algorithm, std::string_view spki, std::string_view message,
                        std::string_view signature) {
  RequireGcrypt();
  const AlgorithmUse* use = UseOf(algorithm);
  RsaPublicKey key;
  if (use == nullptr || !use->rsa || !ReadRsaPublicKey(spki, &key) || signature.empty()) {
    return false;
  }
  const Mpi n = MpiOf(key.modulus), e = MpiOf(key.exponent), s = MpiOf(signature);
  if (n == nullptr || e == nullptr || s == nullptr) return false;
  const char* hashName = use->signatureHash == GCRY_MD_SHA256 ? "sha256" : "sha512";
  const unsigned int hashLength = gcry_md_get_algo_dlen(use->signatureHash);
  std::string hash(hashLength, '\0');
  gcry_md_hash_buffer(use->signatureHash, hash.data(), message.data(), message.size());

  gcry_sexp_t raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(public-key (rsa (n %m) (e %m)))", n.get(), e.get()) != 0) {
    return false;
  }
  const Sexp publicKey(raw);
  raw = nullptr;
  const int length = static_cast<int>(hash.size());
  const gcry_error_t built =
      use->pss ? gcry_sexp_build(&raw, nullptr, "(data (flags pss) (salt-length %u) (hash %s %b))",
                                 hashLength, hashName, length, hash.data())
               : gcry_sexp_build(&raw, nullptr, "(data (flags pkcs1) (hash %s %b))", hashName,
                                 length, hash.data());
  if (built != 0) return false;
  const Sexp data(raw);
  raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(sig-val (rsa (s %m)))", s.get()) != 0) return false;
  const Sexp sig(raw);
  return gcry_pk_verify(sig.get(), data.get(), publicKey.get()) == 0;
}

std::vector<SignerReport> VerifyApkSignatures(const PackageBytes& package,
                                              const ApkSigningBlock& block,
                                              const std::string& what) {
  RequireGcrypt();
  std::vector<SignerReport> reports;
  ContentDigests computed;
  bool have256 = false, have512 = false;
  for (const std::optional<ApkSchemeBlock>* scheme : {&block.v2, &block.v3, &block.v31}) {
    if (!*scheme) continue;
    int index = 0;
    for (const ApkSigner& signer : (*scheme)->signers) {
      reports.push_back(VerifySigner(package, block, (*scheme)->scheme, ++index, signer, what,
                                     &computed, &have256, &have512));
    }
  }
  return reports;
}

}  // namespace vraxeg::tool
