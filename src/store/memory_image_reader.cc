/*
 * Serves an image held in memory through a ReaderOps table. ArmMemoryImage registers
 * InitMemoryImageReader and the MemoryImage with the image source; the reader set up from them
 * copies bytes out of the image in order, keeping its place in position. It counts opens, reads
 * and closes in the image, which it borrows and does not free.
 */
#include "store/memory_image_reader.h"

#include <climits>
#include <cstring>

#include "core/error_record.h"
#include "store/image_source.h"
#include "store/runtime.h"

namespace vraxeg {

namespace {

MemoryImageReader* AsMemoryReader(ImageReader* reader) {
  // Works because header is the first member of MemoryImageReader, so both pointers have the same
  // address.
  return reinterpret_cast<MemoryImageReader*>(reader);
}

void MemoryOpen(ImageReader* reader, ErrorRecord* err) {
  if (reader == nullptr) return;
  MemoryImageReader* self = AsMemoryReader(reader);
  if (self->image == nullptr) return FailErrorRecord(err, kMemoryOpenTag, VO_NULL_ARGUMENT);
  ++self->image->opens;
  self->position = 0;
}

void MemoryRead(ImageReader* reader, ByteBuffer* chunk, int count, ErrorRecord* err) {
  if (reader == nullptr || chunk == nullptr || count <= 0) return;
  // The full count must fit even when fewer bytes are left to copy.
  if (chunk->capacity - chunk->length < count) {
    return FailErrorRecord(err, kMemoryReadTag, VO_CHUNK_TOO_SMALL, chunk->length + count,
                           chunk->capacity);
  }
  MemoryImageReader* self = AsMemoryReader(reader);
  if (self->image == nullptr) return;
  ++self->image->reads;
  // position moves only by n, which is capped at left, so this does not wrap while the image keeps
  // its length. Length 10 at position 8 with count 4 copies 2; the next read copies nothing and
  // reports no error.
  const size_t left = self->image->length - self->position;
  const size_t n = left < static_cast<size_t>(count) ? left : static_cast<size_t>(count);
  if (n == 0) return;
  std::memcpy(chunk->data + chunk->length, self->image->bytes + self->position, n);
  self->position += n;
  chunk->length += static_cast<int32_t>(n);
}

int MemorySize(ImageReader* reader, ErrorRecord*) {
  if (reader == nullptr || AsMemoryReader(reader)->image == nullptr) return -1;
  const size_t length = AsMemoryReader(reader)->image->length;
  return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

int MemoryClose(ImageReader* reader, ErrorRecord*) {
  if (reader != nullptr && AsMemoryReader(reader)->image != nullptr) {
    ++AsMemoryReader(reader)->image->closes;
  }
  return 0;
}

void MemoryList(ImageReader*) {}

constexpr ReaderOps kMemoryReaderOps = {MemoryOpen, MemoryRead, MemorySize, MemoryClose,
                                        MemoryList};

}  // namespace

void InitMemoryImageReader(ImageReader* reader, void* user) {
  if (reader == nullptr) return;
  reader->name = nullptr;
  reader->handle = nullptr;
  reader->reserved = -1;
  reader->ops = &kMemoryReaderOps;
  reader->readerKind = kMemoryReaderKind;
  // A null user is accepted here and shows up as MemoryOpen's failure.
  AsMemoryReader(reader)->image = static_cast<MemoryImage*>(user);
  AsMemoryReader(reader)->position = 0;
}

void ArmMemoryImage(MemoryImage* image) { ArmMemoryImage(DefaultRuntime(), image); }

void ArmMemoryImage(Runtime& runtime, MemoryImage* image) {
  ConfigureImageSource(runtime, InitMemoryImageReader, nullptr, kMemoryImageReaderSize, image,
                       nullptr);
}

}  // namespace vraxeg
