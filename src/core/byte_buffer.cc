/*
 * Implements a growable byte array as a plain struct that carries its operations as function
 * pointers. g_newByteSize allocates the struct and its storage and fills in the slots; g_freeByte
 * releases both. Additions go through the append slot to Append, which asks the grow slot for room
 * when the block is too small, so other functions put in those slots change what the same calls
 * do. Content is the bytes below length; capacity is what the block may hold.
 */
#include "vraxeg/byte_buffer.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultCapacity = 100;
constexpr int kGrowthSlack = 100;

// Extra is added to the capacity, not to the length, so success leaves at least that much free:
// capacity 100 and extra 150 give 350. The sum is 64-bit so it can be checked before narrowing. A
// failed realloc keeps the old block, hence data changes only after the null check.
int Grow(ByteBuffer* self, int extra) {
  if (self == nullptr || extra < 0) return -1;
  const long long wanted = static_cast<long long>(self->capacity) + extra + kGrowthSlack;
  if (wanted > INT_MAX) return -1;
  auto* block = static_cast<VoUInt8*>(std::realloc(self->data, static_cast<size_t>(wanted)));
  if (block == nullptr) return -1;
  self->data = block;
  self->capacity = static_cast<int32_t>(wanted);
  return 0;
}

void Append(ByteBuffer* self, const VoUInt8* bytes, int count) {
  if (self == nullptr || bytes == nullptr || count <= 0) return;
  if (static_cast<long long>(self->length) + count > self->capacity) {
    // The source may lie inside our own block, which the growth can move.
    const bool inside = self->data != nullptr && bytes >= self->data &&
                        bytes < self->data + self->capacity;
    const std::ptrdiff_t offset = inside ? bytes - self->data : 0;
    if (self->grow(self, count) != 0) return;
    if (inside) bytes = self->data + offset;
  }
  // memmove, since a source inside this block may overlap the place it is copied to.
  std::memmove(self->data + self->length, bytes, static_cast<size_t>(count));
  self->length += count;
}

void AppendByte(ByteBuffer* self, int byte) {
  const VoUInt8 b = static_cast<VoUInt8>(byte);
  Append(self, &b, 1);
}

// A position out of range answers 255, as a stored 0xFF byte does, so only length tells them
// apart.
int ByteAt(ByteBuffer* self, int pos) {
  if (self == nullptr || pos < 0 || pos >= self->length) return 255;
  return self->data[pos];
}

// The result counts from the start of data, not from the search start: in 5, 7, 5, looking for 5
// from 1 gives 2.
int IndexOf(ByteBuffer* self, int from, int byte) {
  if (self == nullptr || from < 0 || from >= self->length) return -1;
  if (byte < 0 || byte > 255) return -1;  // no unsigned byte equals it
  const void* hit = std::memchr(self->data + from, byte, static_cast<size_t>(self->length - from));
  return hit == nullptr ? -1 : static_cast<int>(static_cast<const VoUInt8*>(hit) - self->data);
}

// Wipes the whole capacity, so bytes that RemoveRange left past length go too; the block is kept
// for reuse.
int Clear(ByteBuffer* self) {
  if (self == nullptr || self->data == nullptr) return -1;
  std::memset(self->data, 0, static_cast<size_t>(self->capacity));
  self->length = 0;
  return 0;
}

// The caller releases the result with free. Zero bytes in the content are copied as they are, so
// strlen may stop early.
char* ToCString(ByteBuffer* self) {
  if (self == nullptr) return nullptr;
  auto* text = static_cast<char*>(std::malloc(static_cast<size_t>(self->length) + 1));
  if (text == nullptr) return nullptr;
  if (self->length > 0) std::memcpy(text, self->data, static_cast<size_t>(self->length));
  text[self->length] = '\0';
  return text;
}

ByteBuffer* Clone(ByteBuffer* self) {
  if (self == nullptr) return nullptr;
  ByteBuffer* copy = g_newByteSize(self->length);
  if (copy != nullptr) copy->append(copy, self->data, self->length);
  return copy;
}

void SetByte(ByteBuffer* self, int pos, int byte) {
  if (self == nullptr || pos < 0 || pos >= self->length) return;
  self->data[pos] = static_cast<VoUInt8>(byte);
}

void AppendBuffer(ByteBuffer* self, ByteBuffer* other) {
  if (self == nullptr || other == nullptr || other->data == nullptr) return;
  self->append(self, other->data, other->length);
}

void ReplaceByte(ByteBuffer* self, int from, int to) {
  if (self == nullptr) return;
  for (int i = 0; i < self->length; ++i) {
    if (self->data[i] == from) self->data[i] = static_cast<VoUInt8>(to);
  }
}

// The range is checked by subtraction because pos + count could overflow. With length 10, pos 3
// and count 4, the three bytes from 7 move to 3 and length becomes 6.
void RemoveRange(ByteBuffer* self, int pos, int count) {
  if (self == nullptr || pos < 0 || pos >= self->length || count < 0 ||
      count > self->length - pos) {
    return;
  }
  std::memmove(self->data + pos, self->data + pos + count,
               static_cast<size_t>(self->length - pos - count));
  self->length -= count;
}

}  // namespace

extern "C" {

ByteBuffer* g_newByteSize(int size) {
  if (size < 0) return nullptr;
  // malloc rather than calloc: glibc's calloc bypasses the per-thread cache,
  // and every member is set below.
  auto* bb = static_cast<ByteBuffer*>(std::malloc(sizeof(ByteBuffer)));
  if (bb == nullptr) return nullptr;
  // malloc(0) may answer null; keep a real block so clear() and the
  // "has storage" checks treat an empty buffer as valid.
  bb->data = static_cast<VoUInt8*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
  if (bb->data == nullptr) {
    std::free(bb);
    return nullptr;
  }
  bb->length = 0;
  // A size of 0 is recorded as 0 despite the one-byte block, so the first append goes through
  // grow.
  bb->capacity = size;
  bb->append = Append;
  bb->appendByte = AppendByte;
  bb->grow = Grow;
  bb->byteAt = ByteAt;
  bb->indexOf = IndexOf;
  bb->clear = Clear;
  bb->toCString = ToCString;
  bb->clone = Clone;
  bb->setByte = SetByte;
  bb->appendBuffer = AppendBuffer;
  bb->replaceByte = ReplaceByte;
  bb->removeRange = RemoveRange;
  return bb;
}

ByteBuffer* g_newByte(void) { return g_newByteSize(kDefaultCapacity); }

void g_freeByte(ByteBuffer* bb) {
  if (bb == nullptr) return;
  std::free(bb->data);
  std::free(bb);
}

void SubByteArray(ByteBuffer* src, ByteBuffer* dst, int start, int end) {
  if (src == nullptr || dst == nullptr || start < 0 || end > src->length || end <= start) return;
  dst->append(dst, src->data + start, end - start);
}

// The caller provides end - start bytes at dst; no terminator is written.
void SubByteArrayVoUInt8(ByteBuffer* src, VoUInt8* dst, int start, int end) {
  if (src == nullptr || dst == nullptr || start < 0 || end > src->length || end < start) return;
  if (end > start) std::memcpy(dst, src->data + start, static_cast<size_t>(end - start));
}

}  // extern "C"
