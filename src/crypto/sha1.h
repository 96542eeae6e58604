// SHA-1 (FIPS 180-1): the caller-driven context steps, the digest of a
// ByteBuffer's bytes and its base64 text. No shared state: calls may run on
// any thread, but one Sha1Context must not be fed from two threads at once.
#ifndef VRAXEG_CRYPTO_SHA1_H_
#define VRAXEG_CRYPTO_SHA1_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/digest.h"

namespace vraxeg {

constexpr int kSha1DigestSize = 20;

// Sha1Reset loads the FIPS 180-1 initial values and zeroes the length,
// blockIndex, computed and corrupted. Returns context (null for null).
Sha1Context* Sha1Reset(Sha1Context* context);

// Sha1Input feeds length bytes in order. A length of 0 does nothing. Input
// into a finished or corrupted context, null bytes with a non-zero length
// or a blockIndex outside 0..63 set corrupted and use no bytes. A message
// longer than 2^64 - 1 bits sets corrupted at the byte that overflows the
// bit count (that byte is still taken into the block) and drops the rest.
void Sha1Input(Sha1Context* context, const VoUInt8* bytes, unsigned int length);

// Sha1Result returns 0 for a null or corrupted context and 1 when the digest
// is in digestWords: the first call pads and finishes the message and sets
// computed; later calls change nothing. blockIndex is 0 afterwards; the
// length fields keep the message length.
int Sha1Result(Sha1Context* context);

// Sha1Digest writes the 20-byte digest (H0 first, each word most
// significant byte first) of the buffer's length bytes to out, embedded
// zero bytes included. Reset, input and result go through their GlobalName
// slots. out is left untouched for a null argument, a missing slot, a
// failed copy of the bytes or a corrupted context.
void Sha1Digest(ByteBuffer* buffer, VoUInt8* out);

// Sha1Base64 returns the 28-character base64 text of the buffer's SHA-1
// (malloc'd; the caller frees it with free()). Sha1Digest and Base64Encode
// are reached through their GlobalName slots. When the digest could not be
// taken the text is that of 20 zero bytes. Null for a null buffer, a buffer
// without storage, a missing slot or a failed allocation.
char* Sha1Base64(ByteBuffer* buffer);

}  // namespace vraxeg

#endif  // VRAXEG_CRYPTO_SHA1_H_
