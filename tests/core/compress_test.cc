/*
 * Checks the compression routines against zlib itself. A compressed buffer here is a four-byte
 * big-endian length followed by a zlib stream. The helpers turn byte vectors into ByteBuffers and
 * back, and build the expected bytes with compress2. The tests then drive three routines: one
 * appends prefix and stream, one reads the prefix and hands back a new buffer, and one inflates a
 * bare stream into a buffer the caller has sized. Return codes are compared, and after failures
 * also what is left in the output.
 */
#include "vraxeg/compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/owned.h"

namespace vraxeg {
namespace {

using Bytes = std::vector<VoUInt8>;

ByteBufferPtr Holding(const Bytes& bytes) {
  ByteBufferPtr bb = NewByteBuffer();
  bb->append(bb.get(), bytes.data(), static_cast<int>(bytes.size()));
  return bb;
}

// Copies the bytes out, so the result stays valid after the buffer's owner is destroyed;
// Compressed relies on this when it returns.
Bytes Contents(const ByteBuffer* bb) { return Bytes(bb->data, bb->data + bb->length); }

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The bare zlib stream as zlib itself makes it at the default level.
Bytes ZlibCompress(const Bytes& data) {
  // compress2 uses size both ways: on entry it is the room available, here zlib's worst case, and
  // on return the length written, which the resize below trims to.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()),
                      Z_DEFAULT_COMPRESSION),
            Z_OK);
  out.resize(size);
  return out;
}

// The shifts are 24, 16, 8 and 0, so n = 3 gives 0, 0, 0, 3. n is not taken from the stream, which
// lets the failure cases give a false length.
Bytes WithPrefix(uint32_t n, const Bytes& stream) {
  Bytes out(4 + stream.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<VoUInt8>(n >> (24 - 8 * i));
  std::copy(stream.begin(), stream.end(), out.begin() + 4);
  return out;
}

Bytes Compressed(const Bytes& data) {
  ByteBufferPtr src = Holding(data), dst = NewByteBuffer();
  _D_E_VIdy_1q_nFo_(src.get(), dst.get());
  return Contents(dst.get());
}

// Runs decompressWithLength and hands back the stored buffer, if any.
int Decompress(const Bytes& input, ByteBufferPtr* stored) {
  ByteBufferPtr src = Holding(input);
  // Starts as null so that a call which stores nothing can be told from one that stores a buffer
  // of length 0.
  ByteBuffer* out = nullptr;
  const int rc = _D_E_VIdy_1s_nFo_(src.get(), &out);
  // Ownership is taken whatever rc says, because several failures also hand back a buffer.
  stored->reset(out);
  return rc;
}

int InflateInto(const Bytes& stream, ByteBuffer* destination) {
  const VoBytePair pair = {stream.data(), stream.size()};
  return _D_E_VIdy_1r_nFo_(&pair, destination);
}

TEST(CompressTest, NullArgumentsAreRefused) {
  // The same buffer serves once as source and once as destination, and neither refused call may
  // change it.
  ByteBufferPtr bb = Holding(Text("abc"));
  _D_E_VIdy_1q_nFo_(nullptr, bb.get());
  _D_E_VIdy_1q_nFo_(bb.get(), nullptr);
  EXPECT_EQ(Contents(bb.get()), Text("abc"));

  ByteBuffer* out = nullptr;
  EXPECT_EQ(_D_E_VIdy_1s_nFo_(nullptr, &out), -1);
  EXPECT_EQ(_D_E_VIdy_1s_nFo_(bb.get(), nullptr), -1);
  EXPECT_EQ(out, nullptr);

  EXPECT_EQ(_D_E_VIdy_1r_nFo_(nullptr, bb.get()), -1);
  const Bytes stream = ZlibCompress(Text("abc"));
  const VoBytePair pair = {stream.data(), stream.size()};
  EXPECT_EQ(_D_E_VIdy_1r_nFo_(&pair, nullptr), -1);
  // Each pair is half valid: a count without a pointer, then a pointer without a count.
  const VoBytePair noBytes = {nullptr, 3};
  const VoBytePair noCount = {stream.data(), 0};
  EXPECT_EQ(_D_E_VIdy_1r_nFo_(&noBytes, bb.get()), -1);
  EXPECT_EQ(_D_E_VIdy_1r_nFo_(&noCount, bb.get()), -1);
}

// The routine appends, so "xy" stays in front. Empty input yields just the zero length, although
// zlib would produce a non-empty stream for no data.
TEST(CompressTest, EmptyInputIsPrefixOnlyAfterEarlierContent) {
  ByteBufferPtr src = NewByteBuffer(), dst = Holding(Text("xy"));
  _D_E_VIdy_1q_nFo_(src.get(), dst.get());
  EXPECT_EQ(Contents(dst.get()), (Bytes{'x', 'y', 0, 0, 0, 0}));
}

TEST(CompressTest, AbcHasPrefixAndZlibHeaderAndRoundTrips) {
  const Bytes out = Compressed(Text("abc"));
  ASSERT_GE(out.size(), 6u);
  // Three is the uncompressed length; 0x78 0x9C is the zlib header for a 32K window at the default
  // level.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0, 0, 0, 3, 0x78, 0x9C}));
  ByteBufferPtr back;
  EXPECT_EQ(Decompress(out, &back), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Contents(back.get()), Text("abc"));
  // Pins the spare room: the buffer has 64 bytes more than the decoded length, so 67 here.
  EXPECT_EQ(back->capacity, 3 + 64);
}

TEST(CompressTest, StreamIsWhatZlibMakesAtDefaultLevel) {
  std::mt19937 rng(7);
  for (const size_t size : {1u, 100u, 2048u, 70000u}) {
    SCOPED_TRACE(size);
    Bytes data(size);
    // Eight letters keep the data compressible, and the fixed seed makes each run use the same
    // bytes.
    for (auto& b : data) b = static_cast<VoUInt8>("abcdefgh"[rng() % 8]);
    EXPECT_EQ(Compressed(data), WithPrefix(static_cast<uint32_t>(size), ZlibCompress(data)));
  }
}

TEST(CompressTest, LargeRoundTrips) {
  std::mt19937 rng(42);
  // 65536 and 65537 lie on either side of a 16-bit boundary. Random bytes hardly compress, so
  // their stream outgrows the input, while the ten-character text shrinks.
  for (const size_t size : {1u, 2u, 1000u, 65536u, 65537u, 1u << 20}) {
    for (const bool random : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (random ? " random" : " text"));
      Bytes data(size);
      for (size_t i = 0; i < size; ++i) {
        data[i] = random ? static_cast<VoUInt8>(rng())
                         : static_cast<VoUInt8>("0123 wxyz\n"[rng() % 10]);
      }
      ByteBufferPtr back;
      ASSERT_EQ(Decompress(Compressed(data), &back), 0);
      EXPECT_EQ(Contents(back.get()), data);
    }
  }
}

