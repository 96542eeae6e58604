// The signing key the image is packed for, as the library's public-key
// cache holds it: the content of the certificate's subjectPublicKey BIT
// STRING (0x00, then the DER of the RSA public key).
#ifndef VRAXEG_TOOLS_TOOL_KEYS_H_
#define VRAXEG_TOOLS_TOOL_KEYS_H_

#include <string>

namespace vraxeg::tool {

struct SigningKey {
  std::string bytes;   // as GetPublicKey returns them
  std::string origin;  // what the key was taken from, for messages
};

// LoadSigningKey reads the key from path, which holds one of:
//   - a certificate, PEM ("-----BEGIN CERTIFICATE-----") or DER;
//   - a PKCS #7 signature block, PEM ("-----BEGIN PKCS7-----") or DER, such
//     as the META-INF/*.RSA entry of a signed package;
//   - a signed package (zip): its first entry named *.RSA in any case, in
//     the archive's order, as the library picks it.
// The first certificate of a block is taken. Throws ToolError when no key
// can be had or the cache would refuse it (384 bytes or more: RSA keys of
// 3072 bits and up), and for keys under 64 bytes, whose item key would be
// all zero.
SigningKey LoadSigningKey(const std::string& path);

// CheckSigningKey applies the same limits to key bytes the library loaded.
void CheckSigningKey(const SigningKey& key);

// KeyCheckDigest is the check record's value for the key (SHA-1, 40
// lower-case hex digits, over exactly the bytes above).
std::string KeyCheckDigest(const std::string& keyBytes);

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_KEYS_H_
