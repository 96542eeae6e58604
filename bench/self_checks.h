// Self-checks of the benchmarks: before any time is taken, each group's own
// side and its reference must compute the same thing on the benchmarks'
// inputs, or the ratio compares unlike work. They are also what an
// emulated target runs (vraxeg-bench --check), where no time means
// anything.
#ifndef VRAXEG_BENCH_SELF_CHECKS_H_
#define VRAXEG_BENCH_SELF_CHECKS_H_

#include <string>

namespace vraxeg::bench {

// A check returns an empty text when it holds, else what differed.
using SelfCheck = std::string (*)();

// AddSelfCheck registers check under name (at static initialisation, next
// to the benchmarks it guards); returns true.
bool AddSelfCheck(const char* name, SelfCheck check);

// RunSelfChecks runs every registered check, prints one line for each and
// returns the number that failed.
int RunSelfChecks();

}  // namespace vraxeg::bench

#endif  // VRAXEG_BENCH_SELF_CHECKS_H_
