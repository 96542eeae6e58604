/*
 * Computes MD5 digests of one byte range, or of several parts taken as one message, and appends a
 * digest as hex text. Each digest path starts the four chaining words with Md5Init, feeds whole
 * 64-byte blocks to Compress, pads the tail and stores the words least significant byte first. A
 * list of parts goes through one gathered area when the padded message fits there, and otherwise
 * through a block buffer that carries leftover bytes from part to part. The hex form reaches the
 * digest and the encoder through slots rather than direct calls. Working state lives on the stack
 * of each call.
 */
#include "crypto/md5.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/owned.h"
#include "core/secret.h"
#include "core/slots.h"

namespace vraxeg {
namespace {

// h is the chaining value, bitCount the message length that closes the padding, and block holds a
// tail of under 64 bytes until it is padded. Md5Init leaves block unset, so it must be filled
// before it is compressed.
struct Md5State {
  uint32_t h[4];
  uint64_t bitCount;
  uint8_t block[64];
};

// MD5 words are little-endian, hence the swap on big-endian targets. The memcpy allows p at any
// alignment, which matters because Compress reads straight from the caller's bytes.
inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

// s must be 1 to 31: with 0 the right shift would be by 32, which is undefined.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// F and G are written so that the compiler may fold the additions freely.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The two masked terms never have a bit in common, so the + carries nothing and equals the usual
// OR.
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Only the first variable changes. The calls in Compress rotate the argument order (a, d, c, b)
// instead of moving the four values around.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  do {                                   \
    (a) += f((b), (c), (d)) + (x) + (t); \
    (a) = Rotl((a), (s)) + (b);          \
  } while (0)

// Folds the given number of consecutive 64-byte blocks into h. With blocks == 0 neither h nor p
// matters: h is stored back unchanged and p is not read, so p may be null.
void Compress(uint32_t h[4], const uint8_t* p, size_t blocks) {
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(p + 4 * i);
    const uint32_t sa = a, sb = b, sc = c, sd = d;

    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    // The second round takes word (5i + 1) mod 16 at step i: 1, 6, 11, 0 and so on.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // The third round takes word (3i + 5) mod 16: 5, 8, 11, 14 and so on.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // The fourth round takes word 7i mod 16: 0, 7, 14, 5 and so on.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding the values from before the block makes the result the chaining input of the next
    // block.
    a += sa;
    b += sb;
    c += sc;
    d += sd;
  }
  h[0] = a;
  h[1] = b;
  h[2] = c;
  h[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

void Md5Init(Md5State* s) {
  s->h[0] = 0x67452301;
  s->h[1] = 0xefcdab89;
  s->h[2] = 0x98badcfe;
  s->h[3] = 0x10325476;
  s->bitCount = 0;
}

// One update of the whole message, then the RFC 1321 padding.
void Md5Whole(Md5State* s, const uint8_t* p, size_t n) {
  s->bitCount = static_cast<uint64_t>(n) << 3;
  const size_t full = n / 64;
  Compress(s->h, p, full);
  const size_t rest = n - full * 64;
  // The guard also keeps a null p, allowed for an empty message, out of memcpy.
  if (rest > 0) std::memcpy(s->block, p + full * 64, rest);
  s->block[rest] = 0x80;
  // The length needs the last 8 bytes of a block. With rest = 55 the 0x80 lands at index 55 and
  // one block is enough; with rest = 56 it lands at 56, so this block is zero-filled and
  // compressed and the length goes into a second one.
  if (rest >= 56) {
    std::memset(s->block + rest + 1, 0, 63 - rest);
    Compress(s->h, s->block, 1);
    std::memset(s->block, 0, 56);
  } else {
    std::memset(s->block + rest + 1, 0, 55 - rest);
  }
  StoreLe32(s->block + 56, static_cast<uint32_t>(s->bitCount));
  StoreLe32(s->block + 60, static_cast<uint32_t>(s->bitCount >> 32));
  Compress(s->h, s->block, 1);
}

}  // namespace

// out is written only after the whole message has been read, so it may overlap the input.
void Md5Digest(const void* bytes, int length, VoUInt8* out) {
  if (out == nullptr || length < 0) return;
  if (bytes == nullptr && length != 0) return;
  size_t n = static_cast<size_t>(length);
  if (bytes != nullptr && length == 0) n = std::strlen(static_cast<const char*>(bytes));
  Md5State state;
  Md5Init(&state);
  Md5Whole(&state, static_cast<const uint8_t*>(bytes), n);
  for (int i = 0; i < 4; ++i) StoreLe32(out + 4 * i, state.h[i]);
  SecureWipe(&state, sizeof(state));
}

namespace {

// A short message is gathered with its padding into one area and digested
// in one pass, which costs less than copying each block's parts in just
// before the block is digested. The area holds a secret: it is wiped.
constexpr size_t kGatheredBytes = 512;

// Returns false, with out untouched, when the padded message does not fit the area; the caller
// then has to digest the parts another way.
bool GatherAndDigest(const Md5Part* parts, int count, VoUInt8* out) {
  uint64_t total = 0;
  for (int k = 0; k < count; ++k) {
    if (parts[k].bytes == nullptr) continue;
    // Checking each part before adding it keeps the sum far from overflow, whatever lengths are
    // passed.
    if (parts[k].length > kGatheredBytes) return false;
    total += parts[k].length;
  }
  // The 9 bytes are the 0x80 mark and the 8-byte length, so the longest message taken here is 503
  // bytes.
  if (total + 9 > kGatheredBytes) return false;
  alignas(16) uint8_t area[kGatheredBytes];
  size_t at = 0;
  for (int k = 0; k < count; ++k) {
    if (parts[k].bytes == nullptr || parts[k].length == 0) continue;
    std::memcpy(area + at, parts[k].bytes, parts[k].length);
    at += parts[k].length;
  }
  // Rounds up to whole blocks: 55 bytes give 127 / 64 = 1 block, 56 bytes give 128 / 64 = 2.
  const size_t blocks = (at + 9 + 63) / 64;
  area[at] = 0x80;
  std::memset(area + at + 1, 0, 64 * blocks - 8 - (at + 1));
  const uint64_t bits = total << 3;
  StoreLe32(area + 64 * blocks - 8, static_cast<uint32_t>(bits));
  StoreLe32(area + 64 * blocks - 4, static_cast<uint32_t>(bits >> 32));
  Md5State state;
  Md5Init(&state);
  Compress(state.h, area, blocks);
  for (int i = 0; i < 4; ++i) StoreLe32(out + 4 * i, state.h[i]);
  // Only the first 64 * blocks bytes of the area were written, and only h of the state was filled
  // with message-dependent data.
  SecureWipe(area, 64 * blocks);
  SecureWipe(state.h, sizeof(state.h));
  return true;
}

}  // namespace

// A count of 0 gives the digest of the empty message. The streaming path below keeps held under 64
// between parts, so block always has room for the 0x80 mark.
void Md5OfParts(const Md5Part* parts, int count, VoUInt8* out) {
  if (out == nullptr || (parts == nullptr && count > 0)) return;
  if (GatherAndDigest(parts, count, out)) return;
  Md5State state;
  Md5Init(&state);
  size_t held = 0;  // bytes waiting in state.block
  uint64_t total = 0;
  for (int k = 0; k < count; ++k) {
    const auto* p = static_cast<const uint8_t*>(parts[k].bytes);
    size_t n = p != nullptr ? parts[k].length : 0;
    if (n == 0) continue;
    total += n;
    // Tops up the waiting block first. With held = 10 and a part of 200 bytes, 54 complete the
    // block, 128 of the remaining 146 are compressed in place and 18 are held.
    if (held > 0) {
      const size_t take = n < 64 - held ? n : 64 - held;
      std::memcpy(state.block + held, p, take);
      held += take;
      p += take;
      n -= take;
      // The block is still short, so the part is used up and the next one continues filling it.
      if (held < 64) continue;
      Compress(state.h, state.block, 1);
    }
    if (n >= 64) Compress(state.h, p, n / 64);
    held = n % 64;
    if (held > 0) std::memcpy(state.block, p + (n - held), held);
  }
  state.block[held] = 0x80;
  if (held >= 56) {
    std::memset(state.block + held + 1, 0, 63 - held);
    Compress(state.h, state.block, 1);
    std::memset(state.block, 0, 56);
  } else {
    std::memset(state.block + held + 1, 0, 55 - held);
  }
  state.bitCount = total << 3;
  StoreLe32(state.block + 56, static_cast<uint32_t>(state.bitCount));
  StoreLe32(state.block + 60, static_cast<uint32_t>(state.bitCount >> 32));
  Compress(state.h, state.block, 1);
  for (int i = 0; i < 4; ++i) StoreLe32(out + 4 * i, state.h[i]);
  SecureWipe(&state, sizeof(state));
}

void Md5HexAppend(const void* bytes, int length, ByteBuffer* destination) {
  if (destination == nullptr) return;
  auto md5 = Slot<VO_SLOT_MD5_DIGEST>();
  auto hexEncode = Slot<VO_SLOT_HEX_ENCODE>();
  if (md5 == nullptr || hexEncode == nullptr) return;
  // Starts at zero because Md5Digest leaves its output untouched for arguments it refuses, and the
  // array is read next in either case.
  VoUInt8 digest[kMd5DigestSize] = {};
  md5(bytes, length, digest);
  CText digits(hexEncode(digest, kMd5DigestSize));
  // Wiped before the null test, so a failed encoding leaves through the same wipe.
  SecureWipe(digest, sizeof(digest));
  if (digits == nullptr) return;
  destination->append(destination, reinterpret_cast<const VoUInt8*>(digits.get()),
                      2 * kMd5DigestSize);
}

}  // namespace vraxeg
