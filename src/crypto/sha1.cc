/*
 * Computes SHA-1 over data fed in pieces and turns the result into raw bytes or base64 text. A
 * Sha1Context carries the running hash words, a 64-bit bit count split over two fields and a
 * partly filled block from one call to the next, so reset must come first, then input as often as
 * needed, then the result. Input and result both hand full 64-byte blocks to Sha1Compress, which
 * uses one compression routine picked once per process. The ByteBuffer functions run these same
 * steps through looked-up slots instead of calling them directly.
 */
#include "crypto/sha1.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/owned.h"
#include "core/secret.h"
#include "core/slots.h"
#include "crypto/sha1_compress.h"

namespace vraxeg {
namespace {

// Copying through memcpy lets p have any alignment; the swap is needed only on little-endian
// hosts, because SHA-1 reads its words most significant byte first.
inline uint32_t LoadBe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

// s must stay within 1..31, since a shift by 32 is undefined; the rounds use 1, 5 and 30.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline uint64_t BitCount(const Sha1Context* c) {
  return (static_cast<uint64_t>(c->lengthHigh) << 32) | c->lengthLow;
}

inline void SetBitCount(Sha1Context* c, uint64_t bits) {
  c->lengthLow = static_cast<uint32_t>(bits);
  c->lengthHigh = static_cast<uint32_t>(bits >> 32);
}

// The processor checks come before the portable fallback, which needs no special instructions.
Sha1CompressFn ChooseCompress() {
  if (Sha1HaveShaNi()) return Sha1CompressShaNi;
  if (Sha1HaveArmv8()) return Sha1CompressArmv8;
  return Sha1CompressPortable;
}

}  // namespace

// Picks the bit of c where b is 1 and the bit of d where b is 0, without needing a NOT.
#define SHA1_F0(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F1(b, c, d) ((b) ^ (c) ^ (d))
// Bitwise majority: a result bit is 1 when at least two of the three inputs have it set.
#define SHA1_F2(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define SHA1_F3(b, c, d) ((b) ^ (c) ^ (d))
// The schedule lives in a 16-word ring: W[t] = rotl1(W[t-3] ^ W[t-8] ^
// W[t-14] ^ W[t-16]).
#define SHA1_W(t) \
  (w[(t)&15] = Rotl(w[((t)-3) & 15] ^ w[((t)-8) & 15] ^ w[((t)-14) & 15] ^ w[(t)&15], 1))
// Leaves the new working value in e and rotates b in place, so no variables are shifted along; the
// next step passes the names moved round by one instead. x is expanded exactly once, which matters
// because SHA1_W writes to the ring.
#define SHA1_STEP(f, k, a, b, c, d, e, x)               \
  do {                                                  \
    (e) += Rotl((a), 5) + f((b), (c), (d)) + (k) + (x); \
    (b) = Rotl((b), 30);                                \
  } while (0)
// After five steps the names are back in their starting positions, so groups of five can follow
// each other without any moves.
#define SHA1_FIVE(f, k, t, x)                 \
  SHA1_STEP(f, k, a, b, c, d, e, x(t));       \
  SHA1_STEP(f, k, e, a, b, c, d, x((t) + 1)); \
  SHA1_STEP(f, k, d, e, a, b, c, x((t) + 2)); \
  SHA1_STEP(f, k, c, d, e, a, b, x((t) + 3)); \
  SHA1_STEP(f, k, b, c, d, e, a, x((t) + 4))
#define SHA1_IN(t) w[t]

