#include "vraxeg/file_io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

FILE* VoFileOpen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  return std::fopen(path, mode);
}

FILE* VoFileOpenRead(const char* path) { return VoFileOpen(path, "rb"); }

FILE* VoFileCreate(const char* path) { return VoFileOpen(path, "wb+"); }

int VoFileClose(FILE* file) { return file == nullptr ? -1 : std::fclose(file); }

long VoFileRead(void* buffer, size_t size, size_t count, FILE* file) {
  if (buffer == nullptr || file == nullptr) return -1;
  return static_cast<long>(std::fread(buffer, size, count, file));
}

long VoFileWrite(const void* data, size_t size, size_t count, FILE* file) {
  if (data == nullptr || file == nullptr) return -1;
  return static_cast<long>(std::fwrite(data, size, count, file));
}

int VoFileFlush(FILE* file) { return file == nullptr ? -1 : std::fflush(file); }

int VoFileSeek(FILE* file, long offset, int whence) {
  return file == nullptr ? -1 : std::fseek(file, offset, whence);
}

int VoFileSeekBegin(FILE* file) { return VoFileSeek(file, 0, SEEK_SET); }

int VoFileSeekCurrent(FILE* file) { return VoFileSeek(file, 0, SEEK_CUR); }

int VoFileSeekEnd(FILE* file) { return VoFileSeek(file, 0, SEEK_END); }

long VoFileCurrentPos(FILE* file) { return file == nullptr ? -1 : std::ftell(file); }

long VoFileSizeDirect(FILE* file) {
  if (file == nullptr) return -1;
  const int seek = VoFileSeekEnd(file);
  if (seek != 0) return seek;
  return VoFileCurrentPos(file);
}

long VoFileSize(const char* path) {
  FILE* file = VoFileOpenRead(path);
  if (file == nullptr) return -1;
  long size = -1;
  if (VoFileSeekEnd(file) == 0) size = VoFileCurrentPos(file);
  VoFileClose(file);
  return size;
}

int VoFileExist(const char* path) {
  FILE* file = VoFileOpenRead(path);
  if (file == nullptr) return -1;
  VoFileClose(file);
  return 0;
}

int VoFileRemove(const char* path) { return path == nullptr ? -1 : std::remove(path); }

void* Sec_malloc(size_t size) { return size == 0 ? nullptr : std::malloc(size); }

void Sec_free(void* pointer) {
  if (pointer != nullptr) std::free(pointer);
}

void* Sec_realloc(void* pointer, size_t size) {
  if (pointer == nullptr || size == 0) return pointer;
  return std::realloc(pointer, size);
}

void* Sec_memset(void* buffer, int value, size_t count) {
  if (buffer != nullptr && count != 0) std::memset(buffer, value, count);
  return buffer;
}

void* Sec_memcpy(void* destination, const void* source, size_t count) {
  if (destination == nullptr || source == nullptr) return nullptr;
  if (count == 0) return destination;
  return std::memcpy(destination, source, count);
}

void* Sec_memmove(void* destination, const void* source, size_t count) {
  if (destination == nullptr || source == nullptr) return nullptr;
  if (count == 0) return destination;
  return std::memmove(destination, source, count);
}

int Sec_memcmp(const void* a, const void* b, size_t count) {
  // Zero bytes compare as a difference: callers use 0 to mean "matched".
  if (a == nullptr || b == nullptr || count == 0) return -1;
  return std::memcmp(a, b, count);
}

}  // extern "C"
