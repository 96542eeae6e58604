/* MD5 and SHA-1. No state outside the caller's context; any thread. */
#ifndef VRAXEG_DIGEST_H_
#define VRAXEG_DIGEST_H_

#include <stdint.h>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/export.h"

VRAXEG_BEGIN_C

/* Caller-allocated; the layout is part of the interface. */
typedef struct Sha1Context {
  uint32_t digestWords[5]; /* H0..H4, native order; the digest once computed */
  uint32_t lengthLow;      /* message length in bits */
  uint32_t lengthHigh;
  uint8_t block[64];
  int32_t blockIndex;
  int32_t computed;  /* 1 once Sha1Result finished the message */
  int32_t corrupted; /* 1 after misuse or a length overflow */
} Sha1Context;

/* Md5Digest writes 16 bytes to out. A length of 0 with a non-null pointer
 * takes strlen of the bytes; null with 0 is the empty message. */
VRAXEG_EXPORT void _SaGMh__(const void* bytes, int length, VoUInt8* out);
/* Sha1Digest writes the 20-byte digest of the buffer's bytes to out. */
VRAXEG_EXPORT void _SaGMi__(ByteBuffer* buffer, VoUInt8* out);
/* Sha1Reset returns context, ready for input. */
VRAXEG_EXPORT Sha1Context* _SaGMj__(Sha1Context* context);
/* Sha1Result: 0 when corrupted, else 1 (finishing the message once). */
VRAXEG_EXPORT int _SaGMk__(Sha1Context* context);
/* Sha1Input: input after Sha1Result corrupts the context. */
VRAXEG_EXPORT void _SaGMl__(Sha1Context* context, const VoUInt8* bytes, unsigned int length);
/* Sha1Base64: 28-character base64 text of the SHA-1 (free()), or null. */
VRAXEG_EXPORT char* _h_x_13_e_(ByteBuffer* buffer);

VRAXEG_END_C

#endif /* VRAXEG_DIGEST_H_ */
