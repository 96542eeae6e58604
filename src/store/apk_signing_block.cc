/*
 * Finds the APK Signing Block of a package, parses its v2, v3 and v3.1 signers, and picks the
 * certificate that stands for the package. ReadApkSigningBlock works backwards through
 * PackageBytes, from the end record to the central directory to the block before it, and leaves
 * the content to ParseSigningBlockPairs. ChoosePackageCertificate then weighs the result against
 * the certificate of the v1 signature for a given SDK level. Signatures and digests are collected
 * here, not checked cryptographically. Damage inside the block clears all three schemes, so a
 * half-parsed block is not seen as a signed one.
 */
#include "store/apk_signing_block.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "core/byte_reader.h"
#include "core/owned.h"
#include "core/slots.h"
#include "platform/system_property.h"
#include "vraxeg/certificate.h"
#include "vraxeg/store.h"

namespace vraxeg {
namespace {

constexpr uint32_t kEndOfCentralDirectoryMagic = 0x06054b50;
// The fixed part of the end record. The comment after it has a 16-bit length, hence the limit of
// 65535, and together they bound the search to the last 65557 bytes.
constexpr size_t kEndOfCentralDirectorySize = 22;
constexpr size_t kMaxZipComment = 65535;
constexpr std::string_view kBlockMagic("APK Sig Block 42", 16);
// The size field and the magic after the pairs.
constexpr size_t kBlockFooterSize = 8 + kBlockMagic.size();
// The size field before the pairs and the footer: the smallest block.
constexpr size_t kMinBlockSize = 8 + kBlockFooterSize;
constexpr uint32_t kLineageVersion = 1;
// rsaEncryption, 1.2.840.113549.1.1.1, as its content bytes.
constexpr std::string_view kRsaEncryptionOid("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9);

// A length-prefixed field read whole as bytes.
bool ReadU32Prefixed(ByteReader* reader, std::string* out) {
  // The bytes are copied, so out does not depend on the buffer behind the reader. When the prefix
  // does not read, out keeps its old content.
  ByteReader body;
  if (!reader->ReadU32LengthPrefixed(&body)) return false;
  out->assign(body.rest());
  return true;
}

// ForEachPrefixed runs each on every length-prefixed item of a sequence;
// false as soon as an item does not read or each refuses it.
template <typename Each>
bool ForEachPrefixed(ByteReader sequence, Each each) {
  // The sequence is taken by value, so the caller's reader does not move. An empty sequence
  // succeeds without a call to each, and a caller that needs at least one item must test for that
  // itself.
  while (!sequence.empty()) {
    ByteReader item;
    if (!sequence.ReadU32LengthPrefixed(&item) || !each(item)) return false;
  }
  return true;
}

bool ParseDigests(ByteReader sequence, std::vector<ApkDigest>* out) {
  // Bytes left in an item after the two fields are ignored. Digests stored before a bad item stay
  // in out, so a false result means that out must be dropped.
  return ForEachPrefixed(sequence, [out](ByteReader item) {
    ApkDigest digest;
    if (!item.ReadU32LE(&digest.algorithm) || !ReadU32Prefixed(&item, &digest.digest)) return false;
    out->push_back(std::move(digest));
    return true;
  });
}

bool ParseSignatures(ByteReader sequence, std::vector<ApkSignature>* out) {
  return ForEachPrefixed(sequence, [out](ByteReader item) {
    ApkSignature signature;
    if (!item.ReadU32LE(&signature.algorithm) || !ReadU32Prefixed(&item, &signature.signature)) {
      return false;
    }
    out->push_back(std::move(signature));
    return true;
  });
}

// An empty certificate cannot be one the platform parsed.
bool ParseCertificates(ByteReader sequence, std::vector<std::string>* out) {
  return ForEachPrefixed(sequence, [out](ByteReader item) {
    if (item.empty()) return false;
    out->emplace_back(item.rest());
    return true;
  });
}

bool ParseLineage(ByteReader value, std::vector<LineageNode>* out) {
  uint32_t version = 0;
  // The platform refuses a lineage of a version it does not know.
  if (!value.ReadU32LE(&version) || version != kLineageVersion) return false;
  return ForEachPrefixed(value, [out](ByteReader item) {
    // A node holds length-prefixed signed data, then flags, algorithm and signature. The signed
    // data in turn holds the certificate and the algorithm. The two readers advance separately.
    LineageNode node;
    ByteReader signedData;
    if (!item.ReadU32LengthPrefixed(&signedData)) return false;
    // Copied before the fields are read, because rest() gives just what the reader has not
    // consumed yet.
    node.signedData.assign(signedData.rest());
    if (!ReadU32Prefixed(&signedData, &node.certificate) || node.certificate.empty() ||
        !signedData.ReadU32LE(&node.signedAlgorithm) || !item.ReadU32LE(&node.flags) ||
        !item.ReadU32LE(&node.algorithm) || !ReadU32Prefixed(&item, &node.signature)) {
      return false;
    }
    out->push_back(std::move(node));
    return true;
  });
}

// Only the first lineage counts, as for the platform.
bool ParseAttributes(ByteReader sequence, bool withLineage, ApkSigner* signer) {
  bool lineageSeen = false;
  return ForEachPrefixed(sequence, [&](ByteReader item) {
    uint32_t id = 0;
    if (!item.ReadU32LE(&id)) return false;
    // Other attributes are accepted unread, and for v2, where withLineage is false, this holds for
    // a lineage too. A second lineage is skipped without being parsed, so damage in it does not
    // refuse the signer.
    if (!withLineage || id != kProofOfRotationAttrId || lineageSeen) return true;
    lineageSeen = true;
    return ParseLineage(item, &signer->lineage);
  });
}

SigningBlockDamage ParseSigner(ByteReader record, ApkScheme scheme, ApkSigner* out) {
  // The v3 and v3.1 layouts carry a minimum and maximum SDK twice, once inside the signed data and
  // once outside it. In v2 neither pair exists, and reading them would shift every later field.
  const bool v3 = scheme != ApkScheme::kV2;
  ByteReader signedData;
  if (!record.ReadU32LengthPrefixed(&signedData)) return SigningBlockDamage::kSchemeBlock;
  // Keeps the whole signed data, so it must come before the reads below move the reader.
  out->signedData.assign(signedData.rest());
  ByteReader digests, certificates, attributes;
  if (!signedData.ReadU32LengthPrefixed(&digests) ||
      !signedData.ReadU32LengthPrefixed(&certificates) ||
      (v3 &&
       (!signedData.ReadU32LE(&out->signedMinSdk) || !signedData.ReadU32LE(&out->signedMaxSdk))) ||
      !signedData.ReadU32LengthPrefixed(&attributes)) {
    return SigningBlockDamage::kSchemeBlock;
  }
  if (!ParseDigests(digests, &out->digests) ||
      !ParseCertificates(certificates, &out->certificates) ||
      !ParseAttributes(attributes, v3, out)) {
    return SigningBlockDamage::kSchemeBlock;
  }
  ByteReader signatures;
  // These fields follow the signed data in the record itself, so they come from record and not
  // from signedData. The || chain reads them in file order and must not be rearranged.
  if ((v3 && (!record.ReadU32LE(&out->minSdk) || !record.ReadU32LE(&out->maxSdk))) ||
      !record.ReadU32LengthPrefixed(&signatures) ||
      !ParseSignatures(signatures, &out->signatures) ||
      !ReadU32Prefixed(&record, &out->publicKey)) {
    return SigningBlockDamage::kSchemeBlock;
  }
  // An empty certificate list is well formed but names nobody. Refusing it here lets
  // ChoosePackageCertificate call certificates.front() on a parsed signer.
  return out->certificates.empty() ? SigningBlockDamage::kNoSigner : SigningBlockDamage::kNone;
}

SigningBlockDamage ParseSchemeBlock(ByteReader value, ApkScheme scheme, ApkSchemeBlock* out) {
  out->scheme = scheme;
  ByteReader signers;
  if (!value.ReadU32LengthPrefixed(&signers)) return SigningBlockDamage::kSchemeBlock;
  if (signers.empty()) return SigningBlockDamage::kNoSigner;
  // One damaged signer refuses the whole scheme block, even when the signers before it were
  // parsed.
  while (!signers.empty()) {
    ByteReader record;
    if (!signers.ReadU32LengthPrefixed(&record)) return SigningBlockDamage::kSchemeBlock;
    ApkSigner signer;
    const SigningBlockDamage damage = ParseSigner(record, scheme, &signer);
    if (damage != SigningBlockDamage::kNone) return damage;
    out->signers.push_back(std::move(signer));
  }
  return SigningBlockDamage::kNone;
}

// Null means that the id is not a signature scheme, and the caller skips such a pair. The pointer
// leads into block, so storing through it fills in the result.
std::optional<ApkSchemeBlock>* SchemeSlot(uint32_t id, ApkSigningBlock* block) {
  switch (id) {
    case kApkSchemeV2Id:
      return &block->v2;
    case kApkSchemeV3Id:
      return &block->v3;
    case kApkSchemeV31Id:
      return &block->v31;
    default:
      return nullptr;
  }
}

// Any id other than v2 and v3 comes out as v3.1, so call it just for ids that SchemeSlot accepted.
ApkScheme SchemeOf(uint32_t id) {
  return id == kApkSchemeV2Id   ? ApkScheme::kV2
         : id == kApkSchemeV3Id ? ApkScheme::kV3
                                : ApkScheme::kV31;
}

// Clears the schemes but leaves the offsets and the end record, then returns damage so that a
// caller can clear and return in one statement.
SigningBlockDamage Refuse(SigningBlockDamage damage, ApkSigningBlock* out) {
  out->v2.reset();
  out->v3.reset();
  out->v31.reset();
  return damage;
}

struct CertificateDeleter {
  void operator()(CertificateObject* certificate) const {
    // The slot takes the address of a pointer. What it gets is the address of this parameter, a
    // local copy, so the unique_ptr is not changed by it.
    auto destroy = Slot<VO_SLOT_FREE_CERTIFICATE>();
    if (destroy != nullptr) destroy(&certificate);
  }
};
using CertificatePtr = std::unique_ptr<CertificateObject, CertificateDeleter>;

// Through the certificate slots, as the key cache reads a certificate.
CertificatePtr ParseCertificate(std::string_view der) {
  auto construct = Slot<VO_SLOT_NEW_CERTIFICATE>();
  // The size is tested before the casts to int below, which a longer input would overflow.
  if (construct == nullptr || der.empty() || der.size() > INT_MAX) return nullptr;
  ByteBufferPtr bytes = NewByteBuffer(static_cast<int>(der.size()));
  if (bytes == nullptr) return nullptr;
  bytes->append(bytes.get(), reinterpret_cast<const VoUInt8*>(der.data()),
                static_cast<int>(der.size()));
  return CertificatePtr(construct(bytes.get()));
}

// KeyBits: the subjectPublicKey BIT STRING content, empty when there is none.
// No size limit here: a key too large for the cache is refused where it is
// stored, with the cache's own code.
std::string KeyBits(std::string_view der) {
  CertificatePtr object = ParseCertificate(der);
  if (object == nullptr || object->getPublicKey == nullptr) return {};
  ByteBufferPtr key(object->getPublicKey(object.get()));
  if (key == nullptr || key->length <= 0) return {};
  // Copies the bits out, since key and object are both released on return.
  return std::string(reinterpret_cast<const char*>(key->data), static_cast<size_t>(key->length));
}

}  // namespace

PackageFile::PackageFile(const char* path) {
  if (path == nullptr) return;
  fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  struct stat st;
  if (::fstat(fd_, &st) != 0 || st.st_size < 0) {
    ::close(fd_);
    // Keeps the destructor from closing the descriptor a second time and makes ReadAt refuse.
    fd_ = -1;
    return;
  }
  size_ = static_cast<uint64_t>(st.st_size);
}

PackageFile::~PackageFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool PackageFile::ReadAt(uint64_t offset, size_t n, std::string* out) const {
  // Compares n with the space left instead of adding offset and n, which could wrap. With size 100
  // and offset 90, n may be at most 10. The test of offset comes first so that the subtraction
  // cannot go below zero.
  if (fd_ < 0 || offset > size_ || n > size_ - offset ||
      offset > static_cast<uint64_t>(INT64_MAX)) {
    return false;
  }
  out->resize(n);
  size_t done = 0;
  while (done < n) {
    const ssize_t got =
        ::pread(fd_, out->data() + done, n - done, static_cast<off_t>(offset + done));
    // A read broken off by a signal is tried again. A result of 0 means that the file is now
    // shorter than when it was opened, and this counts as a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      out->clear();
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

bool PackageMemory::ReadAt(uint64_t offset, size_t n, std::string* out) const {
  // The same bounds test as for a file, but a failure here leaves out as it was, where a failed
  // pread clears it.
  if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
  out->assign(bytes_.substr(static_cast<size_t>(offset), n));
  return true;
}

SigningBlockDamage ReadApkSigningBlock(const PackageBytes& package, ApkSigningBlock* out) {
  *out = ApkSigningBlock();
  const uint64_t size = package.size();
  if (size < kEndOfCentralDirectorySize) return SigningBlockDamage::kNoEndOfCentralDirectory;
  const size_t tailSize = static_cast<size_t>(size < kEndOfCentralDirectorySize + kMaxZipComment
                                                  ? size
                                                  : kEndOfCentralDirectorySize + kMaxZipComment);
  std::string tail;
  if (!package.ReadAt(size - tailSize, tailSize, &tail)) return SigningBlockDamage::kRead;

  // The end record is the one whose comment runs exactly to the end of the
  // file; a signature inside a comment does not count.
  std::optional<size_t> at;
  uint32_t directorySize = 0, directoryOffset = 0;
  // Tries the shortest comment first, so the start moves back from the end of the file. In a tail
  // of 1000 bytes a comment of 5 puts the record at 973, and it counts only if it declares 5
  // itself.
  for (size_t commentLength = 0; commentLength + kEndOfCentralDirectorySize <= tailSize;
       ++commentLength) {
    const size_t start = tailSize - kEndOfCentralDirectorySize - commentLength;
    ByteReader record(std::string_view(tail).substr(start));
    uint32_t magic = 0;
    uint16_t declaredComment = 0;
    // The skip passes the disk numbers and entry counts, from offset 4 to the directory size at
    // 12. A rejected candidate may already have overwritten the size and offset, so the loop must
    // stop at the match.
    if (!record.ReadU32LE(&magic) || magic != kEndOfCentralDirectoryMagic || !record.Skip(8) ||
        !record.ReadU32LE(&directorySize) || !record.ReadU32LE(&directoryOffset) ||
        !record.ReadU16LE(&declaredComment) || declaredComment != commentLength) {
      continue;
    }
    at = start;
    break;
  }
  if (!at) return SigningBlockDamage::kNoEndOfCentralDirectory;
  // Turns a position in the tail into one in the file. For 1000000 bytes without a comment the
  // tail starts at 934443 and the record at 65535 in it, which gives 999978.
  out->endOfCentralDirectoryOffset = size - tailSize + *at;
  out->endOfCentralDirectory = tail.substr(*at);
  out->centralDirectoryOffset = directoryOffset;
  out->centralDirectorySize = directorySize;
  // The directory must end where the end record starts: anything else (a
  // Zip64 archive among them) hides bytes from the digests.
  if (out->centralDirectoryOffset > out->endOfCentralDirectoryOffset ||
      out->centralDirectoryOffset + out->centralDirectorySize != out->endOfCentralDirectoryOffset) {
    return SigningBlockDamage::kCentralDirectoryBounds;
  }
  // With no block, blockOffset equals the start of the central directory. That is a normal result:
  // too little room or a missing magic gives kNone with no scheme set.
  out->blockOffset = out->centralDirectoryOffset;
  if (out->centralDirectoryOffset < kMinBlockSize) return SigningBlockDamage::kNone;

  std::string footer;
  if (!package.ReadAt(out->centralDirectoryOffset - kBlockFooterSize, kBlockFooterSize, &footer)) {
    return SigningBlockDamage::kRead;
  }
  ByteReader footerReader(footer);
  uint64_t blockSize = 0;
  std::string_view magic;
  if (!footerReader.ReadU64LE(&blockSize) || !footerReader.ReadBytes(kBlockMagic.size(), &magic) ||
      magic != kBlockMagic) {
    return SigningBlockDamage::kNone;
  }
  // The size field does not count its own leading copy, so the block takes blockSize + 8 bytes.
  // The upper limit is tested before that sum to keep it from wrapping. With the directory at 4096
  // and a blockSize of 4080, the block starts at 8.
  if (blockSize < kBlockFooterSize || blockSize > kMaxApkSigningBlock ||
      blockSize + 8 > out->centralDirectoryOffset) {
    return SigningBlockDamage::kBlockSize;
  }
  const uint64_t blockOffset = out->centralDirectoryOffset - (blockSize + 8);
  std::string block;
  if (!package.ReadAt(blockOffset, static_cast<size_t>(blockSize + 8), &block)) {
    return SigningBlockDamage::kRead;
  }
  out->blockOffset = blockOffset;
  return ParseSigningBlockPairs(block, out);
}

SigningBlockDamage ParseSigningBlockPairs(std::string_view block, ApkSigningBlock* out) {
  Refuse(SigningBlockDamage::kNone, out);
  if (block.size() < kMinBlockSize) return SigningBlockDamage::kBlockSize;
  ByteReader reader(block);
  uint64_t headerSize = 0, footerSize = 0;
  std::string_view pairs, magic;
  // Both size fields must agree with the real length. After the header the pairs take all but the
  // last 24 bytes, so a block of 32 bytes has none. The size test above keeps this subtraction
  // from wrapping.
  if (!reader.ReadU64LE(&headerSize) || headerSize != block.size() - 8 ||
      !reader.ReadBytes(reader.remaining() - kBlockFooterSize, &pairs) ||
      !reader.ReadU64LE(&footerSize) || footerSize != headerSize ||
      !reader.ReadBytes(kBlockMagic.size(), &magic) || magic != kBlockMagic) {
    return SigningBlockDamage::kBlockSize;
  }
  ByteReader pairReader(pairs);
  while (!pairReader.empty()) {
    ByteReader pair;
    uint32_t id = 0;
    if (!pairReader.ReadU64LengthPrefixed(&pair) || !pair.ReadU32LE(&id)) {
      return Refuse(SigningBlockDamage::kPairs, out);
    }
    // The first block of an id is the one the platform reads.
    std::optional<ApkSchemeBlock>* slot = SchemeSlot(id, out);
    // Skipping is enough, since pairReader already stands behind this pair. A repeated id is not
    // parsed, so damage in it goes unreported.
    if (slot == nullptr || slot->has_value()) continue;
    ApkSchemeBlock scheme;
    const SigningBlockDamage damage = ParseSchemeBlock(pair, SchemeOf(id), &scheme);
    if (damage != SigningBlockDamage::kNone) return Refuse(damage, out);
    *slot = std::move(scheme);
  }
  return SigningBlockDamage::kNone;
}

// Picks a signer by SDK level: v3.1 first, then v3, then the first v2 signer, which has no range
// to test. With v3.1 from 33 and v3 for 24 to 32, level 30 gives the v3 signer. The result points
// into block and is valid only as long as block is unchanged; scheme is written only when a signer
// is found.
const ApkSigner* VerifiedSigner(const ApkSigningBlock& block, int sdk, ApkScheme* scheme) {
  const auto inRange = [sdk](const ApkSigner& signer) {
    // Widening keeps the comparison signed, so a maximum of 4294967295 stays above any sdk and a
    // negative sdk is not taken for a large one.
    return static_cast<int64_t>(signer.minSdk) <= sdk && sdk <= static_cast<int64_t>(signer.maxSdk);
  };
  for (const std::optional<ApkSchemeBlock>* candidate : {&block.v31, &block.v3}) {
    if (!candidate->has_value()) continue;
    for (const ApkSigner& signer : (*candidate)->signers) {
      if (!inRange(signer)) continue;
      if (scheme != nullptr) *scheme = (*candidate)->scheme;
      return &signer;
    }
  }
  if (block.v2 && !block.v2->signers.empty()) {
    if (scheme != nullptr) *scheme = ApkScheme::kV2;
    return &block.v2->signers.front();
  }
  return nullptr;
}

int DeviceSdkLevel() {
  char value[platform::kSystemPropertyValueMax] = {};
  const int length = platform::SystemPropertyGet("ro.build.version.sdk", value);
  // An unknown level counts as the highest one. Then a v3 or v3.1 signer matches only if its range
  // reaches INT32_MAX.
  if (length <= 0) return INT32_MAX;
  int64_t level = 0;
  for (int i = 0; i < length; ++i) {
    if (value[i] < '0' || value[i] > '9') return INT32_MAX;
    level = level * 10 + (value[i] - '0');
    // Tested after each digit, so level stays far below the int64_t limit however long the value
    // is.
    if (level > INT32_MAX) return INT32_MAX;
  }
  return level > 0 ? static_cast<int>(level) : INT32_MAX;
}

bool IsRsaCertificate(std::string_view der) {
  CertificatePtr object = ParseCertificate(der);
  PublicKeyInfoObject* info = object != nullptr && object->getPublicKeyInfo != nullptr
                                  ? object->getPublicKeyInfo(object.get())
                                  : nullptr;
  if (info == nullptr || info->algorithm == nullptr || info->algorithm->value == nullptr)
    return false;
  // The comparison covers length and bytes, so an identifier that merely begins with the RSA one
  // does not match.
  const ByteBuffer* oid = info->algorithm->value;
  return std::string_view(reinterpret_cast<const char*>(oid->data),
                          static_cast<size_t>(oid->length)) == kRsaEncryptionOid;
}

PackageCertificate ChoosePackageCertificate(const std::string* v1Certificate,
                                            const ApkSigningBlock* block, int sdk) {
  PackageCertificate result;
  // Without a scheme block the v1 certificate decides alone, and having neither is an error.
  if (block == nullptr || !block->HasScheme()) {
    if (v1Certificate == nullptr) {
      result.code = VO_PACKAGE_NO_VERIFIED_SIGNER;
    } else {
      result.certificate = *v1Certificate;
    }
    return result;
  }
  ApkScheme scheme = ApkScheme::kV2;
  const ApkSigner* signer = VerifiedSigner(*block, sdk, &scheme);
  if (signer == nullptr) {
    result.code = VO_PACKAGE_NO_VERIFIED_SIGNER;
    return result;
  }
  if (v1Certificate == nullptr) {
    result.scheme = scheme;
    // After a key rotation the first lineage node gives the certificate, so the package keeps the
    // identity it had before. Without a lineage it is the signer's first certificate.
    result.certificate = signer->lineage.empty() ? signer->certificates.front()
                                                 : signer->lineage.front().certificate;
    return result;
  }

  const std::string v1Key = KeyBits(*v1Certificate);
  bool verified = false;
  // Compares keys, not whole certificates, so one reissued for the same key still matches. The
  // test for an empty v1Key matters because KeyBits returns empty on failure, and two failures
  // would otherwise count as equal.
  const auto consider = [&](const std::string& certificate) {
    if (!verified && !v1Key.empty() && KeyBits(certificate) == v1Key) verified = true;
  };
  for (const std::string& certificate : signer->certificates) consider(certificate);
  for (const LineageNode& node : signer->lineage) consider(node.certificate);
  // All v2 signers count, even when a v3 signer was chosen, so a v1 key that appears only in the
  // v2 block is accepted.
  if (block->v2) {
    for (const ApkSigner& v2 : block->v2->signers) {
      for (const std::string& certificate : v2.certificates) consider(certificate);
    }
  }
  // The v1 key is found nowhere in the block, so the result names the scheme but carries no
  // certificate.
  if (!verified) {
    result.code = VO_PACKAGE_RESIGNED;
    result.scheme = scheme;
    return result;
  }
  // On a match the v1 certificate itself is returned, even if the block holds another one for the
  // same key.
  result.certificate = *v1Certificate;
  return result;
}

}  // namespace vraxeg
