/*
 * Opens a stored text outside the application and describes the value in it. The path runs from
 * certificate to public-key bytes, to a key derived from them and the two device texts, then
 * through Base64 decoding and decryption to a value text. The first step that fails ends the run
 * with a status, and valueText is written only on success. SplitStorageKey yields the type
 * DescribeValue needs to read that text.
 */
#include "dynamic/stored_text_opener.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/owned.h"
#include "core/secret.h"
#include "crypto/encoding.h"
#include "store/derived_key.h"
#include "store/public_key_cache.h"
#include "vraxeg/cipher.h"

namespace vraxeg {
namespace {

// Returns null when no buffer could be made. The size is cast to int, so a view must not exceed
// INT_MAX bytes; the stored text is held well below that by the check in OpenStoredTextWithKey.
ByteBufferPtr BufferOf(std::string_view bytes) {
  ByteBufferPtr bb = NewByteBuffer(static_cast<int>(bytes.size()));
  if (bb != nullptr) {
    bb->append(bb.get(), reinterpret_cast<const VoUInt8*>(bytes.data()),
               static_cast<int>(bytes.size()));
  }
  return bb;
}

// A PEM certificate's DER; DER passes as it is.
std::string CertificateDer(std::string_view certificate) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  const size_t begin = certificate.find(kBegin);
  if (begin == std::string_view::npos) return std::string(certificate);
  const size_t body = begin + kBegin.size();
  // Searching onward from body makes the first certificate of a chain the one that is used.
  const size_t end = certificate.find(kEnd, body);
  // A BEGIN marker without its END gives an empty string, which OpenStoredText turns into
  // kNoCertificateKey.
  if (end == std::string_view::npos) return "";
  // The body is handed over with its line breaks still in it, so Base64Decode has to accept them.
  ByteBufferPtr text = BufferOf(certificate.substr(body, end - body));
  ByteBufferPtr der(text != nullptr ? Base64Decode(text.get()) : nullptr);
  return der == nullptr ? ""
                        : std::string(reinterpret_cast<const char*>(der->data),
                                      static_cast<size_t>(der->length));
}

}  // namespace

const char* StoredTextStatusText(StoredTextStatus status) {
  switch (status) {
    case StoredTextStatus::kOpened:
      return "opened";
    case StoredTextStatus::kNoCertificateKey:
      return "the certificate holds no usable public key";
    case StoredTextStatus::kNoDerivedKey:
      return "no key could be derived";
    case StoredTextStatus::kNotBase64:
      return "the stored text is not base64";
    case StoredTextStatus::kNothingInside:
      return "nothing decrypts (other device texts or certificate, or a damaged text)";
    case StoredTextStatus::kTooLarge:
      return "the stored text is over 16 MiB, the most that is opened";
  }
  return "unknown";
}

StoredTextStatus OpenStoredTextWithKey(std::string_view imei, std::string_view imsi,
                                       std::string_view publicKey, std::string_view stored,
                                       std::string* valueText) {
  if (valueText == nullptr) return StoredTextStatus::kNoDerivedKey;
  // Tested before any key is derived or text decoded here. A text of exactly 16777216 bytes still
  // passes.
  if (stored.size() > kMaxStoredTextLength) return StoredTextStatus::kTooLarge;
  ByteBufferPtr keyBytes = BufferOf(publicKey);
  // Views need not end in a 0 byte, so imei and imsi are copied into strings for c_str. Those
  // temporaries live until the whole expression ends, which is after DeriveKeyText returns.
  SecretText key(keyBytes != nullptr
                     ? DeriveKeyText(std::string(imei).c_str(), std::string(imsi).c_str(),
                                     keyBytes.get(), nullptr)
                     : nullptr);
  if (key == nullptr) return StoredTextStatus::kNoDerivedKey;
  ByteBufferPtr text = BufferOf(stored);
  ByteBufferPtr ciphertext(text != nullptr ? Base64Decode(text.get()) : nullptr);
  if (ciphertext == nullptr) return StoredTextStatus::kNotBase64;
  SecretBuffer plain = NewSecretBuffer();
  if (plain == nullptr) return StoredTextStatus::kNothingInside;
  // The library's own decryption, padding rule included: support sees what
  // the application sees.
  _SaGMb__(reinterpret_cast<const VoUInt8*>(key.get()), ciphertext.get(), plain.get());
  // An empty result is the only sign of failure looked at, so a wrong key and a damaged text can't
  // be told apart here.
  if (plain->length <= 0) return StoredTextStatus::kNothingInside;
  valueText->assign(reinterpret_cast<const char*>(plain->data), static_cast<size_t>(plain->length));
  return StoredTextStatus::kOpened;
}

