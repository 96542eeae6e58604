/*
 * Turns whatever the user names as a certificate source into the public-key bytes an image is
 * packed for. LoadSigningKey is the main path: it looks at the first bytes of the file, refuses
 * key stores and bundles, and reduces a package, a PEM or DER signature block or a bare
 * certificate to one DER certificate, from which KeyOfCertificate takes the key. For packages,
 * ReadPackageSigning gathers the v1 block and the APK signing block first, and
 * ChooseSigningCertificate then picks between them for one SDK level. A key returned by
 * KeyOfCertificate has passed CheckSigningKey, and refusals are thrown as ToolError with the
 * source named in the text. The steps share no state, so everything they need travels in arguments
 * and results.
 */
#include "tool_keys.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/error_record.h"
#include "core/owned.h"
#include "crypto/encoding.h"
#include "store/package_access.h"
#include "store/public_key_cache.h"
#include "tool_apk_verify.h"
#include "tool_config.h"
#include "tool_text.h"
#include "tool_x509.h"
#include "vraxeg/certificate.h"
#include "vraxeg/public_key.h"
#include "vraxeg/store.h"

namespace vraxeg::tool {
namespace {

// The content type of a PKCS #7 SignedData ContentInfo.
const std::string kSignedDataOid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 11);

std::string ReadAll(const std::string& path) {
  return ReadFileBytes(path, "the certificate source " + path);
}

// Copies the bytes into a buffer the caller owns. Lengths are int on the buffer side, so the input
// has to stay below 2 GiB for the casts to keep its size.
ByteBufferPtr BufferOf(const std::string& bytes) {
  ByteBufferPtr bb = NewByteBuffer(static_cast<int>(bytes.size()));
  if (bb == nullptr) throw ToolError("out of memory");
  bb->append(bb.get(), reinterpret_cast<const VoUInt8*>(bytes.data()),
             static_cast<int>(bytes.size()));
  return bb;
}

// Copies by length, so zero bytes inside DER survive; the buffer stays with the caller.
std::string Of(const ByteBuffer* bb) {
  return std::string(reinterpret_cast<const char*>(bb->data), static_cast<size_t>(bb->length));
}

// PemBody decodes the first PEM block and reports its label.
std::string PemBody(const std::string& text, std::string* label) {
  // The literal is 11 characters long, hence the + 11 that steps to the label. When it is not
  // found, begin is npos and begin + 11 wraps round to 10; that search is harmless, and the test
  // of begin below rejects the text before labelEnd is used.
  const size_t begin = text.find("-----BEGIN ");
  const size_t labelEnd = text.find("-----", begin + 11);
  if (begin == std::string::npos || labelEnd == std::string::npos) {
    throw ToolError("no PEM block found");
  }
  *label = text.substr(begin + 11, labelEnd - begin - 11);
  // The base64 text runs from the first line break after the label to the END line with the same
  // label. A block written on one line either has no line break or has it only after the END line
  // (end < body), and both cases are refused. The slice handed to the decoder still contains its
  // line breaks.
  const size_t body = text.find('\n', labelEnd);
  const size_t end = text.find("-----END " + *label + "-----", labelEnd);
  if (body == std::string::npos || end == std::string::npos || end < body) {
    throw ToolError("the PEM block " + *label + " has no end line");
  }
  ByteBufferPtr decoded(Base64Decode(BufferOf(text.substr(body, end - body)).get()));
  if (decoded == nullptr || decoded->length == 0) {
    throw ToolError("the PEM block " + *label + " is not valid base64");
  }
  return Of(decoded.get());
}

// Tells a bare PKCS #7 block from a bare certificate by the first 11 bytes of the extracted
// content. Content shorter than that compares unequal, so it counts as a certificate and its
// parser reports what is wrong.
bool IsSignedData(const std::string& der) {
  ByteBufferPtr content(_RSpa_f__(BufferOf(der).get()));
  return content != nullptr &&
         Of(content.get()).compare(0, kSignedDataOid.size(), kSignedDataOid) == 0;
}

// V1BlockOfPackage picks the signature block the way ReadSigningBlock
// does; nullopt when the package has none.
std::optional<std::string> V1BlockOfPackage(const std::string& path, std::string* entryName) {
  int error = 0;
  ZipArchivePtr archive(ZipOpen(path.c_str(), 0, &error));
  if (archive == nullptr)
    throw ToolError(path + " is not a readable zip (libzip error " + std::to_string(error) + ")");
  // This has to come before any entry is picked. The loop below opens and stats an entry by its
  // name, not its index, which identifies one entry only when no name occurs twice.
  ErrorRecord err{};
  CheckPackageIntegrity(archive.get(), &err);
  if (Failed(&err)) {
    throw ToolError(path + " holds two entries of the same name (entries " +
                    std::to_string(err.preserve) + " and " + std::to_string(err.extra) +
                    "); the library refuses such a package");
  }
  const int entries = ZipEntryCount(archive.get());
  // The first matching name in archive order decides. If that entry cannot be used the function
  // throws instead of trying the next one, so a result never comes from a later block.
  for (int i = 0; i < entries; ++i) {
    const char* name = ZipEntryName(archive.get(), static_cast<uint64_t>(i), 0);
    if (name == nullptr || !IsSigningBlockName(name)) continue;
    zip_stat_t st;
    ZipStatInit(&st);
    // Declared after the archive, so it is destroyed before it; the entry handle must not outlive
    // the archive it was opened from.
    ZipEntryPtr entry(ZipOpenEntry(archive.get(), name, 0));
    if (entry == nullptr || ZipStat(archive.get(), name, 0, &st) != 0) {
      throw ToolError("cannot read " + std::string(name) + " of " + path);
    }
    // The claimed size comes from the package itself, so it is bounded before it decides how much
    // memory is allocated.
    if (!EntrySizeFits(st, kMaxSignatureBlock)) {
      throw ToolError(std::string(name) + " of " + path + " claims " + std::to_string(st.size) +
                      " bytes, more than its entry holds or than a signature block takes (under " +
                      std::to_string(kMaxSignatureBlock) + "); the library refuses it (code " +
                      std::to_string(VO_NO_MEMORY) + ")");
    }
    // One byte more than claimed gives an entry that is longer than it says room to show it. With
    // a claim of 1000 the buffer has 1001 bytes: a result of 1001 takes the first refusal below,
    // 990 or -1 the second. Both comparisons are made on signed values so that a negative result
    // does not turn into a huge one.
    std::string block(st.size + 1, '\0');
    const int64_t got = ReadClaimedEntry(entry.get(), st, block.data());
    if (got > static_cast<int64_t>(st.size)) {
      throw ToolError(std::string(name) + " of " + path + " inflates past the " +
                      std::to_string(st.size) +
                      " bytes its entry claims; the library refuses it (code " +
                      std::to_string(VO_SIGNING_BLOCK_UNREADABLE) + ")");
    }
    if (got != static_cast<int64_t>(st.size)) {
      throw ToolError("cannot read " + std::string(name) + " of " + path);
    }
    // Drops the spare byte, so the block holds exactly the entry's bytes before it is parsed.
    block.resize(st.size);
    *entryName = name;
    return block;
  }
  return std::nullopt;
}

// Returns at most n bytes. A shorter file sets the stream's fail bit, but gcount still tells how
// much arrived, so a 10-byte file gives a 10-byte head and an empty file an empty one.
std::string ReadHead(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ToolError("cannot read the certificate source " + path + ": " + std::strerror(errno));
  }
  std::string head(n, '\0');
  in.read(head.data(), static_cast<std::streamsize>(n));
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

// Only the path is lowered, so suffix has to be given in lower case: ".JKS" as a suffix would
// match nothing, while "release.JKS" matches ".jks".
bool EndsWith(const std::string& path, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (path.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != suffix[i])
      return false;
  }
  return true;
}

