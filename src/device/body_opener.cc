#include "device/body_opener.h"

#include <cstring>

#include "core/compress.h"
#include "core/owned.h"
#include "crypto/cipher.h"
#include "crypto/encoding.h"
#include "crypto/wipe.h"
#include "device/device_properties.h"
#include "device/security_body.h"

namespace vraxeg {
namespace {

constexpr size_t kRecordsBytes = kUsageRecordBytes + kReservedRecordBytes + kMediaRecordBytes;
constexpr size_t kSectionMinimum = 2 + kPropertyFieldCount;
// Larger plain bodies than this are not inflated: a device profile is a few
// kilobytes plus the caller's payload.
constexpr uint32_t kPlainLimit = 16u << 20;

uint32_t BigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 24));
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

ByteBufferPtr BufferOf(const uint8_t* bytes, size_t length) {
  ByteBufferPtr buffer = NewByteBuffer(static_cast<int>(length));
  if (buffer && length > 0) buffer->append(buffer.get(), bytes, static_cast<int>(length));
  return buffer;
}

struct WipeOnExit {
  ByteBuffer* buffer;
  ~WipeOnExit() {
    if (buffer != nullptr && buffer->data != nullptr) {
      SecureWipe(buffer->data, static_cast<size_t>(buffer->capacity));
    }
  }
};

}  // namespace

const std::array<const char*, kPropertyFieldCount> kPropertyFieldNames = {
    "board", "brand",        "device", "display_id", "incremental",
    "imei",  "imsi",         "empty",  "mac",        "manufacturer",
    "model", "product_name", "release", "sdk",       "tags",
};

std::vector<uint8_t> GatherBodyKeyMaterial(const BodyKeyMaterial& material) {
  std::vector<uint8_t> out;
  out.insert(out.end(), material.imei.begin(), material.imei.end());
  out.insert(out.end(), material.imsi.begin(), material.imsi.end());
  out.insert(out.end(), material.keyText.begin(), material.keyText.end());
  out.insert(out.end(), material.publicKey.begin(), material.publicKey.end());
  out.insert(out.end(), material.secret.begin(), material.secret.end());
  return out;
}

const char* BodyOpenStatusText(BodyOpenStatus status) {
  switch (status) {
    case BodyOpenStatus::kOk: return "opened";
    case BodyOpenStatus::kTooShort: return "token too short for its version prefix";
    case BodyOpenStatus::kPrefixMismatch: return "version prefix differs from the expected one";
    case BodyOpenStatus::kInvalidSuite: return "suite does not name two known ciphers";
    case BodyOpenStatus::kEmptyBody: return "token holds the version prefix only";
    case BodyOpenStatus::kBadBase64: return "body is not canonical base64";
    case BodyOpenStatus::kBadSealedSize: return "sealed body has a size the suite cannot give";
    case BodyOpenStatus::kSecondLayer: return "second layer does not decrypt (wrong key or damaged)";
    case BodyOpenStatus::kFirstLayer: return "first layer does not decrypt (wrong key or damaged)";
    case BodyOpenStatus::kInflate: return "compressed body is damaged";
    case BodyOpenStatus::kBadLayout: return "plain body does not split into its records";
  }
  return "unknown status";
}

