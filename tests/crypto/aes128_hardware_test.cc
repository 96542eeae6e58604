// The AES-128 forms on the processor's AES instructions, held against
// libgcrypt's own AES-128, and the cipher facade that runs its AES-128 ECB
// blocks on them.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/aes128_hardware.h"
#include "crypto/cipher.h"

namespace vraxeg {
namespace {

using Bytes = std::vector<uint8_t>;

// The generator is passed by reference so that successive calls give different bytes; the tests'
// fixed seeds make a failing run repeatable.
Bytes Random(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Gives the reference result in ECB mode without padding, so the input must be whole 16-byte
// blocks. The checks are EXPECT because ASSERT can only be used in functions returning void.
Bytes Gcrypt(const Bytes& key, const Bytes& in, bool encrypt) {
  // The library has to be set up before the first cipher is opened.
  EXPECT_TRUE(EnsureCipherLibrary());
  gcry_cipher_hd_t h = nullptr;
  EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_ECB, 0), 0u);
  EXPECT_EQ(gcry_cipher_setkey(h, key.data(), 16), 0u);
  Bytes out(in.size());
  const gcry_error_t err =
      encrypt ? gcry_cipher_encrypt(h, out.data(), out.size(), in.data(), in.size())
              : gcry_cipher_decrypt(h, out.data(), out.size(), in.data(), in.size());
  EXPECT_EQ(err, 0u);
  gcry_cipher_close(h);
  return out;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the
// test itself.
#define SKIP_WITHOUT_HARDWARE()                                 \
  do {                                                          \
    if (!Aes128HaveHardware()) {                                \
      GTEST_SKIP() << "this processor has no AES instructions"; \
    }                                                           \
  } while (false)

TEST(Aes128Hardware, MatchesTheStandardVector) {
  SKIP_WITHOUT_HARDWARE();
  // FIPS-197, appendix C.1.
  Bytes key(16), plain(16);
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<uint8_t>(i);
    plain[i] = static_cast<uint8_t>(0x11 * i);
  }
  const Bytes expected = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                          0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  Aes128Schedule schedule;
  Aes128HardwareExpand(key.data(), &schedule);
  // Preparing works on the schedule that the expansion filled, so it comes second. The encryption
  // below then also shows that preparing leaves the encryption keys usable.
  Aes128HardwarePrepareDecrypt(&schedule);
  Bytes out(16);
  Aes128HardwareEncrypt(schedule, plain.data(), out.data(), 1);
  EXPECT_EQ(out, expected);
  // Input and output are the same buffer here, so decryption must also work in place.
  Aes128HardwareDecrypt(schedule, out.data(), out.data(), 1);
  EXPECT_EQ(out, plain);
}

// Every count from one block past two groups of eight, in place and not.
TEST(Aes128Hardware, AgreesWithLibgcryptOnRandomKeysAndLengths) {
  SKIP_WITHOUT_HARDWARE();
  std::mt19937 rng(16);
  // 19 blocks are two groups of eight and three left over, so full groups and remainders are both
  // covered.
  for (size_t blocks = 1; blocks <= 19; ++blocks) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(testing::Message() << blocks << " blocks, round " << round);
      const Bytes key = Random(rng, 16);
      const Bytes in = Random(rng, 16 * blocks);
      Aes128Schedule schedule;
      Aes128HardwareExpand(key.data(), &schedule);
      Aes128HardwarePrepareDecrypt(&schedule);
      Bytes sealed(in.size());
      Aes128HardwareEncrypt(schedule, in.data(), sealed.data(), blocks);
      ASSERT_EQ(sealed, Gcrypt(key, in, true));
      Bytes opened(in.size());
      // This decrypts the random input, not the sealed text, so a mistake shared by both
      // directions cannot cancel out. In ECB any whole blocks can be decrypted.
      Aes128HardwareDecrypt(schedule, in.data(), opened.data(), blocks);
      ASSERT_EQ(opened, Gcrypt(key, in, false));
      Bytes inPlace = sealed;
      Aes128HardwareDecrypt(schedule, inPlace.data(), inPlace.data(), blocks);
      ASSERT_EQ(inPlace, in);
    }
  }
}

struct HandleCloser {
  void operator()(CipherHandle* h) const { CipherClose(h); }
};
using Handle = std::unique_ptr<CipherHandle, HandleCloser>;

Handle OpenAes128(int mode) {
  CipherHandle* h = nullptr;
  // A failed expectation does not end the function, so callers check the handle for null
  // themselves.
  EXPECT_EQ(CipherOpen(&h, VO_CIPHER_AES128, mode, 0, VO_CIPHER_PADDING_NONE), kCipherOk);
  return Handle(h);
}

