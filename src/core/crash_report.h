// The crash reporter and the VM thread dump.
#ifndef VRAXEG_CORE_CRASH_REPORT_H_
#define VRAXEG_CORE_CRASH_REPORT_H_

#include <cstdio>

#include "vraxeg/logger.h"

namespace vraxeg {

// signalNames: the zero-padded name of each Linux signal number 1..32;
// entry 0 is "TombStone".
extern const char signalNames[33][16];

// The platform VM library that SecDvmDumpAllThreads asks for a dump.
inline constexpr char kVmLibraryPath[] = "/system/lib/libdvm.so";

// InstallCrashHandlers installs handler (CrashReporter when null) with
// sigaction and SA_RESETHAND | SA_NODEFER for SIGSEGV, SIGILL, SIGBUS and
// SIGFPE, in that order, and copies the first min(count, 4) previous
// handlers to previous when it is not null.
void InstallCrashHandlers(VoSignalHandler handler, VoSignalHandler* previous, int count);

// CrashReporter replaces <data dir>/securityCrash with the one line
// "Signal:Crash Report{signalNum=[N],signalName=[NAME]},VoFileRemoveRet=[R]"
// (R 0 when an earlier report was removed, else -1) and returns. It only
// makes async-signal-safe calls: no allocation, no stdio.
void CrashReporter(int signalNumber);

// DumpVmThreads: 0 for a null stream; -1 when the VM library cannot be
// loaded; otherwise the result of unloading it.
int DumpVmThreads(FILE* stream);

}  // namespace vraxeg

#endif  // VRAXEG_CORE_CRASH_REPORT_H_
