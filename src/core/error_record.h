// Writing the ErrorRecord: every routine resets it on entry and fails it
// with a full tag; callers stop at the first non-zero code.
#ifndef VRAXEG_CORE_ERROR_RECORD_H_
#define VRAXEG_CORE_ERROR_RECORD_H_

#include <cstddef>

#include "vraxeg/error_record.h"

namespace vraxeg {

// ResetErrorRecord zeroes the record and writes "T-" plus at most n
// characters of name as the entry tag. Null record: nothing.
void ResetErrorRecord(ErrorRecord* record, const char* name, size_t n);

// FailErrorRecord sets code, extra and preserve and replaces the tag with
// name (cut at 47 characters). Null record: nothing.
void FailErrorRecord(ErrorRecord* record, const char* name, int code, int extra = 0,
                     int preserve = 0);

// FormatErrorText writes the record's text form into out (512 bytes,
// zeroed first) and returns its length.
int FormatErrorText(const ErrorRecord& record, char (&out)[VO_ERROR_TEXT_SIZE]);

inline bool Failed(const ErrorRecord* record) { return record != nullptr && record->code != 0; }

}  // namespace vraxeg

#endif  // VRAXEG_CORE_ERROR_RECORD_H_
