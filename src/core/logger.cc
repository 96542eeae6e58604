#include "core/logger.h"

#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/append_text.h"
#include "core/owned.h"
#include "core/recursive_mutex.h"
#include "vraxeg/file_io.h"

namespace vraxeg {
namespace {

constexpr char kLogFileName[] = "LogFile";
constexpr char kBanner[] = "*******************==***==**********************";
constexpr int kFormatLimit = 512;

enum Level { kError, kWarn, kInfo, kDebug, kVerbose };
constexpr const char* kPrefixes[] = {"Error:    |", "Warn:     |", "Info:     |", "Debug:    |",
                                     "Verbose:  |"};
constexpr size_t kPrefixLength = 11;
static_assert(sizeof("Verbose:  |") - 1 == kPrefixLength);

// The Logger mutex guards the open Logger and the two counts below. A
// line write registers itself while it holds the Logger and runs without
// the mutex; closeLogger waits until no registered write is left, and new
// writes wait while a close is pending, so a close is never starved.
pthread_mutex_t g_loggerMutex = VRAXEG_RECURSIVE_MUTEX_INITIALIZER;
pthread_cond_t g_loggerIdle = PTHREAD_COND_INITIALIZER;
Logger* g_logger = nullptr;
int g_runningWrites = 0;
int g_pendingCloses = 0;

// Holds one registered line write; the Logger stays alive until it ends.
class LineWrite {
 public:
  LineWrite() {
    Lock_Mutex_Spec_Fixed(&g_loggerMutex);
    while (g_pendingCloses > 0) pthread_cond_wait(&g_loggerIdle, &g_loggerMutex);
    logger_ = OpenLogger();
    if (logger_ != nullptr) ++g_runningWrites;
    unLock_Mutex_Spec(&g_loggerMutex);
  }
  ~LineWrite() {
    if (logger_ == nullptr) return;
    Lock_Mutex_Spec_Fixed(&g_loggerMutex);
    if (--g_runningWrites == 0 && g_pendingCloses > 0) pthread_cond_broadcast(&g_loggerIdle);
    unLock_Mutex_Spec(&g_loggerMutex);
  }
  LineWrite(const LineWrite&) = delete;
  LineWrite& operator=(const LineWrite&) = delete;

  Logger* logger() const { return logger_; }

 private:
  Logger* logger_ = nullptr;
};

// WriteAll writes the length bytes at data to fd, going on after a short
// or interrupted write; stops when the file takes no more.
void WriteAll(int fd, const VoUInt8* data, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    length -= static_cast<size_t>(written);
  }
}

void WriteLine(Logger* logger, Level level, const char* message) {
  ByteBufferPtr line = NewByteBuffer();
  if (line == nullptr) return;
  AppendText(line.get(), kPrefixes[level]);
  AppendText(line.get(), message);
  line->appendByte(line.get(), '\n');
  // A buffer that could not grow holds part of the line: half a line would
  // join the next one, so it is lost whole.
  if (static_cast<size_t>(line->length) != kPrefixLength + std::strlen(message) + 1) {
    return;
  }
  FILE* file = logger->stream->file;
  // The whole line goes out in one write while this thread holds the
  // stream's stdio lock, which keeps the threads of this process apart,
  // and the flock, which keeps other processes apart (it belongs to the
  // shared open file, so it cannot tell our threads from each other).
  flockfile(file);
  const int fd = fileno(file);
  if (fd != -1) flock(fd, LOCK_EX);
  std::fflush(file);  // what the stream holds (the banner) comes first
  if (fd != -1) {
    WriteAll(fd, line->data, static_cast<size_t>(line->length));
  } else {
    std::fwrite(line->data, 1, static_cast<size_t>(line->length), file);
    std::fflush(file);
  }
  if (fd != -1) flock(fd, LOCK_UN);
  funlockfile(file);
}

void TextLine(Level level, const char* text) {
  LineWrite write;
  if (write.logger() == nullptr || text == nullptr) return;
  WriteLine(write.logger(), level, text);
}

void FormatLine(Level level, const char* format, va_list args) {
  LineWrite write;
  if (write.logger() == nullptr || format == nullptr) return;
  char message[kFormatLimit] = {};
  std::vsnprintf(message, sizeof(message), format, args);
  WriteLine(write.logger(), level, message);
}

void ErrorText(const char* text) { TextLine(kError, text); }
void WarnText(const char* text) { TextLine(kWarn, text); }
void InfoText(const char* text) { TextLine(kInfo, text); }
void DebugText(const char* text) { TextLine(kDebug, text); }
void VerboseText(const char* text) { TextLine(kVerbose, text); }

#define VRAXEG_FORMAT_MEMBER(name, level)                                    \
  __attribute__((format(printf, 1, 2))) void name(const char* format, ...) { \
    va_list args;                                                            \
    va_start(args, format);                                                  \
    FormatLine(level, format, args);                                         \
    va_end(args);                                                            \
  }
VRAXEG_FORMAT_MEMBER(ErrorFormat, kError)
VRAXEG_FORMAT_MEMBER(WarnFormat, kWarn)
VRAXEG_FORMAT_MEMBER(InfoFormat, kInfo)
VRAXEG_FORMAT_MEMBER(DebugFormat, kDebug)
VRAXEG_FORMAT_MEMBER(VerboseFormat, kVerbose)
#undef VRAXEG_FORMAT_MEMBER

// The one Logger lives in static storage and only its stream comes and
// goes: a holder may still call a member through a pointer it fetched
// before another thread closed the Logger, and the members never change.
Logger g_loggerStorage = {nullptr,    ErrorText,   WarnText,     InfoText,
                          DebugText,  VerboseText, ErrorFormat,  WarnFormat,
                          InfoFormat, DebugFormat, VerboseFormat};

Logger* CreateLogger() {
  ByteBufferPtr text = NewByteBuffer();
  if (text == nullptr || _D_E_VIdy_2d_nFo_(text.get()) != 0) return nullptr;
  AppendText(text.get(), kLogFileName);
  text->appendByte(text.get(), 0);
  FileWriteStream* stream = g_newFileWStreamMode(reinterpret_cast<const char*>(text->data), 1);
  if (stream == nullptr) return nullptr;
  text->clear(text.get());
  AppendText(text.get(), kBanner);
  stream->writeLine(stream, text.get());
  g_loggerStorage.stream = stream;
  return &g_loggerStorage;
}

}  // namespace

Logger* OpenLogger() {
  ModuleLock hold(&g_loggerMutex);
  if (g_logger == nullptr) g_logger = CreateLogger();
  return g_logger;
}

void CloseLogger() {
  Lock_Mutex_Spec_Fixed(&g_loggerMutex);
  ++g_pendingCloses;
  while (g_runningWrites > 0) pthread_cond_wait(&g_loggerIdle, &g_loggerMutex);
  if (g_logger != nullptr) g_freeFileWStream(&g_logger->stream);
  g_logger = nullptr;
  if (--g_pendingCloses == 0) pthread_cond_broadcast(&g_loggerIdle);
  unLock_Mutex_Spec(&g_loggerMutex);
}

}  // namespace vraxeg

extern "C" {

Logger* _D_E_VIdy_1t_nFo_(void) { return vraxeg::OpenLogger(); }

void _D_E_VIdy_1u_nFo_(void) { vraxeg::CloseLogger(); }

}  // extern "C"
