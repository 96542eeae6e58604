/*
 * Implements three streams as C structs with function pointers: one reads a file, one reads a
 * private copy of a byte buffer, one writes a file. The constructors fill in the pointers and
 * return null on failure, after releasing what they had already acquired; the free routines
 * release the stream and null the caller's pointer. Reading by count or by line goes through the
 * stream's own readByte, while block and whole-buffer transfers call stdio directly. The ends
 * differ: the file reader's readByte answers 0 there, the buffer reader's -1.
 */
#include "core/streams.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr VoUInt8 kLineFeed = 10;

// --- FileReadStream -------------------------------------------------------

int FileReadByte(FileReadStream* self, VoUInt8* out) {
  if (self == nullptr || self->file == nullptr || out == nullptr) return -1;
  // A read error and the end of the file look alike to fread; both end the data.
  return std::fread(out, 1, 1, self->file) == 1 ? 1 : 0;
}

// A short read is not reported; only the destination's growth shows how many bytes came.
void FileRead(FileReadStream* self, ByteBuffer* destination, int count) {
  if (self == nullptr || destination == nullptr) return;
  VoUInt8 byte = 0;
  for (int i = 0; i < count && self->readByte(self, &byte) == 1; ++i) {
    destination->appendByte(destination, byte);
  }
}

// Returns the number of bytes before the line feed, which is dropped, so 0 means an empty line.
// For "ab", a line feed and "cd", the first call returns 2; the second appends "cd" yet returns
// -1, so the destination can hold data even then.
int FileReadLine(FileReadStream* self, ByteBuffer* destination) {
  if (self == nullptr || destination == nullptr) return -1;
  int appended = 0;
  VoUInt8 byte = 0;
  for (;;) {
    if (self->readByte(self, &byte) != 1) return -1;  // unterminated last line
    if (byte == kLineFeed) return appended;
    destination->appendByte(destination, byte);
    ++appended;
  }
}

void FileReadBlock(FileReadStream* self, ByteBuffer* destination, int count) {
  if (self == nullptr || self->file == nullptr || destination == nullptr || count <= 0) return;
  // The sum is made in 64 bits so that a large count cannot overflow int. With length 10 and
  // capacity 16, a count of 6 still fits and 7 calls grow.
  if (static_cast<long long>(destination->length) + count > destination->capacity &&
      destination->grow(destination, count) != 0) {
    return;
  }
  const size_t got = std::fread(destination->data + destination->length, 1,
                                static_cast<size_t>(count), self->file);
  // Only the bytes fread delivered are counted, so after a short read the length still ends at the
  // last real byte.
  destination->length += static_cast<int32_t>(got);
}

FileReadStream* NewFileReadStream(const char* path, const char* mode) {
  // VoFileExist answers 0 for a file that is there, so nonzero means there is nothing to read.
  if (path == nullptr || VoFileExist(path) != 0) return nullptr;
  FILE* file = VoFileOpen(path, mode);
  if (file == nullptr) return nullptr;
  auto* stream = static_cast<FileReadStream*>(std::calloc(1, sizeof(FileReadStream)));
  if (stream == nullptr) {
    VoFileClose(file);
    return nullptr;
  }
  stream->file = file;
  stream->readByte = FileReadByte;
  stream->read = FileRead;
  stream->readLine = FileReadLine;
  stream->readBlock = FileReadBlock;
  return stream;
}

// --- BufferReadStream -----------------------------------------------------

int BufferReadByte(BufferReadStream* self, VoUInt8* out) {
  if (self == nullptr || self->buffer == nullptr || out == nullptr) return -1;
  if (self->position < 0 || self->position >= self->buffer->length) return -1;
  // The position moves before the marker test, so the next call continues behind a 0xFF. For the
  // bytes 41 FF 42 (hex), three calls return 1, -1 and 1.
  const VoUInt8 byte = self->buffer->data[self->position++];
  *out = byte;
  // 0xFF is the stream's end marker: it is passed over but reads as the end.
  return byte == 0xFF ? -1 : 1;
}

int BufferRead(BufferReadStream* self, ByteBuffer* destination, int count) {
  if (self == nullptr || destination == nullptr) return -1;
  int appended = 0;
  VoUInt8 byte = 0;
  // A 0xFF ends this call early but not the stream: with 41 FF 42 (hex) and a count of 3, the
  // first call appends 41 and returns 1, and the next appends 42.
  while (appended < count && self->readByte(self, &byte) >= 0) {
    destination->appendByte(destination, byte);
    ++appended;
  }
  return appended;
}

int BufferReadLine(BufferReadStream* self, ByteBuffer* destination) {
  if (self == nullptr || destination == nullptr) return -1;
  int appended = 0;
  VoUInt8 byte = 0;
  // Unlike the file reader, an unterminated last line returns its length. An empty line, a 0xFF at
  // the start and the end of the data all return 0.
  while (self->readByte(self, &byte) >= 0 && byte != kLineFeed) {
    destination->appendByte(destination, byte);
    ++appended;
  }
  return appended;
}

// --- FileWriteStream ------------------------------------------------------