TEST(CompressTest, DecompressFailures) {
  const Bytes abc = ZlibCompress(Text("abc"));
  const Bytes nine = ZlibCompress(Text("123456789"));
  Bytes trailing = WithPrefix(3, abc);
  trailing.push_back(0);
  Bytes truncated = WithPrefix(3, abc);
  truncated.pop_back();
  Bytes badHeader = WithPrefix(3, abc);
  // Index 4 is the first byte after the prefix. 0x78 becomes 0x87, whose low four bits name method
  // 7 instead of deflate's 8.
  badHeader[4] ^= 0xFF;

  struct Case {
    const char* name;
    Bytes input;
    bool stored;       // a buffer comes back through the address
    int storedLength;  // its length when it does
  };
  // A buffer comes back once the prefix could be read and met, even though the result is -1. The
  // row with prefix 8 still stores 9 bytes, as the spare room lets the stream finish before the
  // lengths are found to differ. "prefix only" is what compressing empty input gives, so empty
  // data does not round-trip.
  const Case kCases[] = {
      {"three bytes", {0, 0, 0}, false, 0},
      {"empty", {}, false, 0},
      {"prefix only", {0, 0, 0, 0}, true, 0},
      {"prefix says 10, stream gives 9", WithPrefix(10, nine), true, 9},
      {"prefix says 8, stream gives 9", WithPrefix(8, nine), true, 9},
      {"trailing byte", trailing, true, 0},
      {"truncated stream", truncated, true, 0},
      {"bad header", badHeader, true, 0},
      {"prefix too big for a buffer", WithPrefix(0xFFFFFFFFu, abc), false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ByteBufferPtr stored;
    EXPECT_EQ(Decompress(c.input, &stored), -1);
    ASSERT_EQ(stored != nullptr, c.stored);
    if (stored != nullptr) {
      EXPECT_EQ(stored->length, c.storedLength);
    }
  }
}

TEST(CompressTest, InflateIntoRespectsCapacity) {
  const Bytes stream = ZlibCompress(Text("abcdef"));
  struct Case {
    int capacity;
    int rc;
  };
  // The stream inflates to 6 bytes: 5 is one short, 6 fits exactly.
  const Case kCases[] = {{0, -1}, {5, -1}, {6, 0}, {7, 0}, {1000, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.capacity);
    ByteBufferPtr dst = NewByteBuffer(c.capacity);
    dst->length = 0;
    EXPECT_EQ(InflateInto(stream, dst.get()), c.rc);
    EXPECT_EQ(dst->length, c.rc == 0 ? 6 : 0);
    if (c.rc == 0) {
      EXPECT_EQ(Contents(dst.get()), Text("abcdef"));
    }
  }
}

// The length drops from 10 to 3, so old content is replaced, unlike in the compressing routine,
// which appends.
TEST(CompressTest, InflateIntoOverwritesFromTheStart) {
  ByteBufferPtr dst = Holding(Text("0123456789"));
  ASSERT_EQ(InflateInto(ZlibCompress(Text("abc")), dst.get()), 0);
  EXPECT_EQ(Contents(dst.get()), Text("abc"));
}

TEST(CompressTest, InflateIntoRejectsDamagedStreams) {
  const Bytes good = ZlibCompress(Text("hello, hello, hello"));
  Bytes junk = good;
  junk.insert(junk.end(), {'j', 'u', 'n', 'k'});
  Bytes badCheck = good;
  // The last byte belongs to the Adler-32 trailer. The deflate data stays intact, so the checksum
  // alone can reveal the damage.
  badCheck.back() ^= 1;
  // Drops the two header bytes and the four checksum bytes.
  const Bytes deflateOnly(good.begin() + 2, good.end() - 4);  // no zlib header
  struct Case {
    const char* name;
    Bytes stream;
  };
  const Case kCases[] = {
      {"trailing junk", junk},
      {"cut in the trailer", Bytes(good.begin(), good.end() - 1)},
      {"cut in the data", Bytes(good.data(), good.data() + good.size() / 2)},
      {"header only", Bytes(good.begin(), good.begin() + 2)},
      {"wrong Adler-32", badCheck},
      {"raw deflate without header", deflateOnly},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ByteBufferPtr dst = Holding(Text("keep"));
    EXPECT_EQ(InflateInto(c.stream, dst.get()), -1);
    // A failure must leave the length at 4; the bytes themselves are not compared, so callers
    // should not count on them.
    EXPECT_EQ(dst->length, 4);
  }
}

}  // namespace
}  // namespace vraxeg
