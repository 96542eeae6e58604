// The signing key the image is packed for, as the library's public-key
// cache holds it: the content of the certificate's subjectPublicKey BIT
// STRING (0x00, then the DER of the RSA public key).
#ifndef VRAXEG_TOOLS_TOOL_KEYS_H_
#define VRAXEG_TOOLS_TOOL_KEYS_H_

#include <optional>
#include <string>

#include "store/apk_signing_block.h"

namespace vraxeg::tool {

struct SigningKey {
  std::string bytes;   // as GetPublicKey returns them
  std::string origin;  // what the key was taken from, for messages
};

// What a package's signatures hold, read as the library reads them.
struct PackageSigning {
  ApkSigningBlock block;                     // HasScheme() false: no v2/v3 signing block
  std::optional<std::string> v1Certificate;  // the v1 block's first certificate (DER)
  std::string v1Entry;                       // the v1 block's entry name
};

// IsAppBundle: path names an App Bundle (.aab, or a zip with the bundle's
// BundleConfig.pb).
bool IsAppBundle(const std::string& path);

// ReadPackageSigning reads the signing block before the central directory
// and the v1 block (the first entry named *.RSA in any case, in the
// archive's order, as ReadSigningBlock picks it). Throws ToolError when the
// package is no readable zip, holds two entries of one name, has a damaged
// signing block, or has neither a v1 block nor a v2/v3 signer.
PackageSigning ReadPackageSigning(const std::string& path);

// The certificate the library binds to.
struct ChosenCertificate {
  std::string certificate;  // DER
  ApkScheme from = ApkScheme::kV1;
  bool fromLineage = false;  // the first certificate of the v3 lineage
  std::string origin;        // for messages: "META-INF/CERT.RSA of app.apk", ...
};

// ChooseSigningCertificate applies the library's rule (ChoosePackageCertificate)
// for a device of SDK level sdk. Throws ToolError for a re-signed package
// (a v1 block whose certificate is not one the platform verifies), a
// verified signer whose key is not RSA, and v3 signers none of which covers
// sdk.
ChosenCertificate ChooseSigningCertificate(const PackageSigning& signing, const std::string& path,
                                           int sdk);

// KeyOfCertificate takes the key of one certificate (DER); throws
// ToolError naming origin for a key that is not RSA and for the limits of
// CheckSigningKey.
SigningKey KeyOfCertificate(const std::string& certificate, const std::string& origin);

// LoadSigningKey reads the key from path, which holds one of:
//   - a certificate, PEM ("-----BEGIN CERTIFICATE-----") or DER;
//   - a PKCS #7 signature block, PEM ("-----BEGIN PKCS7-----") or DER, such
//     as the META-INF/*.RSA entry of a signed package;
//   - a signed package (zip): the certificate the library binds to on a
//     device of SDK level sdk (ChooseSigningCertificate).
// The first certificate of a block is taken. Throws ToolError when no key
// can be had or the cache would refuse it (384 bytes or more: RSA keys of
// 3072 bits and up), for keys under 64 bytes, whose item key would be all
// zero, for keys that are not RSA, and for an App Bundle, which is signed
// with the upload key rather than the app signing key. A key store (PKCS #12,
// JKS) is refused with the keytool command that exports its certificate.
SigningKey LoadSigningKey(const std::string& path, int sdk = DeviceSdkLevel());

// CheckSigningKey applies the same limits to key bytes the library loaded.
void CheckSigningKey(const SigningKey& key);

// KeyCheckDigest is the check record's value for the key (SHA-1, 40
// lower-case hex digits, over exactly the bytes above).
std::string KeyCheckDigest(const std::string& keyBytes);

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_KEYS_H_
