/*
 * Collects checks in one shared list and runs them in registration order, carrying on past
 * failures.
 */
#include "self_checks.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace vraxeg::bench {
namespace {

// Built on first use, so a static initialiser in another file can register before this file's own
// statics exist.
std::vector<std::pair<const char*, SelfCheck>>& Checks() {
  static std::vector<std::pair<const char*, SelfCheck>> checks;
  return checks;
}

}  // namespace

bool AddSelfCheck(const char* name, SelfCheck check) {
  Checks().emplace_back(name, check);
  // A constant result lets a namespace-scope variable's initialiser make the call.
  return true;
}

int RunSelfChecks() {
  int failed = 0;
  for (const auto& [name, check] : Checks()) {
    const std::string difference = check();
    if (difference.empty()) {
      std::printf("self-check %-28s ok\n", name);
    } else {
      ++failed;
      std::printf("self-check %-28s FAILED: %s\n", name, difference.c_str());
    }
  }
  return failed;
}

}  // namespace vraxeg::bench
