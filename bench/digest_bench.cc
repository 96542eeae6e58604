// MD5 and SHA-1 against libgcrypt's one-shot gcry_md_hash_buffer, and the
// throughput of the base64 and lower-case hex encoders.
#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/owned.h"
#include "self_checks.h"
#include "vraxeg/digest.h"
#include "vraxeg/encoding.h"

namespace {

// The seed is fixed, so both sides of a pair hash the same bytes at a given size.
std::vector<VoUInt8> RandomBytes(size_t size) {
  std::mt19937 rng(1321);
  std::vector<VoUInt8> bytes(size);
  for (auto& b : bytes) b = static_cast<VoUInt8>(rng());
  return bytes;
}

void InitGcrypt() {
  // A function-local static runs the lambda once, however many benchmarks and checks call this.
  // libgcrypt wants the version check first, as that initialises the library, and the finished
  // mark after it.
  static const bool ready = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

void BM_Md5Ours(benchmark::State& state) {
  const std::vector<VoUInt8> data = RandomBytes(static_cast<size_t>(state.range(0)));
  VoUInt8 out[16];
  for ([[maybe_unused]] auto _ : state) {
    _SaGMh__(data.data(), static_cast<int>(data.size()), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Md5Reference(benchmark::State& state) {
  // Done before the loop so that the one-time setup stays out of the measured time.
  InitGcrypt();
  const std::vector<VoUInt8> data = RandomBytes(static_cast<size_t>(state.range(0)));
  VoUInt8 out[16];
  for ([[maybe_unused]] auto _ : state) {
    gcry_md_hash_buffer(GCRY_MD_MD5, out, data.data(), data.size());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The one-shot form of our SHA-1 over plain bytes: reset, input, result and
// the 20 digest bytes read out of the context.
inline void Sha1Ours(const std::vector<VoUInt8>& data, VoUInt8* out) {
  // A fresh context for each call keeps the setup inside the timed work, as it is in the one-shot
  // reference.
  Sha1Context context;
  _SaGMj__(&context);
  _SaGMl__(&context, data.data(), static_cast<unsigned>(data.size()));
  // A zero result leaves out untouched. In CheckDigests it would then still hold the MD5 bytes of
  // the step before, so the comparison with the reference SHA-1 reports the failure.
  if (_SaGMk__(&context) != 0) {
    for (int i = 0; i < 5; ++i) {
      // SHA-1 writes its words most significant byte first, so the shifts give the same order on
      // any host: 0x67452301 becomes 67 45 23 01.
      const uint32_t w = context.digestWords[i];
      out[4 * i] = static_cast<VoUInt8>(w >> 24);
      out[4 * i + 1] = static_cast<VoUInt8>(w >> 16);
      out[4 * i + 2] = static_cast<VoUInt8>(w >> 8);
      out[4 * i + 3] = static_cast<VoUInt8>(w);
    }
  }
}

void BM_Sha1Ours(benchmark::State& state) {
  const std::vector<VoUInt8> data = RandomBytes(static_cast<size_t>(state.range(0)));
  VoUInt8 out[20];
  for ([[maybe_unused]] auto _ : state) {
    Sha1Ours(data, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha1Reference(benchmark::State& state) {
  InitGcrypt();
  const std::vector<VoUInt8> data = RandomBytes(static_cast<size_t>(state.range(0)));
  VoUInt8 out[20];
  for ([[maybe_unused]] auto _ : state) {
    gcry_md_hash_buffer(GCRY_MD_SHA1, out, data.data(), data.size());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Sha1Digest on a ByteBuffer, with its copy of the bytes (no twin).
void BM_Sha1BufferOurs(benchmark::State& state) {
  const std::vector<VoUInt8> data = RandomBytes(static_cast<size_t>(state.range(0)));
  // The source is filled once outside the loop; each iteration hashes the same buffer.
  vraxeg::ByteBufferPtr source = vraxeg::NewByteBuffer(static_cast<int>(data.size()));
  source->append(source.get(), data.data(), static_cast<int>(data.size()));
  VoUInt8 out[20];
  for ([[maybe_unused]] auto _ : state) {
    _SaGMi__(source.get(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Base64EncodeOurs(benchmark::State& state) {
  const std::vector<VoUInt8> data = RandomBytes(static_cast<size_t>(state.range(0)));
  vraxeg::ByteBufferPtr source = vraxeg::NewByteBuffer(static_cast<int>(data.size()));
  source->append(source.get(), data.data(), static_cast<int>(data.size()));
  for ([[maybe_unused]] auto _ : state) {
    // The result goes out of scope at the end of each iteration, so creating and releasing it are
    // both part of the measured time.
    vraxeg::ByteBufferPtr text(_h_x_2_e_(source.get()));
    benchmark::DoNotOptimize(text.get());
  }
  // The rate is per input byte, not per character written: 65536 bytes make 87384 characters of
  // plain padded base64.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Base64DecodeOurs(benchmark::State& state) {
  const std::vector<VoUInt8> data = RandomBytes(static_cast<size_t>(state.range(0)));
  vraxeg::ByteBufferPtr source = vraxeg::NewByteBuffer(static_cast<int>(data.size()));
  source->append(source.get(), data.data(), static_cast<int>(data.size()));
  // Encoded once ahead of the loop, so only the decoding is timed.
  vraxeg::ByteBufferPtr text(_h_x_2_e_(source.get()));
  for ([[maybe_unused]] auto _ : state) {
    vraxeg::ByteBufferPtr bytes(_h_x_3_e_(text.get()));
    benchmark::DoNotOptimize(bytes.get());
  }
  // Counts decoded bytes, so the figure can be set beside the encoder's for the same data.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_HexEncodeLowerOurs(benchmark::State& state) {
  const std::vector<VoUInt8> data = RandomBytes(static_cast<size_t>(state.range(0)));
  vraxeg::ByteBufferPtr source = vraxeg::NewByteBuffer(static_cast<int>(data.size()));
  source->append(source.get(), data.data(), static_cast<int>(data.size()));
  for ([[maybe_unused]] auto _ : state) {
    vraxeg::CText text(_h_x_0_e_(source.get()));
    benchmark::DoNotOptimize(text.get());
  }
  // Again per input byte; the hex text itself has two digits for each, 131072 for 65536 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Both sides' digests of the benchmarks' inputs, and one length between.
std::string CheckDigests() {
  InitGcrypt();
  // 64 bytes fill one hash block exactly, which pushes the padding into a second block. 1000 is
  // the size that is not timed: 15 blocks and 40 bytes over, so it covers a partly filled last
  // block.
  for (size_t size : {64, 1000, 1024, 65536}) {
    const std::vector<VoUInt8> data = RandomBytes(size);
    // Sized for SHA-1's 20 bytes; MD5 fills and compares only the first 16.
    VoUInt8 ours[20] = {}, reference[20] = {};
    _SaGMh__(data.data(), static_cast<int>(data.size()), ours);
    gcry_md_hash_buffer(GCRY_MD_MD5, reference, data.data(), data.size());
    if (std::memcmp(ours, reference, 16) != 0) return "MD5 of " + std::to_string(size) + " bytes";
    Sha1Ours(data, ours);
    gcry_md_hash_buffer(GCRY_MD_SHA1, reference, data.data(), data.size());
    if (std::memcmp(ours, reference, 20) != 0) return "SHA-1 of " + std::to_string(size) + " bytes";
  }
  return "";
}

// Registers the check during static initialisation, so that main can run it before any timing.
const bool kDigestsChecked = vraxeg::bench::AddSelfCheck("md5, sha1", CheckDigests);

}  // namespace

// The group is the part before "/ours/", and RatioGoal gives md5 and sha1 1.25 each. The size ends
// up as the last part of the name, so each pair needs equal Args.
BENCHMARK(BM_Md5Ours)->Name("md5/ours")->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Md5Reference)->Name("md5/reference")->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Sha1Ours)->Name("sha1/ours")->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Sha1Reference)->Name("sha1/reference")->Arg(64)->Arg(1024)->Arg(65536);
// From here on there is no "/reference/" counterpart, so main lists the times in its table but
// judges no ratio for them.
BENCHMARK(BM_Sha1BufferOurs)->Name("sha1_buffer/ours")->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Base64EncodeOurs)->Name("base64_encode/ours")->Arg(65536);
BENCHMARK(BM_Base64DecodeOurs)->Name("base64_decode/ours")->Arg(65536);
BENCHMARK(BM_HexEncodeLowerOurs)->Name("hex_encode_lower/ours")->Arg(65536);
