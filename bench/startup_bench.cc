// The initialisation's package work on packages of growing entry counts
// and sizes: the public key from the signature block (the package opened,
// its entry names checked for duplicates, the block read, the signing
// block looked for, the certificate's key taken) and the store's load (the
// package opened again, the image entry extracted, its items decoded),
// each iteration on a fresh runtime. Its reference is libzip alone opening
// and closing the same package: the floor that reading the central
// directory into libzip's structures sets.
//
// The packages are made once per run in a temporary directory (a few
// seconds; removed at exit), before any time is taken: filler entries of a
// few bytes for the entry series, one stored blob of incompressible bytes
// for the size series, every package signed by jarsigner with the same key.
#include "startup_bench.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_signer.h"
#include "core/owned.h"
#include "core/package_info.h"
#include "ratio_goals.h"
#include "store/image_source.h"
#include "store/image_writer.h"
#include "store/public_key_cache.h"
#include "store/runtime.h"
#include "store/store_load.h"
#include "vraxeg/store.h"

namespace vraxeg::bench {
namespace {

using vraxeg::bench::kJdkBin;
using vraxeg::bench::MakeSigner;
using vraxeg::bench::Run;

bool g_smallOnly = false;

struct PackageSpec {
  const char* label;  // the benchmark name's last part
  int fillers;        // entries beside the manifest and the two images
  int blobMegabytes;  // one stored entry of this size, 0 for none
};

// The entry series first (its labels are the entry counts the growth table
// reads), then the size series.
constexpr PackageSpec kSpecs[] = {
    {"entries_10", 10, 0},       {"entries_1000", 1000, 0}, {"entries_10000", 10000, 0},
    {"entries_50000", 50000, 0}, {"size_1MB", 10, 1},       {"size_10MB", 10, 10},
    {"size_50MB", 10, 50},       {"size_200MB", 10, 200},
};

// The generated packages by label; empty paths when the JDK tools or
// openssl are missing.
class StartupPackages {
 public:
  StartupPackages() {
    char pattern[] = "/tmp/vraxeg-startup-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const std::string ks = dir_ + "/ks.p12";
    const std::string keyBytes = MakeSigner(dir_, "VraxegStartup");
    if (keyBytes.empty()) return;
    ImageContent content;
    for (int i = 0; i < 12; ++i) {
      content.records.push_back({"QZ" + std::string(1, static_cast<char>('0' + i)),
                                 "application-key-" + std::to_string(i)});
      content.secrets.push_back("secret-of-key-" + std::to_string(i) + "-0123456789abcdef");
    }
    content.records.insert(content.records.end(), {{"T", "ttid-20240101"}, {"P", "mmpid-4711"}});
    ImageWriteOptions options;
    options.seed = 16;
    options.minChunks = 14;
    const ImageWriteResult image = WriteImage(content, keyBytes, options);
    if (!image.ok()) return;
    std::ofstream(dir_ + "/qz_11.jpg", std::ios::binary) << image.image;
    for (const PackageSpec& spec : kSpecs) {
      if (g_smallOnly && &spec != &kSpecs[0]) continue;
      const std::string path = dir_ + "/" + spec.label + ".apk";
      const std::string script =
          "import os, sys, zipfile\n"
          "path, fillers, blob = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
          "image = open(os.path.join(os.path.dirname(path), 'qz_11.jpg'), 'rb').read()\n"
          "with zipfile.ZipFile(path, 'w') as z:\n"
          "    z.writestr('AndroidManifest.xml', '<manifest/>', zipfile.ZIP_DEFLATED)\n"
          "    z.writestr('res/drawable/qz_11.jpg', image)\n"
          "    z.writestr('assets/qz_11.jpg', image)\n"
          "    for i in range(fillers):\n"
          "        z.writestr('res/raw/f%06d.txt' % i, 'filler %d\\n' % i, zipfile.ZIP_DEFLATED)\n"
          "    if blob:\n"
          "        z.writestr('assets/blob.bin', os.urandom(blob << 20))\n";
      std::ofstream(dir_ + "/make.py") << script;
      if (!Run("python3 " + dir_ + "/make.py " + path + " " + std::to_string(spec.fillers) + " " +
               std::to_string(spec.blobMegabytes) + " && " + kJdkBin + "jarsigner -keystore " + ks +
               " -storepass benchpass " + path + " cert >/dev/null 2>&1")) {
        return;
      }
      paths_[spec.label] = path;
    }
  }
  ~StartupPackages() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  // Under --check every benchmark reads the smallest package.
  std::string Path(const std::string& label) const {
    const auto found = paths_.find(g_smallOnly ? kSpecs[0].label : label);
    return found == paths_.end() ? std::string() : found->second;
  }

