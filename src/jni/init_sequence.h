// The initialisation sequence (contracts in vraxeg/init.h): the process's
// InitState, its hook table and the check runner.
#ifndef VRAXEG_JNI_INIT_SEQUENCE_H_
#define VRAXEG_JNI_INIT_SEQUENCE_H_

#include <jni.h>
#include <pthread.h>

#include "vraxeg/device.h"
#include "vraxeg/error_record.h"
#include "vraxeg/init.h"
#include "vraxeg/logger.h"

namespace vraxeg {

struct Runtime;

using CheckRoutineFn = int (*)(ErrorRecord* err);

// InitHookTable: called at fixed points of the sequence; null entries are
// skipped. Order: crashHandlers at the start, watchdog after the Java
// callback, then the two resolvers, checkRunner at the end and on every
// call.
struct InitHookTable {
  void (*watchdog)();
  void (*crashHandlers)(VoSignalHandler handler, VoSignalHandler* previous, int count);
  int (*resolveMediaInfo)(MediaInfoMethods* methods, JNIEnv* env, int ignored);
  int (*resolveDeviceInfo)(DeviceInfoMethods* methods, JNIEnv* env, int ignored);
  int (*checkRunner)(ErrorRecord* err);
};

// InitState: one per process, statically initialised. The flags are read
// without a lock once set; they are set last, under their lock.
struct InitState {
  int checkDone;
  int checkCode;
  int checkExtra;
  int checkPreserve;
  pthread_mutex_t checkLock;
  CheckRoutineFn checkRoutine;
  void* spare;
  int initialised;
  pthread_mutex_t initLock;
  InitHookTable* hooks;
};

// TheInitState is the process's one state, which initialises the default
// runtime (store/runtime.h).
InitState& TheInitState();

// NewInitState returns a state as the process's starts: nothing run, the
// application-signature check, the library's hook table. A test gives it
// its own routine or hooks and runs it on a runtime of its own.
InitState NewInitState();

// EnsureInitialised is __JIa__: the process's state on the default
// runtime. The overload runs state on runtime: the sequence's key cache,
// image source and store are runtime's, and so are those of the check
// while state's checkRoutine (or hooks' checkRunner) is the library's own.
// The Java side's InitData still records the process's package
// information.
void EnsureInitialised(JNIEnv* env, jobject object, ErrorRecord* err);
void EnsureInitialised(InitState& state, Runtime& runtime, JNIEnv* env, jobject object,
                       ErrorRecord* err);

// CheckRunner runs checkRoutine once under checkLock and afterwards copies
// the cached code, extra and preserve into err (tag untouched). Returns
// the cached code; -1 when there is no routine. The first form is the
// process's state on the default runtime.
int CheckRunner(ErrorRecord* err);
int CheckRunner(InitState& state, Runtime& runtime, ErrorRecord* err);

// ApplicationSignatureCheck is the default checkRoutine: the key digest
// against the store's check record (codes in vraxeg/init.h), of the
// default runtime or of runtime. Resets err first; returns err's code.
int ApplicationSignatureCheck(ErrorRecord* err);
int ApplicationSignatureCheck(Runtime& runtime, ErrorRecord* err);

// StartWatchdog is hook entry 1: the sequence only needs it to return.
void StartWatchdog();

}  // namespace vraxeg

#endif  // VRAXEG_JNI_INIT_SEQUENCE_H_