// IsKeyStore: a PKCS #12 file (a SEQUENCE opening with version 3 and a
// data ContentInfo), a Java key store (its magic numbers), or a file named
// as one. Such a file holds the private key too; the tool needs only the
// certificate, which keytool exports.
bool IsKeyStore(const std::string& path, const std::string& head) {
  static const std::string kJks("\xfe\xed\xfe\xed", 4), kJceks("\xce\xce\xce\xce", 4);
  static const std::string kVersion3("\x02\x01\x03\x30", 4);
  static const std::string kDataOid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01", 11);
  // Comparing a head of fewer than 4 bytes gives unequal and does not throw, so short files just
  // fall through to the other tests.
  if (head.compare(0, 4, kJks) == 0 || head.compare(0, 4, kJceks) == 0) return true;
  // The version follows the outer SEQUENCE's tag and length, so its offset depends on how the
  // length is written: 2 for a short length, 4 for 30 82 xx xx, 6 for 30 84 and four bytes. With
  // two-byte lengths the OID then ends at byte 22 (4 + 3 + 4 + 11), inside the 32 bytes
  // LoadSigningKey reads; a much smaller head would miss it.
  if (!head.empty() && head[0] == '\x30') {
    const size_t version = head.find(kVersion3);
    if (version != std::string::npos && version <= 6 &&
        head.find(kDataOid, version) != std::string::npos) {
      return true;
    }
  }
  // The name alone is enough here, so even a plain certificate saved as cert.p12 is refused as a
  // key store.
  for (const char* suffix : {".p12", ".pfx", ".jks", ".keystore", ".bks"}) {
    if (EndsWith(path, suffix)) return true;
  }
  return false;
}

