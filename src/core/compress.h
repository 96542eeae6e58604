// The length-prefixed compressed format over ByteBuffers.
#ifndef VRAXEG_CORE_COMPRESS_H_
#define VRAXEG_CORE_COMPRESS_H_

#include <cstddef>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/compress.h"

namespace vraxeg {

// CompressWithLength appends the 4-byte big-endian length of source and,
// for non-empty source, one zlib stream at the default level. On any zlib or
// allocation failure only the prefix is appended. Null buffers: nothing.
void CompressWithLength(ByteBuffer* source, ByteBuffer* destination);

// InflateInto inflates one complete zlib stream of count bytes into
// destination's storage from position 0, at most its capacity, and sets
// its length on success. 0, or -1 (error, trailing bytes, truncation with
// space left, or overflow); on -1 length is unchanged but the storage may
// be partly overwritten.
int InflateInto(const VoUInt8* bytes, size_t count, ByteBuffer* destination);

// DecompressWithLength reads the prefix N, stores a new buffer of capacity
// N + 64 through out and inflates the rest into it. 0 only when N bytes
// came out; whenever a buffer was stored, the caller frees it (also on -1).
int DecompressWithLength(ByteBuffer* source, ByteBuffer** out);

}  // namespace vraxeg

#endif  // VRAXEG_CORE_COMPRESS_H_