 private:
  std::string dir_;
  std::map<std::string, std::string> paths_;
};

const StartupPackages& Packages() {
  static const StartupPackages packages;
  return packages;
}

// A runtime whose package is path, as the initialisation finds it.
std::unique_ptr<OwnRuntime> FreshRuntime(const std::string& path) {
  auto own = std::make_unique<OwnRuntime>();
  ByteBufferPtr imei = NewByteBuffer(), imsi = NewByteBuffer();
  StorePackageInfo(own->packageInfo(), path.c_str(), "/data/data/bench", imei.get(), imsi.get(),
                   nullptr);
  return own;
}

void BM_StartupOurs(benchmark::State& state, const std::string& label) {
  const std::string path = Packages().Path(label);
  if (path.empty()) return state.SkipWithError("no signed package (JDK, openssl, python3)");
  for ([[maybe_unused]] auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<OwnRuntime> own = FreshRuntime(path);
    state.ResumeTiming();
    ErrorRecord err{};
    ByteBufferPtr key(GetPublicKey(own->runtime(), &err));
    if (key == nullptr || err.code != 0) return state.SkipWithError(err.tag);
    StoreLoad(own->runtime(), &err);
    if (err.code != 0) return state.SkipWithError(err.tag);
    state.PauseTiming();
    own.reset();
    state.ResumeTiming();
  }
}

void BM_StartupReference(benchmark::State& state, const std::string& label) {
  const std::string path = Packages().Path(label);
  if (path.empty()) return state.SkipWithError("no signed package (JDK, openssl, python3)");
  for ([[maybe_unused]] auto _ : state) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), 0, &error);
    if (archive == nullptr) return state.SkipWithError("zip_open");
    benchmark::DoNotOptimize(zip_get_num_entries(archive, 0));
    zip_close(archive);
  }
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const PackageSpec& spec : kSpecs) {
    const std::string label = spec.label;
    benchmark::RegisterBenchmark(("startup/ours/" + label).c_str(), BM_StartupOurs, label)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("startup/reference/" + label).c_str(), BM_StartupReference, label)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

void UseSmallStartupPackages() { g_smallOnly = true; }

int PrintStartupGrowth(const std::map<std::string, double>& times) {
  constexpr char kPrefix[] = "startup/ours/entries_";
  std::printf("\n%-36s %10s %22s\n", "start-up (package work)", "ms", "ms per further 10,000");
  int missed = 0;
  int lastEntries = -1;
  double lastMs = 0;
  for (const PackageSpec& spec : kSpecs) {
    const std::string name = std::string("startup/ours/") + spec.label;
    const auto found = times.find(name);
    if (found == times.end()) continue;
    const double ms = found->second;  // the benchmark's unit
    const bool entrySeries = name.rfind(kPrefix, 0) == 0;
    char growth[64] = "";
    bool met = true;
    if (entrySeries && lastEntries >= 0 && spec.fillers > lastEntries) {
      // The goal holds for the entries beyond 10,000.
      const double per10k = (ms - lastMs) * 10000.0 / (spec.fillers - lastEntries);
      const bool judged = lastEntries >= 10000;
      std::snprintf(growth, sizeof(growth), judged ? "%.3f (goal <= %.1f)" : "%.3f", per10k,
                    kStartupGrowthPer10kMs);
      met = !judged || per10k <= kStartupGrowthPer10kMs;
    }
    if (spec.fillers == 10000 && entrySeries) {
      met = met && ms <= kStartupAt10kMs;
      std::snprintf(growth + std::strlen(growth), sizeof(growth) - std::strlen(growth),
                    "%s[at 10,000: goal <= %.1f]", growth[0] ? " " : "", kStartupAt10kMs);
    }
    std::printf("%-36s %10.3f %22s %s\n", name.c_str(), ms, growth, met ? "" : "MISSED");
    missed += met ? 0 : 1;
    if (entrySeries) {
      lastEntries = spec.fillers;
      lastMs = ms;
    }
  }
  return missed;
}

}  // namespace vraxeg::bench
