// The 1024-bit RSA public operation: ours (RsaPublicBlock) against
// libgcrypt's modular exponentiation and OpenSSL's raw RSA on the same key
// and message.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <benchmark/benchmark.h>
#include <gcrypt.h>
#if VRAXEG_BENCH_OPENSSL
#include <openssl/bn.h>
#include <openssl/rsa.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/rsa.h"
#include "self_checks.h"

namespace {

// A 1024-bit modulus made by `openssl genpkey` for these benchmarks.
const char kModulusHex[] = "e79dda23d0e22c98ec721f6c6eecc38ef22f8afd14c184efaa0473354ed24b33"
                           "e45cf4b409c8cffa14a6fbfe867f348a146c03c0d6653d61bea8eb45582b654e"
                           "03078b0b17f71ac04f8ad1e66ac171b895e3889394f45347a7a72dadc4accb16"
                           "599e77639e7c5d8403e566658b2b680f48e964400335ae9780816df0e08e29e3";

std::vector<unsigned char> ModulusBytes() {
  std::vector<unsigned char> n(128);
  // Two hex digits make one byte, most significant first: i = 0 reads "e7", i = 1 reads "9d". The
  // width of 2 stops sscanf from running on into the next byte's digits.
  for (size_t i = 0; i < n.size(); ++i) std::sscanf(kModulusHex + 2 * i, "%2hhx", &n[i]);
  return n;
}

// A 127-byte message below n; the references get it left-padded to 128.
std::vector<unsigned char> Message() {
  std::vector<unsigned char> m(128, 0);
  // Starting at 1 leaves m[0] at 0, which keeps the message below n, whose first byte is e7. The
  // cast keeps the low 8 bits: i = 1 gives 84, and i = 4 gives 303, stored as 47.
  for (size_t i = 1; i < m.size(); ++i) m[i] = static_cast<unsigned char>(i * 73 + 11);
  return m;
}

RsaPublicKey OurKey(unsigned long exponent) {
  // Zeroed first, because the loop below writes only the last eight exponent bytes. 65537 ends up
  // as 01 00 01 at indexes 125 to 127.
  RsaPublicKey key = {};
  key.bits = 1024;
  const auto n = ModulusBytes();
  std::memcpy(key.modulus, n.data(), n.size());
  // Widened first: a long of 32 bits shifted by 32 or more is undefined,
  // and on x86 gave the low bytes again (an exponent the check caught).
  for (int i = 0; i < 8; ++i)
    key.exponent[127 - i] = static_cast<unsigned char>(static_cast<uint64_t>(exponent) >> (8 * i));
  return key;
}

void Ours(benchmark::State& state) {
  RsaPublicKey key = OurKey(static_cast<unsigned long>(state.range(0)));
  const auto m = Message();
  unsigned char out[128];
  unsigned outLength = 0;
  for ([[maybe_unused]] auto _ : state) {
    // Skips the leading zero byte, which does not change the number, so this is the same operation
    // the references do on 128 bytes.
    const int code = vraxeg::RsaPublicBlock(out, &outLength, m.data() + 1, 127, &key);
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(out);
  }
}

void Libgcrypt(benchmark::State& state) {
  // libgcrypt is set up once per process, and CheckRsa or another user may have done it already.
  // The order is fixed: version check, secure memory option, then the finished mark.
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  const auto nBytes = ModulusBytes();
  const auto mBytes = Message();
  gcry_mpi_t n = nullptr;
  gcry_mpi_t m = nullptr;
  // GCRYMPI_FMT_USG reads unsigned big-endian bytes and allocates the number, which is released
  // after the loop.
  gcry_mpi_scan(&n, GCRYMPI_FMT_USG, nBytes.data(), nBytes.size(), nullptr);
  gcry_mpi_scan(&m, GCRYMPI_FMT_USG, mBytes.data(), mBytes.size(), nullptr);
  gcry_mpi_t e = gcry_mpi_set_ui(nullptr, static_cast<unsigned long>(state.range(0)));
  // The result is below the 1024-bit modulus, so this size holds it without growing.
  gcry_mpi_t c = gcry_mpi_new(1024);
  for ([[maybe_unused]] auto _ : state) {
    gcry_mpi_powm(c, m, e, n);
    benchmark::DoNotOptimize(c);
  }
  gcry_mpi_release(c);
  gcry_mpi_release(e);
  gcry_mpi_release(m);
  gcry_mpi_release(n);
}

#if VRAXEG_BENCH_OPENSSL
void OpenSsl(benchmark::State& state) {
  const auto nBytes = ModulusBytes();
  const auto m = Message();
  RSA* rsa = RSA_new();
  BIGNUM* n = BN_bin2bn(nBytes.data(), static_cast<int>(nBytes.size()), nullptr);
  BIGNUM* e = BN_new();
  BN_set_word(e, static_cast<BN_ULONG>(state.range(0)));
  // The RSA object takes ownership of n and e, so RSA_free below releases them and they must not
  // be freed separately. The private exponent is null, as only the public operation runs.
  RSA_set0_key(rsa, n, e, nullptr);
  unsigned char out[128];
  for ([[maybe_unused]] auto _ : state) {
    // Without padding OpenSSL requires input exactly as long as the modulus, hence all 128 bytes
    // with the leading zero.
    const int length = RSA_public_encrypt(128, m.data(), out, rsa, RSA_NO_PADDING);
    if (length != 128) {
      state.SkipWithError("RSA_public_encrypt failed");
      // Leaves by break rather than return so that RSA_free still runs.
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  RSA_free(rsa);
}
#endif

// Our public operation against libgcrypt's modular exponentiation of the
// benchmark's message, for the common exponent and a small one.
std::string CheckRsa() {
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  const auto nBytes = ModulusBytes();
  const auto m = Message();
  for (unsigned long exponent : {65537ul, 3ul}) {
    RsaPublicKey key = OurKey(exponent);
    unsigned char ours[128];
    unsigned outLength = 0;
    if (vraxeg::RsaPublicBlock(ours, &outLength, m.data() + 1, 127, &key) != 0 || outLength != 128)
      return "our operation failed";
    gcry_mpi_t n = nullptr, base = nullptr;
    gcry_mpi_scan(&n, GCRYMPI_FMT_USG, nBytes.data(), nBytes.size(), nullptr);
    gcry_mpi_scan(&base, GCRYMPI_FMT_USG, m.data(), m.size(), nullptr);
    gcry_mpi_t e = gcry_mpi_set_ui(nullptr, exponent);
    gcry_mpi_t c = gcry_mpi_new(1024);
    gcry_mpi_powm(c, base, e, n);
    unsigned char reference[128] = {};
    size_t written = 0;
    // Prints without leading zero bytes, so written can be less than 128.
    gcry_mpi_print(GCRYMPI_FMT_USG, reference, sizeof(reference), &written, c);
    gcry_mpi_release(c);
    gcry_mpi_release(e);
    gcry_mpi_release(base);
    gcry_mpi_release(n);
    // Left-aligned by gcry_mpi_print: shift to 128 big-endian bytes.
    std::memmove(reference + (128 - written), reference, written);
    // Clears what the move left in front; with 127 bytes written, that is byte 0. It has to follow
    // the move, or it would wipe digits not yet copied.
    std::memset(reference, 0, 128 - written);
    if (std::memcmp(ours, reference, 128) != 0) return "e = " + std::to_string(exponent);
  }
  return "";
}

const bool kRsaChecked = vraxeg::bench::AddSelfCheck("rsa1024_public", CheckRsa);

// The Arg is the public exponent, not a size, and it closes the name: rsa1024_public/ours/65537.
BENCHMARK(Ours)->Name("rsa1024_public/ours")->Arg(65537);
BENCHMARK(Libgcrypt)->Name("rsa1024_public/reference")->Arg(65537);
#if VRAXEG_BENCH_OPENSSL
// Ours is registered a second time under another group because main pairs strictly by name, and
// this gives it an OpenSSL twin with its own goal.
BENCHMARK(Ours)->Name("rsa1024_public_openssl/ours")->Arg(65537);
BENCHMARK(OpenSsl)->Name("rsa1024_public_openssl/reference")->Arg(65537);
#endif

}  // namespace
