// Input: a 4-byte big-endian length and a zlib stream, the format that
// decompressWithLength reads. zlib's own uncompress is the oracle: our
// routines succeed exactly when it does under the same bounds, with the same
// bytes. Every input also has to survive a compressWithLength round trip.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/owned.h"
#include "vraxeg/compress.h"

namespace {

// Prefixes are cut to this, so a mutated length never asks for gigabytes.
constexpr uint32_t kMaxLength = 1u << 16;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Oracle {
  int rc;
  uLongf produced;
  uLong consumed;
  std::vector<Bytef> out;
};

Oracle Uncompress(const uint8_t* data, size_t size, size_t capacity) {
  Oracle o{Z_OK, static_cast<uLongf>(capacity), static_cast<uLong>(size),
           std::vector<Bytef>(capacity > 0 ? capacity : 1)};
  o.rc = uncompress2(o.out.data(), &o.produced, data, &o.consumed);
  return o;
}

vraxeg::ByteBufferPtr Holding(const uint8_t* data, size_t size) {
  vraxeg::ByteBufferPtr bb = vraxeg::NewByteBuffer(static_cast<int>(size));
  bb->append(bb.get(), data, static_cast<int>(size));
  return bb;
}

void CheckInflateInto(const uint8_t* stream, size_t size, int capacity) {
  vraxeg::ByteBufferPtr dst = vraxeg::NewByteBuffer(capacity);
  Check(dst != nullptr);
  const VoBytePair pair = {stream, size};
  const int rc = _D_E_VIdy_1r_nFo_(&pair, dst.get());
  if (size == 0) {
    Check(rc == -1);
    return;
  }
  const Oracle o = Uncompress(stream, size, static_cast<size_t>(capacity));
  // Success: the stream ends inside the capacity with nothing after it, or
  // the input runs out exactly as the capacity fills.
  const bool expected =
      o.consumed == size &&
      (o.rc == Z_OK || (o.rc == Z_BUF_ERROR && o.produced == static_cast<uLongf>(capacity)));
  Check((rc == 0) == expected);
  if (rc == 0) {
    Check(static_cast<uLongf>(dst->length) == o.produced);
    Check(std::memcmp(dst->data, o.out.data(), o.produced) == 0);
  } else {
    Check(dst->length == 0);
  }
}

void CheckDecompress(const uint8_t* data, size_t size) {
  vraxeg::ByteBufferPtr src = Holding(data, size);
  ByteBuffer* raw = nullptr;
  const int rc = _D_E_VIdy_1s_nFo_(src.get(), &raw);
  vraxeg::ByteBufferPtr out(raw);
  if (size <= 3) {
    Check(rc == -1 && out == nullptr);
    return;
  }
  Check(out != nullptr);  // every prefix here fits a buffer
  const uint32_t n = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) |
                     (uint32_t{data[2]} << 8) | data[3];
  Check(out->capacity == static_cast<int>(n) + 64);
  const size_t rest = size - 4;
  bool expected = false;
  Oracle o{};
  if (rest > 0) {
    o = Uncompress(data + 4, rest, n + 64);
    expected = o.rc == Z_OK && o.consumed == rest && o.produced == n;
  }
  Check((rc == 0) == expected);
  if (rc == 0) Check(std::memcmp(out->data, o.out.data(), n) == 0);
}

void CheckRoundTrip(const uint8_t* data, size_t size) {
  vraxeg::ByteBufferPtr src = Holding(data, size), packed = vraxeg::NewByteBuffer();
  _D_E_VIdy_1q_nFo_(src.get(), packed.get());
  Check(packed->length >= 4);
  if (size == 0) {
    Check(packed->length == 4 && std::memcmp(packed->data, "\0\0\0\0", 4) == 0);
    return;
  }
  ByteBuffer* raw = nullptr;
  Check(_D_E_VIdy_1s_nFo_(packed.get(), &raw) == 0);
  vraxeg::ByteBufferPtr back(raw);
  Check(static_cast<size_t>(back->length) == size);
  Check(std::memcmp(back->data, data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  uint32_t n = 0;
  if (size >= 4) {
    n = ((uint32_t{input[0]} << 24) | (uint32_t{input[1]} << 16) | (uint32_t{input[2]} << 8) |
         input[3]) %
        kMaxLength;
    for (int i = 0; i < 4; ++i) input[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  }
  CheckDecompress(input.data(), input.size());
  if (size >= 4) CheckInflateInto(input.data() + 4, size - 4, n > 0 ? static_cast<int>(n) : 1);
  CheckRoundTrip(data, size);
  return 0;
}
