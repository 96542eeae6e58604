// Speed goals of the benchmarked groups, as a ratio to their reference.
#ifndef VRAXEG_BENCH_RATIO_GOALS_H_
#define VRAXEG_BENCH_RATIO_GOALS_H_

#include <string>

namespace vraxeg::bench {

inline double RatioGoal(const std::string& group) {
  if (group == "md5" || group == "sha1") return 1.25;
  if (group == "aes128_ecb") return 1.15;
  if (group == "aes128_cbc") return 1.15;
  if (group.rfind("compress", 0) == 0) return 1.10;
  if (group == "rsa1024_public") return 1.0;
  if (group == "rsa1024_public_openssl") return 1.0;
  if (group == "security_body") return 1.5;
  if (group == "store_load") return 2.0;
  return 1.0;
}

}  // namespace vraxeg::bench

#endif  // VRAXEG_BENCH_RATIO_GOALS_H_