int FileWriteByte(FileWriteStream* self, const VoUInt8* byte) {
  if (self == nullptr || self->file == nullptr || byte == nullptr) return -1;
  return static_cast<int>(std::fwrite(byte, 1, 1, self->file));
}

void FileWrite(FileWriteStream* self, ByteBuffer* source, int count) {
  if (self == nullptr || source == nullptr) return;
  for (int i = 0; i < count; ++i) {
    // byteAt answers 255 past the end, so the 0x80 stop also ends the source.
    const int value = source->byteAt(source, i);
    // This makes write a routine for 7-bit text: from 41 C3 42 (hex) only 41 is written. Use
    // writeBuffer for arbitrary bytes.
    if (value >= 0x80) return;
    const VoUInt8 byte = static_cast<VoUInt8>(value);
    if (self->writeByte(self, &byte) != 1) return;
  }
}

int FileWriteLine(FileWriteStream* self, ByteBuffer* source) {
  if (self == nullptr || self->file == nullptr || source == nullptr) return -1;
  char* text = source->toCString(source);
  if (text == nullptr) return -1;
  std::fwrite(text, 1, static_cast<size_t>(source->length), self->file);
  std::free(text);
  const VoUInt8 lineFeed = kLineFeed;
  return self->writeByte(self, &lineFeed);
}

// Writes every byte value unchanged and returns how many went out; an empty source gives 0, not an
// error.
int FileWriteBuffer(FileWriteStream* self, ByteBuffer* source) {
  if (self == nullptr || self->file == nullptr || source == nullptr) return -1;
  if (source->data == nullptr || source->length <= 0) return 0;
  return static_cast<int>(
      std::fwrite(source->data, 1, static_cast<size_t>(source->length), self->file));
}

int FileWriteFlush(FileWriteStream* self) {
  if (self == nullptr || self->file == nullptr) return -1;
  return std::fflush(self->file);
}

}  // namespace

extern "C" {

FileReadStream* g_newFileRStream(const char* path) { return NewFileReadStream(path, "rb"); }

FileReadStream* g_newFileRStreamMode(const char* path, int mode) {
  // Mode 1 opens as text and mode 2 as binary; other modes give null.
  if (mode == 1) return NewFileReadStream(path, "rt");
  if (mode == 2) return NewFileReadStream(path, "rb");
  return nullptr;
}

void g_freeFileRStream(FileReadStream** stream) {
  // Since the caller's pointer is nulled at the end, a second call through the same variable does
  // nothing.
  if (stream == nullptr || *stream == nullptr) return;
  VoFileClose((*stream)->file);
  std::free(*stream);
  *stream = nullptr;
}

BufferReadStream* g_newBufferRStream(ByteBuffer* source) {
  auto* stream = static_cast<BufferReadStream*>(std::calloc(1, sizeof(BufferReadStream)));
  if (stream == nullptr) return nullptr;
  stream->buffer = g_newByte();
  if (stream->buffer == nullptr) {
    std::free(stream);
    return nullptr;
  }
  // The stream reads its own copy, so the source may change or be freed afterwards. A null source
  // gives an empty stream whose first read returns -1.
  if (source != nullptr) {
    stream->buffer->appendBuffer(stream->buffer, source);
    if (stream->buffer->length != source->length) {  // the copy could not grow
      g_freeByte(stream->buffer);
      std::free(stream);
      return nullptr;
    }
  }
  stream->position = 0;
  stream->readByte = BufferReadByte;
  stream->read = BufferRead;
  stream->readLine = BufferReadLine;
  return stream;
}

void g_freeBufferRStream(BufferReadStream** stream) {
  if (stream == nullptr || *stream == nullptr) return;
  g_freeByte((*stream)->buffer);
  std::free(*stream);
  *stream = nullptr;
}

FileWriteStream* g_newFileWStreamMode(const char* path, int mode) {
  if (path == nullptr || (mode != 1 && mode != 2)) return nullptr;
  const bool exists = VoFileExist(path) == 0;
  // Existing contents are kept in both modes, because a file that is there is opened for
  // appending; the truncating "w" modes are chosen only when none was found.
  const char* openMode = mode == 1 ? (exists ? "at" : "wt") : (exists ? "ab" : "wb");
  FILE* file = VoFileOpen(path, openMode);
  if (file == nullptr) return nullptr;
  auto* stream = static_cast<FileWriteStream*>(std::calloc(1, sizeof(FileWriteStream)));
  if (stream == nullptr) {
    VoFileClose(file);
    return nullptr;
  }
  stream->file = file;
  stream->writeByte = FileWriteByte;
  stream->write = FileWrite;
  stream->writeLine = FileWriteLine;
  stream->writeBuffer = FileWriteBuffer;
  stream->flush = FileWriteFlush;
  return stream;
}

FileWriteStream* g_newFileWStream(const char* path) { return g_newFileWStreamMode(path, 1); }

void g_freeFileWStream(FileWriteStream** stream) {
  if (stream == nullptr || *stream == nullptr) return;
  VoFileClose((*stream)->file);
  std::free(*stream);
  *stream = nullptr;
}

}  // extern "C"
