/* ByteBuffer: the kit's one growable byte string. */
#ifndef VRAXEG_BYTE_BUFFER_H_
#define VRAXEG_BYTE_BUFFER_H_

#include <stdint.h>

#include "vraxeg/export.h"

VRAXEG_BEGIN_C

typedef uint8_t VoUInt8;
typedef struct ByteBuffer ByteBuffer;

/* Fifteen words; the member order is part of the interface. Every member
 * takes the buffer itself first and does nothing (or returns its failure
 * value) when that argument is null. A buffer belongs to one thread. */
struct ByteBuffer {
  VoUInt8* data;  /* storage block from malloc; no terminator after length */
  int32_t length; /* bytes held, 0 <= length <= capacity */
  int32_t capacity;
  /* append: count bytes; nothing for null bytes or count <= 0. Grows by
   * count + 100 when full; on a failed growth nothing is appended. */
  void (*append)(ByteBuffer* self, const VoUInt8* bytes, int count);
  void (*appendByte)(ByteBuffer* self, int byte);
  /* grow: capacity becomes capacity + extra + 100; 0, or -1 on failure
   * (the buffer is then unchanged). */
  int (*grow)(ByteBuffer* self, int extra);
  /* byteAt: data[pos] as 0..255, or 255 for a position out of range. */
  int (*byteAt)(ByteBuffer* self, int pos);
  /* indexOf: first position >= from holding byte, or -1. */
  int (*indexOf)(ByteBuffer* self, int from, int byte);
  /* clear: zeroes the whole block, length 0; -1 without a block. */
  int (*clear)(ByteBuffer* self);
  /* toCString: malloc'd copy of the bytes plus a 0 byte; caller frees with
   * free(). Null on allocation failure. */
  char* (*toCString)(ByteBuffer* self);
  /* clone: new buffer of capacity length holding the same bytes. */
  ByteBuffer* (*clone)(ByteBuffer* self);
  void (*setByte)(ByteBuffer* self, int pos, int byte);
  void (*appendBuffer)(ByteBuffer* self, ByteBuffer* other);
  void (*replaceByte)(ByteBuffer* self, int from, int to);
  /* removeRange: nothing unless 0 <= pos < length, count >= 0 and
   * pos + count <= length. */
  void (*removeRange)(ByteBuffer* self, int pos, int count);
};

/* g_newByte returns an empty buffer of capacity 100, or null. The caller
 * releases it with g_freeByte. */
VRAXEG_EXPORT ByteBuffer* g_newByte(void);
/* g_newByteSize returns an empty buffer of capacity size (0 allowed), or
 * null (also for a negative size). */
VRAXEG_EXPORT ByteBuffer* g_newByteSize(int size);
/* g_freeByte frees the block and the structure; null is ignored. */
VRAXEG_EXPORT void g_freeByte(ByteBuffer* bb);

/* SubByteArray appends src[start, end) to dst. Nothing when either buffer
 * is null, start < 0, end > src->length or end <= start. */
VRAXEG_EXPORT void SubByteArray(ByteBuffer* src, ByteBuffer* dst, int start, int end);
/* SubByteArrayVoUInt8 copies src[start, end) into dst, which must hold
 * end - start bytes; no terminator. */
VRAXEG_EXPORT void SubByteArrayVoUInt8(ByteBuffer* src, VoUInt8* dst, int start, int end);

VRAXEG_END_C

#endif /* VRAXEG_BYTE_BUFFER_H_ */