BodyOpenStatus ParsePlainBody(const uint8_t* plain, size_t length, OpenedBody* out) {
  if (plain == nullptr || out == nullptr || length < kRecordsBytes + kSectionMinimum ||
      plain[length - 1] != 0) {
    return BodyOpenStatus::kBadLayout;
  }
  // Property texts hold no zero byte, so the fields end at the body's last
  // fifteen zero bytes; the first field's start is then fixed by the
  // section length, which must count from its own position to the end.
  std::array<size_t, kPropertyFieldCount> ends{};
  size_t found = 0;
  size_t i = length;
  while (found < kPropertyFieldCount && i > kRecordsBytes + 2) {
    --i;
    if (plain[i] == 0) ends[kPropertyFieldCount - 1 - found++] = i;
  }
  if (found < kPropertyFieldCount) return BodyOpenStatus::kBadLayout;
  size_t previousZero = kRecordsBytes;  // the section cannot start before the payload
  for (size_t j = ends[0]; j > kRecordsBytes + 2;) {
    --j;
    if (plain[j] == 0) {
      previousZero = j - 1 > kRecordsBytes ? j - 1 : kRecordsBytes;
      break;
    }
  }
  size_t start = 0;
  bool consistent = false;
  for (size_t p = ends[0] - 2; p + 1 > previousZero && p >= kRecordsBytes; --p) {
    const uint32_t stated = (static_cast<uint32_t>(plain[p]) << 8) | plain[p + 1];
    if (stated == ((length - p) & 0xFFFF)) {
      start = p;
      consistent = true;
      break;
    }
    if (p == kRecordsBytes) break;
  }
  if (!consistent) return BodyOpenStatus::kBadLayout;

  OpenedBody body;
  body.versionPrefix = out->versionPrefix;
  const uint8_t* p = plain;
  for (uint32_t& word : body.usage) {
    word = BigEndian32(p);
    p += 4;
  }
  for (uint32_t& word : body.reserved) {
    word = BigEndian32(p);
    p += 4;
  }
  body.availableInternalMemory = static_cast<int32_t>(BigEndian32(p));
  body.totalInternalMemory = static_cast<int32_t>(BigEndian32(p + 4));
  std::memcpy(body.volumes.data(), p + 8, body.volumes.size());
  std::memcpy(body.mediaReserved.data(), p + 18, body.mediaReserved.size());
  body.payload.assign(plain + kRecordsBytes, plain + start);
  size_t fieldStart = start + 2;
  for (size_t f = 0; f < kPropertyFieldCount; ++f) {
    body.properties[f].assign(reinterpret_cast<const char*>(plain + fieldStart),
                              ends[f] - fieldStart);
    fieldStart = ends[f] + 1;
  }
  *out = std::move(body);
  return BodyOpenStatus::kOk;
}

std::vector<uint8_t> EncodePlainBody(const OpenedBody& body) {
  std::vector<uint8_t> out;
  for (uint32_t word : body.usage) PutBigEndian32(out, word);
  for (uint32_t word : body.reserved) PutBigEndian32(out, word);
  PutBigEndian32(out, static_cast<uint32_t>(body.availableInternalMemory));
  PutBigEndian32(out, static_cast<uint32_t>(body.totalInternalMemory));
  out.insert(out.end(), body.volumes.begin(), body.volumes.end());
  out.insert(out.end(), body.mediaReserved.begin(), body.mediaReserved.end());
  out.insert(out.end(), body.payload.begin(), body.payload.end());
  const size_t start = out.size();
  out.push_back(0);
  out.push_back(0);
  for (const std::string& field : body.properties) {
    out.insert(out.end(), field.begin(), field.end());
    out.push_back(0);
  }
  const size_t section = (out.size() - start) & 0xFFFF;
  out[start] = static_cast<uint8_t>(section >> 8);
  out[start + 1] = static_cast<uint8_t>(section);
  return out;
}

