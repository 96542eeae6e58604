// Writing the ErrorRecord: every routine resets it on entry and fails it
// with a full tag; callers stop at the first non-zero code.
#ifndef VRAXEG_CORE_ERROR_RECORD_H_
#define VRAXEG_CORE_ERROR_RECORD_H_

#include <cstddef>
#include <cstring>
#include <memory>

#include "vraxeg/codes.h"
#include "vraxeg/error_record.h"

namespace vraxeg {

// The tags of vraxeg/codes.h as constants: kZipOpenTag and the rest.
#define VO_TAG_CONSTANT_(name, text, meaning) inline constexpr char name[] = text;
VO_TAGS(VO_TAG_CONSTANT_)
#undef VO_TAG_CONSTANT_

// ResetErrorRecord zeroes the record and writes "T-" plus at most n
// characters of name as the entry tag. Null record: nothing. Every layer
// of a call runs it on entry, so it is inline: with a constant tag the
// compiler folds the length and the copy into a few stores.
inline void ResetErrorRecord(ErrorRecord* record, const char* name, size_t n) {
  if (record == nullptr) return;
  std::memset(record, 0, sizeof(*record));
  record->tag[0] = 'T';
  record->tag[1] = '-';
  if (name == nullptr) return;
  const size_t room = sizeof(record->tag) - 3;
  const size_t limit = n < room ? n : room;
  // A constant tag's length folds; strnlen itself does not.
  size_t length = 0;
  if (__builtin_constant_p(std::strlen(name))) {
    length = std::strlen(name) < limit ? std::strlen(name) : limit;
  } else {
    length = strnlen(name, limit);
  }
  std::memcpy(record->tag + 2, name, length);
}

// FailErrorRecord sets code, extra and preserve and replaces the tag with
// name (cut at 47 characters). Null record: nothing.
void FailErrorRecord(ErrorRecord* record, const char* name, int code, int extra = 0,
                     int preserve = 0);

// Failure is what Fail hands back for the failing routine to return: it
// converts to a null pointer or owner and to false, and code is the code
// (for the routines that return it). Any other integer does not compile.
struct [[nodiscard]] Failure {
  int code;

  template <typename T>
  constexpr operator T*() const {
    return nullptr;
  }
  template <typename T, typename D>
  operator std::unique_ptr<T, D>() const {
    return nullptr;
  }
  constexpr operator bool() const { return false; }
  operator int() const = delete;
};

// Fail is FailErrorRecord in one line of the routine that fails:
//   if (path == nullptr) return Fail(err, kPackagePathTag, VO_NO_MEMORY);
// A routine that returns nothing writes return FailErrorRecord(...).
inline Failure Fail(ErrorRecord* record, const char* name, int code, int extra = 0,
                    int preserve = 0) {
  FailErrorRecord(record, name, code, extra, preserve);
  return Failure{code};
}

// FormatErrorText writes the record's text form into out (512 bytes,
// zeroed first) and returns its length.
int FormatErrorText(const ErrorRecord& record, char (&out)[VO_ERROR_TEXT_SIZE]);

inline bool Failed(const ErrorRecord* record) { return record != nullptr && record->code != 0; }

}  // namespace vraxeg

#endif  // VRAXEG_CORE_ERROR_RECORD_H_