StoredTextStatus OpenStoredText(std::string_view imei, std::string_view imsi,
                                std::string_view certificate, std::string_view stored,
                                std::string* valueText) {
  ByteBufferPtr der = BufferOf(CertificateDer(certificate));
  ByteBufferPtr key = NewByteBuffer();
  ErrorRecord err = {};
  // der is non-null but empty when CertificateDer found nothing usable, hence the length test.
  if (der == nullptr || der->length == 0 || key == nullptr ||
      !AppendCertificateKey(der.get(), key.get(), &err)) {
    return StoredTextStatus::kNoCertificateKey;
  }
  return OpenStoredTextWithKey(
      imei, imsi,
      std::string_view(reinterpret_cast<const char*>(key->data), static_cast<size_t>(key->length)),
      stored, valueText);
}

bool SplitStorageKey(std::string_view storageKey, std::string* key, DynamicType* type) {
  // Searching from the right lets the caller's key contain '%' itself: "a%b%I" gives the key "a%b"
  // and the type kInt.
  const size_t at = storageKey.rfind('%');
  if (at == std::string_view::npos || key == nullptr || type == nullptr) return false;
  const std::string_view tag = storageKey.substr(at + 1);
  for (DynamicType candidate :
       {DynamicType::kString, DynamicType::kInt, DynamicType::kFloat, DynamicType::kBoolean,
        DynamicType::kLong, DynamicType::kByteArray}) {
    // The tag must match whole and in case, so "volume%i" and "volume%" are both refused. key and
    // type stay untouched unless a tag matches.
    if (tag == TypeTag(candidate)) {
      key->assign(storageKey.substr(0, at));
      *type = candidate;
      return true;
    }
  }
  return false;
}

std::string DescribeValue(DynamicType type, const std::string& valueText) {
  const char* text = valueText.c_str();  // a get reads up to the first 0 byte
  char number[64] = {};
  switch (type) {
    case DynamicType::kString:
      return text;
    case DynamicType::kInt:
      std::snprintf(number, sizeof(number), "%d", IntFromText(text));
      break;
    case DynamicType::kFloat:
      // Nine significant digits are enough to tell any two floats apart; the text "0.1" therefore
      // shows as 0.100000001.
      std::snprintf(number, sizeof(number), "%.9g", static_cast<double>(FloatFromText(text)));
      break;
    case DynamicType::kLong:
      std::snprintf(number, sizeof(number), "%" PRId64, LongFromText(text));
      break;
    case DynamicType::kBoolean: {
      ErrorRecord err = {};
      const bool value = BooleanFromText(text, &err);
      // BooleanFromText returns a default for a bad text, so only err tells that apart from a
      // value really stored.
      return err.code != 0 ? "<invalid boolean>" : (value ? "true" : "false");
    }
    case DynamicType::kByteArray: {
      // Decoding and encoding again shows what the decoder made of the text, with upper-case
      // digits turned to lower case. A null from either step gives an empty string.
      SecretBuffer bytes(ByteArrayFromText(text));
      CText hex(bytes != nullptr ? HexEncodeLower(bytes.get()) : nullptr);
      return hex != nullptr ? hex.get() : "";
    }
  }
  // Only the numeric cases break out to here; the others return from inside the switch.
  return number;
}

}  // namespace vraxeg
