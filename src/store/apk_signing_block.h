// The package's signing block: the block that stands between the last zip
// entry and the central directory (magic "APK Sig Block 42") and carries
// the v2, v3 and v3.1 signatures the platform verifies at install, and the
// choice of the certificate the store binds to.
//
// Nothing here verifies a signature: on a device the platform did that
// before the package was installed. The packing tool verifies them itself
// (tools/tool_apk_verify.h) with what these routines expose.
//
// No shared state: any thread.
#ifndef VRAXEG_STORE_APK_SIGNING_BLOCK_H_
#define VRAXEG_STORE_APK_SIGNING_BLOCK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vraxeg {

// Ids of the scheme blocks inside the signing block.
inline constexpr uint32_t kApkSchemeV2Id = 0x7109871a;
inline constexpr uint32_t kApkSchemeV3Id = 0xf05368c0;
inline constexpr uint32_t kApkSchemeV31Id = 0x1b93ad61;
// The v3 signed-data attribute that holds the proof-of-rotation lineage.
inline constexpr uint32_t kProofOfRotationAttrId = 0x3ba06f8c;

// A signing block larger than this comes from a hostile package: real ones
// are a few kilobytes (4 KiB padded).
inline constexpr uint64_t kMaxApkSigningBlock = 16u << 20;

// Scheme numbers as the kit reports them (the error record's extra, the
// tool's output): 1 the v1 block, 2, 3 and 31.
enum class ApkScheme : int { kV1 = 1, kV2 = 2, kV3 = 3, kV31 = 31 };

// Why a signing block was refused; the error record's extra. Values are
// stable: they reach the Java side in exception texts.
enum class SigningBlockDamage : int {
  kNone = 0,
  kNoEndOfCentralDirectory = 1,  // no end record in the last 64 KiB + 22
  kCentralDirectoryBounds = 2,   // the directory's offset or size lies outside the file
  kBlockSize = 3,                // size fields disagree, too small, over the limit or off the file
  kPairs = 4,                    // an id-value pair runs past the block
  kSchemeBlock = 5,              // a v2/v3/v3.1 value does not parse
  kNoSigner = 6,                 // a scheme block without signers or a signer without certificates
  kRead = 7,                     // the file could not be read
};

// What a v2/v3 signer's signature covers, and its parts as they stand.
struct ApkDigest {
  uint32_t algorithm = 0;
  std::string digest;
};
struct ApkSignature {
  uint32_t algorithm = 0;
  std::string signature;
};

// One node of a proof-of-rotation lineage, oldest first. Node i's
// signedData (certificate and signedAlgorithm) is signed by node i-1's key
// with node i-1's `algorithm`; the first node carries no signature.
struct LineageNode {
  std::string signedData;        // the bytes the previous node signed
  std::string certificate;       // DER
  uint32_t signedAlgorithm = 0;  // inside signedData: the algorithm the signature uses
  uint32_t flags = 0;
  uint32_t algorithm = 0;  // this node's algorithm for signing the next
  std::string signature;   // empty for the first node
};

struct ApkSigner {
  std::string signedData;                 // the exact bytes the signatures cover
  std::vector<ApkDigest> digests;         // from signedData
  std::vector<std::string> certificates;  // DER, from signedData; never empty
  // v3 and v3.1: the SDK range, from the signer record (and its signed copy
  // in signedData: signedMinSdk, signedMaxSdk). 0 for v2.
  uint32_t minSdk = 0;
  uint32_t maxSdk = 0;
  uint32_t signedMinSdk = 0;
  uint32_t signedMaxSdk = 0;
  std::vector<LineageNode> lineage;  // v3: the proof of rotation, oldest first; may be empty
  std::vector<ApkSignature> signatures;
  std::string publicKey;  // SubjectPublicKeyInfo DER
};

struct ApkSchemeBlock {
  ApkScheme scheme = ApkScheme::kV2;
  std::vector<ApkSigner> signers;  // never empty
};

// The signing block and the file sections its content digests cover.
struct ApkSigningBlock {
  uint64_t blockOffset = 0;  // first byte of the block = end of the zip entries
                             // (the directory's offset when there is no block)
  uint64_t centralDirectoryOffset = 0;
  uint64_t centralDirectorySize = 0;
  uint64_t endOfCentralDirectoryOffset = 0;
  std::string endOfCentralDirectory;  // the end record as it stands, comment included
  std::optional<ApkSchemeBlock> v2;
  std::optional<ApkSchemeBlock> v3;
  std::optional<ApkSchemeBlock> v31;
  bool HasScheme() const { return v2 || v3 || v31; }
};

