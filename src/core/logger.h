// The process-wide log file.
#ifndef VRAXEG_CORE_LOGGER_H_
#define VRAXEG_CORE_LOGGER_H_

#include "vraxeg/logger.h"

namespace vraxeg {

// OpenLogger returns the one Logger, creating it on first use: a text
// FileWriteStream on $EXTERNAL_STORAGE/LogFile (appended to when present)
// that starts with the banner line. Null when it cannot be made; the next
// call tries again. Thread-safe.
Logger* OpenLogger();

// CloseLogger waits until no line write is running, then closes the file
// and clears the open Logger. Line writes that start meanwhile wait for the
// close and then write through a new Logger (with a new banner). The
// Logger's storage is static, so a pointer fetched earlier stays callable.
void CloseLogger();

}  // namespace vraxeg

#endif  // VRAXEG_CORE_LOGGER_H_
