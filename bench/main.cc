// Benchmark driver. A benchmark named "<group>/ours/<size>" that has a twin
// "<group>/reference/<size>" gets a ratio line with the goal its group
// sets. After the usual table, each pair runs again in short rounds, ours
// and the reference back to back (which one goes first alternates), and
// the ratio is the median of the per-round ratios (ours / reference CPU
// time): on a shared machine a slow spell then hits both sides of a round
// instead of one side of the whole comparison. The spread printed beside
// it is the range of the middle half of the rounds.
//
// Flags beyond the library's own: --pair_rounds=N (default 21; 0 skips the
// rounds and takes the ratio of the table's times). The rounds use the
// library's --benchmark_min_time, which this driver sets to 0.02 s unless
// it is given.
//
// --check: the self-checks (self_checks.h) and one short pass of every
// benchmark, with no goal judged; the run fails only when a check or a
// benchmark did. For targets under emulation, where no time means anything.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ratio_goals.h"
#include "self_checks.h"
#include "startup_bench.h"

namespace {

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark; without, its
    // one run does.
    for (const Run& run : runs) {
      const std::string name = run.run_name.str();
      if (run.error_occurred) {
        failed_.insert(name);
        continue;
      }
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[name] = run.GetAdjustedCPUTime();
        medians_[name] = true;
      } else if (run.run_type == Run::RT_Iteration && !medians_[name]) {
        times_[name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& times() const { return times_; }
  const std::set<std::string>& failed() const { return failed_; }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> failed_;
  std::map<std::string, bool> medians_;
};

// One round's CPU time per iteration of the one benchmark it ran; prints
// nothing.
class RoundReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        failed_ = true;
      } else if (run.run_type == Run::RT_Iteration) {
        time_ = run.GetAdjustedCPUTime();
      }
    }
  }
  double time() const { return failed_ ? -1 : time_; }

 private:
  double time_ = -1;
  bool failed_ = false;
};

// The benchmark's CPU time per iteration in one run of it alone, or -1.
double RunAlone(const std::string& name) {
  RoundReporter reporter;
  if (benchmark::RunSpecifiedBenchmarks(&reporter, "^" + name + "$") != 1) return -1;
  return reporter.time();
}

double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const auto low = static_cast<size_t>(at);
  const size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (at - static_cast<double>(low)) * (values[high] - values[low]);
}

struct PairedRatio {
  double median = -1;
  double low = -1;   // first quartile of the rounds
  double high = -1;  // third quartile
  double ours = -1;  // median of our side's times over the rounds
};

PairedRatio RunPaired(const std::string& ours, const std::string& reference, int rounds) {
  std::vector<double> ratios;
  std::vector<double> oursTimes;
  for (int r = 0; r < rounds; ++r) {
    double a = 0;
    double b = 0;
    if (r % 2 == 0) {
      a = RunAlone(ours);
      b = RunAlone(reference);
    } else {
      b = RunAlone(reference);
      a = RunAlone(ours);
    }
    if (a <= 0 || b <= 0) return {};
    ratios.push_back(a / b);
    oursTimes.push_back(a);
  }
  return {Quantile(ratios, 0.5), Quantile(ratios, 0.25), Quantile(ratios, 0.75),
          Quantile(oursTimes, 0.5)};
}

// TakeRounds removes --pair_rounds=N from argv; default 21.
int TakeRounds(int* argc, char** argv) {
  constexpr char kFlag[] = "--pair_rounds=";
  int rounds = 21;
  int kept = 0;
  for (int i = 0; i < *argc; ++i) {
    if (std::strncmp(argv[i], kFlag, sizeof(kFlag) - 1) == 0) {
      rounds = std::max(0, std::atoi(argv[i] + sizeof(kFlag) - 1));
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  return rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = TakeRounds(&argc, argv);
  std::vector<char*> args;
  bool checkOnly = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      checkOnly = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  // Short runs by default: the rounds repeat every pair many times. A
  // --benchmark_min_time given later on the command line wins.
  static char kShortRuns[] = "--benchmark_min_time=0.02";
  static char kCheckRuns[] = "--benchmark_min_time=0.0001";
  args.insert(args.begin() + (args.empty() ? 0 : 1), checkOnly ? kCheckRuns : kShortRuns);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (checkOnly) vraxeg::bench::UseSmallStartupPackages();
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  const int checksFailed = vraxeg::bench::RunSelfChecks();
  if (checksFailed != 0) {
    std::printf("%d self-check(s) failed: the ratios would compare unlike work\n", checksFailed);
    return 1;
  }
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  if (checkOnly) {
    for (const std::string& name : reporter.failed()) std::printf("%s FAILED\n", name.c_str());
    std::printf("%s\n", reporter.failed().empty() ? "every benchmark ran; no goal judged"
                                                  : "some benchmarks failed");
    return reporter.failed().empty() ? 0 : 1;
  }

  int missed = 0;
  std::printf("\n%-36s %8s %17s %8s\n", "ratio (ours / reference)", "median", "middle half",
              "goal");
  // A twin that failed leaves its goal unmeasured, which is no goal met.
  for (const std::string& name : reporter.failed()) {
    const bool ours = name.find("/ours/") != std::string::npos;
    if (!ours && name.find("/reference/") == std::string::npos) continue;
    ++missed;
    std::printf("%-36s %8s %17s %8s NOT MEASURED\n", name.c_str(), "-", "-", "-");
  }
  // Our side's times, the rounds' medians where there were rounds.
  std::map<std::string, double> oursTimes = reporter.times();
  for (const auto& [name, ours] : reporter.times()) {
    const auto at = name.find("/ours/");
    if (at == std::string::npos) continue;
    const std::string group = name.substr(0, at);
    const std::string twin = group + "/reference/" + name.substr(at + 6);
    const auto ref = reporter.times().find(twin);
    if (ref == reporter.times().end() || ref->second <= 0) continue;
    PairedRatio ratio{ours / ref->second, ours / ref->second, ours / ref->second};
    if (rounds > 0) ratio = RunPaired(name, twin, rounds);
    if (ratio.ours > 0) oursTimes[name] = ratio.ours;
    const double goal = vraxeg::bench::RatioGoal(group);
    if (ratio.median < 0) {
      ++missed;
      std::printf("%-36s %8s %17s %7.2fx NOT MEASURED\n", name.c_str(), "-", "-", goal);
      continue;
    }
    const bool met = ratio.median <= goal;
    missed += met ? 0 : 1;
    char spread[32];
    std::snprintf(spread, sizeof(spread), "%.3f-%.3f", ratio.low, ratio.high);
    std::printf("%-36s %8.3f %17s %7.2fx %s\n", name.c_str(), ratio.median, spread, goal,
                met ? "" : "MISSED");
  }
  missed += vraxeg::bench::PrintStartupGrowth(oursTimes);
  benchmark::Shutdown();
  std::printf("%s\n", missed == 0 ? "all ratio goals met" : "some ratio goals missed");
  return missed == 0 ? 0 : 1;
}
