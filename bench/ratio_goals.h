// Speed goals of the benchmarked groups, as a ratio to their reference.
#ifndef VRAXEG_BENCH_RATIO_GOALS_H_
#define VRAXEG_BENCH_RATIO_GOALS_H_

#include <string>

namespace vraxeg::bench {

// The initialisation's package work (startup_bench.cc): at most this many
// milliseconds at 10,000 entries, growing by at most this many per further
// 10,000; and at most this ratio to libzip's own open of the package.
inline constexpr double kStartupAt10kMs = 2.0;
inline constexpr double kStartupGrowthPer10kMs = 1.0;
inline constexpr double kStartupRatioGoal = 2.0;

inline double RatioGoal(const std::string& group) {
  if (group == "md5" || group == "sha1") return 1.25;
  if (group == "aes128_ecb") return 1.15;
  if (group == "aes128_cbc") return 1.15;
  if (group.rfind("compress", 0) == 0) return 1.10;
  if (group == "rsa1024_public") return 1.0;
  if (group == "rsa1024_public_openssl") return 1.0;
  if (group == "security_body") return 1.5;
  if (group == "store_load") return 2.0;
  if (group == "startup") return kStartupRatioGoal;
  return 1.0;
}

}  // namespace vraxeg::bench

#endif  // VRAXEG_BENCH_RATIO_GOALS_H_
