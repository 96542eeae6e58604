/*
 * Parses DER certificates and public key infos to get the subject text, the key algorithm and the
 * numbers of an RSA key, and computes SHA-256 digests through libgcrypt. ReadCertificate walks
 * down the nested elements with one reader per level, then hands the subject to NameText and the
 * key info to KeyAlgorithmOf. KeyAlgorithmOf and ReadRsaPublicKey both split the key info with
 * SpkiParts. NameText and SpkiParts report malformed input as false; ReadCertificate turns that
 * into a ToolError, which DescribeCertificate catches to fall back to a digest alone.
 */
#include "tool_x509.h"

#include <gcrypt.h>

#include <cstdint>
#include <vector>

#include "core/byte_reader.h"
#include "crypto/cipher.h"
#include "tool_config.h"
#include "tool_text.h"

namespace vraxeg::tool {
namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kBitString = 0x03;
constexpr uint8_t kOid = 0x06;
// The explicit [0] tag that wraps the version at the start of a TBSCertificate.
constexpr uint8_t kVersionTag = 0xa0;

using Element = ByteReader::DerElement;

std::string DottedOid(std::string_view bytes) {
  std::string out;
  uint64_t value = 0;
  bool first = true;
  for (unsigned char c : bytes) {
    // The shift below would lose high bits for a larger value, so the whole identifier becomes "?"
    // instead of a wrong number that might equal a known one.
    if (value > (UINT64_MAX >> 7)) return "?";
    value = (value << 7) | (c & 0x7f);
    if (c & 0x80) continue;
    if (first) {
      // The first number packs two arcs as 40 * top + second, where top is at most 2. So 42 gives
      // "1.2" and 85 gives "2.5"; from 80 up the second arc may exceed 39.
      const uint64_t top = value < 80 ? value / 40 : 2;
      out = std::to_string(top) + "." + std::to_string(value - 40 * top);
      first = false;
    } else {
      out += "." + std::to_string(value);
    }
    value = 0;
  }
  return out;
}

// The keywords the JVM prints names with; the others show as their
// identifier.
const char* KeywordOf(const std::string& oid) {
  static const struct {
    const char* oid;
    const char* keyword;
  } kKeywords[] = {
      {"2.5.4.3", "CN"},
      {"2.5.4.6", "C"},
      {"2.5.4.7", "L"},
      {"2.5.4.8", "ST"},
      {"2.5.4.10", "O"},
      {"2.5.4.11", "OU"},
      {"2.5.4.12", "T"},
      {"2.5.4.9", "STREET"},
      {"2.5.4.5", "SERIALNUMBER"},
      {"2.5.4.4", "SURNAME"},
      {"2.5.4.42", "GIVENNAME"},
      {"2.5.4.43", "INITIALS"},
      {"2.5.4.44", "GENERATION"},
      {"2.5.4.46", "DNQ"},
      {"0.9.2342.19200300.100.1.25", "DC"},
      {"0.9.2342.19200300.100.1.1", "UID"},
      {"1.2.840.113549.1.9.1", "EMAILADDRESS"},
  };
  for (const auto& k : kKeywords) {
    if (oid == k.oid) return k.keyword;
  }
  return nullptr;
}

// Appends one code point in one to four bytes by its size; 0xe9, for example, becomes c3 a9.
void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xc0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xe0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    *out += static_cast<char>(0xf0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// StringValue: the text of a directory string; false for other types,
// which are shown in hex as the JVM does.
bool StringValue(const Element& e, std::string* out) {
  out->clear();
  switch (e.tag) {
    // UTF8String, NumericString, PrintableString and IA5String: the bytes are copied as they are,
    // without checking them against the type's character set.
    case 0x0c:
    case 0x12:
    case 0x13:
    case 0x16:
      *out = std::string(e.content);
      return true;
    case 0x14:  // T61: taken as Latin-1
      for (unsigned char c : e.content) AppendUtf8(out, c);
      return true;
    case 0x1e:    // BMP: UCS-2
    case 0x1c: {  // Universal: UCS-4
      const size_t width = e.tag == 0x1e ? 2 : 4;
      ByteReader r(e.content);
      std::string_view unit;
      while (r.ReadBytes(width, &unit)) {
        uint32_t c = 0;
        for (unsigned char b : unit) c = (c << 8) | b;
        AppendUtf8(out, c);
      }
      // True only if the units used up the content exactly. Three bytes of a BMP string are one
      // unit and a leftover, so the result is false and NameText shows the value in hex, ignoring
      // what out holds by then.
      return r.empty();
    }
    default:
      return false;
  }
}

// Quoted as the JVM quotes a value: when it holds a special character or
// leading, trailing or doubled white space.
std::string QuotedValue(const std::string& value) {
  static constexpr std::string_view kSpecials = ",+=\n<>#;\\\"";
  bool quote = false, previousWhite = false;
  std::string body;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool white = c == ' ' || c == '\n';
    if (kSpecials.find(c) != std::string_view::npos || (i == 0 && white) ||
        (white && previousWhite)) {
      quote = true;
    }
    // Both escaped characters are also in kSpecials, so a body with a backslash added is always
    // quoted: a"b comes out as "a\"b". A value such as Tool, Test is quoted without escapes.
    if (c == '"' || c == '\\') body += '\\';
    previousWhite = white;
    body += c;
  }
  // Trailing white space can be seen only once the loop is done. The empty test guards back().
  if (!body.empty() && (body.back() == ' ' || body.back() == '\n')) quote = true;
  return quote ? "\"" + body + "\"" : body;
}

// NameText: the RDNs last first, joined by ", "; values of one RDN by
// " + ".
bool NameText(std::string_view name, std::string* out) {
  // The name holds a SET per RDN, and each SET holds SEQUENCE pairs of identifier and value. Any
  // element out of place fails the whole name, and out is written only after the walk succeeds. An
  // empty name gives an empty text and true.
  ByteReader rdns(name);
  std::vector<std::string> parts;
  Element rdn;
  while (!rdns.empty()) {
    if (!rdns.ReadDerTagged(kSet, &rdn)) return false;
    ByteReader values(rdn.content);
    std::string text;
    Element pair;
    while (!values.empty()) {
      if (!values.ReadDerTagged(kSequence, &pair)) return false;
      ByteReader fields(pair.content);
      Element oid, value;
      if (!fields.ReadDerTagged(kOid, &oid) || !fields.ReadDerElement(&value)) return false;
      const std::string dotted = DottedOid(oid.content);
      const char* keyword = KeywordOf(dotted);
      std::string shown;
      if (StringValue(value, &shown)) {
        shown = QuotedValue(shown);
      } else {
        // The hex covers the whole element, tag and length included, so the value's type can still
        // be read from the text.
        shown = "#" + LowerHex(value.whole);
      }
      if (!text.empty()) text += " + ";
      text += (keyword != nullptr ? keyword : dotted) + "=" + shown;
    }
    parts.push_back(text);
  }
  out->clear();
  // Encoded order is usually the widest part first, so C=US, O=Tool Test, CN=app comes out as
  // "CN=app, O=Tool Test, C=US".
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!out->empty()) *out += ", ";
    *out += *it;
  }
  return true;
}