bool EndsWithAab(const std::string& path) {
  // Guards the subtraction below, which would wrap for a path of fewer than 4 characters.
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".aab";
}

// KeyLengthOf: the length of the first certificate's key, or -1.
int KeyLengthOf(ByteBuffer* certificate) {
  CertificateObject* object = _t_o_X_D_s_(certificate);
  if (object == nullptr) return -1;
  ByteBuffer* key = object->getPublicKey(object);
  // The length is copied out before the key and then the certificate object are released; neither
  // may be touched afterwards.
  const int length = key != nullptr ? key->length : -1;
  g_freeByte(key);
  _t_o_X_E_s_(&object);
  return length;
}

}  // namespace

// Accepts sizes from 64 up to one below the cache's capacity. With exponent 65537 an RSA 2048 key
// takes 271 bytes (a 270-byte DER key and the leading zero byte) and a 3072-bit key 399, which is
// past the 384 at which the cache refuses.
void CheckSigningKey(const SigningKey& key) {
  if (key.bytes.size() >= VO_PUBLIC_KEY_CAPACITY) {
    throw ToolError("the public key of " + key.origin + " takes " +
                    std::to_string(key.bytes.size()) + " bytes; the library's key cache holds " +
                    "fewer than " + std::to_string(VO_PUBLIC_KEY_CAPACITY) +
                    " (RSA 2048 fits, 3072 and 4096 do not)");
  }
  if (key.bytes.size() < 64) {
    throw ToolError("the public key of " + key.origin + " takes " +
                    std::to_string(key.bytes.size()) +
                    " bytes; under 64 bytes the item key is all zero, which protects nothing");
  }
}

// The name is tried first, so a .aab path counts as a bundle without being opened. Any other file
// that does not open as a zip gives false, not an error, and the caller's next read has to report
// it.
bool IsAppBundle(const std::string& path) {
  if (EndsWithAab(path)) return true;
  int error = 0;
  ZipArchivePtr archive(ZipOpen(path.c_str(), 0, &error));
  return archive != nullptr && zip_name_locate(archive.get(), "BundleConfig.pb", 0) >= 0;
}

