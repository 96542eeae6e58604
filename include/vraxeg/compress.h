/* The length-prefixed compressed format: a 4-byte big-endian length of the
 * data, then one zlib stream of it (none for empty data). */
#ifndef VRAXEG_COMPRESS_H_
#define VRAXEG_COMPRESS_H_

#include <stddef.h>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/export.h"

VRAXEG_BEGIN_C

typedef struct VoBytePair {
  const VoUInt8* bytes;
  size_t count;
} VoBytePair;

/* compressWithLength appends the compressed form of source to destination;
 * on a zlib failure only the length prefix is appended. */
VRAXEG_EXPORT void _D_E_VIdy_1q_nFo_(ByteBuffer* source, ByteBuffer* destination);
/* decompressWithLength stores a new buffer through out and inflates into
 * it; 0 only when the inflated size equals the prefix, else -1. Whenever a
 * buffer was stored the caller frees it, also on -1. */
VRAXEG_EXPORT int _D_E_VIdy_1s_nFo_(ByteBuffer* source, ByteBuffer** out);
/* inflateInto inflates one complete zlib stream into destination's storage
 * from position 0, bounded by its capacity, and sets its length; 0 or -1
 * (trailing bytes, truncation or overflow fail; length is then unchanged). */
VRAXEG_EXPORT int _D_E_VIdy_1r_nFo_(const VoBytePair* compressed, ByteBuffer* destination);

VRAXEG_END_C

#endif /* VRAXEG_COMPRESS_H_ */
