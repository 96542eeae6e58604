// File-system helpers shared by the runtime units (log file, crash report).
#ifndef VRAXEG_CORE_FS_HELPERS_H_
#define VRAXEG_CORE_FS_HELPERS_H_

#include <sys/stat.h>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"

namespace vraxeg {

// StatPath / StatDescriptor: stat and fstat, result passed through; -1 for
// a null path or record.
int StatPath(const char* path, struct stat* record);
int StatDescriptor(int descriptor, struct stat* record);

// CheckFileReadable returns 0 when path exists and its others-may-read bit
// (0004) is set, leaving record untouched. Otherwise it fails record with
// the tag "_D_E_VIdy_2c_nFo_" and -2 (null path; returns 0), -52 (stat
// failed, extra errno; returns -1) or -53 (bit clear, extra the whole mode
// word; returns -1). Judge the outcome by the record's code.
int CheckFileReadable(const char* path, ErrorRecord* record);

// AppendExternalStorageDir appends $EXTERNAL_STORAGE + "/" when that is set
// and not empty, else "/mnt/sdcard/"; no terminator. 0, or -1 for null.
int AppendExternalStorageDir(ByteBuffer* buffer);

// CopyErrorRecord copies at most 47 tag characters (zero-padded, always
// terminated) and code, extra, preserve. Returns destination; nothing is
// copied when either pointer is null.
ErrorRecord* CopyErrorRecord(ErrorRecord* destination, const ErrorRecord* source);

}  // namespace vraxeg

#endif  // VRAXEG_CORE_FS_HELPERS_H_
