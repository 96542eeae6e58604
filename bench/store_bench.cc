// The store's first load from a jarsigner-signed package (a 30-record
// image through the PackageEntryReader, items decoded with the cached
// certificate key) against libzip alone opening the package and reading
// the image entry in 1024-byte chunks; and one GetSecret and one GetAppKey
// after the load.
//
// The store benchmarks share one runtime of their own, whose package
// information names the package; no slot is replaced. Its pair pool is
// never reset, so after the first loads the records of a
// repeated load are no longer stored (each put stops at its size check);
// the load still streams, extracts and decodes every item.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_signer.h"
#include "core/owned.h"
#include "core/package_info.h"
#include "crypto/md5.h"
#include "store/image_source.h"
#include "store/image_writer.h"
#include "store/public_key_cache.h"
#include "store/record_lookup.h"
#include "store/runtime.h"
#include "store/signing.h"
#include "store/store_load.h"
#include "vraxeg/store.h"

namespace {

using vraxeg::bench::kJdkBin;
using vraxeg::bench::MakeSigner;
using vraxeg::bench::Run;

// The signed package, made once per run in a temporary directory that is
// removed at exit. Empty when the JDK tools or openssl are missing.
class BenchPackage {
 public:
  BenchPackage() {
    char pattern[] = "/tmp/vraxeg-store-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const std::string keyBytes = MakeSigner(dir_, "VraxegBench");
    if (keyBytes.empty()) return;
    vraxeg::ImageContent content;
    for (int i = 0; i < 12; ++i) {
      content.records.push_back({"QZ" + std::string(1, static_cast<char>('0' + i)),
                                 "application-key-" + std::to_string(i)});
      content.secrets.push_back("secret-of-key-" + std::to_string(i) + "-0123456789abcdef");
    }
    content.records.insert(content.records.end(), {{"T", "ttid-20240101"},
                                                   {"P", "mmpid-4711"},
                                                   {"SafeExtend", "envelope-settings"},
                                                   {"region", "eu-west-1"},
                                                   {"channel", "store"}});
    vraxeg::ImageWriteOptions options;
    options.seed = 30;
    options.minChunks = 14;  // the size of the asset route's image
    const vraxeg::ImageWriteResult image = vraxeg::WriteImage(content, keyBytes, options);
    if (!image.ok()) return;
    std::ofstream(dir_ + "/qz_11.jpg", std::ios::binary) << image.image;
    const std::string package = dir_ + "/app.apk";
    if (!Run("cd " + dir_ +
             " && mkdir -p res/drawable assets && cp qz_11.jpg res/drawable/ && "
             "cp qz_11.jpg assets/ && printf '<manifest/>' > AndroidManifest.xml && "
             "python3 -c \"import zipfile; z = zipfile.ZipFile('app.apk', 'w'); "
             "z.write('AndroidManifest.xml', compress_type=zipfile.ZIP_DEFLATED); "
             "z.write('res/drawable/qz_11.jpg'); z.write('assets/qz_11.jpg'); z.close()\" && " +
             kJdkBin +
             "jarsigner -keystore ks.p12 -storepass benchpass app.apk cert "
             ">/dev/null 2>&1 && chmod 644 app.apk")) {
      return;
    }
    path_ = package;
  }
  ~BenchPackage() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

const std::string& PackagePath() {
  static BenchPackage package;
  return package.path();
}

// The runtime the store benchmarks load and look up in: its package path is
// the signed package's, its key the package certificate's.
vraxeg::Runtime& BenchRuntime() {
  static vraxeg::OwnRuntime* own = [] {  // never released, as the process's is not
    auto* made = new vraxeg::OwnRuntime();
    vraxeg::ByteBufferPtr imei = vraxeg::NewByteBuffer(), imsi = vraxeg::NewByteBuffer();
    vraxeg::StorePackageInfo(made->packageInfo(), PackagePath().c_str(), "/data/data/bench",
                             imei.get(), imsi.get(), nullptr);
    return made;
  }();
  return own->runtime();
}

// The lookups run first: their one load must still find room in the pool.
void BM_GetAppKey(benchmark::State& state) {
  if (PackagePath().empty()) return state.SkipWithError("no signed package (JDK, openssl)");
  ErrorRecord err{};
  StoreQuery query{};
  query.index = 5;
  vraxeg::Runtime& runtime = BenchRuntime();
  vraxeg::ByteBufferPtr first(vraxeg::GetAppKey(runtime, &query, &err));
  if (first == nullptr) return state.SkipWithError(err.tag);
  for ([[maybe_unused]] auto _ : state) {
    vraxeg::ByteBufferPtr value(vraxeg::GetAppKey(runtime, &query, &err));
    benchmark::DoNotOptimize(value.get());
  }
}
BENCHMARK(BM_GetAppKey)->Name("store/get_app_key");

void BM_GetSecret(benchmark::State& state) {
  if (PackagePath().empty()) return state.SkipWithError("no signed package (JDK, openssl)");
  ErrorRecord err{};
  StoreQuery query{};
  query.index = 5;
  vraxeg::Runtime& runtime = BenchRuntime();
  vraxeg::ByteBufferPtr secret = vraxeg::NewByteBuffer();
  vraxeg::GetSecret(runtime, secret.get(), &query, &err);
  if (err.code != 0 || secret->length == 0) return state.SkipWithError(err.tag);
  for ([[maybe_unused]] auto _ : state) {
    secret->clear(secret.get());
    vraxeg::GetSecret(runtime, secret.get(), &query, &err);
    benchmark::DoNotOptimize(secret->data);
  }
}
BENCHMARK(BM_GetSecret)->Name("store/get_secret");

std::vector<VoUInt8> SignData(int64_t size) {
  std::vector<VoUInt8> data(static_cast<size_t>(size));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<VoUInt8>(i * 31 + 7);
  return data;
}

// getZubSignByte without the JVM: the handler's two buffers and one call of
// the routine of slot 73, as a request pays them.
void BM_SignMd5(benchmark::State& state) {
  if (PackagePath().empty()) return state.SkipWithError("no signed package (JDK, openssl)");
  const std::vector<VoUInt8> data = SignData(state.range(0));
  vraxeg::Runtime& runtime = BenchRuntime();
  for ([[maybe_unused]] auto _ : state) {
    ErrorRecord err{};
    StoreQuery query{};
    vraxeg::ByteBufferPtr input(g_newByteSize(static_cast<int>(data.size()) + 1));
    input->append(input.get(), data.data(), static_cast<int>(data.size()));
    vraxeg::ByteBufferPtr output = vraxeg::NewByteBuffer();
    vraxeg::SignMd5Sandwich(runtime, input.get(), output.get(), &query, &err);
    if (err.code != 0 || output->length != 32) return state.SkipWithError(err.tag);
    benchmark::DoNotOptimize(output->data);
  }
}
BENCHMARK(BM_SignMd5)->Name("store/sign_md5")->Arg(100)->Arg(1024);

// The same signature with the secret already in hand: what the digest
// alone costs, so the difference to store/sign_md5 is the per-call cost of
// fetching and decoding the secret.
void BM_SignMd5KnownSecret(benchmark::State& state) {
  if (PackagePath().empty()) return state.SkipWithError("no signed package (JDK, openssl)");
  const std::vector<VoUInt8> data = SignData(state.range(0));
  ErrorRecord err{};
  StoreQuery query{};
  vraxeg::ByteBufferPtr secret = vraxeg::NewByteBuffer();
  vraxeg::GetSecret(BenchRuntime(), secret.get(), &query, &err);
  if (err.code != 0 || secret->length == 0) return state.SkipWithError(err.tag);
  std::vector<VoUInt8> work;
  for ([[maybe_unused]] auto _ : state) {
    work.assign(secret->data, secret->data + secret->length);
    work.insert(work.end(), data.begin(), data.end());
    work.insert(work.end(), secret->data, secret->data + secret->length);
    vraxeg::ByteBufferPtr output = vraxeg::NewByteBuffer();
    vraxeg::Md5HexAppend(work.data(), static_cast<int>(work.size()), output.get());
    benchmark::DoNotOptimize(output->data);
  }
}
BENCHMARK(BM_SignMd5KnownSecret)->Name("store/sign_md5_known_secret")->Arg(100)->Arg(1024);

void BM_StoreLoadOurs(benchmark::State& state) {
  if (PackagePath().empty()) return state.SkipWithError("no signed package (JDK, openssl)");
  ErrorRecord err{};
  vraxeg::Runtime& runtime = BenchRuntime();
  // The key cache, as after initialisation.
  vraxeg::ByteBufferPtr warm(vraxeg::GetPublicKey(runtime, &err));
  if (warm == nullptr) return state.SkipWithError(err.tag);
  for ([[maybe_unused]] auto _ : state) {
    vraxeg::ConfigureImageSource(runtime, nullptr, nullptr, 0, nullptr, nullptr);
    vraxeg::StoreLoad(runtime, &err);
    if (err.code != 0) return state.SkipWithError(err.tag);
  }
}
BENCHMARK(BM_StoreLoadOurs)->Name("store_load/ours/30");

void BM_StoreLoadReference(benchmark::State& state) {
  if (PackagePath().empty()) return state.SkipWithError("no signed package (JDK, openssl)");
  std::vector<char> chunk(1024);
  for ([[maybe_unused]] auto _ : state) {
    int error = 0;
    zip_t* archive = zip_open(PackagePath().c_str(), 0, &error);
    if (archive == nullptr) return state.SkipWithError("zip_open");
    zip_file_t* entry = zip_fopen(archive, VO_IMAGE_ENTRY_NAME, 0);
    if (entry == nullptr) return state.SkipWithError("zip_fopen");
    while (zip_fread(entry, chunk.data(), chunk.size()) > 0) benchmark::DoNotOptimize(chunk.data());
    zip_fclose(entry);
    zip_close(archive);
  }
}
BENCHMARK(BM_StoreLoadReference)->Name("store_load/reference/30");

}  // namespace
