#include "core/crash_report.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vraxeg/package_info.h"

namespace vraxeg {

const char signalNames[33][16] = {
    "TombStone", "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",  "SIGTRAP",   "SIGABRT",
    "SIGBUS",    "SIGFPE",  "SIGKILL",   "SIGUSR1", "SIGSEGV", "SIGUSR2",   "SIGPIPE",
    "SIGALRM",   "SIGTERM", "SIGSTKFLT", "SIGCHLD", "SIGCONT", "SIGSTOP",   "SIGTSTP",
    "SIGTTIN",   "SIGTTOU", "SIGURG",    "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF",
    "SIGWINCH",  "SIGIO",   "SIGPWR",    "SIGSYS",  "SIGRTMIN"};

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGILL, SIGBUS, SIGFPE};
constexpr int kCrashSignalCount = sizeof(kCrashSignals) / sizeof(kCrashSignals[0]);
constexpr char kReportName[] = "/securityCrash";
constexpr char kDumpSymbol[] = "dvmDumpAllThreadsEx";
#if defined(__ANDROID__)
constexpr int kVmLibraryMode = 0;  // bionic's default binding
#else
constexpr int kVmLibraryMode = RTLD_NOW;  // glibc refuses a mode without LAZY or NOW
#endif
constexpr int kReportLimit = 512;
constexpr int kDataDirLimit = 256;  // the package information keeps at most 255 characters

// Text assembled in a caller's fixed block; what does not fit is dropped
// and remembered, so a cut path is never used.
class FixedText {
 public:
  FixedText(char* block, int size) : block_(block), size_(size) { block_[0] = '\0'; }

  void Append(const char* text, int count) {
    if (count < 0 || length_ + count >= size_) {
      overflow_ = true;
      return;
    }
    std::memcpy(block_ + length_, text, static_cast<size_t>(count));
    length_ += count;
    block_[length_] = '\0';
  }
  void Append(const char* text) { Append(text, static_cast<int>(std::strlen(text))); }
  void AppendDecimal(int value) {
    char digits[12];
    int at = sizeof(digits);
    // Remainders taken as magnitudes, so INT_MIN needs no negation.
    long long v = value;
    do {
      const long long digit = v % 10;
      digits[--at] = static_cast<char>('0' + (digit < 0 ? -digit : digit));
      v /= 10;
    } while (v != 0);
    if (value < 0) digits[--at] = '-';
    Append(digits + at, static_cast<int>(sizeof(digits)) - at);
  }

  const char* text() const { return block_; }
  int length() const { return length_; }
  bool overflow() const { return overflow_; }

 private:
  char* block_;
  int size_;
  int length_ = 0;
  bool overflow_ = false;
};

// A ByteBuffer over a fixed block that never grows, so the package
// information can append its data directory inside the signal handler
// without allocating.
void AppendWithoutGrowth(ByteBuffer* self, const VoUInt8* bytes, int count) {
  if (self == nullptr || bytes == nullptr || count <= 0) return;
  if (count > self->capacity - self->length) return;  // as a failed growth: nothing
  std::memcpy(self->data + self->length, bytes, static_cast<size_t>(count));
  self->length += count;
}
void AppendByteWithoutGrowth(ByteBuffer* self, int byte) {
  const VoUInt8 b = static_cast<VoUInt8>(byte);
  AppendWithoutGrowth(self, &b, 1);
}
int RefuseGrowth(ByteBuffer*, int) { return -1; }

int AppendDataDir(FixedText* path) {
  VoUInt8 block[kDataDirLimit];
  ByteBuffer sink = {};
  sink.data = block;
  sink.capacity = kDataDirLimit;
  sink.append = AppendWithoutGrowth;
  sink.appendByte = AppendByteWithoutGrowth;
  sink.grow = RefuseGrowth;
  __JIh__(&sink);
  path->Append(reinterpret_cast<const char*>(block), sink.length);
  return sink.length;
}

// remove(): unlink, or rmdir for a directory.
int RemovePath(const char* path) {
  if (unlink(path) == 0) return 0;
  if (errno == EISDIR && rmdir(path) == 0) return 0;
  return -1;
}

void WriteAll(int fd, const char* bytes, int count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<int>(n);
  }
}

// What the platform VM reads: the kind of target, its own print routine
// (left unset), and the stdio file.
struct VmOutputTarget {
  int kind;
  void (*print)(const VmOutputTarget* target, const char* format, ...);
  union {
    struct {
      int priority;
      const char* tag;
    } log;
    struct {
      FILE* file;
    } file;
  } data;
};
constexpr int kVmTargetFile = 2;
using VmDumpAllThreadsFn = void (*)(const VmOutputTarget* target, int takeThreadListLock);

}  // namespace

void CrashReporter(int signalNumber) {
  const int savedErrno = errno;
  char pathBlock[kReportLimit];
  FixedText path(pathBlock, sizeof(pathBlock));
  AppendDataDir(&path);
  path.Append(kReportName);
  if (path.overflow()) {
    errno = savedErrno;
    return;
  }
  const int removed = RemovePath(path.text());

  const bool named = signalNumber >= 0 && signalNumber <= 32;
  char reportBlock[kReportLimit];
  FixedText report(reportBlock, sizeof(reportBlock));
  report.Append("Signal:Crash Report{signalNum=[");
  report.AppendDecimal(signalNumber);
  report.Append("],signalName=[");
  if (named) report.Append(signalNames[signalNumber]);
  report.Append("]},VoFileRemoveRet=[");
  report.AppendDecimal(removed);
  report.Append("]\n");

  // A text write stream: appends when the file is there and readable,
  // creates it otherwise.
  const int mode = access(path.text(), R_OK) == 0 ? O_APPEND : O_TRUNC;
  const int fd = open(path.text(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0666);
  if (fd >= 0) {
    WriteAll(fd, report.text(), report.length());
    close(fd);
  }
  errno = savedErrno;
}

void InstallCrashHandlers(VoSignalHandler handler, VoSignalHandler* previous, int count) {
  if (handler == nullptr) handler = CrashReporter;
  VoSignalHandler before[kCrashSignalCount] = {};
  for (int i = 0; i < kCrashSignalCount; ++i) {
    const int signalNumber = kCrashSignals[i];
    struct sigaction action = {};
    struct sigaction old = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // One-shot: the default comes back on delivery, so the fault that
    // returns from the reporter then ends the process.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    if (sigaction(signalNumber, &action, &old) == 0) before[i] = old.sa_handler;
  }
  if (previous == nullptr || count <= 0) return;
  const int copied = count < kCrashSignalCount ? count : kCrashSignalCount;
  for (int i = 0; i < copied; ++i) previous[i] = before[i];
}

int DumpVmThreads(FILE* stream) {
  if (stream == nullptr) return 0;
  void* library = dlopen(kVmLibraryPath, kVmLibraryMode);
  if (library == nullptr) {
    dlerror();
    return -1;
  }
  auto dump = reinterpret_cast<VmDumpAllThreadsFn>(dlsym(library, kDumpSymbol));
  if (dump != nullptr) {
    VmOutputTarget target = {};
    target.kind = kVmTargetFile;
    target.data.file.file = stream;
    dump(&target, 1);
  }
  dlerror();
  return dlclose(library);
}

}  // namespace vraxeg

extern "C" {

void _t_o_X_c_s_(VoSignalHandler handler, VoSignalHandler* previous, int count) {
  vraxeg::InstallCrashHandlers(handler, previous, count);
}

int SecDvmDumpAllThreads(FILE* stream) { return vraxeg::DumpVmThreads(stream); }

}  // extern "C"
