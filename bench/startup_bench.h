// The start-up benchmark's own output: the package work of the
// initialisation per package, and how it grows with the entry count.
#ifndef VRAXEG_BENCH_STARTUP_BENCH_H_
#define VRAXEG_BENCH_STARTUP_BENCH_H_

#include <map>
#include <string>

namespace vraxeg::bench {

// UseSmallStartupPackages makes every start-up benchmark read the smallest
// package, and only that one is generated: for --check, where no time
// means anything. Call before any benchmark runs.
void UseSmallStartupPackages();

// PrintStartupGrowth prints the start-up rows found in times (CPU time per
// iteration by benchmark name, in milliseconds: the median over the paired
// rounds where there were any), with the growth per
// further 10,000 entries along the entry series, and returns the number of
// start-up goals missed (ratio_goals.h).
int PrintStartupGrowth(const std::map<std::string, double>& times);

}  // namespace vraxeg::bench

#endif  // VRAXEG_BENCH_STARTUP_BENCH_H_