PackageSigning ReadPackageSigning(const std::string& path) {
  PackageSigning out;
  std::string entry;
  // The v1 block is read first because V1BlockOfPackage also checks the zip as a whole: an
  // unreadable archive or a repeated name is refused before the signing block is looked at.
  if (const std::optional<std::string> block = V1BlockOfPackage(path, &entry)) {
    ByteBufferPtr certificates(_RSpa_a__(BufferOf(*block).get()));
    std::string first;
    if (certificates != nullptr) first = FirstElement(Of(certificates.get()));
    if (first.empty()) {
      throw ToolError(entry + " of " + path + ": the signature block holds no certificate");
    }
    out.v1Certificate = first;
    out.v1Entry = entry;
  }
  PackageFile file(path.c_str());
  if (!file.ok()) throw ToolError("cannot read " + path);
  const SigningBlockDamage damage = ReadApkSigningBlock(file, &out.block);
  if (damage != SigningBlockDamage::kNone) {
    throw ToolError(path + ": its APK signing block is damaged: " + DamageText(damage) +
                    "; the library refuses such a package (code " +
                    std::to_string(VO_SIGNING_BLOCK_DAMAGED) + ")");
  }
  // After this test the result holds a v1 certificate with its entry name, a v2/v3 scheme, or
  // both. ChooseSigningCertificate depends on having at least one of them.
  if (!out.v1Certificate && !out.block.HasScheme()) {
    throw ToolError(path + " holds no v2/v3 signing block and no signature block (*.RSA): is "
                           "the package signed with an RSA key?");
  }
  return out;
}

ChosenCertificate ChooseSigningCertificate(const PackageSigning& signing, const std::string& path,
                                           int sdk) {
  // A null block tells the selection below that only the v1 certificate is there to choose from.
  // VerifiedSigner is then skipped and scheme keeps its initial value.
  const ApkSigningBlock* block = signing.block.HasScheme() ? &signing.block : nullptr;
  ApkScheme scheme = ApkScheme::kV1;
  const ApkSigner* verified = block != nullptr ? VerifiedSigner(*block, sdk, &scheme) : nullptr;
  if (verified != nullptr) {
    std::string name;
    // Checked before the choice is made, so an EC signer is reported by algorithm and certificate
    // even if an RSA v1 block lies beside it.
    if (KeyAlgorithmOf(verified->publicKey, &name) != KeyAlgorithm::kRsa) {
      throw ToolError(path + ": the key of its " + SchemeName(scheme) + " signer (" +
                      DescribeCertificate(verified->certificates.front()) + ") is " +
                      (name.empty() ? std::string("unreadable") : name) + ": " + kRsaOnly);
    }
  }
  const PackageCertificate chosen = ChoosePackageCertificate(
      signing.v1Certificate ? &*signing.v1Certificate : nullptr, block, sdk);
  // This message quotes both certificates, so it needs both to be present. The same code without
  // one of them falls through to the general refusal further down, which gives only the number.
  if (chosen.code == VO_PACKAGE_RESIGNED && verified != nullptr && signing.v1Certificate) {
    throw ToolError(
        path + ": the v1 block's certificate (" + signing.v1Entry + ": " +
        DescribeCertificate(*signing.v1Certificate) +
        ") is not the one the platform verifies (the " + SchemeName(scheme) +
        " signer: " + DescribeCertificate(verified->certificates.front()) +
        "): the package was re-signed with another key while keeping the original v1 block; "
        "the library refuses it (code " +
        std::to_string(VO_PACKAGE_RESIGNED) + ")");
  }
  if (chosen.code == VO_PACKAGE_NO_VERIFIED_SIGNER) {
    throw ToolError(path + ": it has no v2 signer and none of its v3 signers covers SDK level " +
                    std::to_string(sdk) + "; the library refuses it there (code " +
                    std::to_string(VO_PACKAGE_NO_VERIFIED_SIGNER) + ")");
  }
  if (chosen.code != 0 || chosen.certificate.empty()) {
    throw ToolError(path + ": no certificate to bind to (code " + std::to_string(chosen.code) +
                    ")");
  }
  ChosenCertificate out;
  out.certificate = chosen.certificate;
  out.from = chosen.scheme;
  if (chosen.scheme == ApkScheme::kV1) {
    out.origin = signing.v1Entry + " of " + path;
  } else {
    // True only when the chosen certificate is the oldest of the lineage and not the signer's
    // current one. For a lineage A, B signed by B, choosing A gives true and choosing B gives
    // false. It affects the wording of origin as well as the returned flag.
    out.fromLineage = verified != nullptr && !verified->lineage.empty() &&
                      verified->lineage.front().certificate == chosen.certificate &&
                      verified->certificates.front() != chosen.certificate;
    out.origin =
        std::string(out.fromLineage ? "the first certificate of the lineage of the " : "the ") +
        SchemeName(chosen.scheme) + " signer of " + path;
  }
  return out;
}

