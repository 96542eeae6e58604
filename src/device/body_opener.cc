/*
 * Turns a sealed token back into its separate fields, and can lay such fields out as a plain body
 * again. OpenBody cuts off the version prefix, decodes the base64, undoes the second cipher layer
 * and then the first, inflates the result and hands it to ParsePlainBody; a failing step ends the
 * work with a status. OpenBodyWithMaterial first derives the key from the device's data and then
 * takes the same path. Results are built in a local OpenedBody and moved to the caller's only at
 * the end, so a failure leaves that one unchanged.
 */
#include "device/body_opener.h"

#include <cstring>
#include <string_view>

#include "core/byte_reader.h"
#include "core/compress.h"
#include "core/owned.h"
#include "core/secret.h"
#include "crypto/cipher.h"
#include "crypto/encoding.h"
#include "device/device_properties.h"
#include "device/security_body.h"

namespace vraxeg {
namespace {

constexpr size_t kRecordsBytes = kUsageRecordBytes + kReservedRecordBytes + kMediaRecordBytes;
// The two length bytes plus one zero byte for each field, all fields being empty. With 148 bytes
// of records, the shortest plain body accepted is 165 bytes.
constexpr size_t kSectionMinimum = 2 + kPropertyFieldCount;
// kMaxTokenLength holds the longest token of a body of kMaxPlainBody:
// zlib's compressBound of it behind the length, sealed, in base64 behind
// the prefix.
constexpr size_t kLongestCompressed = 4 + kMaxPlainBody + (kMaxPlainBody >> 12) +
                                      (kMaxPlainBody >> 14) + (kMaxPlainBody >> 25) + 13;
// The first layer pads to the next multiple of 16, adding a full 16 when already there, and the
// second adds up to 8. At the limit 16,782,353 compressed bytes become 16,782,376 sealed and
// 22,376,504 base64 characters, below the 25,165,824 of kMaxTokenLength.
constexpr size_t kLongestSealed = 16 * (kLongestCompressed / 16 + 1) + 8;
static_assert(kVersionPrefixLength + 4 * ((kLongestSealed + 2) / 3) <= kMaxTokenLength);

// The size is narrowed to int, so callers must bound it first, as OpenBody does. The result can be
// null and has to be checked.
ByteBufferPtr BufferOf(std::string_view bytes) {
  ByteBufferPtr buffer = NewByteBuffer(static_cast<int>(bytes.size()));
  if (buffer && !bytes.empty()) {
    buffer->append(buffer.get(), reinterpret_cast<const VoUInt8*>(bytes.data()),
                   static_cast<int>(bytes.size()));
  }
  return buffer;
}

// The count comes from the array's own type, so it cannot disagree with the destination. If the
// reader runs short, the array is left as it was.
template <size_t n>
bool ReadInto(ByteReader* reader, std::array<uint8_t, n>* out) {
  std::string_view bytes;
  if (!reader->ReadBytes(n, &bytes)) return false;
  std::memcpy(out->data(), bytes.data(), n);
  return true;
}

}  // namespace

// A name's position is its field's position in the section and in OpenedBody::properties, so the
// entries cannot be reordered on their own.
const std::array<const char*, kPropertyFieldCount> kPropertyFieldNames = {
    "board", "brand",        "device", "display_id",   "incremental", "imei", "imsi", "empty",
    "mac",   "manufacturer", "model",  "product_name", "release",     "sdk",  "tags",
};

// The parts are joined without separators or lengths, in the order AppendSecBodyKey uses; the
// derived key depends on every position.
std::vector<uint8_t> GatherBodyKeyMaterial(const BodyKeyMaterial& material) {
  std::vector<uint8_t> out;
  out.insert(out.end(), material.imei.begin(), material.imei.end());
  out.insert(out.end(), material.imsi.begin(), material.imsi.end());
  out.insert(out.end(), material.keyText.begin(), material.keyText.end());
  out.insert(out.end(), material.publicKey.begin(), material.publicKey.end());
  out.insert(out.end(), material.secret.begin(), material.secret.end());
  return out;
}

// The switch has no default, so a compiler that checks enum switches can report a status without a
// text. The last return covers values outside the enum.
const char* BodyOpenStatusText(BodyOpenStatus status) {
  switch (status) {
    case BodyOpenStatus::kOk:
      return "opened";
    case BodyOpenStatus::kTooShort:
      return "token too short for its version prefix";
    case BodyOpenStatus::kPrefixMismatch:
      return "version prefix differs from the expected one";
    case BodyOpenStatus::kInvalidSuite:
      return "suite does not name two known ciphers";
    case BodyOpenStatus::kEmptyBody:
      return "token holds the version prefix only";
    case BodyOpenStatus::kBadBase64:
      return "body is not canonical base64";
    case BodyOpenStatus::kBadSealedSize:
      return "sealed body has a size the suite cannot give";
    case BodyOpenStatus::kSecondLayer:
      return "second layer does not decrypt (wrong key or damaged)";
    case BodyOpenStatus::kFirstLayer:
      return "first layer does not decrypt (wrong key or damaged)";
    case BodyOpenStatus::kInflate:
      return "compressed body is damaged";
    case BodyOpenStatus::kBadLayout:
      return "plain body does not split into its records";
    case BodyOpenStatus::kTooLarge:
      return "token over 24 MiB, longer than the body of 16 MiB it may carry";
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
  // Walks backwards and fills ends from its last entry to its first. The lowest index looked at is
  // kRecordsBytes + 2, so ends[0] - 2 below cannot fall inside the records.
  size_t found = 0;
  size_t i = length;
  while (found < kPropertyFieldCount && i > kRecordsBytes + 2) {
    --i;
    if (plain[i] == 0) ends[kPropertyFieldCount - 1 - found++] = i;
  }
  if (found < kPropertyFieldCount) return BodyOpenStatus::kBadLayout;
  // The first field holds no zero byte, so the zero before ends[0] lies in the length bytes or
  // earlier. It may be the low length byte, as in 0x0100, hence the section can start one byte
  // before it but no sooner.
  size_t previousZero = kRecordsBytes;  // the section cannot start before the payload
  for (size_t j = ends[0]; j > kRecordsBytes + 2;) {
    --j;
    if (plain[j] == 0) {
      previousZero = j - 1 > kRecordsBytes ? j - 1 : kRecordsBytes;
      break;
    }
  }
  const ByteReader whole(plain, length);
  size_t start = 0;
  bool consistent = false;
  // Tries the start nearest the end first. In a 200-byte body whose first field is "ab" and the
  // rest empty, ends[0] is 185; 183 and 182 do not match, while 181 holds 0x0013, the 19 bytes
  // left to the end.
  for (size_t p = ends[0] - 2; p + 1 > previousZero && p >= kRecordsBytes; --p) {
    ByteReader at = whole;
    uint16_t stated = 0;
    if (!at.Skip(p) || !at.ReadU16BE(&stated)) return BodyOpenStatus::kBadLayout;
    // The length is stored in 16 bits, so a longer section is compared modulo 65536, just as
    // EncodePlainBody writes it: 65,540 is stored as 4.
    if (stated == ((length - p) & 0xFFFF)) {
      start = p;
      consistent = true;
      break;
    }
    if (p == kRecordsBytes) break;
  }
  if (!consistent) return BodyOpenStatus::kBadLayout;

  OpenedBody body;
  // The final move replaces all of *out, so the prefix that OpenBody put there has to be carried
  // over.
  body.versionPrefix = out->versionPrefix;
  ByteReader reader = whole;
  // Once one read fails, the && chain skips the reads after it, and the check at the end rejects
  // the body.
  bool ok = true;
  for (uint32_t& word : body.usage) ok = ok && reader.ReadU32BE(&word);
  for (uint32_t& word : body.reserved) ok = ok && reader.ReadU32BE(&word);
  uint32_t available = 0, total = 0;
  ok = ok && reader.ReadU32BE(&available) && reader.ReadU32BE(&total) &&
       ReadInto(&reader, &body.volumes) && ReadInto(&reader, &body.mediaReserved);
  body.availableInternalMemory = static_cast<int32_t>(available);
  body.totalInternalMemory = static_cast<int32_t>(total);
  std::string_view payload;
  ok = ok && reader.ReadBytes(start - kRecordsBytes, &payload) && reader.Skip(2);
  body.payload.assign(payload.begin(), payload.end());
  // Each field runs to its zero byte.
  size_t fieldStart = start + 2;
  for (size_t f = 0; ok && f < kPropertyFieldCount; ++f) {
    std::string_view field;
    // The difference cannot go negative, because start is at most ends[0] - 2 and ends is
    // ascending. Two adjacent zero bytes give an empty field.
    ok = reader.ReadBytes(ends[f] - fieldStart, &field) && reader.Skip(1);
    body.properties[f].assign(field);
    fieldStart = ends[f] + 1;
  }
  if (!ok || !reader.empty()) return BodyOpenStatus::kBadLayout;
  *out = std::move(body);
  return BodyOpenStatus::kOk;
}

// Fields must hold no zero byte, or ParsePlainBody would split them elsewhere. An empty result
// means the writer failed, since even a body of empty fields has 165 bytes.
std::vector<uint8_t> EncodePlainBody(const OpenedBody& body) {
  // The section's length counts its own two bytes and every field's zero.
  size_t section = 2;
  for (const std::string& field : body.properties) section += field.size() + 1;
  std::vector<uint8_t> out;
  ByteWriter writer(&out);
  for (uint32_t word : body.usage) writer.WriteU32BE(word);
  for (uint32_t word : body.reserved) writer.WriteU32BE(word);
  writer.WriteU32BE(static_cast<uint32_t>(body.availableInternalMemory));
  writer.WriteU32BE(static_cast<uint32_t>(body.totalInternalMemory));
  writer.WriteBytes(body.volumes.data(), body.volumes.size());
  writer.WriteBytes(body.mediaReserved.data(), body.mediaReserved.size());
  writer.WriteBytes(body.payload.data(), body.payload.size());
  writer.WriteU16BE(static_cast<uint16_t>(section & 0xFFFF));
  for (const std::string& field : body.properties) {
    writer.WriteBytes(field);
    writer.WriteU8(0);
  }
  if (!writer.ok()) return {};
  return out;
}

BodyOpenStatus OpenBody(const uint8_t* token, size_t length, const uint8_t key[VO_BODY_KEY_SIZE],
                        int32_t suite, const char* expectedPrefix, OpenedBody* out) {
  if ((token == nullptr && length > 0) || key == nullptr || out == nullptr ||
      length < static_cast<size_t>(kVersionPrefixLength)) {
    return BodyOpenStatus::kTooShort;
  }
  if (length > kMaxTokenLength) return BodyOpenStatus::kTooLarge;
  ByteReader reader(token, length);
  std::string_view prefixBytes;
  if (!reader.ReadBytes(static_cast<size_t>(kVersionPrefixLength), &prefixBytes)) {
    return BodyOpenStatus::kTooShort;
  }
  const std::string prefix(prefixBytes);
  if (expectedPrefix != nullptr && prefix != expectedPrefix) return BodyOpenStatus::kPrefixMismatch;
  // Has to come before the suite is split into its two ciphers and used for size arithmetic.
  if (CheckSuite(suite) != 0) return BodyOpenStatus::kInvalidSuite;
  const std::string_view bodyText = reader.rest();
  if (bodyText.empty()) return BodyOpenStatus::kEmptyBody;
  if (bodyText.size() > static_cast<size_t>(INT32_MAX / 2)) return BodyOpenStatus::kBadBase64;

  // Only the exact text Base64Encode makes is accepted.
  ByteBufferPtr text = BufferOf(bodyText);
  if (!text) return BodyOpenStatus::kBadBase64;
  ByteBufferPtr sealed(Base64Decode(text.get()));
  if (!sealed || sealed->length == 0) return BodyOpenStatus::kBadBase64;
  // Encoding again and comparing rejects other spellings of the same bytes: QR== carries the same
  // single byte as QQ==, but an encoder writes only QQ==.
  ByteBufferPtr again(Base64Encode(sealed.get()));
  if (!again || static_cast<size_t>(again->length) != bodyText.size() ||
      std::memcmp(again->data, bodyText.data(), bodyText.size()) != 0) {
    return BodyOpenStatus::kBadBase64;
  }

  const int first = FirstLayerCipher(suite);
  const int second = SecondLayerCipher(suite);
  const bool stream = second == VO_CIPHER_ARCFOUR;
  const int sealedLength = sealed->length;
  // ARCFOUR keeps the length, while a block cipher in second place adds a whole 8 bytes of
  // padding, its input being a multiple of 16. 100 compressed bytes become 112, then 112 or 120
  // sealed.
  const int inner = stream ? sealedLength : sealedLength - 8;
  if (inner < 16 || inner % 16 != 0) return BodyOpenStatus::kBadSealedSize;

  SecretBuffer middle = NewSecretBuffer(sealedLength);
  if (!middle) return BodyOpenStatus::kSecondLayer;
  int middleLength = sealedLength;
  // The second layer is keyed from byte 32 of the body key onwards, the first layer from its
  // start.
  if (CipherDecryptSimple(second, key + 32, VO_BODY_KEY_SIZE - 32, sealed->data, sealedLength,
                          middle->data, &middleLength) != kCipherOk ||
      middleLength != inner) {
    return BodyOpenStatus::kSecondLayer;
  }

  SecretBuffer compressed = NewSecretBuffer(inner);
  if (!compressed) return BodyOpenStatus::kFirstLayer;
  int compressedLength = inner;
  // The recovered length must seal back to exactly this token's size, so a padding that strips to
  // an impossible length is treated like a failed decryption.
  if (CipherDecryptSimple(first, key, VO_BODY_KEY_SIZE, middle->data, inner, compressed->data,
                          &compressedLength) != kCipherOk ||
      compressedLength <= 0 || SealedSize(compressedLength, suite) != sealedLength) {
    return BodyOpenStatus::kFirstLayer;
  }
  // Decryption wrote straight into data, so the length is set by hand before DecompressWithLength
  // gets the buffer.
  compressed->length = compressedLength;

  ByteReader prefixReader(compressed->data, static_cast<size_t>(compressedLength));
  uint32_t plainLength = 0;
  // The announced length is checked before inflating, so an oversized claim costs no work.
  if (!prefixReader.ReadU32BE(&plainLength) || plainLength > kMaxPlainBody) {
    return BodyOpenStatus::kInflate;
  }
  // An empty body has no zlib stream at all: it is a body without records.
  if (prefixReader.empty() && plainLength == 0) return BodyOpenStatus::kBadLayout;
  ByteBuffer* inflatedRaw = nullptr;
  const int inflateStatus = DecompressWithLength(compressed.get(), &inflatedRaw);
  // Ownership is taken before the status is examined, so the early return also releases whatever
  // was produced.
  SecretBuffer inflated(inflatedRaw);
  if (inflateStatus != 0 || !inflated) return BodyOpenStatus::kInflate;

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
  // The key pointer is valid here, so derivation fails only for empty material, and then key has
  // not been written.
  const bool derived = DeriveBodyKey(gathered.data(), gathered.size(), suite, key);
  if (!gathered.empty()) SecureWipe(gathered.data(), gathered.size());
  if (!derived) {
    // Without a key the prefix checks still apply; nothing decrypts.
    if (token == nullptr || out == nullptr || length < static_cast<size_t>(kVersionPrefixLength)) {
      return BodyOpenStatus::kTooShort;
    }
    return BodyOpenStatus::kSecondLayer;
  }
  // The status is kept in a local so that the key is wiped on success and failure alike.
  const BodyOpenStatus status = OpenBody(token, length, key, suite, expectedPrefix, out);
  SecureWipe(key, sizeof(key));
  return status;
}

}  // namespace vraxeg
