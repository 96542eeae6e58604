// Support's side of the dynamic data store: decrypting a text the Java
// half kept, given the device texts (IMEI, IMSI) and the application's
// signing certificate, and naming the typed value behind it. Host-side
// code for the tool and the tests; the library's own reads go through
// DynamicGet. No state; any thread.
#ifndef VRAXEG_DYNAMIC_STORED_TEXT_OPENER_H_
#define VRAXEG_DYNAMIC_STORED_TEXT_OPENER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dynamic/value_text.h"

namespace vraxeg {

// Stored texts longer than this are refused unread: a value lives in the
// app's preferences, which the platform holds whole in memory and rewrites
// on every put, so texts of megabytes are none it keeps.
inline constexpr size_t kMaxStoredTextLength = 16u << 20;

enum class StoredTextStatus {
  kOpened,
  kNoCertificateKey,  // the certificate (DER or PEM) gives no public key
  kNoDerivedKey,      // the key could not be derived
  kNotBase64,         // the stored text is not base64
  kNothingInside,     // it decrypts to nothing: other device texts or certificate, or damage
  kTooLarge,          // longer than kMaxStoredTextLength
};

const char* StoredTextStatusText(StoredTextStatus status);

// OpenStoredText decrypts stored under the key the library derives from
// imei, imsi and the certificate's public key (as the public-key cache
// holds it) and puts the value text into *valueText, exactly as DynamicGet
// would see it (before its cut at a 0 byte). certificate: DER, or PEM
// "CERTIFICATE" text. A stored text longer than kMaxStoredTextLength gives
// kTooLarge before anything is decoded.
StoredTextStatus OpenStoredText(std::string_view imei, std::string_view imsi,
                                std::string_view certificate, std::string_view stored,
                                std::string* valueText);

// OpenStoredTextWithKey: the same with the public-key bytes themselves.
StoredTextStatus OpenStoredTextWithKey(std::string_view imei, std::string_view imsi,
                                       std::string_view publicKey, std::string_view stored,
                                       std::string* valueText);

// SplitStorageKey splits "volume%I" at its last '%' into the caller's key
// and the type; false when there is no '%' or the tag is none of the six.
bool SplitStorageKey(std::string_view storageKey, std::string* key, DynamicType* type);

// DescribeValue gives the value a get of that type returns, as text: the
// string itself, the number as C reads it, "true" / "false" (or
// "<invalid boolean>"), or the bytes in lower-case hex.
std::string DescribeValue(DynamicType type, const std::string& valueText);

}  // namespace vraxeg

#endif  // VRAXEG_DYNAMIC_STORED_TEXT_OPENER_H_
