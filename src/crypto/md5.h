// MD5 (RFC 1321) in the kit's two forms: 16 raw bytes, and 32 upper-case
// hex digits appended to a ByteBuffer. No shared state; any thread.
#ifndef VRAXEG_CRYPTO_MD5_H_
#define VRAXEG_CRYPTO_MD5_H_

#include <cstddef>

#include "vraxeg/byte_buffer.h"

namespace vraxeg {

constexpr int kMd5DigestSize = 16;

// Md5Digest writes the 16-byte digest of length bytes at bytes to out. A
// length of 0 with non-null bytes hashes the NUL-terminated text at bytes
// (strlen); null bytes with length 0 give the digest of the empty message.
// Nothing is written for a null out, a negative length, or null bytes with
// a non-zero length. The working state is wiped before returning.
void Md5Digest(const void* bytes, int length, VoUInt8* out);

// Md5HexAppend appends the 32 upper-case hex digits of the MD5 of the bytes
// (same length rule) to destination, without a terminator. Md5Digest and
// HexEncode are reached through their GlobalName slots; when either is
// missing or fails, nothing is appended. Not exported: the store's signing
// operations pass it as their digest routine.
void Md5HexAppend(const void* bytes, int length, ByteBuffer* destination);

// Md5Part: length bytes at bytes (null only when length is 0).
struct Md5Part {
  const void* bytes;
  size_t length;
};

// Md5OfParts writes the MD5 of the count parts, taken one after another,
// to out (16 bytes), without joining them first. Its work state is wiped.
void Md5OfParts(const Md5Part* parts, int count, VoUInt8* out);

}  // namespace vraxeg

#endif  // VRAXEG_CRYPTO_MD5_H_
