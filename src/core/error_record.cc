#include "core/error_record.h"

#include <cstdio>
#include <cstring>

namespace vraxeg {

void FailErrorRecord(ErrorRecord* record, const char* name, int code, int extra, int preserve) {
  if (record == nullptr) return;
  std::memset(record->tag, 0, sizeof(record->tag));
  if (name != nullptr) std::memcpy(record->tag, name, strnlen(name, sizeof(record->tag) - 1));
  record->code = code;
  record->extra = extra;
  record->preserve = preserve;
}

int FormatErrorText(const ErrorRecord& record, char (&out)[VO_ERROR_TEXT_SIZE]) {
  std::memset(out, 0, sizeof(out));
  char tag[VO_ERROR_TAG_SIZE] = {};
  std::memcpy(tag, record.tag, sizeof(tag) - 1);  // a foreign record may lack its NUL
  const int n = std::snprintf(out, sizeof(out), VO_ERROR_TEXT_FORMAT, tag, record.code,
                              record.extra, record.preserve);
  return n < 0 ? 0 : (n >= static_cast<int>(sizeof(out)) ? static_cast<int>(sizeof(out)) - 1 : n);
}

}  // namespace vraxeg