// SpkiParts: the algorithm identifier and the key bits (after the
// unused-bits byte) of a SubjectPublicKeyInfo.
bool SpkiParts(std::string_view spki, std::string* oid, std::string_view* key) {
  ByteReader outer(spki);
  Element info, algorithm, identifier, bits;
  if (!outer.ReadDerTagged(kSequence, &info) || !outer.empty()) return false;
  ByteReader fields(info.content);
  if (!fields.ReadDerTagged(kSequence, &algorithm) || !fields.ReadDerTagged(kBitString, &bits) ||
      !fields.empty()) {
    return false;
  }
  // Only the identifier is read; algorithm parameters after it, such as an EC curve, are neither
  // checked nor returned.
  ByteReader a(algorithm.content);
  if (!a.ReadDerTagged(kOid, &identifier)) return false;
  ByteReader b(bits.content);
  uint8_t unused = 0;
  // The first content byte of a BIT STRING counts the unused bits at its end. Encoded keys are
  // whole bytes, so anything but 0 is refused.
  if (!b.ReadU8(&unused) || unused != 0) return false;
  *oid = DottedOid(identifier.content);
  *key = b.rest();
  return true;
}

std::string_view WithoutLeadingZeros(std::string_view v) {
  while (v.size() > 1 && v[0] == '\0') v.remove_prefix(1);
  return v;
}

}  // namespace

std::string DescribeCertificate(std::string_view der) {
  try {
    // The empty prefix is fine because the error text is dropped. When parsing works, the digest
    // covers the certificate element alone; in the fallback it covers all of der, including any
    // bytes after the first element.
    const CertificateInfo info = ReadCertificate(der, "");
    return info.subject + ", certificate SHA-256 " + info.sha256;
  } catch (const ToolError&) {
    return "certificate SHA-256 " + Sha256Hex(der);
  }
}

std::string FirstElement(std::string_view bytes) {
  ByteReader r(bytes);
  Element e;
  return r.ReadDerElement(&e) ? std::string(e.whole) : std::string();
}