// Random access to a package file (or to bytes in memory, for tests and
// the fuzzer).
class PackageBytes {
 public:
  virtual ~PackageBytes() = default;
  virtual uint64_t size() const = 0;
  // ReadAt fills out with exactly n bytes from offset, or returns false.
  virtual bool ReadAt(uint64_t offset, size_t n, std::string* out) const = 0;
};

// PackageFile reads a file through one open descriptor; ok() is false when
// the path cannot be opened.
class PackageFile final : public PackageBytes {
 public:
  explicit PackageFile(const char* path);
  ~PackageFile() override;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  uint64_t size() const override { return size_; }
  bool ReadAt(uint64_t offset, size_t n, std::string* out) const override;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

class PackageMemory final : public PackageBytes {
 public:
  explicit PackageMemory(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, size_t n, std::string* out) const override;

 private:
  std::string_view bytes_;
};

// ReadApkSigningBlock finds the end of central directory record, the
// central directory and the signing block before it, and parses the v2, v3
// and v3.1 scheme blocks (other ids are passed over). kNone with *out
// filled when the block is there; kNone with out->HasScheme() false when
// the package has no signing block (no magic before the directory: a
// v1-only package) or a block without any of the three schemes; the
// damage otherwise (no scheme block is then left in *out). Reads only the
// end record, the 24 bytes before the directory and the block itself (at
// most kMaxApkSigningBlock).
SigningBlockDamage ReadApkSigningBlock(const PackageBytes& package, ApkSigningBlock* out);

// ParseSigningBlockPairs parses the id-value pairs of a whole signing block
// (size field to magic) into out's scheme blocks. For the fuzzer and
// ReadApkSigningBlock.
SigningBlockDamage ParseSigningBlockPairs(std::string_view block, ApkSigningBlock* out);

// The signer the platform verifies on a device of SDK level sdk: the v3.1
// signer whose SDK range holds sdk, else such a v3 signer, else the first v2
// signer; null when there is none. *scheme names its block.
const ApkSigner* VerifiedSigner(const ApkSigningBlock& block, int sdk, ApkScheme* scheme);

// DeviceSdkLevel reads ro.build.version.sdk; a missing or unreadable value
// reads as the newest level (INT32_MAX), as a host has no platform.
int DeviceSdkLevel();

// The certificate the store binds to, from the v1 block's first
// certificate (null when the package has no v1 block) and the signing
// block (null or without schemes when there is none).
struct PackageCertificate {
  int code = 0;  // 0, VO_PACKAGE_RESIGNED or VO_PACKAGE_NO_VERIFIED_SIGNER
  // Where the certificate was taken from; for VO_PACKAGE_RESIGNED the
  // verified signer's scheme.
  ApkScheme scheme = ApkScheme::kV1;
  std::string certificate;  // DER; empty on failure
};

// ChoosePackageCertificate:
//  - no signing block: the v1 certificate, as it always was (neither:
//    VO_PACKAGE_NO_VERIFIED_SIGNER);
//  - a signing block without a verified signer for sdk:
//    VO_PACKAGE_NO_VERIFIED_SIGNER;
//  - a v1 certificate whose key is the verified signer's, that of any
//    certificate of its lineage or a v2 signer's: the v1 certificate
//    (scheme kV1);
//  - a v1 certificate outside that set: code VO_PACKAGE_RESIGNED;
//  - no v1 certificate: the lineage's first (the original signing key,
//    which is what the Java route reports for a rotated key too), else the
//    verified signer's first certificate.
// Keys are compared as the public-key cache holds them (no size limit: the
// cache refuses a key too large when it stores it); a v1 certificate
// without a readable key is outside the set. Certificates are read through
// GlobalName slots 24 and 25.
PackageCertificate ChoosePackageCertificate(const std::string* v1Certificate,
                                            const ApkSigningBlock* block, int sdk);

// IsRsaCertificate: the certificate's subjectPublicKeyInfo algorithm is
// rsaEncryption (1.2.840.113549.1.1.1), the only key kind the store binds
// to. False for anything unreadable.
bool IsRsaCertificate(std::string_view der);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_APK_SIGNING_BLOCK_H_