BodyOpenStatus OpenBody(const uint8_t* token, size_t length, const uint8_t key[VO_BODY_KEY_SIZE],
                    int32_t suite, const char* expectedPrefix, OpenedBody* out) {
  if ((token == nullptr && length > 0) || key == nullptr || out == nullptr ||
      length < static_cast<size_t>(kVersionPrefixLength)) {
    return BodyOpenStatus::kTooShort;
  }
  const std::string prefix(reinterpret_cast<const char*>(token), kVersionPrefixLength);
  if (expectedPrefix != nullptr && prefix != expectedPrefix) return BodyOpenStatus::kPrefixMismatch;
  if (CheckSuite(suite) != 0) return BodyOpenStatus::kInvalidSuite;
  const size_t textLength = length - kVersionPrefixLength;
  if (textLength == 0) return BodyOpenStatus::kEmptyBody;
  if (textLength > static_cast<size_t>(INT32_MAX / 2)) return BodyOpenStatus::kBadBase64;

  // Only the exact text Base64Encode makes is accepted.
  ByteBufferPtr text = BufferOf(token + kVersionPrefixLength, textLength);
  if (!text) return BodyOpenStatus::kBadBase64;
  ByteBufferPtr sealed(Base64Decode(text.get()));
  if (!sealed || sealed->length == 0) return BodyOpenStatus::kBadBase64;
  ByteBufferPtr again(Base64Encode(sealed.get()));
  if (!again || static_cast<size_t>(again->length) != textLength ||
      std::memcmp(again->data, token + kVersionPrefixLength, textLength) != 0) {
    return BodyOpenStatus::kBadBase64;
  }

  const int first = FirstLayerCipher(suite);
  const int second = SecondLayerCipher(suite);
  const bool stream = second == VO_CIPHER_ARCFOUR;
  const int sealedLength = sealed->length;
  const int inner = stream ? sealedLength : sealedLength - 8;
  if (inner < 16 || inner % 16 != 0) return BodyOpenStatus::kBadSealedSize;

  ByteBufferPtr middle = NewByteBuffer(sealedLength);
  if (!middle) return BodyOpenStatus::kSecondLayer;
  WipeOnExit wipeMiddle{middle.get()};
  int middleLength = sealedLength;
  if (CipherDecryptSimple(second, key + 32, VO_BODY_KEY_SIZE - 32, sealed->data, sealedLength,
                          middle->data, &middleLength) != kCipherOk ||
      middleLength != inner) {
    return BodyOpenStatus::kSecondLayer;
  }

  ByteBufferPtr compressed = NewByteBuffer(inner);
  if (!compressed) return BodyOpenStatus::kFirstLayer;
  WipeOnExit wipeCompressed{compressed.get()};
  int compressedLength = inner;
  if (CipherDecryptSimple(first, key, VO_BODY_KEY_SIZE, middle->data, inner, compressed->data,
                          &compressedLength) != kCipherOk ||
      compressedLength <= 0 || SealedSize(compressedLength, suite) != sealedLength) {
    return BodyOpenStatus::kFirstLayer;
  }
  compressed->length = compressedLength;

  if (compressedLength < 4 || BigEndian32(compressed->data) > kPlainLimit) {
    return BodyOpenStatus::kInflate;
  }
  // An empty body has no zlib stream at all: it is a body without records.
  if (compressedLength == 4 && BigEndian32(compressed->data) == 0) {
    return BodyOpenStatus::kBadLayout;
  }
  ByteBuffer* inflatedRaw = nullptr;
  const int inflateStatus = DecompressWithLength(compressed.get(), &inflatedRaw);
  ByteBufferPtr inflated(inflatedRaw);
  if (inflateStatus != 0 || !inflated) return BodyOpenStatus::kInflate;
  WipeOnExit wipeInflated{inflated.get()};

  OpenedBody body;
  body.versionPrefix = prefix;
  const BodyOpenStatus layout =
      ParsePlainBody(inflated->data, static_cast<size_t>(inflated->length), &body);
  if (layout != BodyOpenStatus::kOk) return layout;
  *out = std::move(body);
  return BodyOpenStatus::kOk;
}

BodyOpenStatus OpenBodyWithMaterial(const uint8_t* token, size_t length,
                                const BodyKeyMaterial& material, int32_t suite,
                                const char* expectedPrefix, OpenedBody* out) {
  std::vector<uint8_t> gathered = GatherBodyKeyMaterial(material);
  uint8_t key[VO_BODY_KEY_SIZE];
  const bool derived = DeriveBodyKey(gathered.data(), gathered.size(), suite, key);
  if (!gathered.empty()) SecureWipe(gathered.data(), gathered.size());
  if (!derived) {
    // Without a key the prefix checks still apply; nothing decrypts.
    if (token == nullptr || out == nullptr || length < static_cast<size_t>(kVersionPrefixLength)) {
      return BodyOpenStatus::kTooShort;
    }
    return BodyOpenStatus::kSecondLayer;
  }
  const BodyOpenStatus status = OpenBody(token, length, key, suite, expectedPrefix, out);
  SecureWipe(key, sizeof(key));
  return status;
}

}  // namespace vraxeg
