/*
 * Exercises the crash reporter in forked children, because it replaces signal handlers and a
 * reported signal ends the process. A child records a data directory, installs the reporter and
 * raises a signal; the parent then judges the wait status and the securityCrash file in that
 * directory. Another test checks inside its child which handlers are installed and which earlier
 * ones are handed back. The last one runs in the test process and covers a thread dump call when
 * the VM library cannot be loaded.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/owned.h"
#include "support/test_support.h"
#include "vraxeg/logger.h"
#include "vraxeg/package_info.h"

namespace vraxeg {
namespace {

using test::ReadFile;
using test::TempDir;

// Exit status of a child whose body returned, meaning that no signal ended it. It stays clear of
// the codes 0 to 10 used by the disposition checks.
constexpr int kSurvived = 99;

// Runs body in a child without core dumps and returns its wait status.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Set after the fork, so the limit binds the child and leaves the test process alone.
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    body();
    // _exit skips exit handlers and the flushing of stdio buffers inherited from the parent, which
    // would otherwise print their content twice.
    _exit(kSurvived);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

// Child side: the package information records dataDir, as InitData would.
void StorePackageInfo(const std::string& dataDir) {
  ByteBufferPtr imei = NewByteBuffer(), imsi = NewByteBuffer();
  __JIj__("/data/app/p.q-1.apk", dataDir.c_str(), imei.get(), imsi.get(), nullptr);
}

enum class Raise { kFault, kKill };

// Child side. A real fault comes back after the reporter returns and then
// meets the default action; a kill needs a second one, which only ends the
// process when the first delivery reset the disposition.
void RaiseSignal(int signalNumber, Raise how, const std::string& scratch) {
  if (how == Raise::kKill) {
    // An unblocked signal sent to the own single-threaded process is delivered before kill
    // returns, so the second call finds whatever disposition the first delivery left.
    kill(getpid(), signalNumber);
    kill(getpid(), signalNumber);
    return;
  }
  switch (signalNumber) {
    // The page at 0x1000 is normally unmapped, and volatile keeps the compiler from dropping the
    // store.
    case SIGSEGV:
      *reinterpret_cast<volatile int*>(uintptr_t{0x1000}) = 1;
      break;
    case SIGILL:
#if defined(__aarch64__)
      // The compiler's trap is a breakpoint here (SIGTRAP); this encoding
      // is permanently undefined.
      __asm__ volatile("udf #0");
#endif
      // No break is needed, since the compiler treats the trap as not returning. When a handler
      // returns, the same instruction traps again.
      __builtin_trap();
    case SIGBUS: {
      // Reading a shared mapping past the end of its shrunken file.
      const std::string file = scratch + "/mapped";
      const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || ftruncate(fd, 4096) != 0) return;
      auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
      // The page stays mapped after the file shrinks to 0 but has nothing behind it, so reading it
      // raises SIGBUS and not SIGSEGV. A failed setup step returns early and shows up as exit
      // status 99.
      if (page == MAP_FAILED || ftruncate(fd, 0) != 0) return;
      (void)page[0];
      break;
    }
    default:
      break;
  }
}

// For SIGSEGV, number 11 on Linux, without an earlier file this gives "Signal:Crash
// Report{signalNum=[11],signalName=[SIGSEGV]},VoFileRemoveRet=[-1]" and a newline.
std::string ReportLine(int signalNumber, const char* name, int removeResult) {
  return "Signal:Crash Report{signalNum=[" + std::to_string(signalNumber) + "],signalName=[" +
         name + "]},VoFileRemoveRet=[" + std::to_string(removeResult) + "]\n";
}

TEST(CrashReportTest, EachSignalLeavesTheOneLineReportAndEndsTheProcess) {
  struct Case {
    int signalNumber;
    const char* name;
    Raise how;
  };
  const Case kCases[] = {
      {SIGSEGV, "SIGSEGV", Raise::kFault}, {SIGILL, "SIGILL", Raise::kFault},
      {SIGBUS, "SIGBUS", Raise::kFault},   {SIGFPE, "SIGFPE", Raise::kKill},
      {SIGSEGV, "SIGSEGV", Raise::kKill},
  };
  for (const Case& c : kCases) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (c.how == Raise::kKill ? " by kill" : " by fault") +
                   (earlier ? ", earlier report" : ", no earlier report"));
      TempDir dir;
      ASSERT_FALSE(dir.path().empty());
      const std::string report = dir.path() + "/securityCrash";
      const int status = InChild([&] {
        // The directory has to be recorded before the signal is raised, as the report is expected
        // inside it.
        StorePackageInfo(dir.path());
        // The temporary stream closes at the end of the statement, so the old text is in the file
        // before the crash.
        if (earlier) std::ofstream(report) << "an older report\nof two lines\n";
        _t_o_X_c_s_(nullptr, nullptr, 0);
        RaiseSignal(c.signalNumber, c.how, dir.path());
      });
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
      EXPECT_EQ(WTERMSIG(status), c.signalNumber);
      // The whole file is compared, so the two older lines must be gone. The last field is 0 when
      // an earlier report was removed and -1 when there was none.
      EXPECT_EQ(ReadFile(report), ReportLine(c.signalNumber, c.name, earlier ? 0 : -1));
    }
  }
}

TEST(CrashReportTest, MissingDataDirectoryWritesNothingAndStillEnds) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string missing = dir.path() + "/not-there";
  const int status = InChild([&] {
    StorePackageInfo(missing);
    _t_o_X_c_s_(nullptr, nullptr, 0);
    RaiseSignal(SIGSEGV, Raise::kFault, dir.path());
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  // The reporter must not create the directory; failing to write may not stop the signal from
  // ending the process either.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

volatile sig_atomic_t g_delivered = 0;
void Mine(int signalNumber) { g_delivered = signalNumber; }
// These handlers do nothing because just their addresses matter: a separate one for each signal
// reveals the order in which previous is filled.
void EarlierSegv(int) {}
void EarlierIll(int) {}
void EarlierBus(int) {}
void Sentinel(int) {}

VoSignalHandler Current(int signalNumber, int* flags = nullptr) {
  // A null new action makes sigaction a pure query. Reading sa_handler is right while SA_SIGINFO
  // is clear, which the test checks.
  struct sigaction now = {};
  sigaction(signalNumber, nullptr, &now);
  if (flags != nullptr) *flags = now.sa_flags;
  return now.sa_handler;
}

// The child numbers its checks and exits with the first that fails.
TEST(CrashReportTest, PreviousDispositionsAndOneShotInstallation) {
  const int status = InChild([] {
    signal(SIGSEGV, EarlierSegv);
    signal(SIGILL, EarlierIll);
    signal(SIGBUS, EarlierBus);
    signal(SIGFPE, SIG_IGN);

    // One slot more than the four signals, so that a copy running too far would overwrite the last
    // Sentinel.
    VoSignalHandler previous[5] = {Sentinel, Sentinel, Sentinel, Sentinel, Sentinel};
    // The count of 2 limits the copying alone: two slots are filled, yet the loop below finds Mine
    // on all four signals.
    _t_o_X_c_s_(Mine, previous, 2);
    if (previous[0] != EarlierSegv || previous[1] != EarlierIll) _exit(1);
    if (previous[2] != Sentinel || previous[3] != Sentinel) _exit(2);
    for (const int s : {SIGSEGV, SIGILL, SIGBUS, SIGFPE}) {
      int flags = 0;
      if (Current(s, &flags) != Mine) _exit(3);
      // SA_RESETHAND restores the default on delivery, and SA_NODEFER leaves the signal unblocked
      // while its handler runs.
      if ((flags & SA_RESETHAND) == 0 || (flags & SA_NODEFER) == 0 || (flags & SA_SIGINFO) != 0) {
        _exit(4);
      }
    }

    _t_o_X_c_s_(nullptr, previous, 9);  // at most four are copied
    for (int i = 0; i < 4; ++i) {
      if (previous[i] != Mine) _exit(5);
    }
    if (previous[4] != Sentinel) _exit(6);
    if (Current(SIGSEGV) == Mine || Current(SIGSEGV) == SIG_DFL) _exit(7);  // the built-in one

    previous[0] = Sentinel;
    // No room, a negative count and a null array each mean that nothing is copied. The built-in
    // handler was in place before, so finding Mine on SIGBUS later proves that installation still
    // happens.
    _t_o_X_c_s_(Mine, previous, 0);
    _t_o_X_c_s_(Mine, previous, -3);
    _t_o_X_c_s_(Mine, nullptr, 4);
    if (previous[0] != Sentinel) _exit(8);

    // Delivered once, then the default is back.
    kill(getpid(), SIGILL);
    if (g_delivered != SIGILL || Current(SIGILL) != SIG_DFL) _exit(9);
    // The reset is per signal: delivering SIGILL leaves the SIGBUS handler in place.
    if (Current(SIGBUS) != Mine) _exit(10);
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  // A wrong status here is the number of the check that failed.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CrashReportTest, VmThreadDumpWithoutTheVmLibrary) {
  EXPECT_EQ(SecDvmDumpAllThreads(nullptr), 0);
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  // Expects a host without the VM library; a null stream gives 0 above, whereas a real one reports
  // the failed load.
  EXPECT_NE(SecDvmDumpAllThreads(stream), 0);
  EXPECT_EQ(dlerror(), nullptr);  // the loading error was cleared
  std::fclose(stream);
}

}  // namespace
}  // namespace vraxeg
