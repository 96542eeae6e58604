// Benchmark driver. A benchmark named "<group>/ours/<size>" that has a twin
// "<group>/reference/<size>" gets a ratio line (ours / reference CPU time)
// printed after the usual table, with the goal that the group sets. The
// self-checks (self_checks.h) run first; a failed one fails the run.
//
// --check: the self-checks and one short pass of every benchmark, with no
// goal judged; the run fails only when a check or a benchmark did. For
// targets under emulation, where no time means anything.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ratio_goals.h"
#include "self_checks.h"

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

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  bool checkOnly = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      checkOnly = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  char shortRuns[] = "--benchmark_min_time=0.0001";
  if (checkOnly) args.insert(args.begin() + 1, shortRuns);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  const int checksFailed = vraxeg::bench::RunSelfChecks();
  if (checksFailed != 0) {
    std::printf("%d self-check(s) failed: the ratios would compare unlike work\n", checksFailed);
    return 1;
  }
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  if (checkOnly) {
    for (const std::string& name : reporter.failed()) std::printf("%s FAILED\n", name.c_str());
    std::printf("%s\n", reporter.failed().empty() ? "every benchmark ran; no goal judged"
                                                  : "some benchmarks failed");
    return reporter.failed().empty() ? 0 : 1;
  }

  int missed = 0;
  std::printf("\n%-36s %10s %8s\n", "ratio (ours / reference)", "ratio", "goal");
  // A twin that failed leaves its goal unmeasured, which is no goal met.
  for (const std::string& name : reporter.failed()) {
    const bool ours = name.find("/ours/") != std::string::npos;
    if (!ours && name.find("/reference/") == std::string::npos) continue;
    ++missed;
    std::printf("%-36s %10s %8s NOT MEASURED\n", name.c_str(), "-", "-");
  }
  for (const auto& [name, ours] : reporter.times()) {
    const auto at = name.find("/ours/");
    if (at == std::string::npos) continue;
    const std::string group = name.substr(0, at);
    const std::string twin = group + "/reference/" + name.substr(at + 6);
    const auto ref = reporter.times().find(twin);
    if (ref == reporter.times().end() || ref->second <= 0) continue;
    const double ratio = ours / ref->second;
    const double goal = vraxeg::bench::RatioGoal(group);
    const bool met = ratio <= goal;
    missed += met ? 0 : 1;
    std::printf("%-36s %10.3f %7.2fx %s\n", name.c_str(), ratio, goal, met ? "" : "MISSED");
  }
  std::printf("%s\n", missed == 0 ? "all ratio goals met" : "some ratio goals missed");
  return missed == 0 ? 0 : 1;
}
