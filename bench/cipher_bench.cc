// One-shot AES-128 through CipherEncryptJob against raw libgcrypt doing the
// same open / set key / (set IV) / encrypt / close on the same data.
#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/cipher.h"
#include "self_checks.h"
#include "vraxeg/cipher.h"

namespace {

// The fixed seed makes each call with the same size and seed return the same bytes, so ours, the
// reference and the check all work on identical data, key and IV.
std::vector<VoUInt8> RandomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<VoUInt8> bytes(size);
  for (auto& b : bytes) b = static_cast<VoUInt8>(rng());
  return bytes;
}

void BM_AesOurs(benchmark::State& state, int mode) {
  const std::vector<VoUInt8> data = RandomBytes(static_cast<size_t>(state.range(0)), 197);
  const std::vector<VoUInt8> key = RandomBytes(16, 1), iv = RandomBytes(16, 2);
  // PKCS#7 adds a whole block when the input already ends on a block boundary, so 1024 bytes of
  // data need 1040 bytes of output.
  std::vector<VoUInt8> out(data.size() + 16);
  for ([[maybe_unused]] auto _ : state) {
    // Set again in each iteration because the job gets a pointer to it and may overwrite it; every
    // call must start from the full buffer size.
    int capacity = static_cast<int>(out.size());
    CipherJob job{VO_CIPHER_AES128,
                  mode,
                  0,
                  VO_CIPHER_PADDING_PKCS7,
                  mode == VO_CIPHER_MODE_CBC ? iv.data() : nullptr,
                  16,
                  key.data(),
                  16,
                  data.data(),
                  static_cast<int>(data.size()),
                  out.data(),
                  &capacity};
    if (_a_g_9g_m_ode_mp_(&job) != 0) state.SkipWithError("CipherEncryptJob failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the plaintext only, so the padding block is not part of the reported throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_AesReference(benchmark::State& state, int gcryMode) {
  // Called ahead of the timed loop, so the library's setup is not measured.
  vraxeg::EnsureCipherLibrary();
  const std::vector<VoUInt8> data = RandomBytes(static_cast<size_t>(state.range(0)), 197);
  const std::vector<VoUInt8> key = RandomBytes(16, 1), iv = RandomBytes(16, 2);
  std::vector<VoUInt8> out(data.size() + 16);
  for ([[maybe_unused]] auto _ : state) {
    gcry_cipher_hd_t cipher = nullptr;
    // Each later step runs only while err is 0, so the first error is the one kept. A failed open
    // leaves the handle null, which gcry_cipher_close ignores, so the close needs no condition.
    gcry_error_t err = gcry_cipher_open(&cipher, GCRY_CIPHER_AES128, gcryMode, 0);
    if (!err) err = gcry_cipher_setkey(cipher, key.data(), key.size());
    if (!err && gcryMode == GCRY_CIPHER_MODE_CBC) err = gcry_cipher_setiv(cipher, iv.data(), 16);
    // No padding here, so the size must be a multiple of 16, as 1024 and 65536 are. Ours encrypts
    // one block more: 65 against 64 at 1024 bytes.
    if (!err) err = gcry_cipher_encrypt(cipher, out.data(), out.size(), data.data(), data.size());
    gcry_cipher_close(cipher);
    if (err) state.SkipWithError("libgcrypt failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Our PKCS#7 job's ciphertext starts with raw libgcrypt's of the same
// whole blocks, in both modes.
std::string CheckAes() {
  vraxeg::EnsureCipherLibrary();
  const std::vector<VoUInt8> data = RandomBytes(1024, 197);
  const std::vector<VoUInt8> key = RandomBytes(16, 1), iv = RandomBytes(16, 2);
  const struct {
    int mode, gcryMode;
    const char* name;
  } kModes[] = {{VO_CIPHER_MODE_ECB, GCRY_CIPHER_MODE_ECB, "ECB"},
                {VO_CIPHER_MODE_CBC, GCRY_CIPHER_MODE_CBC, "CBC"}};
  for (const auto& m : kModes) {
    std::vector<VoUInt8> ours(data.size() + 16), reference(data.size());
    int capacity = static_cast<int>(ours.size());
    CipherJob job{VO_CIPHER_AES128,
                  m.mode,
                  0,
                  VO_CIPHER_PADDING_PKCS7,
                  m.mode == VO_CIPHER_MODE_CBC ? iv.data() : nullptr,
                  16,
                  key.data(),
                  16,
                  data.data(),
                  static_cast<int>(data.size()),
                  ours.data(),
                  &capacity};
    if (_a_g_9g_m_ode_mp_(&job) != 0) return std::string(m.name) + ": our job failed";
    gcry_cipher_hd_t cipher = nullptr;
    gcry_error_t err = gcry_cipher_open(&cipher, GCRY_CIPHER_AES128, m.gcryMode, 0);
    if (!err) err = gcry_cipher_setkey(cipher, key.data(), key.size());
    if (!err && m.gcryMode == GCRY_CIPHER_MODE_CBC) err = gcry_cipher_setiv(cipher, iv.data(), 16);
    if (!err)
      err =
          gcry_cipher_encrypt(cipher, reference.data(), reference.size(), data.data(), data.size());
    gcry_cipher_close(cipher);
    if (err) return std::string(m.name) + ": libgcrypt failed";
    // 1024 bytes must give 1040. Only the first 1024 are compared, because the last block is
    // padding that the reference lacks; in ECB and CBC a later block cannot change an earlier one.
    if (capacity != static_cast<int>(data.size()) + 16 ||
        std::memcmp(ours.data(), reference.data(), data.size()) != 0) {
      return std::string(m.name) + ": the ciphertexts differ";
    }
  }
  return "";
}

// The initialiser registers the check during static initialisation; main runs the checks before it
// times anything and stops if one fails.
const bool kAesChecked = vraxeg::bench::AddSelfCheck("aes128_ecb, aes128_cbc", CheckAes);

// The capture passes the mode as the extra argument. The names matter: main.cc finds a twin by
// swapping "/ours/" for "/reference/" and keeping the size, so both sides need the same group and
// the same Args.
BENCHMARK_CAPTURE(BM_AesOurs, ecb, VO_CIPHER_MODE_ECB)
    ->Name("aes128_ecb/ours")
    ->Arg(1024)
    ->Arg(65536);
BENCHMARK_CAPTURE(BM_AesReference, ecb, GCRY_CIPHER_MODE_ECB)
    ->Name("aes128_ecb/reference")
    ->Arg(1024)
    ->Arg(65536);
BENCHMARK_CAPTURE(BM_AesOurs, cbc, VO_CIPHER_MODE_CBC)
    ->Name("aes128_cbc/ours")
    ->Arg(1024)
    ->Arg(65536);
BENCHMARK_CAPTURE(BM_AesReference, cbc, GCRY_CIPHER_MODE_CBC)
    ->Name("aes128_cbc/reference")
    ->Arg(1024)
    ->Arg(65536);

}  // namespace
