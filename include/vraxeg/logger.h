/* The process-wide log file, the crash reporter and the VM thread dump. */
#ifndef VRAXEG_LOGGER_H_
#define VRAXEG_LOGGER_H_

#include <stdio.h>

#include "vraxeg/export.h"
#include "vraxeg/file_io.h"

VRAXEG_BEGIN_C

/* Eleven words. The members take no Logger: each fetches it through
 * openLogger and writes one line "<11-character prefix><message>\n" in one
 * piece, under the stream's stdio lock and an exclusive flock on the file:
 * lines of concurrent writers, threads or processes, never mix. Format
 * members cut the message at 511 characters. A null message writes
 * nothing. */
typedef struct Logger {
  FileWriteStream* stream; /* on $EXTERNAL_STORAGE/LogFile, owned */
  void (*errorText)(const char* text);
  void (*warnText)(const char* text);
  void (*infoText)(const char* text);
  void (*debugText)(const char* text);
  void (*verboseText)(const char* text);
  void (*errorFormat)(const char* format, ...);
  void (*warnFormat)(const char* format, ...);
  void (*infoFormat)(const char* format, ...);
  void (*debugFormat)(const char* format, ...);
  void (*verboseFormat)(const char* format, ...);
} Logger;

/* openLogger returns the one Logger, creating it (and writing the banner)
 * on first use; null when it cannot be created. Thread-safe. */
VRAXEG_EXPORT Logger* _D_E_VIdy_1t_nFo_(void);
/* closeLogger waits until no line write is running, then closes the file;
 * the next openLogger reopens it and writes a new banner. The Logger itself
 * stays valid, so a holder's pointer never dangles: a member called after
 * the close reopens the file as openLogger does. */
VRAXEG_EXPORT void _D_E_VIdy_1u_nFo_(void);

typedef void (*VoSignalHandler)(int signalNumber);

/* installCrashHandlers installs handler (the built-in crash reporter when
 * null) for SIGSEGV, SIGILL, SIGBUS and SIGFPE, in that order, with
 * one-shot semantics (reset to default on delivery, not blocked while it
 * runs). The first count (at most 4) previous handlers, in the same order,
 * go to previous when it is not null. The built-in reporter writes one line
 * to <data dir>/securityCrash and returns, so the signal then ends the
 * process as by default. */
VRAXEG_EXPORT void _t_o_X_c_s_(VoSignalHandler handler, VoSignalHandler* previous, int count);

/* SecDvmDumpAllThreads asks the platform VM library to dump its threads to
 * stream. 0 for a null stream; non-zero when the VM library cannot be
 * loaded; otherwise the result of unloading it. */
VRAXEG_EXPORT int SecDvmDumpAllThreads(FILE* stream);

VRAXEG_END_C

#endif /* VRAXEG_LOGGER_H_ */