KeyAlgorithm KeyAlgorithmOf(std::string_view spki, std::string* name) {
  std::string oid;
  std::string_view key;
  // The empty name is how ReadCertificate tells a key info that does not parse from a well-formed
  // one with an unlisted algorithm, as both return kOther.
  if (!SpkiParts(spki, &oid, &key)) {
    name->clear();
    return KeyAlgorithm::kOther;
  }
  if (oid == "1.2.840.113549.1.1.1") {
    *name = "RSA";
    return KeyAlgorithm::kRsa;
  }
  if (oid == "1.2.840.10045.2.1") {
    *name = "EC";
    return KeyAlgorithm::kEc;
  }
  if (oid == "1.2.840.10040.4.1") {
    *name = "DSA";
    return KeyAlgorithm::kDsa;
  }
  *name = oid;
  return KeyAlgorithm::kOther;
}

bool ReadRsaPublicKey(std::string_view spki, RsaPublicKey* out) {
  std::string oid;
  std::string_view key;
  if (!SpkiParts(spki, &oid, &key) || oid != "1.2.840.113549.1.1.1") return false;
  ByteReader outer(key);
  Element sequence, n, e;
  if (!outer.ReadDerTagged(kSequence, &sequence) || !outer.empty()) return false;
  ByteReader fields(sequence.content);
  // DER integers are signed, so a set top bit means a negative number, which neither n nor e can
  // be. The emptiness tests come first in the chain because content[0] is read after them.
  if (!fields.ReadDerTagged(kInteger, &n) || !fields.ReadDerTagged(kInteger, &e) ||
      !fields.empty() || n.content.empty() || e.content.empty() ||
      (static_cast<uint8_t>(n.content[0]) & 0x80) != 0 ||
      (static_cast<uint8_t>(e.content[0]) & 0x80) != 0) {
    return false;
  }
  // A positive integer with its top bit set carries a 00 in front, so a 2048-bit modulus takes 257
  // bytes in DER and 256 here. Stripping stops at one byte, so zero stays a single 00.
  out->modulus = std::string(WithoutLeadingZeros(n.content));
  out->exponent = std::string(WithoutLeadingZeros(e.content));
  return true;
}

CertificateInfo ReadCertificate(std::string_view der, const std::string& what) {
  // Builds the error and leaves the throw to the caller, so the control flow stays visible at each
  // check.
  const auto refuse = [&what](const char* why) {
    return ToolError(what + ": the certificate does not parse (" + why + ")");
  };
  ByteReader outer(der);
  Element certificate, tbs, skipped, subject, spki;
  if (!outer.ReadDerTagged(kSequence, &certificate)) throw refuse("no DER SEQUENCE");
  ByteReader parts(certificate.content);
  if (!parts.ReadDerTagged(kSequence, &tbs)) throw refuse("no TBSCertificate");
  ByteReader fields(tbs.content);
  // The result is ignored on purpose: version is optional and absent from v1 certificates. This
  // relies on a failed read leaving the reader in place, so that the serial number is still next.
  fields.ReadDerTagged(kVersionTag, &skipped);
  // serialNumber, signature, issuer, validity, then the subject.
  if (!fields.ReadDerTagged(kInteger, &skipped) || !fields.ReadDerTagged(kSequence, &skipped) ||
      !fields.ReadDerTagged(kSequence, &skipped) || !fields.ReadDerTagged(kSequence, &skipped) ||
      !fields.ReadDerTagged(kSequence, &subject) || !fields.ReadDerTagged(kSequence, &spki)) {
    throw refuse("the TBSCertificate fields");
  }
  CertificateInfo info;
  // whole leaves out any bytes after the certificate, so the digest taken from info.der below does
  // not change when something is appended to the input.
  info.der = std::string(certificate.whole);
  if (!NameText(subject.content, &info.subject)) throw refuse("the subject name");
  info.publicKeyInfo = std::string(spki.whole);
  info.keyAlgorithm = KeyAlgorithmOf(info.publicKeyInfo, &info.keyAlgorithmName);
  if (info.keyAlgorithmName.empty()) throw refuse("the subject public key info");
  info.sha256 = Sha256Hex(info.der);
  return info;
}

std::string Sha256Hex(std::string_view bytes) {
  // libgcrypt has to be initialised before its first use, so this check must stay ahead of the
  // hash call. The buffer of 32 bytes is the size of a SHA-256 digest, and the result has 64 hex
  // digits.
  if (!EnsureCipherLibrary()) throw ToolError("libgcrypt is older than the tool was built with");
  std::string digest(32, '\0');
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
  return LowerHex(digest);
}

}  // namespace vraxeg::tool