// The hash words stay in locals across all blocks and are written back once at the end; a count of
// 0 leaves state unchanged.
void Sha1CompressPortable(uint32_t state[5], const uint8_t* blocks, size_t count) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  constexpr uint32_t k0 = 0x5A827999, k1 = 0x6ED9EBA1, k2 = 0x8F1BBCDC, k3 = 0xCA62C1D6;
  for (; count > 0; --count, blocks += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(blocks + 4 * i);
    // These are the values before the block, added back after its 80 rounds to chain it to the
    // previous ones.
    const uint32_t sa = a, sb = b, sc = c, sd = d, se = e;
    SHA1_FIVE(SHA1_F0, k0, 0, SHA1_IN);
    SHA1_FIVE(SHA1_F0, k0, 5, SHA1_IN);
    SHA1_FIVE(SHA1_F0, k0, 10, SHA1_IN);
    // Rounds 15 to 19 are spelled out because the group mixes sources: round 15 still uses a
    // loaded word, while round 16 is the first to compute one. For t = 16 the ring reads w[13],
    // w[8], w[2] and w[0], then overwrites w[0], so rounds must run in order.
    SHA1_STEP(SHA1_F0, k0, a, b, c, d, e, w[15]);
    SHA1_STEP(SHA1_F0, k0, e, a, b, c, d, SHA1_W(16));
    SHA1_STEP(SHA1_F0, k0, d, e, a, b, c, SHA1_W(17));
    SHA1_STEP(SHA1_F0, k0, c, d, e, a, b, SHA1_W(18));
    SHA1_STEP(SHA1_F0, k0, b, c, d, e, a, SHA1_W(19));
    SHA1_FIVE(SHA1_F1, k1, 20, SHA1_W);
    SHA1_FIVE(SHA1_F1, k1, 25, SHA1_W);
    SHA1_FIVE(SHA1_F1, k1, 30, SHA1_W);
    SHA1_FIVE(SHA1_F1, k1, 35, SHA1_W);
    SHA1_FIVE(SHA1_F2, k2, 40, SHA1_W);
    SHA1_FIVE(SHA1_F2, k2, 45, SHA1_W);
    SHA1_FIVE(SHA1_F2, k2, 50, SHA1_W);
    SHA1_FIVE(SHA1_F2, k2, 55, SHA1_W);
    SHA1_FIVE(SHA1_F3, k3, 60, SHA1_W);
    SHA1_FIVE(SHA1_F3, k3, 65, SHA1_W);
    SHA1_FIVE(SHA1_F3, k3, 70, SHA1_W);
    SHA1_FIVE(SHA1_F3, k3, 75, SHA1_W);
    a += sa;
    b += sb;
    c += sc;
    d += sd;
    e += se;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
  state[4] = e;
}

#undef SHA1_F0
#undef SHA1_F1
#undef SHA1_F2
#undef SHA1_F3
#undef SHA1_W
#undef SHA1_STEP
#undef SHA1_FIVE
#undef SHA1_IN

Sha1CompressFn Sha1ChosenCompress() {
  // The static is initialised once, even when several threads arrive together, so processor
  // detection is not repeated.
  static const Sha1CompressFn compress = ChooseCompress();
  return compress;
}

void Sha1Compress(uint32_t state[5], const uint8_t* blocks, size_t count) {
  Sha1ChosenCompress()(state, blocks, count);
}

Sha1Context* Sha1Reset(Sha1Context* context) {
  if (context == nullptr) return nullptr;
  context->digestWords[0] = 0x67452301;
  context->digestWords[1] = 0xEFCDAB89;
  context->digestWords[2] = 0x98BADCFE;
  context->digestWords[3] = 0x10325476;
  context->digestWords[4] = 0xC3D2E1F0;
  context->lengthLow = 0;
  context->lengthHigh = 0;
  context->blockIndex = 0;
  context->computed = 0;
  context->corrupted = 0;
  return context;
}

void Sha1Input(Sha1Context* context, const VoUInt8* bytes, unsigned int length) {
  if (context == nullptr || length == 0) return;
  if (context->computed != 0 || context->corrupted != 0 || bytes == nullptr ||
      context->blockIndex < 0 || context->blockIndex > 63) {
    context->corrupted = 1;
    return;
  }
  size_t left = length;
  while (left > 0) {
    // Whole runs are taken at once while the bit count is a multiple of 8
    // and cannot wrap inside the run; the context then ends up exactly as
    // the byte-by-byte rule leaves it (block holds the last bytes stored).
    if ((context->lengthLow & 7) == 0) {
      const uint64_t bits = BitCount(context);
      // Number of whole bytes that still fit before the 64-bit count wraps. With bits at 2^64 - 8,
      // ~bits is 7 and the room is 0, which sends the next byte to the slow path that detects the
      // overflow.
      const uint64_t roomBytes = ~bits / 8;
      if (context->blockIndex == 0 && left >= 64) {
        // Full blocks are hashed straight from the caller's memory. With 200 bytes left and an
        // empty block, 3 blocks go at once and the last 8 bytes are buffered below.
        const size_t blocks = static_cast<size_t>(std::min<uint64_t>(left / 64, roomBytes / 64));
        if (blocks > 0) {
          Sha1Compress(context->digestWords, bytes, blocks);
          std::memcpy(context->block, bytes + (blocks - 1) * 64, 64);
          SetBitCount(context, bits + 512 * static_cast<uint64_t>(blocks));
          bytes += blocks * 64;
          left -= blocks * 64;
          continue;
        }
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(
          std::min<size_t>(left, 64 - static_cast<size_t>(context->blockIndex)), roomBytes));
      if (take > 0) {
        std::memcpy(context->block + context->blockIndex, bytes, take);
        context->blockIndex += static_cast<int32_t>(take);
        SetBitCount(context, bits + 8 * static_cast<uint64_t>(take));
        bytes += take;
        left -= take;
        // A full block is compressed immediately, so blockIndex is back within 0..63 before the
        // next input or result call checks it.
        if (context->blockIndex == 64) {
          Sha1Compress(context->digestWords, context->block, 1);
          context->blockIndex = 0;
        }
        continue;
      }
    }
    // One byte at a time near the end of the 64-bit count, or with a count
    // that a caller set to something not a multiple of 8.
    context->block[context->blockIndex++] = *bytes++;
    --left;
    context->lengthLow += 8;
    // The high word is touched only when the low word wraps to 0; both reaching 0 means the count
    // itself has overflowed.
    if (context->lengthLow == 0 && ++context->lengthHigh == 0) context->corrupted = 1;
    if (context->blockIndex == 64) {
      Sha1Compress(context->digestWords, context->block, 1);
      context->blockIndex = 0;
    }
    if (context->corrupted != 0) return;
  }
}