SigningKey KeyOfCertificate(const std::string& der, const std::string& origin) {
  const CertificateInfo info = ReadCertificate(der, origin);
  if (info.keyAlgorithm != KeyAlgorithm::kRsa) {
    throw ToolError(origin + ": the certificate's key is " + info.keyAlgorithmName + ": " +
                    kRsaOnly);
  }
  SigningKey key;
  key.origin = origin;
  ByteBufferPtr certificate = BufferOf(der);
  ByteBufferPtr out = NewByteBuffer(VO_PUBLIC_KEY_LOAD_BUFFER);
  ErrorRecord err{};
  if (!AppendCertificateKey(certificate.get(), out.get(), &err)) {
    const int length = KeyLengthOf(certificate.get());
    if (length >= VO_PUBLIC_KEY_CAPACITY) {
      key.bytes.assign(static_cast<size_t>(length), '\0');
      CheckSigningKey(key);
    }
    throw ToolError(origin + ": no public key could be read from the certificate");
  }
  key.bytes = Of(out.get());
  CheckSigningKey(key);
  return key;
}

SigningKey LoadSigningKey(const std::string& path, int sdk) {
  // The tests run from the most specific to the least: key store, zip, PEM, then DER as the
  // fallback. The whole file is read only once the first two are ruled out, so a large package is
  // not loaded here.
  const std::string head = ReadHead(path, 32);
  if (IsKeyStore(path, head)) {
    throw ToolError(path +
                    " is a key store, not a certificate: export the signing "
                    "certificate with `keytool -exportcert -rfc -keystore " +
                    path + " -alias ALIAS -file cert.pem` (`keytool -list -keystore " + path +
                    "` names the aliases) and give cert.pem");
  }
  // A zip whose first record is a local file header starts with these four bytes. The bundle test
  // has to come before the package is read, because a bundle's own signature would yield the
  // upload key.
  if (head.compare(0, 4, std::string("PK\x03\x04", 4)) == 0) {
    if (IsAppBundle(path)) {
      throw ToolError(path + " is an App Bundle: it is signed with the upload key, and the store "
                             "re-signs the APKs it delivers with the app signing key; give the "
                             "store's app signing certificate instead");
    }
    const ChosenCertificate chosen = ChooseSigningCertificate(ReadPackageSigning(path), path, sdk);
    return KeyOfCertificate(chosen.certificate, chosen.origin);
  }
  const std::string bytes = ReadAll(path);
  std::string der;
  bool block = false;
  // The marker may stand anywhere in the file, so text ahead of the PEM block does no harm. The
  // label then decides between certificate and block; without a marker the DER content does.
  if (bytes.find("-----BEGIN ") != std::string::npos) {
    std::string label;
    der = PemBody(bytes, &label);
    if (label == "PKCS7") {
      block = true;
    } else if (label != "CERTIFICATE" && label != "X509 CERTIFICATE") {
      throw ToolError(path + ": a PEM block " + label + " is neither a CERTIFICATE nor a PKCS7");
    }
  } else {
    der = bytes;
    block = IsSignedData(der);
  }
  if (!block) return KeyOfCertificate(der, path);
  ByteBufferPtr certificates(_RSpa_a__(BufferOf(der).get()));
  const std::string first = certificates != nullptr ? FirstElement(Of(certificates.get()))
                                                    : std::string();
  if (first.empty()) throw ToolError(path + ": the signature block holds no certificate");
  return KeyOfCertificate(first, path);
}

// The digest is appended to a new, empty buffer, so the result is the digest text alone. Pack
// stores this value in the image and CheckComplete compares against it, so both must pass the same
// key bytes.
std::string KeyCheckDigest(const std::string& keyBytes) {
  ByteBufferPtr key = BufferOf(keyBytes);
  ByteBufferPtr digest = NewByteBuffer();
  if (!AppendKeyCheckDigest(key.get(), digest.get())) throw ToolError("cannot digest the key");
  return Of(digest.get());
}

}  // namespace vraxeg::tool
