/*
 * Packs a buffer as a big-endian length followed by a zlib stream, and unpacks it again.
 * Compression appends the length first and the stream only once it is finished, so a failure in
 * between leaves the length alone. Unpacking reads the length, allocates a buffer from it and
 * hands the remaining bytes to InflateInto, which also serves callers holding a bare stream. The
 * exported functions at the end forward to these.
 */
#include "core/compress.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/byte_reader.h"
#include "core/owned.h"

namespace vraxeg {
namespace {

constexpr int kPrefixSize = 4;
constexpr int kInflateSlack = 64;

// A z_stream that is ended on every path; End() reports the ending call's
// result for the paths where it decides success.
class DeflateStream {
 public:
  DeflateStream() { ok_ = deflateInit(&stream_, Z_DEFAULT_COMPRESSION) == Z_OK; }
  ~DeflateStream() {
    if (ok_) deflateEnd(&stream_);
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  bool ok() const { return ok_; }
  z_stream* get() { return &stream_; }
  // Clearing ok_ first keeps the destructor from ending the stream a second time.
  int End() {
    ok_ = false;
    return deflateEnd(&stream_);
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

class InflateStream {
 public:
  InflateStream() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~InflateStream() {
    if (ok_) inflateEnd(&stream_);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  bool ok() const { return ok_; }
  z_stream* get() { return &stream_; }
  int End() {
    ok_ = false;
    return inflateEnd(&stream_);
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

struct BlockDeleter {
  // The block comes from malloc, so unique_ptr's default delete would not match.
  void operator()(Bytef* p) const { std::free(p); }
};

// A length of 300 goes out as the bytes 0, 0, 1, 44.
void AppendLengthPrefix(ByteBuffer* destination, uint32_t length) {
  VoUInt8 prefix[kPrefixSize];
  ByteWriter writer(prefix, sizeof(prefix));
  writer.WriteU32BE(length);
  destination->append(destination, prefix, kPrefixSize);
}

}  // namespace

void CompressWithLength(ByteBuffer* source, ByteBuffer* destination) {
  if (source == nullptr || destination == nullptr) return;
  const int length = source->length > 0 ? source->length : 0;
  AppendLengthPrefix(destination, static_cast<uint32_t>(length));
  if (length == 0 || source->data == nullptr) return;

  DeflateStream deflater;
  if (!deflater.ok()) return;
  z_stream* zs = deflater.get();
  const uLong bound = deflateBound(zs, static_cast<uLong>(length));
  // append takes an int count, so a larger block could not be handed over.
  if (bound > static_cast<uLong>(INT_MAX)) return;
  std::unique_ptr<Bytef, BlockDeleter> block(static_cast<Bytef*>(std::malloc(bound)));
  if (block == nullptr) return;

  zs->next_in = source->data;
  zs->avail_in = static_cast<uInt>(length);
  zs->next_out = block.get();
  zs->avail_out = static_cast<uInt>(bound);
  int rc = Z_OK;
  // Takes in all the input before finishing; an error or a full block ends the loop with the check
  // below giving up.
  while (zs->avail_in > 0 && rc == Z_OK && zs->total_out < bound) {
    rc = deflate(zs, Z_NO_FLUSH);
  }
  if (rc != Z_OK || zs->avail_in > 0) return;
  // The block is the worst case, so finishing needs no second block; a
  // Z_BUF_ERROR here means it ran out all the same.
  do {
    rc = deflate(zs, Z_FINISH);
  } while (rc == Z_OK);
  if (rc != Z_STREAM_END) return;

  const uLong produced = zs->total_out;
  if (deflater.End() != Z_OK) return;
  destination->append(destination, block.get(), static_cast<int>(produced));
}

int InflateInto(const VoUInt8* bytes, size_t count, ByteBuffer* destination) {
  if (bytes == nullptr || count == 0 || destination == nullptr) return -1;
  // avail_in and avail_out are unsigned ints: a larger count would be cut, and a negative capacity
  // would turn into a huge one.
  if (count > UINT_MAX || destination->capacity < 0) return -1;
  if (destination->data == nullptr && destination->capacity > 0) return -1;

  InflateStream inflater;
  if (!inflater.ok()) return -1;
  z_stream* zs = inflater.get();
  zs->next_in = const_cast<Bytef*>(bytes);
  zs->avail_in = static_cast<uInt>(count);
  zs->next_out = destination->data;
  zs->avail_out = static_cast<uInt>(destination->capacity);

  // One call is enough, as all the input and all the output space are given at once.
  const int rc = inflate(zs, Z_NO_FLUSH);
  const bool complete = rc == Z_STREAM_END && zs->avail_in == 0;
  // Storage filled to the last byte with no input left is also accepted, though zlib has not
  // reported the stream's end.
  const bool filled = rc == Z_OK && zs->avail_out == 0 && zs->avail_in == 0;
  if (!complete && !filled) return -1;

  const uLong produced = zs->total_out;
  if (inflater.End() != Z_OK) return -1;
  destination->length = static_cast<int32_t>(produced);
  return 0;
}

// out is written only once the prefix has passed its checks and the buffer exists. Earlier
// failures leave it untouched, so a caller that sets it to null first can tell whether there is a
// buffer to free.
int DecompressWithLength(ByteBuffer* source, ByteBuffer** out) {
  if (source == nullptr || source->data == nullptr || source->length <= 3 || out == nullptr) {
    return -1;
  }
  ByteReader reader(source->data, static_cast<size_t>(source->length));
  uint32_t expected = 0;
  if (!reader.ReadU32BE(&expected)) return -1;
  // A prefix whose buffer size does not fit the ByteBuffer's int capacity
  // cannot be made.
  if (expected > static_cast<uint32_t>(INT_MAX - kInflateSlack)) return -1;
  ByteBuffer* inflated = g_newByteSize(static_cast<int>(expected) + kInflateSlack);
  if (inflated == nullptr) return -1;
  *out = inflated;

  const std::string_view stream = reader.rest();
  if (InflateInto(reinterpret_cast<const VoUInt8*>(stream.data()), stream.size(), inflated) != 0) {
    return -1;
  }
  // The slack lets a stream somewhat longer than stated inflate and be caught here: a prefix of 10
  // gives capacity 74, so 12 bytes can come out, and 12 is not 10.
  return static_cast<uint32_t>(inflated->length) == expected ? 0 : -1;
}

}  // namespace vraxeg

extern "C" {

void _D_E_VIdy_1q_nFo_(ByteBuffer* source, ByteBuffer* destination) {
  vraxeg::CompressWithLength(source, destination);
}

int _D_E_VIdy_1s_nFo_(ByteBuffer* source, ByteBuffer** out) {
  return vraxeg::DecompressWithLength(source, out);
}

// No prefix is read here: destination must already have the capacity for the output, which
// overwrites its storage from position 0.
int _D_E_VIdy_1r_nFo_(const VoBytePair* compressed, ByteBuffer* destination) {
  if (compressed == nullptr) return -1;
  return vraxeg::InflateInto(compressed->bytes, compressed->count, destination);
}

}  // extern "C"
