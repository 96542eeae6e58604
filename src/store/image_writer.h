// ImageWriter: the inverse of StoreLoad. Packs records and secrets into
// image bytes for one signing certificate's public key, and refuses what a
// load could not read back exactly. Shared by the tests and the packing
// tool; not part of the library's exported surface.
#ifndef VRAXEG_STORE_IMAGE_WRITER_H_
#define VRAXEG_STORE_IMAGE_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/item_decoder.h"

namespace vraxeg {

// ImageRecord: one section-1 record, stored as the text key=value.
struct ImageRecord {
  std::string key;
  std::string value;
};

// ImageContent: what an image carries. records go to section 1 (lookups
// by key: "QZ0".. application keys, "T" ttid, "P" MMPid, names of extra
// data); secrets go to section 2 in the order of the application keys.
struct ImageContent {
  std::vector<ImageRecord> records;
  std::vector<std::string> secrets;
};

struct ImageWriteOptions {
  // Seed of the filler bytes (the payload-free bytes of the image); 0 picks
  // a random seed.
  uint32_t seed = 0;
  // The image has at least this many 1024-byte chunks.
  int minChunks = 1;
  // Refuse a payload that needs more chunks; 0 means no limit (the asset
  // route reads 14).
  int maxChunks = 0;
};

enum class ImageWriteCode {
  kOk = 0,
  kNoRecords,       // section 1 would be empty (load fails -114)
  kNoSecrets,       // section 2 would be empty (load fails -115)
  kTooManyRecords,  // records + fixed record + secrets exceed the 30 slots
  kPoolOverflow,    // the records need more than the pair pool holds
  kBadKey,          // empty, over 100 bytes, holds '=' or a 0 byte
  kReservedKey,     // the fixed record's key or a secret record's key
  kDuplicateKey,    // a later record of the same key would never be served
  kBadValue,        // empty, or holds a 0 byte
  kBadSecret,       // empty, or holds a 0 byte
  kBadPublicKey,    // no bytes, or 384 or more
  kTooManyChunks,   // more chunks than maxChunks
  kEncodeFailed,    // the cipher failed, or an item did not decode back
};

struct ImageWriteResult {
  ImageWriteCode code = ImageWriteCode::kOk;
  std::string message;  // names the offending record; never its value
  std::string image;    // the image bytes when code is kOk
  int chunks = 0;
  size_t poolBytes = 0;  // pair-pool bytes one load of the image takes
  bool ok() const { return code == ImageWriteCode::kOk; }
};

// WriteImage packs content for publicKey (the bytes GetPublicKey returns:
// 0x00 followed by the DER RSA public key). Every item is decoded again
// before the image is returned.
ImageWriteResult WriteImage(const ImageContent& content, std::string_view publicKey,
                            const ImageWriteOptions& options = {});

// EncodeItem encrypts text with key (AES-128 ECB, PKCS #7) and writes the
// 6-bit text of the result: a group value v is the byte 0x80 + v, which is
// never whitespace, '@' or a separator, and padding is '@'. Empty on a
// cipher failure or an empty text.
std::string EncodeItem(std::string_view text, const ItemKey& key);

// SixBitEncode is the encoding step of EncodeItem alone.
std::string SixBitEncode(std::string_view bytes);

// EmbedPayload hides payload (without terminator) in chunks, appends the
// terminator and fills everything else from seed; the first chunk starts
// with "PNG". Returns the image bytes (a multiple of 1024).
std::string EmbedPayload(std::string_view payload, uint32_t seed, int minChunks);

// PoolBytesOf is what one put of a key and value takes from the pair pool.
size_t PoolBytesOf(size_t keyLength, size_t valueLength);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_IMAGE_WRITER_H_
