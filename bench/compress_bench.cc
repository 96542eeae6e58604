// compressWithLength against zlib's own one-shot compress2 on the same
// text-like data.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/owned.h"
#include "vraxeg/compress.h"

namespace {

// Device-profile-like text: words and numbers drawn from a small
// vocabulary, so it compresses well without being one repeated block.
std::vector<VoUInt8> ProfileText(size_t size) {
  static const char* const kWords[] = {"brand",  "board",  "device", "display",    "incremental",
                                       "volume", "memory", "wlan0",  "android",    "release",
                                       "=",      ";",      "\n",     "ro.product", "ro.build"};
  std::mt19937 rng(2024);
  std::string text;
  while (text.size() < size) {
    text += kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    if (rng() % 3 == 0) text += std::to_string(rng() % 100000);
    text += ' ';
  }
  return std::vector<VoUInt8>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

void BM_CompressOurs(benchmark::State& state) {
  const std::vector<VoUInt8> data = ProfileText(static_cast<size_t>(state.range(0)));
  vraxeg::ByteBufferPtr source = vraxeg::NewByteBuffer(static_cast<int>(data.size()));
  source->append(source.get(), data.data(), static_cast<int>(data.size()));
  vraxeg::ByteBufferPtr destination =
      vraxeg::NewByteBuffer(static_cast<int>(compressBound(data.size())) + 8);
  for ([[maybe_unused]] auto _ : state) {
    destination->length = 0;
    _D_E_VIdy_1q_nFo_(source.get(), destination.get());
    benchmark::DoNotOptimize(destination->data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CompressReference(benchmark::State& state) {
  const std::vector<VoUInt8> data = ProfileText(static_cast<size_t>(state.range(0)));
  std::vector<Bytef> out(compressBound(data.size()));
  for ([[maybe_unused]] auto _ : state) {
    uLongf size = out.size();
    const int rc = compress2(out.data(), &size, data.data(), data.size(), Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_CompressOurs)->Name("compress/ours")->Arg(2048)->Arg(65536);
BENCHMARK(BM_CompressReference)->Name("compress/reference")->Arg(2048)->Arg(65536);
