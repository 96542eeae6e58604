// The parts of an X.509 certificate the tool reads on its own, beside the
// library's certificate objects: the whole SubjectPublicKeyInfo (which a
// v2/v3 signer record repeats and its signature is verified with), the
// key's algorithm, and the subject as apksigner and keytool print it.
// Input is never trusted: every element is read through a bounded reader.
#ifndef VRAXEG_TOOLS_TOOL_X509_H_
#define VRAXEG_TOOLS_TOOL_X509_H_

#include <string>
#include <string_view>

namespace vraxeg::tool {

enum class KeyAlgorithm { kRsa, kEc, kDsa, kOther };

struct CertificateInfo {
  std::string der;            // the certificate's own bytes
  std::string subject;        // "CN=app, O=Tool Test, C=US": last RDN first, as the JVM prints it
  std::string publicKeyInfo;  // SubjectPublicKeyInfo DER
  KeyAlgorithm keyAlgorithm = KeyAlgorithm::kOther;
  std::string keyAlgorithmName;  // "RSA", "EC", "DSA", or the dotted identifier
  std::string sha256;            // of der, lower-case hex
};

// ReadCertificate parses the Certificate that der starts with (bytes after
// it are ignored, as the library ignores them). Throws ToolError starting
// with what when it is not one.
CertificateInfo ReadCertificate(std::string_view der, const std::string& what);

// DescribeCertificate names a certificate in messages as apksigner prints
// it ("CN=app, O=Tool Test, certificate SHA-256 ..."); only the digest when
// it does not parse. Never throws ToolError.
std::string DescribeCertificate(std::string_view der);

// FirstElement: the first DER element of bytes (such as the certificates
// field of a PKCS #7 SignedData), whole; empty when none parses.
std::string FirstElement(std::string_view bytes);

// KeyAlgorithmOf names the algorithm of a SubjectPublicKeyInfo; kOther with
// an empty name when spki does not parse.
KeyAlgorithm KeyAlgorithmOf(std::string_view spki, std::string* name);

// The message every refusal of a non-RSA key carries.
inline constexpr char kRsaOnly[] = "the kit binds only to RSA signing keys";

struct RsaPublicKey {
  std::string modulus;   // unsigned big-endian, no leading zero
  std::string exponent;  // the same
};

// ReadRsaPublicKey takes n and e from an RSA SubjectPublicKeyInfo; false
// when spki is anything else.
bool ReadRsaPublicKey(std::string_view spki, RsaPublicKey* out);

// Sha256Hex: SHA-256 of bytes as lower-case hex.
std::string Sha256Hex(std::string_view bytes);

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_X509_H_
