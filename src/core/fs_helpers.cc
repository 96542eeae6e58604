#include "core/fs_helpers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/error_record.h"
#include "vraxeg/file_io.h"

namespace vraxeg {

namespace {

constexpr char kDefaultStorageDir[] = "/mnt/sdcard/";

}  // namespace

int StatPath(const char* path, struct stat* record) {
  if (path == nullptr || record == nullptr) return -1;
  return stat(path, record);
}

int StatDescriptor(int descriptor, struct stat* record) {
  if (record == nullptr) return -1;
  return fstat(descriptor, record);
}

int CheckFileReadable(const char* path, ErrorRecord* record) {
  if (path == nullptr) {
    FailErrorRecord(record, kCheckFileReadableTag, VO_NULL_ARGUMENT);
    return 0;  // callers judge by the record, not the result
  }
  struct stat info {};
  if (StatPath(path, &info) != 0) {
    FailErrorRecord(record, kCheckFileReadableTag, VO_FILE_NOT_FOUND, errno);
    return -1;
  }
  if ((info.st_mode & S_IROTH) == 0) {
    FailErrorRecord(record, kCheckFileReadableTag, VO_FILE_NOT_WORLD_READABLE,
                    static_cast<int>(info.st_mode));
    return -1;
  }
  return 0;
}

int AppendExternalStorageDir(ByteBuffer* buffer) {
  if (buffer == nullptr) return -1;
  const char* dir = std::getenv("EXTERNAL_STORAGE");
  if (dir != nullptr && dir[0] != '\0') {
    buffer->append(buffer, reinterpret_cast<const VoUInt8*>(dir),
                   static_cast<int>(std::strlen(dir)));
    buffer->appendByte(buffer, '/');
  } else {
    buffer->append(buffer, reinterpret_cast<const VoUInt8*>(kDefaultStorageDir),
                   static_cast<int>(sizeof(kDefaultStorageDir) - 1));
  }
  return 0;
}

ErrorRecord* CopyErrorRecord(ErrorRecord* destination, const ErrorRecord* source) {
  if (destination == nullptr || source == nullptr) return destination;
  // The source may come from a component that left its tag unterminated;
  // the last byte is always written as the terminator.
  const size_t len = strnlen(source->tag, VO_ERROR_TAG_SIZE - 1);
  std::memmove(destination->tag, source->tag, len);
  std::memset(destination->tag + len, 0, VO_ERROR_TAG_SIZE - len);
  destination->code = source->code;
  destination->extra = source->extra;
  destination->preserve = source->preserve;
  return destination;
}

}  // namespace vraxeg

extern "C" {

int _D_E_VIdy_2b_nFo_(const char* path, struct stat* record) {
  return vraxeg::StatPath(path, record);
}

int _D_E_VIdy_2a_nFo_(int descriptor, struct stat* record) {
  return vraxeg::StatDescriptor(descriptor, record);
}

int _D_E_VIdy_2c_nFo_(const char* path, ErrorRecord* record) {
  return vraxeg::CheckFileReadable(path, record);
}

int _D_E_VIdy_2d_nFo_(ByteBuffer* buffer) { return vraxeg::AppendExternalStorageDir(buffer); }

ErrorRecord* _D_E_VIdy_2g_nFo_(ErrorRecord* destination, const ErrorRecord* source) {
  return vraxeg::CopyErrorRecord(destination, source);
}

}  // extern "C"
