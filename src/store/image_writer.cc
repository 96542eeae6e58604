/*
 * Turns records and secrets into image bytes that a store load can decode. WriteImage checks the
 * content first, then derives one item key, encrypts each text, writes it in 6-bit form and
 * decodes it again as proof. The items are joined with separators into one payload, which
 * EmbedPayload hides among filler bytes. The first check that fails ends the work with a code and
 * a message, and no image is returned.
 */
#include "store/image_writer.h"

#include <cstring>
#include <random>
#include <set>
#include <utility>

#include "core/error_record.h"
#include "core/owned.h"
#include "core/slots.h"
#include "store/store_load.h"
#include "store/store_profile.h"
#include "vraxeg/cipher.h"
#include "vraxeg/map.h"

namespace vraxeg {

namespace {

constexpr size_t kMaxPublicKey = 384;
constexpr char kSixBitPadding = '@';

// Adding 3 and clearing the two low bits takes 5 to 8 and leaves 8 as it is.
size_t RoundUp4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

ImageWriteResult Refuse(ImageWriteCode code, std::string message) {
  ImageWriteResult result;
  result.code = code;
  result.message = std::move(message);
  return result;
}

// The shape of a secret record's key: 0xFF, a byte with its high bit set, then four fixed bytes. A
// caller's record with such a key could collide with a secret's.
bool IsSecretRecordKey(std::string_view key) {
  return key.size() == kSecretKeyLength && static_cast<uint8_t>(key[0]) == 0xFF &&
         (static_cast<uint8_t>(key[1]) & 0x80) != 0 && key.substr(2) == "\xFE\xFD\xFC\xFC";
}

// Keys may hold arbitrary bytes, so those outside printable ASCII are escaped for messages; a line
// feed becomes \x0a.
std::string Printable(std::string_view key) {
  std::string out;
  for (unsigned char c : key) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Decodes an item as a load would, with the key already derived.
bool DecodesBackTo(const std::string& item, const ItemKey& key, std::string_view text) {
  ByteBufferPtr decoded = NewByteBuffer();
  ByteBufferPtr plain = NewByteBuffer();
  if (decoded == nullptr || plain == nullptr) return false;
  SixBitDecode(reinterpret_cast<const uint8_t*>(item.data()), item.size(), decoded.get());
  if (decoded->length == 0) return false;
  ErrorRecord err{};
  DecodeWithItemKey(decoded->data, decoded->length, key, plain.get(), &err);
  return err.code == 0 && std::string_view(reinterpret_cast<const char*>(plain->data),
                                           static_cast<size_t>(plain->length)) == text;
}

}  // namespace

// Key and value each take two bytes beyond their text and are rounded up to 4 separately. A 3-byte
// key with a 10-byte value takes 8 + 12 = 20 bytes.
size_t PoolBytesOf(size_t keyLength, size_t valueLength) {
  return RoundUp4(2 + keyLength) + RoundUp4(2 + valueLength);
}

// Each 3 bytes become four 6-bit values with the high bit set, and a short tail is padded to four
// characters. The single byte 0x41 gives 0x90 0x90 and two '@'.
std::string SixBitEncode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  auto put = [&out](uint32_t group, int shift) {
    out += static_cast<char>(0x80 | ((group >> shift) & 0x3F));
  };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = (uint32_t{static_cast<uint8_t>(bytes[i])} << 16) |
                           (uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
    put(group, 18);
    put(group, 12);
    put(group, 6);
    put(group, 0);
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t group = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    put(group, 18);
    put(group, 12);
    out += kSixBitPadding;
    out += kSixBitPadding;
  } else if (rest == 2) {
    const uint32_t group = (uint32_t{static_cast<uint8_t>(bytes[i])} << 16) |
                           (uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8);
    put(group, 18);
    put(group, 12);
    put(group, 6);
    out += kSixBitPadding;
  }
  return out;
}

std::string EncodeItem(std::string_view text, const ItemKey& key) {
  auto encrypt = Slot<VO_SLOT_AES_ENCRYPT_BUFFER>();
  ByteBufferPtr input = NewByteBuffer(static_cast<int>(text.size()));
  // PKCS #7 adds 1 to 16 bytes, so a 16-byte text needs all the extra room and gives 32 bytes.
  ByteBufferPtr output = NewByteBuffer(static_cast<int>(text.size()) + 16);
  if (encrypt == nullptr || input == nullptr || output == nullptr || text.empty()) return {};
  input->append(input.get(), reinterpret_cast<const VoUInt8*>(text.data()),
                static_cast<int>(text.size()));
  encrypt(key.data(), input.get(), output.get());
  // Clears the plaintext copy before its buffer is released, on the failure path too.
  std::memset(input->data, 0, static_cast<size_t>(input->capacity));
  if (output->length == 0) return {};
  return SixBitEncode(std::string_view(reinterpret_cast<const char*>(output->data),
                                       static_cast<size_t>(output->length)));
}

std::string EmbedPayload(std::string_view payload, uint32_t seed, int minChunks) {
  std::string bytes(payload);
  bytes += static_cast<char>(kPayloadTerminator);
  // The terminator is counted in this rounding up, so a payload that exactly fills one chunk needs
  // a second.
  size_t chunks = (bytes.size() + kPayloadPerChunk - 1) / kPayloadPerChunk;
  if (minChunks > 0 && chunks < static_cast<size_t>(minChunks))
    chunks = static_cast<size_t>(minChunks);
  std::string image(chunks * kImageChunkSize, '\0');
  // The standard fixes the output of mt19937, so the same payload, seed and minChunks give the
  // same image.
  std::mt19937 filler(seed);
  // Filler and signature must be in place before the loop below, which computes each hidden byte
  // from a byte already in the image.
  for (char& c : image) c = static_cast<char>(filler() & 0xFF);
  std::memcpy(image.data(), "PNG", 3);
  for (size_t p = 0; p < bytes.size(); ++p) {
    const size_t chunk = p / kPayloadPerChunk;
    const int j = static_cast<int>(p % kPayloadPerChunk) / kHalfSpan;
    // Taking l from p rather than from the position in the chunk relies on kPayloadPerChunk being
    // a multiple of kHalfSpan.
    const int l = static_cast<int>(p % kHalfSpan);
    auto* d = reinterpret_cast<uint8_t*>(image.data() + chunk * kImageChunkSize + SpanStart(j));
    // The carrier byte d[l] stays as it is, and the same XOR brings the payload byte back. With
    // mask 0xF0 and carrier 0x3C the XOR value is 0xC0, so 0x41 is stored as 0x81, and 0x81 ^ 0xC0
    // is 0x41 again.
    d[l + kHalfSpan] =
        static_cast<uint8_t>(static_cast<uint8_t>(bytes[p]) ^ (profile::kMaskBytes[l] & ~d[l]));
  }
  return image;
}

ImageWriteResult WriteImage(const ImageContent& content, std::string_view publicKey,
                            const ImageWriteOptions& options) {
  if (publicKey.empty() || publicKey.size() >= kMaxPublicKey) {
    return Refuse(ImageWriteCode::kBadPublicKey, "public key of " +
                                                     std::to_string(publicKey.size()) +
                                                     " bytes: the key cache holds 1 to 383");
  }
  if (content.records.empty()) {
    return Refuse(ImageWriteCode::kNoRecords, "no records: a load needs at least one");
  }
  if (content.secrets.empty()) {
    return Refuse(ImageWriteCode::kNoSecrets, "no secrets: a load needs at least one");
  }
  // The 1 is the fixed record, which takes a slot beside the caller's own. With 30 slots, 20
  // records leave room for 9 secrets.
  const size_t slots = content.records.size() + 1 + content.secrets.size();
  if (slots > VO_PAIR_TABLE_SLOTS) {
    return Refuse(ImageWriteCode::kTooManyRecords,
                  std::to_string(content.records.size()) + " records and " +
                      std::to_string(content.secrets.size()) +
                      " secrets with the fixed record need " + std::to_string(slots) +
                      " slots; the table holds " + std::to_string(VO_PAIR_TABLE_SLOTS));
  }
  const std::string_view fixedKey(reinterpret_cast<const char*>(profile::kFixedRecordKey),
                                  sizeof(profile::kFixedRecordKey));
  // The views point into content.records, which stays unchanged for the whole call.
  std::set<std::string_view> keys;
  size_t pool = PoolBytesOf(fixedKey.size(), kFixedRecordLength);
  for (size_t i = 0; i < content.records.size(); ++i) {
    const ImageRecord& record = content.records[i];
    const std::string name = "record " + std::to_string(i) + " (" + Printable(record.key) + ")";
    // '=' divides key from value in the stored text, so a key must not contain it. The explicit
    // length 2 keeps the 0 byte in the searched set.
    if (record.key.empty() || record.key.size() > 100 ||
        record.key.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
      return Refuse(ImageWriteCode::kBadKey,
                    name + ": a key is 1 to 100 bytes without '=' or a 0 byte");
    }
    if (record.key == fixedKey || IsSecretRecordKey(record.key)) {
      return Refuse(ImageWriteCode::kReservedKey, name + ": the key is reserved by the store");
    }
    if (!keys.insert(record.key).second) {
      return Refuse(ImageWriteCode::kDuplicateKey, name + ": the key is already used");
    }
    // DecryptItem ends a text at its first 0 byte, so a value holding one would come back cut
    // short.
    if (record.value.empty() || record.value.find('\0') != std::string::npos) {
      return Refuse(ImageWriteCode::kBadValue, name + ": a value is not empty and has no 0 byte");
    }
    pool += PoolBytesOf(record.key.size(), record.value.size());
  }
  for (size_t i = 0; i < content.secrets.size(); ++i) {
    const std::string& secret = content.secrets[i];
    if (secret.empty() || secret.find('\0') != std::string::npos) {
      return Refuse(ImageWriteCode::kBadSecret,
                    "secret " + std::to_string(i) + ": a secret is not empty and has no 0 byte");
    }
  }

  const ItemKey key =
      DeriveItemKey(reinterpret_cast<const uint8_t*>(publicKey.data()), publicKey.size());
  std::string payload;
  // Appends an item to payload only once it has decoded back to its text. length is the encoded
  // size, which the pool count for secrets needs.
  auto addItem = [&](const std::string& text, const std::string& what, size_t* length) {
    const std::string item = EncodeItem(text, key);
    if (item.empty() || !DecodesBackTo(item, key, text)) {
      return Refuse(ImageWriteCode::kEncodeFailed, what + " does not decode back");
    }
    payload += item;
    if (length != nullptr) *length = item.size();
    return ImageWriteResult{};
  };
  for (size_t i = 0; i < content.records.size(); ++i) {
    if (i > 0) payload += static_cast<char>(kItemSeparator);
    const ImageRecord& record = content.records[i];
    ImageWriteResult step =
        addItem(record.key + "=" + record.value, "record " + std::to_string(i), nullptr);
    if (!step.ok()) return step;
  }
  // Written once, after the last record; item separators stand only between items, so neither
  // section ends with one.
  payload += static_cast<char>(kSectionSeparator);
  for (size_t i = 0; i < content.secrets.size(); ++i) {
    if (i > 0) payload += static_cast<char>(kItemSeparator);
    size_t length = 0;
    ImageWriteResult step = addItem(content.secrets[i], "secret " + std::to_string(i), &length);
    if (!step.ok()) return step;
    // A secret is charged at its encoded size, so the pool total is complete only after this loop.
    // A 16-byte secret encrypts to 32 bytes and encodes to 44, a value share of 48 pool bytes.
    pool += PoolBytesOf(kSecretKeyLength, length);
  }
  if (pool > VO_PAIR_POOL_SIZE) {
    return Refuse(ImageWriteCode::kPoolOverflow, "the records take " + std::to_string(pool) +
                                                     " pool bytes; the pool holds " +
                                                     std::to_string(VO_PAIR_POOL_SIZE));
  }
  // The extra 1 is the terminator that EmbedPayload appends. The limit applies to what the payload
  // needs; padding up to minChunks comes later and shows in result.chunks.
  const int chunks =
      static_cast<int>((payload.size() + 1 + kPayloadPerChunk - 1) / kPayloadPerChunk);
  if (options.maxChunks > 0 && chunks > options.maxChunks) {
    return Refuse(ImageWriteCode::kTooManyChunks,
                  "the payload needs " + std::to_string(chunks) + " chunks; at most " +
                      std::to_string(options.maxChunks) + " are read");
  }
  const uint32_t seed = options.seed != 0 ? options.seed : std::random_device{}();
  ImageWriteResult result;
  result.image = EmbedPayload(payload, seed, options.minChunks);
  result.chunks = static_cast<int>(result.image.size() / kImageChunkSize);
  result.poolBytes = pool;
  return result;
}

}  // namespace vraxeg
