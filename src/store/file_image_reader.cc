/*
 * Serves the image from a plain file through a table of functions that callers reach by the
 * reader's ops pointer. Initialising fixes the path in name, opening turns it into a handle, reads
 * append to the caller's buffer, closing drops the handle and finalising frees the path. Reading
 * and sizing use the handle unchecked, so a successful open has to come first.
 */
#include "store/file_image_reader.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error_record.h"
#include "core/owned.h"
#include "store/runtime.h"
#include "vraxeg/file_io.h"

namespace vraxeg {

namespace {

FILE* FileOf(ImageReader* reader) { return static_cast<FILE*>(reader->handle); }

void FileOpen(ImageReader* reader, ErrorRecord* err) {
  if (reader == nullptr) return;
  if (reader->readerKind != VO_READER_FILE) {
    return FailErrorRecord(err, kFileOpenTag, VO_WRONG_READER_KIND);
  }
  if (reader->name == nullptr) return FailErrorRecord(err, kFileOpenTag, VO_NULL_ARGUMENT);
  reader->handle = VoFileOpenRead(reader->name);
  if (reader->handle == nullptr) {
    FailErrorRecord(err, kFileOpenTag, VO_IMAGE_FILE_UNREADABLE, errno,
                    static_cast<int>(reader->readerKind));
  }
}

void FileRead(ImageReader* reader, ByteBuffer* chunk, int count, ErrorRecord* err) {
  if (reader == nullptr || chunk == nullptr) return;
  // The room is checked before any pending error. With capacity 1024 and length 1000, a count of
  // 100 is refused with the pair 1100 and 1024, and nothing is read.
  if (chunk->capacity - chunk->length < count) {
    return FailErrorRecord(err, kFileReadTag, VO_CHUNK_TOO_SMALL, chunk->length + count,
                           chunk->capacity);
  }
  if (Failed(err) || count <= 0) return;
  const long got =
      VoFileRead(chunk->data + chunk->length, 1, static_cast<size_t>(count), FileOf(reader));
  // A short read adds just the bytes obtained; at end of file the length stays as it was.
  if (got > 0) chunk->length += static_cast<int32_t>(got);
}

int FileSize(ImageReader* reader, ErrorRecord*) {
  if (reader == nullptr) return -1;
  const long size = VoFileSizeDirect(FileOf(reader));
  // The rewind lets the first read after sizing start at byte 0.
  VoFileSeekBegin(FileOf(reader));
  return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

int FileClose(ImageReader* reader, ErrorRecord*) {
  if (reader == nullptr || reader->handle == nullptr) return 0;
  const int result = VoFileClose(FileOf(reader));
  reader->handle = nullptr;
  return result;
}

void FileList(ImageReader*) {}

constexpr ReaderOps kFileReaderOps = {FileOpen, FileRead, FileSize, FileClose, FileList};

}  // namespace

void InitFileImageReader(ImageReader* reader, void* user) {
  InitFileImageReader(DefaultRuntime(), reader, user);
}

void InitFileImageReader(Runtime& runtime, ImageReader* reader, void* user) {
  if (reader == nullptr) return;
  reader->readerKind = VO_READER_FILE;
  reader->ops = &kFileReaderOps;
  reader->handle = nullptr;
  reader->name = nullptr;
  reader->reserved = 0;
  // user points to a path pointer, not to the characters. The path is copied, so the caller's
  // string may go afterwards.
  const char* const* path = static_cast<const char* const*>(user);
  if (path != nullptr && *path != nullptr) {
    reader->name = strdup(*path);
    return;
  }
  ByteBufferPtr text = NewByteBuffer();
  // name stays null here, and FileOpen then reports VO_NULL_ARGUMENT.
  if (text == nullptr) return;
  AppendRuntimeDataDir(runtime, text.get());
  text->append(text.get(), reinterpret_cast<const VoUInt8*>(VO_IMAGE_FILE_SUFFIX),
               static_cast<int>(std::strlen(VO_IMAGE_FILE_SUFFIX)));
  reader->name = text->toCString(text.get());
}

void FinaliseFileImageReader(ImageReader* reader) {
  if (reader == nullptr) return;
  std::free(reader->name);
  reader->name = nullptr;
}

const ReaderOps* FileImageReaderOps() { return &kFileReaderOps; }

}  // namespace vraxeg