int Sha1Result(Sha1Context* context) {
  if (context == nullptr || context->corrupted != 0) return 0;
  if (context->computed != 0) return 1;
  if (context->blockIndex < 0 || context->blockIndex > 63) {
    context->corrupted = 1;
    return 0;
  }
  int index = context->blockIndex;
  // blockIndex is at most 63 here, so the marker byte always fits.
  context->block[index++] = 0x80;
  // The length needs bytes 56..63. With 55 message bytes the marker ends at 56 and one block is
  // enough; with 56 it ends at 57, so this block is zero-filled and compressed and the length goes
  // into a second one.
  if (index > 56) {
    std::memset(context->block + index, 0, static_cast<size_t>(64 - index));
    Sha1Compress(context->digestWords, context->block, 1);
    index = 0;
  }
  std::memset(context->block + index, 0, static_cast<size_t>(56 - index));
  // The padding was written directly into the block, not fed through Sha1Input, so these fields
  // still count message bits only. High word first gives a big-endian 64-bit length.
  StoreBe32(context->block + 56, context->lengthHigh);
  StoreBe32(context->block + 60, context->lengthLow);
  Sha1Compress(context->digestWords, context->block, 1);
  context->blockIndex = 0;
  context->computed = 1;
  return 1;
}

void Sha1Digest(ByteBuffer* buffer, VoUInt8* out) {
  if (buffer == nullptr || out == nullptr || buffer->length < 0 ||
      (buffer->length > 0 && buffer->data == nullptr)) {
    return;
  }
  auto reset = Slot<VO_SLOT_SHA1_RESET>();
  auto input = Slot<VO_SLOT_SHA1_INPUT>();
  auto result = Slot<VO_SLOT_SHA1_RESULT>();
  if (reset == nullptr || input == nullptr || result == nullptr) return;
  Sha1Context context;
  reset(&context);
  CText copy(buffer->toCString(buffer));
  if (copy == nullptr) return;
  input(&context, reinterpret_cast<const VoUInt8*>(copy.get()),
        static_cast<unsigned int>(buffer->length));
  // A zero result means the context was corrupted, and out must then keep its old contents.
  if (result(&context) != 0) {
    for (int i = 0; i < 5; ++i) StoreBe32(out + 4 * i, context.digestWords[i]);
  }
  SecureWipe(&context, sizeof(context));
}

char* Sha1Base64(ByteBuffer* buffer) {
  if (buffer == nullptr || buffer->data == nullptr) return nullptr;
  auto digest = Slot<VO_SLOT_SHA1_DIGEST>();
  auto encode = Slot<VO_SLOT_BASE64_ENCODE>();
  if (digest == nullptr || encode == nullptr) return nullptr;
  // Zeroed first because the digest call reports no failure and may return without writing.
  VoUInt8 bytes[kSha1DigestSize] = {};
  digest(buffer, bytes);
  ByteBufferPtr raw(g_newByte());
  if (raw == nullptr) return nullptr;
  raw->append(raw.get(), bytes, kSha1DigestSize);
  // A length other than 20 means the append did not take all the bytes, so nothing is encoded.
  if (raw->length != kSha1DigestSize) return nullptr;
  ByteBufferPtr text(encode(raw.get()));
  raw.reset();
  if (text == nullptr) return nullptr;
  return text->toCString(text.get());
}

}  // namespace vraxeg