// One handle through changes of key and direction: a decryption after a new
// key must not use the schedule of the old one.
TEST(Aes128Hardware, FacadeEcbAgreesWithLibgcryptAcrossKeyChanges) {
  std::mt19937 rng(128);
  Handle h = OpenAes128(VO_CIPHER_MODE_ECB);
  ASSERT_NE(h, nullptr);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const Bytes key = Random(rng, 16);
    // This gives 1 to 11 blocks, on both sides of a group of eight.
    const Bytes in = Random(rng, 16 * (1 + round % 11));
    const int n = static_cast<int>(in.size());
    ASSERT_EQ(CipherSetKey(h.get(), key.data(), 16), kCipherOk);
    Bytes out(in.size());
    // The length is passed to the decryption by address, so it is set again in each round.
    int length = n;
    // Odd rounds decrypt straight after the key change, so decryption must not depend on an
    // encryption having run first.
    if (round % 2 == 0) {
      ASSERT_EQ(CipherEncrypt(h.get(), out.data(), n, in.data(), n), kCipherOk);
      EXPECT_EQ(out, Gcrypt(key, in, true));
    }
    ASSERT_EQ(CipherDecrypt(h.get(), out.data(), &length, in.data(), n), kCipherOk);
    EXPECT_EQ(out, Gcrypt(key, in, false));
  }
}

// After CipherForgetKey a handle has no key, on either path: ECB AES-128
// (the hardware one where there is one) and CBC (libgcrypt's).
TEST(Aes128Hardware, ForgottenKeyLeavesTheHandleWithoutKey) {
  const Bytes key(16, 0x5a), block(16, 0x33);
  for (int mode : {VO_CIPHER_MODE_ECB, VO_CIPHER_MODE_CBC}) {
    SCOPED_TRACE(mode);
    Handle h = OpenAes128(mode);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CipherSetKey(h.get(), key.data(), 16), kCipherOk);
    Bytes out(16);
    ASSERT_EQ(CipherEncrypt(h.get(), out.data(), 16, block.data(), 16), kCipherOk);
    // Forgetting the key keeps the handle open: both directions report a missing key until
    // CipherSetKey is called again.
    CipherForgetKey(h.get());
    EXPECT_EQ(CipherEncrypt(h.get(), out.data(), 16, block.data(), 16), kCipherMissingKey);
    int length = 16;
    EXPECT_EQ(CipherDecrypt(h.get(), out.data(), &length, block.data(), 16), kCipherMissingKey);
    ASSERT_EQ(CipherSetKey(h.get(), key.data(), 16), kCipherOk);
    ASSERT_EQ(CipherEncrypt(h.get(), out.data(), 16, block.data(), 16), kCipherOk);
    // A CBC result also depends on the chaining value, so only the ECB output can be held against
    // the ECB reference.
    if (mode == VO_CIPHER_MODE_ECB) {
      EXPECT_EQ(out, Gcrypt(key, block, true));
    }
  }
  CipherForgetKey(nullptr);
}

TEST(Aes128Hardware, ArmFormFollowsTheKernelsAesBit) {
#if defined(__aarch64__)
  // On 64-bit Arm, bit 3 of the first word decides. The second check sets every other bit in both
  // words and still expects false.
  EXPECT_TRUE(Aes128HardwareFromHwcaps(1ul << 3, 0));
  EXPECT_FALSE(Aes128HardwareFromHwcaps(~(1ul << 3), ~0ul));
#elif defined(__arm__)
  // On 32-bit Arm it is bit 0 of the second word instead.
  EXPECT_TRUE(Aes128HardwareFromHwcaps(0, 1ul << 0));
  EXPECT_FALSE(Aes128HardwareFromHwcaps(~0ul, ~(1ul << 0)));
#else
  // On other processors these words must not select the Arm form, even with every bit set.
  EXPECT_FALSE(Aes128HardwareFromHwcaps(~0ul, ~0ul));
#endif
}

// The form chosen on the processor a run names in VRAXEG_EXPECT_AES128_FORM
// ("hardware" or "libgcrypt"); the cross builds run this under several
// emulated processors.
TEST(Aes128Hardware, ChosenFormIsTheOneThisCpuCalls) {
  const char* expected = std::getenv("VRAXEG_EXPECT_AES128_FORM");
  if (expected == nullptr) GTEST_SKIP() << "VRAXEG_EXPECT_AES128_FORM not set";
  // Any value other than "hardware" counts as expecting the libgcrypt form.
  EXPECT_EQ(Aes128HaveHardware(), std::string(expected) == "hardware") << expected;
}

}  // namespace
}  // namespace vraxeg
