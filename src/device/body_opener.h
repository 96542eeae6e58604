// Opening a security body: the server's side of sealBody. Given a token and
// what the backend knows of the device (the key material and the suite),
// it checks the version prefix, removes both cipher layers, inflates the
// body and splits it into its records, payload and property fields.
//
// Opening is strict: a token opens only in the exact form sealBody makes
// (canonical base64, both paddings whole and consistent, one complete zlib
// stream of the announced length, the property section filling the body's
// tail). Thread-safe; no state.
#ifndef VRAXEG_DEVICE_BODY_OPENER_H_
#define VRAXEG_DEVICE_BODY_OPENER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vraxeg/device.h"

namespace vraxeg {

// What the backend knows of one request: the texts and bytes that
// GetSecBodyKey gathers, in its order.
struct BodyKeyMaterial {
  std::string imei;
  std::string imsi;
  std::string keyText;
  std::vector<uint8_t> publicKey;  // the package certificate's public-key bytes
  std::vector<uint8_t> secret;     // the extra-data text, or the application key
};

// GatherBodyKeyMaterial concatenates the material in GetSecBodyKey's order.
std::vector<uint8_t> GatherBodyKeyMaterial(const BodyKeyMaterial& material);

inline constexpr size_t kPropertyFieldCount = 15;

// Larger plain bodies than this are not inflated: a device profile is a few
// kilobytes plus the caller's payload.
inline constexpr uint32_t kMaxPlainBody = 16u << 20;

// Tokens longer than this are refused unread: sealBody deflates a body of
// kMaxPlainBody to at most 0.03 % more behind its 4-byte length, the two
// layers pad it by at most 24 bytes and base64 adds a third, 22.4 MiB.
inline constexpr size_t kMaxTokenLength = 24u << 20;

// Names of the property section's fields, in their order; "empty" is the
// field the library always leaves empty.
extern const std::array<const char*, kPropertyFieldCount> kPropertyFieldNames;

// OpenedBody: every field of a plain body.
struct OpenedBody {
  std::string versionPrefix;
  std::array<uint32_t, 18> usage{};     // resource usage words, in record order
  std::array<uint32_t, 14> reserved{};  // the reserved record
  int32_t availableInternalMemory = 0;
  int32_t totalInternalMemory = 0;
  // alarm, alarm max, call, call max, music, music max, ring, ring max,
  // system, system max.
  std::array<uint8_t, 10> volumes{};
  std::array<uint8_t, 2> mediaReserved{};
  std::vector<uint8_t> payload;
  std::array<std::string, kPropertyFieldCount> properties;  // kPropertyFieldNames order
};

enum class BodyOpenStatus {
  kOk = 0,
  kTooShort,        // no room for the version prefix
  kPrefixMismatch,  // the prefix is not the expected one
  kInvalidSuite,    // the suite does not name two known ciphers
  kEmptyBody,       // the prefix alone: the app's sealing failed
  kBadBase64,       // not the canonical base64 of a sealed body
  kBadSealedSize,   // a length no sealed body can have for the suite
  kSecondLayer,     // the second layer does not decrypt with this key
  kFirstLayer,      // the first layer does not decrypt with this key
  kInflate,         // not one complete compressed body
  kBadLayout,       // the plain body does not split into its records
  kTooLarge,        // longer than kMaxTokenLength: no sealed body is
};

// BodyOpenStatusText: a short English text for diagnostics.
const char* BodyOpenStatusText(BodyOpenStatus status);

// OpenBody opens token (length bytes) with the 64-byte body key. A non-null
// expectedPrefix must equal the token's three prefix characters. A token
// longer than kMaxTokenLength gives kTooLarge before anything is decoded,
// one that announces a plain body over kMaxPlainBody kInflate before it is
// inflated. On kOk,
// *out holds every field; on failure *out is left as it was. A null token
// with a non-zero length, a null key or a null out gives kTooShort.
BodyOpenStatus OpenBody(const uint8_t* token, size_t length, const uint8_t key[VO_BODY_KEY_SIZE],
                        int32_t suite, const char* expectedPrefix, OpenedBody* out);

// OpenBodyWithMaterial derives the key from material and suite as
// GetSecBodyKey does, then opens. An empty material derives no key and
// gives kSecondLayer.
BodyOpenStatus OpenBodyWithMaterial(const uint8_t* token, size_t length,
                                    const BodyKeyMaterial& material, int32_t suite,
                                    const char* expectedPrefix, OpenedBody* out);

// ParsePlainBody splits an inflated plain body: 72 + 56 + 20 bytes of
// records, the payload, and the property section, which must run to the
// end of the body with its own length. The payload ends where the last
// consistent section can start. kOk or kBadLayout; *out (records, payload,
// properties; not the prefix) is written only on kOk.
BodyOpenStatus ParsePlainBody(const uint8_t* plain, size_t length, OpenedBody* out);

// EncodePlainBody writes the plain body of body's records, payload and
// properties: the inverse of ParsePlainBody.
std::vector<uint8_t> EncodePlainBody(const OpenedBody& body);

}  // namespace vraxeg

#endif  // VRAXEG_DEVICE_BODY_OPENER_H_
