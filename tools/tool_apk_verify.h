// Verifying a package's v2, v3 and v3.1 signatures on the host by the rules
// the platform applies at install. The library never does this (on a
// device the platform did it before the app ran); `check` does, so that a
// damaged or tampered package is refused before it ships, and so that it
// can say which signer the platform will see.
//
// The rules, per signer of each scheme block:
//  - at least one signature in an algorithm the tool verifies (RSA-PSS and
//    RSA PKCS #1 v1.5, SHA-256 and SHA-512), and every such signature
//    verifies over the signed data with the signer's public key;
//  - the signer's public key is its first certificate's SubjectPublicKeyInfo;
//  - the signatures' algorithms are the signed data's digest algorithms,
//    in the same order;
//  - every content digest in an algorithm the tool computes matches: 1 MiB
//    chunks of the zip entries [0, block offset), the central directory and
//    the end record (its directory offset replaced by the block offset),
//    each chunk H(0xa5 || uint32 LE length || chunk), the whole
//    H(0x5a || uint32 LE chunk count || chunk digests);
//  - v3 and v3.1: the SDK range in the signed data is the record's, the
//    lineage's nodes each verify under the previous node's key with the
//    algorithm that node named, and the last node's certificate is the
//    signer's.
// A signer whose key is not RSA is refused (kRsaOnly): the kit binds only
// to RSA keys, and the tool verifies nothing else.
#ifndef VRAXEG_TOOLS_TOOL_APK_VERIFY_H_
#define VRAXEG_TOOLS_TOOL_APK_VERIFY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/apk_signing_block.h"
#include "tool_x509.h"

namespace vraxeg::tool {

inline constexpr uint32_t kRsaPssSha256 = 0x0101;
inline constexpr uint32_t kRsaPssSha512 = 0x0102;
inline constexpr uint32_t kRsaPkcs1Sha256 = 0x0103;
inline constexpr uint32_t kRsaPkcs1Sha512 = 0x0104;

// AlgorithmName: "RSA PKCS#1 v1.5 with SHA-256" and the like; the number
// in hex for one the tool does not know.
std::string AlgorithmName(uint32_t algorithm);

// SchemeName: "v1", "v2", "v3", "v3.1".
const char* SchemeName(ApkScheme scheme);

// SdkRangeText: "SDK 24 and later" (the top level 0x7fffffff) or
// "SDK 24 to 30".
std::string SdkRangeText(uint32_t minSdk, uint32_t maxSdk);

// DamageText: what a SigningBlockDamage means, for messages.
const char* DamageText(SigningBlockDamage damage);

// The chunked content digests (raw bytes); empty when not asked for.
struct ContentDigests {
  std::string sha256;
  std::string sha512;
};

// ComputeContentDigests reads the package's three sections in 1 MiB
// chunks (never the whole file) and returns the digests asked for. Throws
// ToolError when a section cannot be read.
ContentDigests ComputeContentDigests(const PackageBytes& package, const ApkSigningBlock& block,
                                     bool sha256, bool sha512);

// VerifyRsaSignature: true when signature is a valid signature of message
// under algorithm (one of the four above; PSS with MGF1 of the same hash
// and a salt of the hash's length) with the RSA key of spki.
bool VerifyRsaSignature(uint32_t algorithm, std::string_view spki, std::string_view message,
                        std::string_view signature);

struct SignerReport {
  ApkScheme scheme = ApkScheme::kV2;
  int index = 1;                         // 1-based, within its scheme block
  CertificateInfo certificate;           // the first certificate
  std::vector<uint32_t> verified;        // the algorithms whose signature verified
  uint32_t minSdk = 0, maxSdk = 0;       // v3 and v3.1
  std::vector<CertificateInfo> lineage;  // v3 and v3.1, oldest first; may be empty
};

// VerifyApkSignatures applies the rules above to every signer of every
// scheme block of block (v2, v3, v3.1 in that order) and reports them.
// Throws ToolError starting with what and saying what failed.
std::vector<SignerReport> VerifyApkSignatures(const PackageBytes& package,
                                              const ApkSigningBlock& block,
                                              const std::string& what);

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_APK_VERIFY_H_
