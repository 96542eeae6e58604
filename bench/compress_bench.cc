// compressWithLength against zlib's own one-shot compress2 on the same
// text-like data.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/owned.h"
#include "self_checks.h"
#include "vraxeg/compress.h"

namespace {

// Device-profile-like text: words and numbers drawn from a small
// vocabulary, so it compresses well without being one repeated block.
std::vector<VoUInt8> ProfileText(size_t size) {
  static const char* const kWords[] = {"brand",  "board",  "device", "display",    "incremental",
                                       "volume", "memory", "wlan0",  "android",    "release",
                                       "=",      ";",      "\n",     "ro.product", "ro.build"};
  // A fixed seed gives both benchmarks and the check the same text, and a longer text begins with
  // the shorter one.
  std::mt19937 rng(2024);
  std::string text;
  while (text.size() < size) {
    text += kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    if (rng() % 3 == 0) text += std::to_string(rng() % 100000);
    text += ' ';
  }
  // The loop may run past size by part of its last additions, so the text is cut to exactly size
  // bytes, possibly in the middle of a word.
  return std::vector<VoUInt8>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

void BM_CompressOurs(benchmark::State& state) {
  const std::vector<VoUInt8> data = ProfileText(static_cast<size_t>(state.range(0)));
  vraxeg::ByteBufferPtr source = vraxeg::NewByteBuffer(static_cast<int>(data.size()));
  source->append(source.get(), data.data(), static_cast<int>(data.size()));
  // Room for zlib's worst case plus the 4-byte length prefix, so the output fits without the
  // buffer growing inside the timed loop.
  vraxeg::ByteBufferPtr destination =
      vraxeg::NewByteBuffer(static_cast<int>(compressBound(data.size())) + 8);
  for ([[maybe_unused]] auto _ : state) {
    // Empties the buffer by its length alone and keeps the storage for the next iteration.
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
    // compress2 reads this as the capacity and overwrites it with the compressed length. Without
    // the reset, the second iteration would offer only as much room as the first result took.
    uLongf size = out.size();
    const int rc = compress2(out.data(), &size, data.data(), data.size(), Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Our length-prefixed form holds the size and a zlib stream that zlib's
// own uncompress gives the text back from.
std::string CheckCompress() {
  for (size_t size : {2048, 65536}) {
    const std::vector<VoUInt8> data = ProfileText(size);
    vraxeg::ByteBufferPtr source = vraxeg::NewByteBuffer(static_cast<int>(data.size()));
    source->append(source.get(), data.data(), static_cast<int>(data.size()));
    // Far smaller than the result, unlike the timed benchmark's buffer, so the check also covers a
    // destination that has to grow.
    vraxeg::ByteBufferPtr packed = vraxeg::NewByteBuffer(16);
    _D_E_VIdy_1q_nFo_(source.get(), packed.get());
    // Guards the four prefix reads below and keeps length - 4 from going negative, which the cast
    // to uLong would turn into a huge size.
    if (packed->length < 4) return "no length prefix";
    const unsigned char* p = packed->data;
    // The prefix is big-endian: 2048 is stored as 00 00 08 00 and 65536 as 00 01 00 00.
    const size_t prefix = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
    std::vector<Bytef> back(size);
    uLongf backSize = back.size();
    // The order counts: the bytes are compared only once uncompress has succeeded and returned
    // exactly size of them.
    if (prefix != size ||
        uncompress(back.data(), &backSize, p + 4, static_cast<uLong>(packed->length - 4)) != Z_OK ||
        backSize != size || !std::equal(back.begin(), back.end(), data.begin())) {
      return "zlib does not give back " + std::to_string(size) + " bytes";
    }
  }
  return "";
}

const bool kCompressChecked = vraxeg::bench::AddSelfCheck("compress", CheckCompress);

}  // namespace

// Both sides use the sizes that CheckCompress verifies; RatioGoal matches the group by its
// "compress" prefix and allows 1.10.
BENCHMARK(BM_CompressOurs)->Name("compress/ours")->Arg(2048)->Arg(65536);
BENCHMARK(BM_CompressReference)->Name("compress/reference")->Arg(2048)->Arg(65536);
