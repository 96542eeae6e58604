/*
 * Exercises the cipher layer on top of libgcrypt: opening and keying handles, padding, IV
 * handling, in-place work, one-shot jobs and the AES buffer helpers. The helpers Open, Encrypt and
 * Decrypt use a fresh handle for each call, and their output serves as the reference for the other
 * entry points. Numeric codes are part of what is tested, and so is the state of the output after
 * a failure: encryption fills it with 0x42, decryption clears it to zero. Untouched memory is
 * recognised by the filler 0xEE. The final tests cover slot redirection and libgcrypt
 * initialisation.
 */
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/owned.h"
#include "crypto/cipher.h"
#include "crypto/cipher_padding.h"
#include "vraxeg/cipher.h"
#include "vraxeg/global_name.h"

namespace vraxeg {
namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is seed + 7 * i modulo 256, so the default begins 1, 8, 15, 22. Because 7 is odd, 256
// bytes pass before the sequence repeats, and misplaced blocks are noticed.
Bytes Pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i);
  return b;
}

bool AllBytes(const uint8_t* p, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != value) return false;
  }
  return true;
}

// 64 bytes are more than any key length used here; callers pass the number of bytes they want from
// the front.
const Bytes kKey = Pattern(64, 0x30);

struct HandleCloser {
  void operator()(CipherHandle* h) const { CipherClose(h); }
};
using Handle = std::unique_ptr<CipherHandle, HandleCloser>;

// Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. The handle may therefore be null, and the key is set only if it is not.
Handle Open(int algorithm, int mode, int padding, int flags = 0) {
  CipherHandle* h = nullptr;
  EXPECT_EQ(CipherOpen(&h, algorithm, mode, flags, padding), 0) << algorithm << "/" << mode;
  if (h != nullptr) {
    EXPECT_EQ(CipherSetKey(h, kKey.data(), CipherKeyLength(algorithm)), 0) << algorithm;
  }
  return Handle(h);
}

// Encrypts with a fresh handle; the result is trimmed to the length the
// padding rule gives.
Bytes Encrypt(int algorithm, int mode, int padding, const Bytes& plain, const Bytes& iv = {}) {
  Handle h = Open(algorithm, mode, padding);
  if (!iv.empty()) CipherSetIv(h.get(), iv.data(), static_cast<int>(iv.size()));
  // 64 spare bytes are more than the largest padding, one block of 16, so capacity cannot be the
  // reason for a failure here.
  Bytes out(plain.size() + 64, 0xEE);
  const int code = CipherEncrypt(h.get(), out.data(), static_cast<int>(out.size()), plain.data(),
                                 static_cast<int>(plain.size()));
  EXPECT_EQ(code, 0);
  // CipherEncrypt does not report how much it wrote, so the length is computed: 5 bytes with
  // PKCS#7 on a 16-byte block give 16. Stream output is as long as its input.
  const int b = CipherBlockLength(algorithm);
  out.resize(mode == VO_CIPHER_MODE_STREAM ? plain.size()
                                           : static_cast<size_t>(PaddedLength(
                                                 static_cast<int64_t>(plain.size()), b, padding)));
  return out;
}

// Decrypts with a fresh handle; returns the code and fills result.
int Decrypt(int algorithm, int mode, int padding, const Bytes& cipher, Bytes* result,
            const Bytes& iv = {}) {
  Handle h = Open(algorithm, mode, padding);
  if (!iv.empty()) CipherSetIv(h.get(), iv.data(), static_cast<int>(iv.size()));
  Bytes out(cipher.size() + 8, 0xEE);
  // In: the capacity. Out: the plaintext length after padding removal, except for the stream mode.
  int length = static_cast<int>(out.size());
  const int code =
      CipherDecrypt(h.get(), out.data(), &length, cipher.data(), static_cast<int>(cipher.size()));
  if (mode == VO_CIPHER_MODE_STREAM) {
    EXPECT_EQ(length, static_cast<int>(out.size()));  // left unchanged
    out.resize(cipher.size());
  } else if (length >= 0 && static_cast<size_t>(length) <= out.size()) {
    // A successful block decrypt zeroes everything from the plaintext end up to the capacity, so
    // no 0xEE may be left there.
    EXPECT_TRUE(AllBytes(out.data() + length, out.size() - length, 0)) << "rest not cleared";
    out.resize(length);
  }
  *result = out;
  return code;
}

TEST(CipherTableTest, LengthsAgreeWithLibgcrypt) {
  // The position in this array is the library's own algorithm number, for example 3 for ARCFOUR
  // and 16 for AES-128. Its order must match those constants.
  const int gcryIds[] = {GCRY_CIPHER_BLOWFISH,    GCRY_CIPHER_DES,         GCRY_CIPHER_3DES,
                         GCRY_CIPHER_ARCFOUR,     GCRY_CIPHER_IDEA,        GCRY_CIPHER_CAST5,
                         GCRY_CIPHER_TWOFISH,     GCRY_CIPHER_TWOFISH128,  GCRY_CIPHER_SERPENT128,
                         GCRY_CIPHER_SERPENT192,  GCRY_CIPHER_SERPENT256,  GCRY_CIPHER_SEED,
                         GCRY_CIPHER_CAMELLIA128, GCRY_CIPHER_CAMELLIA192, GCRY_CIPHER_CAMELLIA256,
                         GCRY_CIPHER_RFC2268_40,  GCRY_CIPHER_AES128,      GCRY_CIPHER_AES192,
                         GCRY_CIPHER_AES256};
  for (int a = 0; a < VO_CIPHER_ALGORITHM_COUNT; ++a) {
    SCOPED_TRACE(a);
    EXPECT_EQ(CipherKeyLength(a), static_cast<int>(gcry_cipher_get_algo_keylen(gcryIds[a])));
    EXPECT_EQ(CipherBlockLength(a), static_cast<int>(gcry_cipher_get_algo_blklen(gcryIds[a])));
  }
  // 19 is the first number past the table, which ends at 18.
  for (int bad : {-1, 19, 1000}) {
    EXPECT_EQ(CipherKeyLength(bad), -1);
    EXPECT_EQ(CipherBlockLength(bad), -1);
  }
}

TEST(CipherOpenTest, Codes) {
  // Modes 2 and 5 can be opened although encryption later refuses them with 71. ARCFOUR opens only
  // in mode 6, and the block ciphers do not open in it.
  struct Case {
    int algorithm, mode, code;
  } const kCases[] = {
      {VO_CIPHER_AES128, 0, 0},
      {VO_CIPHER_AES128, 1, 0},
      {VO_CIPHER_AES128, 2, 0},
      {VO_CIPHER_AES128, 5, 0},
      {VO_CIPHER_ARCFOUR, 6, 0},
      {VO_CIPHER_ARCFOUR, 0, 71},
      {VO_CIPHER_ARCFOUR, 1, 71},
      {VO_CIPHER_AES128, 6, 71},
      {VO_CIPHER_DES, 6, 71},
      {VO_CIPHER_AES128, 7, 71},
      {VO_CIPHER_AES128, -1, 71},
      {19, 0, 60},
      {-1, 0, 60},
  };
  int untouched = 0;  // its address marks an out pointer nobody wrote
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.algorithm) + "/" + std::to_string(c.mode));
    // The marker is only compared and never dereferenced. It distinguishes a handle that was set
    // to null (code 71) from one that was not written at all (code 60).
    CipherHandle* const marker = reinterpret_cast<CipherHandle*>(&untouched);
    CipherHandle* h = marker;
    EXPECT_EQ(CipherOpen(&h, c.algorithm, c.mode, 0, 2), c.code);
    if (c.code == 0) {
      EXPECT_NE(h, nullptr);
      CipherClose(h);
    } else if (c.code == 60) {
      EXPECT_EQ(h, marker);  // left untouched
    } else {
      EXPECT_EQ(h, nullptr);
    }
  }
  EXPECT_EQ(CipherOpen(nullptr, 16, 0, 0, 2), 90);
}

TEST(CipherOpenTest, BothCbcFlagsAreRefusedByLibgcrypt) {
  CipherHandle* h = nullptr;
  // Code 12 comes back when ciphertext stealing and CBC-MAC are asked for together, and the handle
  // is set to null.
  EXPECT_EQ(CipherOpen(&h, 16, 1, VO_CIPHER_FLAG_CTS | VO_CIPHER_FLAG_CBC_MAC, 0), 12);
  EXPECT_EQ(h, nullptr);
  // Outside CBC the flags are ignored.
  EXPECT_EQ(CipherOpen(&h, 16, 0, VO_CIPHER_FLAG_CTS | VO_CIPHER_FLAG_CBC_MAC, 0), 0);
  CipherClose(h);
}

TEST(CipherSetKeyTest, Codes) {
  // Eight bytes of 01 form a DES weak key. It has the right length, so it must be refused for its
  // content, with 43 and not 44.
  const uint8_t weakDes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint8_t weak3Des[24];
  std::memset(weak3Des, 0xFE, sizeof weak3Des);
  struct Case {
    const char* name;
    int algorithm;
    const uint8_t* key;
    int length;
    int code;
  } const kCases[] = {
      {"aes 16", 16, kKey.data(), 16, 0},
      {"aes128 takes 24", 16, kKey.data(), 24, 0},
      {"aes128 takes 32", 16, kKey.data(), 32, 0},
      {"aes 15", 16, kKey.data(), 15, -1},
      {"aes 17", 16, kKey.data(), 17, -1},
      {"aes256 0", 18, kKey.data(), 0, -1},
      {"des 7", 1, kKey.data(), 7, 44},
      {"cast5 15", 5, kKey.data(), 15, 44},
      {"idea 8", 4, kKey.data(), 8, 44},
      {"arcfour 4", 3, kKey.data(), 4, 44},
      {"rfc2268 4", 15, kKey.data(), 4, 44},
      {"blowfish 7", 0, kKey.data(), 7, 0},
      {"des weak", 1, weakDes, 8, 43},
      {"3des weak", 2, weak3Des, 24, 43},
      {"null key", 16, nullptr, 16, 90},
      {"negative", 16, kKey.data(), -16, 90},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // ARCFOUR cannot be opened in mode 0, so its case needs the stream mode to reach the key
    // check.
    const int mode = c.algorithm == VO_CIPHER_ARCFOUR ? 6 : 0;
    CipherHandle* h = nullptr;
    ASSERT_EQ(CipherOpen(&h, c.algorithm, mode, 0, 0), 0);
    Handle owned(h);
    EXPECT_EQ(CipherSetKey(h, c.key, c.length), c.code);
  }
  EXPECT_EQ(CipherSetKey(nullptr, kKey.data(), 16), 90);
}

// A handle without a usable key refuses to work and says so by its code
// only: libgcrypt's own complaint would go to the console.
TEST(CipherSetKeyTest, FailedKeyLeavesHandleUnusableAndConsoleQuiet) {
  // From here on anything written to stderr is collected; the check near the end demands that it
  // is empty.
  testing::internal::CaptureStderr();
  const uint8_t weakDes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  CipherHandle* h = nullptr;
  ASSERT_EQ(CipherOpen(&h, VO_CIPHER_DES, 0, 0, 0), 0);
  Handle owned(h);
  uint8_t out[16];
  EXPECT_EQ(CipherEncrypt(h, out, 16, kKey.data(), 8), 181);  // no key yet
  EXPECT_EQ(CipherSetKey(h, kKey.data(), 8), 0);
  // A rejected key also invalidates the good one set just before: the next encryption gives 181
  // instead of working with the old key.
  EXPECT_EQ(CipherSetKey(h, weakDes, 8), 43);
  EXPECT_EQ(CipherEncrypt(h, out, 16, kKey.data(), 8), 181);
  // The fill covers the full capacity of 16 although the input had only 8 bytes.
  EXPECT_TRUE(AllBytes(out, 16, 0x42));
  int length = 16;
  EXPECT_EQ(CipherDecrypt(h, out, &length, kKey.data(), 8), 181);
  // A failed decryption reports length 0 as well as clearing the output.
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(AllBytes(out, 16, 0));
  // IVs of every length on a stream handle are accepted silently too.
  Handle rc4 = Open(VO_CIPHER_ARCFOUR, 6, 0);
  CipherSetIv(rc4.get(), kKey.data(), 16);
  EXPECT_EQ(CipherEncrypt(rc4.get(), out, 16, kKey.data(), 16), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P));
}

// The encrypted bytes of each padding type, seen through a type-0 decrypt.
TEST(CipherPaddingTest, AddedPadding) {
  // Types 7 and -3 are listed to show that an unknown type pads like type 1, with zeros. A full
  // block still gets a whole extra block in types 1, 2 and 3.
  struct Case {
    int padding;
    size_t n;
    Bytes tail;  // expected bytes after the n plaintext bytes; empty: none
  } const kCases[] = {
      {0, 16, {}},
      {1, 5, Bytes(11, 0)},
      {1, 16, Bytes(16, 0)},
      {7, 5, Bytes(11, 0)},
      {-3, 5, Bytes(11, 0)},
      {2, 5, Bytes(11, 11)},
      {2, 16, Bytes(16, 16)},
      {2, 15, Bytes{1}},
      {3, 5,
       [] {
         Bytes b(11, 0);
         b[10] = 11;
         return b;
       }()},
      {3, 32,
       [] {
         Bytes b(16, 0);
         b[15] = 16;
         return b;
       }()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.padding) + "/" + std::to_string(c.n));
    const Bytes plain = Pattern(c.n);
    const Bytes cipher = Encrypt(VO_CIPHER_AES128, 0, c.padding, plain);
    ASSERT_EQ(cipher.size(), c.n + c.tail.size());
    Bytes raw;
    // Type 0 removes nothing, so the padding bytes stay visible behind the plaintext.
    ASSERT_EQ(Decrypt(VO_CIPHER_AES128, 0, 0, cipher, &raw), 0);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + c.n), plain);
    EXPECT_EQ(Bytes(raw.begin() + c.n, raw.end()), c.tail);
  }
  // ISO 10126: random filler, the count last; two runs differ.
  const Bytes plain = Pattern(3);
  const Bytes a = Encrypt(VO_CIPHER_AES128, 0, 4, plain);
  const Bytes b = Encrypt(VO_CIPHER_AES128, 0, 4, plain);
  // ECB with the same key is deterministic, so only the random filler can make the two results
  // differ.
  EXPECT_NE(a, b);
  Bytes raw;
  ASSERT_EQ(Decrypt(VO_CIPHER_AES128, 0, 0, a, &raw), 0);
  // Three plaintext bytes leave 13 to fill the block, and that count is its last byte.
  EXPECT_EQ(raw.back(), 13);
  // An 8-byte block cipher pads to 8.
  EXPECT_EQ(Encrypt(VO_CIPHER_DES, 0, 2, Pattern(8)).size(), 16u);
  EXPECT_EQ(Encrypt(VO_CIPHER_DES, 0, 2, Pattern(9)).size(), 16u);
}

// Removal rules on decrypted blocks: the plaintext is encrypted without
// padding and decrypted with the type under test.
TEST(CipherPaddingTest, RemovalRules) {
  // Both arguments are taken by value, so the head being extended is a copy.
  auto tail = [](Bytes head, Bytes end) {
    head.insert(head.end(), end.begin(), end.end());
    return head;
  };
  // kept is the number of plaintext bytes left after removal. A value of 0 marks input whose count
  // or run is invalid, or whose padding covers all of it.
  struct Case {
    const char* name;
    int algorithm;
    int padding;
    Bytes plain;
    int kept;
  } const kCases[] = {
      {"none keeps all", 16, 0, Pattern(32), 32},
      {"zero strips trailing zeros", 16, 1, tail(Pattern(3, 9), Bytes(13, 0)), 3},
      {"zero strips at most one block", 16, 1, Bytes(32, 0), 16},
      {"zero at most b for 8-byte blocks", 1, 1, Bytes(16, 0), 8},
      {"zero without zeros keeps all", 16, 1, Pattern(16, 9), 16},
      {"other types remove zeros", 16, 9, tail(Pattern(4, 9), Bytes(12, 0)), 4},
      {"pkcs7 valid", 16, 2, tail(Pattern(13, 9), Bytes(3, 3)), 13},
      {"pkcs7 whole block", 16, 2, tail(Pattern(16, 9), Bytes(16, 16)), 16},
      {"pkcs7 zero keeps all", 16, 2, tail(Pattern(15, 9), Bytes{0}), 16},
      {"pkcs7 count beyond the block", 16, 2, tail(Pattern(15, 9), Bytes(17, 17)), 15},
      {"pkcs7 count is the whole input", 16, 2, Bytes(16, 16), 0},
      {"pkcs7 mismatch", 16, 2, tail(Pattern(13, 9), Bytes{3, 2, 3}), 0},
      {"pkcs7 count above m", 16, 2, tail(Pattern(15, 9), Bytes{17}), 0},
      {"x923 ignores filler", 16, 3, tail(Pattern(12, 9), Bytes{0xAA, 0xBB, 0xCC, 4}), 12},
      {"x923 zero removes nothing", 16, 3, tail(Pattern(15, 9), Bytes{0}), 16},
      {"x923 count beyond block", 16, 3, tail(Pattern(31, 9), Bytes{20}), 12},
      {"x923 count equals m", 16, 3, tail(Pattern(15, 9), Bytes{16}), 0},
      {"x923 count above m", 16, 3, tail(Pattern(15, 9), Bytes{17}), 0},
      {"iso10126 as x923", 16, 4, tail(Pattern(9, 9), Bytes{1, 2, 3, 4, 5, 6, 7}), 9},
      {"iso10126 count above m", 1, 4, tail(Pattern(7, 9), Bytes{9}), 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Type 0 adds nothing, so each plain value must be a multiple of the algorithm's block length.
    const Bytes cipher = Encrypt(c.algorithm, 0, 0, c.plain);
    Bytes out;
    // The code is 0 for bad padding too; the only sign of it is an empty result.
    ASSERT_EQ(Decrypt(c.algorithm, 0, c.padding, cipher, &out), 0);
    EXPECT_EQ(out, Bytes(c.plain.begin(), c.plain.begin() + c.kept));
  }
}

// Every PKCS#7 count of a 16- and an 8-byte block cipher: the count's bytes
// are all checked, and nothing before them.
TEST(CipherPaddingTest, EveryPkcs7CountAndEveryWrongByte) {
  for (const int algorithm : {VO_CIPHER_AES128, VO_CIPHER_DES}) {
    const int b = algorithm == VO_CIPHER_DES ? 8 : 16;
    for (const size_t m : {size_t{16}, size_t{32}}) {
      for (int q = 1; q <= b; ++q) {
        SCOPED_TRACE(std::to_string(algorithm) + "/" + std::to_string(m) + "/" + std::to_string(q));
        Bytes plain = Pattern(m, 9);
        // The last q bytes all take the value q, which is valid PKCS#7 padding.
        std::fill(plain.end() - q, plain.end(), static_cast<uint8_t>(q));
        // The byte in front of the run gets a different value to prove that it is not examined.
        // With q == m there is no such byte, and the index would underflow.
        if (static_cast<size_t>(q) < m)
          plain[m - q - 1] = static_cast<uint8_t>(q + 1);  // unchecked
        Bytes out;
        ASSERT_EQ(Decrypt(algorithm, 0, 2, Encrypt(algorithm, 0, 0, plain), &out), 0);
        EXPECT_EQ(out, Bytes(plain.begin(), plain.end() - q));
        // Starts at 1 because byte 0 from the end is the count itself; altering it would test
        // another count and not a broken run.
        for (int wrong = 1; wrong < q; ++wrong) {
          Bytes bad = plain;
          // q is at most 16, so flipping 0x40 always gives a value unlike q, for example 3 becomes
          // 0x43.
          bad[m - 1 - wrong] ^= 0x40;
          ASSERT_EQ(Decrypt(algorithm, 0, 2, Encrypt(algorithm, 0, 0, bad), &out), 0);
          EXPECT_TRUE(out.empty()) << "byte " << wrong << " from the end";
        }
      }
    }
  }
}

TEST(CipherPaddingTest, EmptyInputStaysEmpty) {
  for (int padding = 0; padding <= 4; ++padding) {
    SCOPED_TRACE(padding);
    Handle h = Open(VO_CIPHER_AES128, 0, padding);
    uint8_t out[32];
    std::memset(out, 0xEE, sizeof out);
    // Even the PKCS#7 type adds no block to an empty message, and the output keeps its filler.
    EXPECT_EQ(CipherEncrypt(h.get(), out, 32, kKey.data(), 0), 0);
    EXPECT_TRUE(AllBytes(out, 32, 0xEE));
    int length = 32;
    EXPECT_EQ(CipherDecrypt(h.get(), out, &length, kKey.data(), 0), 0);
    EXPECT_EQ(length, 0);
    // Decryption of nothing still clears the entire capacity of 32 bytes.
    EXPECT_TRUE(AllBytes(out, 32, 0));
  }
}

// Every algorithm, both block modes (stream for ARCFOUR), every padding type,
// lengths around the block boundaries.
TEST(CipherRoundTripTest, AllAlgorithmsModesAndPaddings) {
  const Bytes iv = Pattern(16, 0x77);
  for (int a = 0; a < VO_CIPHER_ALGORITHM_COUNT; ++a) {
    const int b = CipherBlockLength(a);
    const std::vector<int> modes = a == VO_CIPHER_ARCFOUR ? std::vector<int>{6}
                                                          : std::vector<int>{0, 1};
    for (int mode : modes) {
      for (int padding = 0; padding <= 4; ++padding) {
        // For a 16-byte block the lengths are 1, 15, 16, 49 and 100; for an 8-byte block 1, 7, 8,
        // 25 and 100.
        for (size_t n : {size_t{1}, size_t(b - 1), size_t(b), size_t(3 * b + 1), size_t{100}}) {
          // Without padding, the block modes accept whole blocks only.
          if (padding == 0 && mode != 6 && n % b != 0) continue;
          // ARCFOUR has block length 1, so b - 1 is 0 and that entry is skipped.
          if (n == 0) continue;
          SCOPED_TRACE(std::to_string(a) + "/" + std::to_string(mode) + "/" +
                       std::to_string(padding) + "/" + std::to_string(n));
          const Bytes plain = Pattern(n, static_cast<uint8_t>(a));
          const Bytes cipher = Encrypt(a, mode, padding, plain, iv);
          EXPECT_NE(cipher, plain);
          Bytes back;
          // Type 1 is decrypted as type 0, because stripping zeros would also take plaintext bytes
          // that happen to be zero.
          ASSERT_EQ(Decrypt(a, mode, padding == 1 ? 0 : padding, cipher, &back, iv), 0);
          if (padding == 1) back.resize(n);  // zero padding is not reversible in general
          EXPECT_EQ(back, plain);
        }
      }
    }
  }
}

TEST(CipherEncryptTest, FailuresFillTheOutputWith0x42) {
  struct Case {
    const char* name;
    int algorithm, mode, padding, capacity, length, code;
  } const kCases[] = {
      {"capacity below padded length", 16, 0, 2, 31, 16, 200},
      {"ecb unpadded partial block", 16, 0, 0, 32, 5, 139},
      {"cbc unpadded partial block", 16, 1, 0, 32, 5, 139},
      {"cbc capacity", 16, 1, 2, 16, 16, 200},
      {"stream capacity", 3, 6, 0, 15, 16, 200},
      {"mode 2", 16, 2, 2, 32, 5, 71},
      {"mode 5", 16, 5, 0, 32, 16, 71},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Handle h = Open(c.algorithm, c.mode, c.padding);
    Bytes out(40, 0xEE);
    const Bytes plain = Pattern(c.length);
    EXPECT_EQ(CipherEncrypt(h.get(), out.data(), c.capacity, plain.data(), c.length), c.code);
    // Exactly the stated capacity is overwritten. The next check makes sure that the bytes behind
    // it keep their filler.
    EXPECT_TRUE(AllBytes(out.data(), c.capacity, 0x42));
    EXPECT_TRUE(AllBytes(out.data() + c.capacity, out.size() - c.capacity, 0xEE));
  }
}

TEST(CipherEncryptTest, ArgumentChecks) {
  Handle h = Open(16, 0, 2);
  uint8_t out[32];
  EXPECT_EQ(CipherEncrypt(nullptr, out, 32, kKey.data(), 5), 90);
  EXPECT_EQ(CipherEncrypt(h.get(), nullptr, 32, kKey.data(), 5), 90);
  EXPECT_EQ(CipherEncrypt(h.get(), out, -1, kKey.data(), 5), 90);
  EXPECT_EQ(CipherEncrypt(h.get(), out, 32, kKey.data(), -5), 90);
  int length = 32;
  EXPECT_EQ(CipherDecrypt(nullptr, out, &length, kKey.data(), 16), 90);
  EXPECT_EQ(CipherDecrypt(h.get(), nullptr, &length, kKey.data(), 16), 90);
  EXPECT_EQ(CipherDecrypt(h.get(), out, nullptr, kKey.data(), 16), 90);
  // The length is also the capacity on entry, so a negative value is rejected as an argument
  // error.
  length = -1;
  EXPECT_EQ(CipherDecrypt(h.get(), out, &length, kKey.data(), 16), 90);
  // These calls return no code. They only have to accept a null handle, or a count of zero or
  // less, without crashing.
  CipherClose(nullptr);
  CipherSetIv(nullptr, kKey.data(), 16);
  BurnStack(-1);
  BurnStack(0);
  BurnStack(1000);
}

TEST(CipherDecryptTest, FailuresClearTheOutput) {
  struct Case {
    const char* name;
    int algorithm, mode, capacity, length, code;
  } const kCases[] = {
      {"capacity below input", 16, 0, 31, 32, 200},
      {"partial block", 16, 0, 40, 20, 139},
      {"cbc partial block", 16, 1, 40, 20, 139},
      {"stream capacity", 3, 6, 15, 16, 200},
      {"mode 3", 16, 3, 32, 32, 71},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Padding type 2 does not excuse an incomplete block: 20 bytes of ciphertext still give 139.
    Handle h = Open(c.algorithm, c.mode, 2);
    Bytes out(48, 0xEE);
    const Bytes input = Pattern(c.length);
    int length = c.capacity;
    EXPECT_EQ(CipherDecrypt(h.get(), out.data(), &length, input.data(), c.length), c.code);
    // On failure the length becomes 0, so a caller that ignores the code finds no data to use.
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(AllBytes(out.data(), c.capacity, 0));
    EXPECT_TRUE(AllBytes(out.data() + c.capacity, out.size() - c.capacity, 0xEE));
  }
}

TEST(CipherDecryptTest, StreamLeavesLengthUnchanged) {
  const Bytes plain = Pattern(21);
  const Bytes cipher = Encrypt(VO_CIPHER_ARCFOUR, 6, 2, plain);  // padding never applies
  ASSERT_EQ(cipher.size(), 21u);
  Handle h = Open(VO_CIPHER_ARCFOUR, 6, 2);
  Bytes out(30, 0xEE);
  int length = 30;
  ASSERT_EQ(CipherDecrypt(h.get(), out.data(), &length, cipher.data(), 21), 0);
  // In stream mode the length stays at the capacity of 30. The caller must remember that the
  // message has 21 bytes.
  EXPECT_EQ(length, 30);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 21), plain);
}

// A null input works on the output area: length = capacity.
TEST(CipherInPlaceTest, NullInputTransformsTheOutputArea) {
  for (int mode : {0, 1, 6}) {
    SCOPED_TRACE(mode);
    const int algorithm = mode == 6 ? VO_CIPHER_ARCFOUR : VO_CIPHER_CAMELLIA128;
    const Bytes plain = Pattern(48);
    const Bytes expected = Encrypt(algorithm, mode, 0, plain);
    Handle enc = Open(algorithm, mode, 0);
    Bytes area = plain;
    // The input length 999 is ignored when the input is null; the 48 bytes of capacity are
    // processed instead.
    ASSERT_EQ(CipherEncrypt(enc.get(), area.data(), 48, nullptr, 999), 0);
    EXPECT_EQ(area, expected);
    Handle dec = Open(algorithm, mode, 0);
    int length = 48;
    ASSERT_EQ(CipherDecrypt(dec.get(), area.data(), &length, nullptr, 999), 0);
    EXPECT_EQ(length, 48);
    EXPECT_EQ(area, plain);
  }
  // With padding the padded length cannot fit the area itself.
  Handle h = Open(VO_CIPHER_AES128, 0, 2);
  Bytes area = Pattern(32);
  // The input counts as 32 bytes, which PKCS#7 extends to 48, more than the area holds. The
  // failure then overwrites the plaintext that was in it.
  EXPECT_EQ(CipherEncrypt(h.get(), area.data(), 32, nullptr, 0), 200);
  EXPECT_TRUE(AllBytes(area.data(), 32, 0x42));
  // The same pointer as input and output is in place as well.
  const Bytes plain = Pattern(20);
  Bytes same(32);
  std::memcpy(same.data(), plain.data(), 20);
  // The same handle is used again after the failed call, which shows that its key is still set.
  // The 20 bytes grow to 32 within the array.
  ASSERT_EQ(CipherEncrypt(h.get(), same.data(), 32, same.data(), 20), 0);
  EXPECT_EQ(same, Encrypt(VO_CIPHER_AES128, 0, 2, plain));
}

TEST(CipherCbcTest, ChainingCarriesOverBetweenCalls) {
  const Bytes plain = Pattern(64);
  const Bytes iv = Pattern(16, 0x55);
  const Bytes whole = Encrypt(VO_CIPHER_AES256, 1, 0, plain, iv);
  Handle h = Open(VO_CIPHER_AES256, 1, 0);
  CipherSetIv(h.get(), iv.data(), 16);
  Bytes pieces(64);
  // The IV is set once. The second call continues from the last ciphertext block of the first, so
  // 16 + 48 bytes in two calls equal 64 in one.
  ASSERT_EQ(CipherEncrypt(h.get(), pieces.data(), 16, plain.data(), 16), 0);
  ASSERT_EQ(CipherEncrypt(h.get(), pieces.data() + 16, 48, plain.data() + 16, 48), 0);
  EXPECT_EQ(pieces, whole);
  Handle d = Open(VO_CIPHER_AES256, 1, 0);
  CipherSetIv(d.get(), iv.data(), 16);
  Bytes back(64);
  int length = 32;
  ASSERT_EQ(CipherDecrypt(d.get(), back.data(), &length, whole.data(), 32), 0);
  // The length is overwritten by each call, so the capacity has to be set again before the next
  // one.
  length = 32;
  ASSERT_EQ(CipherDecrypt(d.get(), back.data() + 32, &length, whole.data() + 32, 32), 0);
  EXPECT_EQ(back, plain);
  // Padding goes only on the call that is given it: one block per call.
  Handle p = Open(VO_CIPHER_AES128, 1, 2);
  Bytes padded(64);
  ASSERT_EQ(CipherEncrypt(p.get(), padded.data(), 32, plain.data(), 20), 0);
  // No IV was set on this handle, so it starts from zero, just as the reference does. 20 bytes are
  // padded to 32.
  EXPECT_EQ(Bytes(padded.begin(), padded.begin() + 32),
            Encrypt(VO_CIPHER_AES128, 1, 2, Bytes(plain.begin(), plain.begin() + 20)));
}

TEST(CipherCbcTest, IvSemantics) {
  const Bytes plain = Pattern(32);
  Bytes iv16 = Pattern(16, 0x11);
  const Bytes reference = Encrypt(VO_CIPHER_AES128, 1, 0, plain, iv16);
  // A longer IV is cut to the block length.
  Bytes iv20 = iv16;
  // Four additional bytes that must have no influence on the result.
  iv20.insert(iv20.end(), {9, 9, 9, 9});
  EXPECT_EQ(Encrypt(VO_CIPHER_AES128, 1, 0, plain, iv20), reference);
  // A shorter IV is zero-extended.
  Bytes iv4(iv16.begin(), iv16.begin() + 4);
  Bytes iv4Extended = iv4;
  iv4Extended.resize(16, 0);
  EXPECT_EQ(Encrypt(VO_CIPHER_AES128, 1, 0, plain, iv4),
            Encrypt(VO_CIPHER_AES128, 1, 0, plain, iv4Extended));
  // A null IV, and no IV at all, are the zero IV; ECB ignores the IV.
  Handle h = Open(VO_CIPHER_AES128, 1, 0);
  CipherSetIv(h.get(), iv16.data(), 16);
  // A null pointer resets the IV that the line above has set; the length of 16 plays no part.
  CipherSetIv(h.get(), nullptr, 16);
  Bytes out(32);
  ASSERT_EQ(CipherEncrypt(h.get(), out.data(), 32, plain.data(), 32), 0);
  EXPECT_EQ(out, Encrypt(VO_CIPHER_AES128, 1, 0, plain, Bytes(16, 0)));
  EXPECT_EQ(out, Encrypt(VO_CIPHER_AES128, 1, 0, plain));
  EXPECT_EQ(Encrypt(VO_CIPHER_AES128, 0, 0, plain, iv16), Encrypt(VO_CIPHER_AES128, 0, 0, plain));
  // An IV set before the key still counts (the one-shot jobs do that).
  CipherHandle* raw = nullptr;
  ASSERT_EQ(CipherOpen(&raw, VO_CIPHER_AES128, 1, 0, 0), 0);
  Handle early(raw);
  // Setting the key afterwards must not clear this IV, or the result would equal the zero IV one
  // instead of the reference.
  CipherSetIv(raw, iv16.data(), 16);
  ASSERT_EQ(CipherSetKey(raw, kKey.data(), 16), 0);
  ASSERT_EQ(CipherEncrypt(raw, out.data(), 32, plain.data(), 32), 0);
  EXPECT_EQ(out, reference);
  // 8-byte blocks take 8 bytes of a 16-byte IV.
  const Bytes des16 = Encrypt(VO_CIPHER_3DES, 1, 0, plain, iv16);
  EXPECT_EQ(des16, Encrypt(VO_CIPHER_3DES, 1, 0, plain, Bytes(iv16.begin(), iv16.begin() + 8)));
}

// The flags go to libgcrypt: CBC-MAC writes only the last block, ciphertext
// stealing takes a partial last block of a message longer than one block.
TEST(CipherCbcTest, Flags) {
  const Bytes plain = Pattern(48);
  const Bytes cbc = Encrypt(VO_CIPHER_AES128, 1, 0, plain);
  CipherHandle* raw = nullptr;
  ASSERT_EQ(CipherOpen(&raw, VO_CIPHER_AES128, 1, VO_CIPHER_FLAG_CBC_MAC, 0), 0);
  // raw is reused for three handles. Each one gets its owner before the variable is overwritten,
  // otherwise it would leak.
  Handle mac(raw);
  ASSERT_EQ(CipherSetKey(raw, kKey.data(), 16), 0);
  Bytes tag(16, 0xEE);
  // 48 bytes go in but only one block comes out, so a capacity of 16 is enough here, while 15
  // gives 200.
  ASSERT_EQ(CipherEncrypt(raw, tag.data(), 16, plain.data(), 48), 0);
  // With the same key and a zero IV, the tag is the last block of the ordinary CBC result.
  EXPECT_EQ(tag, Bytes(cbc.end() - 16, cbc.end()));
  EXPECT_EQ(CipherEncrypt(raw, tag.data(), 15, plain.data(), 48), 200);

  ASSERT_EQ(CipherOpen(&raw, VO_CIPHER_AES128, 1, VO_CIPHER_FLAG_CTS, 0), 0);
  Handle cts(raw);
  ASSERT_EQ(CipherSetKey(raw, kKey.data(), 16), 0);
  Bytes sealed(20);
  EXPECT_EQ(CipherEncrypt(raw, sealed.data(), 20, plain.data(), 10), 139);  // one block or less
  // Ciphertext stealing keeps the length: 20 bytes in, 20 bytes out, without padding.
  ASSERT_EQ(CipherEncrypt(raw, sealed.data(), 20, plain.data(), 20), 0);
  ASSERT_EQ(CipherOpen(&raw, VO_CIPHER_AES128, 1, VO_CIPHER_FLAG_CTS, 0), 0);
  // A new handle is needed because the first one has moved on in its chaining state.
  Handle ctsBack(raw);
  ASSERT_EQ(CipherSetKey(raw, kKey.data(), 16), 0);
  Bytes back(20);
  int length = 20;
  ASSERT_EQ(CipherDecrypt(raw, back.data(), &length, sealed.data(), 20), 0);
  EXPECT_EQ(length, 20);  // regression: type 0 used to drop a partial block
  EXPECT_EQ(back, Bytes(plain.begin(), plain.begin() + 20));
}

TEST(CipherSetCtrTest, Codes) {
  Handle aes = Open(VO_CIPHER_AES128, 0, 0);
  // The counter must have the block length of the cipher, 16 for AES and 8 for DES; other lengths
  // give 45. A null pointer or a length of 0 is accepted.
  EXPECT_EQ(CipherSetCtr(aes.get(), kKey.data(), 15), 45);
  EXPECT_EQ(CipherSetCtr(aes.get(), kKey.data(), 17), 45);
  EXPECT_EQ(CipherSetCtr(aes.get(), kKey.data(), 16), 0);
  EXPECT_EQ(CipherSetCtr(aes.get(), nullptr, 16), 0);
  EXPECT_EQ(CipherSetCtr(aes.get(), kKey.data(), 0), 0);
  Handle des = Open(VO_CIPHER_DES, 1, 0);
  EXPECT_EQ(CipherSetCtr(des.get(), kKey.data(), 8), 0);
  EXPECT_EQ(CipherSetCtr(des.get(), kKey.data(), 16), 45);
  EXPECT_EQ(CipherSetCtr(nullptr, kKey.data(), 16), 90);
  // No mode uses the counter.
  const Bytes plain = Pattern(32);
  Handle cbc = Open(VO_CIPHER_AES128, 1, 0);
  EXPECT_EQ(CipherSetCtr(cbc.get(), Pattern(16, 3).data(), 16), 0);
  Bytes out(32);
  ASSERT_EQ(CipherEncrypt(cbc.get(), out.data(), 32, plain.data(), 32), 0);
  // The reference uses no counter. Equal output shows that setting one has no effect on CBC.
  EXPECT_EQ(out, Encrypt(VO_CIPHER_AES128, 1, 0, plain));
}

// The job only borrows its pointers, so input, output and outputLength must outlive it. The
// current size of output is stored as the capacity, which means each call to this helper resets
// the length.
CipherJob MakeJob(int algorithm, int mode, const Bytes& input, Bytes* output, int* outputLength,
                  int keyLength) {
  // Zeroes all members first, so a job has no IV and no flags unless the test sets them.
  CipherJob job{};
  job.algorithm = algorithm;
  job.mode = mode;
  job.padding = 2;
  job.key = kKey.data();
  job.keyLength = keyLength;
  job.input = input.data();
  job.inputLength = static_cast<int>(input.size());
  job.output = output->data();
  *outputLength = static_cast<int>(output->size());
  job.outputLength = outputLength;
  return job;
}

TEST(CipherJobTest, RejectedJobs) {
  const Bytes input = Pattern(16);
  Bytes output(32, 0xEE);
  int outLen = 32;
  const CipherJob good = MakeJob(16, 0, input, &output, &outLen, 16);
  // Each edit spoils one member of an otherwise valid job, so a rejection can only come from that
  // member.
  struct Case {
    const char* name;
    void (*edit)(CipherJob&);
  } const kCases[] = {
      {"null key", [](CipherJob& j) { j.key = nullptr; }},
      {"null input", [](CipherJob& j) { j.input = nullptr; }},
      {"null output", [](CipherJob& j) { j.output = nullptr; }},
      {"null outputLength", [](CipherJob& j) { j.outputLength = nullptr; }},
      {"keyLength 0", [](CipherJob& j) { j.keyLength = 0; }},
      {"inputLength -1", [](CipherJob& j) { j.inputLength = -1; }},
      {"inputLength 0", [](CipherJob& j) { j.inputLength = 0; }},
      {"algorithm -1", [](CipherJob& j) { j.algorithm = -1; }},
      {"algorithm 19", [](CipherJob& j) { j.algorithm = 19; }},
      {"mode 7", [](CipherJob& j) { j.mode = 7; }},
      {"mode -1", [](CipherJob& j) { j.mode = -1; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Edits a copy, so that one case does not affect the next.
    CipherJob job = good;
    c.edit(job);
    outLen = 32;
    EXPECT_EQ(CipherEncryptJob(&job), -1);
    EXPECT_EQ(CipherDecryptJob(&job), -1);
    // A rejected job leaves both the length and the output alone, unlike a failure inside the
    // cipher, which fills or clears the output.
    EXPECT_EQ(outLen, 32);
    EXPECT_TRUE(AllBytes(output.data(), 32, 0xEE));
  }
  // The job copied below points to this variable, so its capacity is now 0.
  outLen = 0;
  CipherJob zeroCapacity = good;
  EXPECT_EQ(CipherEncryptJob(&zeroCapacity), -1);
  EXPECT_EQ(CipherEncryptJob(nullptr), -1);
  EXPECT_EQ(CipherDecryptJob(nullptr), -1);
}

TEST(CipherJobTest, KeyLengthRule) {
  const Bytes input = Pattern(5);
  Bytes out(16, 0xEE);
  int outLen = 0;
  CipherJob shortKey = MakeJob(16, 0, input, &out, &outLen, 15);
  // The job reports a short AES key as 44, where CipherSetKey itself returns -1 for 15 bytes.
  EXPECT_EQ(CipherEncryptJob(&shortKey), 44);
  EXPECT_TRUE(AllBytes(out.data(), 16, 0x42));
  // Builds the job again to restore the capacity of 16 before the decrypt call.
  shortKey = MakeJob(16, 0, input, &out, &outLen, 15);
  EXPECT_EQ(CipherDecryptJob(&shortKey), 44);
  EXPECT_EQ(outLen, 0);
  EXPECT_TRUE(AllBytes(out.data(), 16, 0));
  // A longer key is cut to the algorithm's key length.
  CipherJob longKey = MakeJob(16, 0, input, &out, &outLen, 32);
  ASSERT_EQ(CipherEncryptJob(&longKey), 0);
  EXPECT_EQ(outLen, 16);  // the encrypt job does not write it
  EXPECT_EQ(out, Encrypt(16, 0, 2, input));
  // ... which is the same as giving exactly 16 bytes.
  Bytes out2(16);
  CipherJob exact = MakeJob(16, 0, input, &out2, &outLen, 16);
  ASSERT_EQ(CipherEncryptJob(&exact), 0);
  EXPECT_EQ(out2, out);
}

TEST(CipherJobTest, ModeAndIv) {
  const Bytes input = Pattern(40);
  const Bytes iv = Pattern(8, 0x21);
  Bytes out(48);
  int outLen = 0;
  // CAST5 has 8-byte blocks, so the 40 input bytes get a full block of padding and need exactly
  // 48.
  CipherJob job = MakeJob(VO_CIPHER_CAST5, 1, input, &out, &outLen, 16);
  job.iv = iv.data();
  job.ivLength = 8;
  ASSERT_EQ(CipherEncryptJob(&job), 0);
  EXPECT_EQ(out, Encrypt(VO_CIPHER_CAST5, 1, 2, input, iv));
  Bytes back(48, 0xEE);
  CipherJob dec = MakeJob(VO_CIPHER_CAST5, 1, out, &back, &outLen, 16);
  dec.iv = iv.data();
  dec.ivLength = 8;
  ASSERT_EQ(CipherDecryptJob(&dec), 0);
  ASSERT_EQ(outLen, 40);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 40), input);
  // The 8 padding bytes were removed and their place was zeroed.
  EXPECT_TRUE(AllBytes(back.data() + 40, 8, 0));
  // A zero ivLength means no IV.
  const Bytes noIv = Encrypt(VO_CIPHER_CAST5, 1, 2, input);
  dec = MakeJob(VO_CIPHER_CAST5, 1, noIv, &back, &outLen, 16);
  // The pointer is set, but ivLength is still 0 from MakeJob, so the IV must be ignored.
  dec.iv = iv.data();
  ASSERT_EQ(CipherDecryptJob(&dec), 0);
  EXPECT_EQ(outLen, 40);
  // Mode 4 opens but cannot encrypt.
  CipherJob mode4 = MakeJob(16, 4, input, &out, &outLen, 16);
  // The failure comes from the encryption step after the handle was opened, so the output is
  // filled with 0x42.
  EXPECT_EQ(CipherEncryptJob(&mode4), 71);
  EXPECT_TRUE(AllBytes(out.data(), 48, 0x42));
  CipherJob stream = MakeJob(16, 6, input, &out, &outLen, 16);
  EXPECT_EQ(CipherEncryptJob(&stream), 71);
}

TEST(CipherSimpleTest, AesAndArcfour) {
  const Bytes five = Pattern(5);
  Bytes out(32, 0xEE);
  ASSERT_EQ(CipherEncryptSimple(16, kKey.data(), 16, five.data(), 5, out.data(), 32), 0);
  // Block ciphers run in ECB with PKCS#7 here, which the comparison with mode 0 and type 2
  // confirms.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Encrypt(16, 0, 2, five));
  EXPECT_TRUE(AllBytes(out.data() + 16, 16, 0xEE));
  Bytes back(16);
  int length = 16;
  ASSERT_EQ(CipherDecryptSimple(16, kKey.data(), 16, out.data(), 16, back.data(), &length), 0);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 5), five);

  const Bytes sixteen = Pattern(16);
  std::fill(out.begin(), out.end(), 0xEE);
  ASSERT_EQ(CipherEncryptSimple(16, kKey.data(), 16, sixteen.data(), 16, out.data(), 32), 0);
  EXPECT_EQ(out, Encrypt(16, 0, 2, sixteen));
  // A full block needs 32 bytes of output because of the added padding block, so 31 are not
  // enough.
  EXPECT_EQ(CipherEncryptSimple(16, kKey.data(), 16, sixteen.data(), 16, out.data(), 31), 200);

  Bytes rc4(32, 0xEE);
  ASSERT_EQ(CipherEncryptSimple(3, kKey.data(), 16, five.data(), 5, rc4.data(), 32), 0);
  // ARCFOUR runs as a stream without padding: only 5 bytes are written and the rest keeps its
  // filler.
  EXPECT_TRUE(AllBytes(rc4.data() + 5, 27, 0xEE));
  Bytes rc4Back(32);
  length = 32;
  ASSERT_EQ(CipherDecryptSimple(3, kKey.data(), 16, rc4.data(), 5, rc4Back.data(), &length), 0);
  EXPECT_EQ(length, 32);
  EXPECT_EQ(Bytes(rc4Back.begin(), rc4Back.begin() + 5), five);
}

TEST(CipherSimpleTest, BadPaddingGivesEmptySuccess) {
  const Bytes garbage = Encrypt(16, 0, 0, Bytes(16, 0x30));  // last byte 0x30 > 16... and no run
  Bytes out(16, 0xEE);
  int length = 16;
  EXPECT_EQ(CipherDecryptSimple(16, kKey.data(), 16, garbage.data(), 16, out.data(), &length), 0);
  // Bad padding is not reported by the code, so a caller has to check the length as well.
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(AllBytes(out.data(), 16, 0));
}

ByteBufferPtr BufferOf(const Bytes& bytes) {
  ByteBufferPtr bb = NewByteBuffer();
  bb->append(bb.get(), bytes.data(), static_cast<int>(bytes.size()));
  return bb;
}

Bytes BytesOf(const ByteBuffer* bb) { return Bytes(bb->data, bb->data + bb->length); }

TEST(AesEcbCipherTest, Members) {
  AesEcbCipher* cipher = NewAesEcbCipher();
  ASSERT_NE(cipher, nullptr);
  ASSERT_NE(cipher->handle, nullptr);
  // The length is given in bits and 128 is the only value accepted in these checks. 16, the same
  // size in bytes, is refused.
  EXPECT_EQ(cipher->setKey(cipher, kKey.data(), 192), -1);
  EXPECT_EQ(cipher->setKey(cipher, kKey.data(), 16), -1);
  ASSERT_EQ(cipher->setKey(cipher, kKey.data(), 128), 0);
  const Bytes plain = Pattern(16);
  Bytes out(32, 0xEE);
  // There is no capacity argument. The output must have room for the padded length, here 32 bytes
  // for 16 of input.
  ASSERT_EQ(cipher->encrypt(cipher, plain.data(), out.data(), 16), 0);
  EXPECT_EQ(out, Encrypt(16, 0, 2, plain));
  Bytes back(32, 0xEE);
  // decrypt returns the number of bytes removed from the end, not the plaintext length: 32 - 16 =
  // 16.
  EXPECT_EQ(cipher->decrypt(cipher, out.data(), back.data(), 32), 16);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 16), plain);
  // A failed padding check removes everything.
  EXPECT_EQ(cipher->decrypt(cipher, Encrypt(16, 0, 0, Bytes(16, 0x30)).data(), back.data(), 16),
            16);
  // On failure the return value equals the input length, which leaves a plaintext length of 0. The
  // call with a null object below follows the same rule.
  EXPECT_EQ(cipher->decrypt(cipher, out.data(), back.data(), 20), 20);  // partial block
  EXPECT_EQ(cipher->decrypt(nullptr, out.data(), back.data(), 32), 32);
  EXPECT_EQ(cipher->encrypt(nullptr, plain.data(), out.data(), 16), 90);
  EXPECT_EQ(cipher->encrypt(cipher, plain.data(), out.data(), -1), 90);
  FreeAesEcbCipher(&cipher);
  EXPECT_EQ(cipher, nullptr);
  // The pointer is null by now, so freeing again has to be harmless.
  FreeAesEcbCipher(&cipher);
  FreeAesEcbCipher(nullptr);
}

TEST(AesBufferTest, EncryptAppendsPaddedBlocksAndDecryptReverses) {
  for (size_t n : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{1000}}) {
    SCOPED_TRACE(n);
    const Bytes plain = Pattern(n);
    ByteBufferPtr in = BufferOf(plain);
    ByteBufferPtr enc = BufferOf({0xAB});  // appended behind existing bytes
    AesEncryptBuffer(kKey.data(), in.get(), enc.get());
    // One old byte plus the padded length. For n = 15 that is 1 + 16 = 17, for n = 16 already 1 +
    // 32 = 33, and for n = 1000 it is 1 + 1008.
    ASSERT_EQ(static_cast<size_t>(enc->length), 1 + (n / 16 + 1) * 16);
    Bytes cipher(enc->data + 1, enc->data + enc->length);
    EXPECT_EQ(cipher, Encrypt(16, 0, 2, plain));
    ByteBufferPtr cin = BufferOf(cipher);
    ByteBufferPtr dec = NewByteBuffer();
    AesDecryptBuffer(kKey.data(), cin.get(), dec.get());
    EXPECT_EQ(BytesOf(dec.get()), plain);
  }
  ByteBufferPtr partial = BufferOf(Pattern(20));
  ByteBufferPtr out = NewByteBuffer();
  // 20 bytes are not a whole number of blocks, so nothing is appended.
  AesDecryptBuffer(kKey.data(), partial.get(), out.get());
  EXPECT_EQ(out->length, 0);
  ByteBufferPtr empty = NewByteBuffer();
  // Empty input adds no padding block, and a null argument makes the helpers do nothing. The
  // single check at the end covers all of these calls.
  AesEncryptBuffer(kKey.data(), empty.get(), out.get());
  AesEncryptBuffer(nullptr, partial.get(), out.get());
  AesEncryptBuffer(kKey.data(), nullptr, out.get());
  AesEncryptBuffer(kKey.data(), partial.get(), nullptr);
  AesDecryptBuffer(nullptr, partial.get(), out.get());
  AesDecryptBuffer(kKey.data(), nullptr, out.get());
  AesDecryptBuffer(kKey.data(), partial.get(), nullptr);
  EXPECT_EQ(out->length, 0);
}

TEST(CipherSlotsTest, SlotsHoldTheExportedRoutines) {
  EXPECT_EQ(GlobalName[VO_SLOT_AES_ENCRYPT_BUFFER], reinterpret_cast<VoSlot>(&_SaGMa__));
  EXPECT_EQ(GlobalName[VO_SLOT_AES_DECRYPT_BUFFER], reinterpret_cast<VoSlot>(&_SaGMb__));
  EXPECT_EQ(GlobalName[VO_SLOT_NEW_AES_ECB_CIPHER], reinterpret_cast<VoSlot>(&_SaGMo__));
  EXPECT_EQ(GlobalName[VO_SLOT_FREE_AES_ECB_CIPHER], reinterpret_cast<VoSlot>(&_SaGMp__));
}

// The buffer helpers reach the object's constructor and destructor through
// their slots, so a replaced slot redirects them.
class CipherSlotRedirectTest : public testing::Test {
 protected:
  void SetUp() override {
    // The table is global to the process, so the old entries are saved before they are replaced.
    savedNew_ = GlobalName[VO_SLOT_NEW_AES_ECB_CIPHER];
    savedFree_ = GlobalName[VO_SLOT_FREE_AES_ECB_CIPHER];
    news = frees = 0;
    GlobalName[VO_SLOT_NEW_AES_ECB_CIPHER] = reinterpret_cast<VoSlot>(&CountingNew);
    GlobalName[VO_SLOT_FREE_AES_ECB_CIPHER] = reinterpret_cast<VoSlot>(&CountingFree);
  }
  // Runs even if the test body stops at a failed assertion or has emptied a slot, so later tests
  // get the original routines back.
  void TearDown() override {
    GlobalName[VO_SLOT_NEW_AES_ECB_CIPHER] = savedNew_;
    GlobalName[VO_SLOT_FREE_AES_ECB_CIPHER] = savedFree_;
  }
  // Static, because a slot holds a plain function address.
  static AesEcbCipher* CountingNew() {
    ++news;
    // Calls the exported routine directly. Going through the slot would lead back to this function
    // without end.
    return _SaGMo__();
  }
  static void CountingFree(AesEcbCipher** c) {
    ++frees;
    _SaGMp__(c);
  }
  static inline int news = 0;
  static inline int frees = 0;

 private:
  VoSlot savedNew_ = nullptr;
  VoSlot savedFree_ = nullptr;
};

TEST_F(CipherSlotRedirectTest, BufferHelpersUseSlots15And16) {
  ByteBufferPtr in = BufferOf(Pattern(10));
  ByteBufferPtr enc = NewByteBuffer();
  _SaGMa__(kKey.data(), in.get(), enc.get());
  ByteBufferPtr dec = NewByteBuffer();
  _SaGMb__(kKey.data(), enc.get(), dec.get());
  // One object for the encrypt call and one for the decrypt call, and each of them is freed again.
  EXPECT_EQ(news, 2);
  EXPECT_EQ(frees, 2);
  EXPECT_EQ(BytesOf(dec.get()), Pattern(10));
  // With the constructor slot empty nothing happens.
  GlobalName[VO_SLOT_NEW_AES_ECB_CIPHER] = nullptr;
  ByteBufferPtr none = NewByteBuffer();
  _SaGMa__(kKey.data(), in.get(), none.get());
  // An empty constructor slot has no fallback in these helpers, so the output stays empty.
  EXPECT_EQ(none->length, 0);
}

// Under ctest each test runs in its own process, so this is the process's
// first use of libgcrypt from several threads at once.
TEST(CipherLibraryTest, ConcurrentFirstUse) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread has its own buffers and shares only the constant key and the atomic counter.
    threads.emplace_back([t, &failures] {
      const Bytes plain = Pattern(100, static_cast<uint8_t>(t));
      for (int i = 0; i < 50; ++i) {
        // 112 bytes hold the padded 100 bytes for both block sizes: 104 for 8-byte blocks and 112
        // for 16-byte ones.
        Bytes out(112), back(112);
        int length = 112;
        // At the same step the threads use different algorithms, and 50 steps take each thread
        // through all 19.
        const int algorithm = (t + i) % VO_CIPHER_ALGORITHM_COUNT;
        const int b = CipherBlockLength(algorithm);
        // ARCFOUR has block length 1 and is not padded, so its ciphertext is just 100 bytes.
        const int sealed = b == 1 ? 100 : static_cast<int>(PaddedLength(100, b, 2));
        // 32 key bytes are passed for every algorithm; those with shorter keys use only the front
        // part.
        if (CipherEncryptSimple(algorithm, kKey.data(), 32, plain.data(), 100, out.data(), 112) !=
                0 ||
            CipherDecryptSimple(algorithm, kKey.data(), 32, out.data(), sealed, back.data(),
                                &length) != 0 ||
            Bytes(back.begin(), back.begin() + 100) != plain) {
          ++failures;
        }
      }
    });
  }
  // All threads must have ended before the counter is read and the captured variable goes out of
  // scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// An application that set libgcrypt up itself keeps its set-up.
TEST(CipherLibraryTest, ApplicationInitialisationIsKept) {
  // The statement runs in a child process, which ends with 0 only if the encryption worked and
  // EnsureCipherLibrary accepts the existing set-up. The initialisation done there does not reach
  // the test process.
  EXPECT_EXIT(
      {
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
          // libgcrypt requires the version check before its initialisation may be declared
          // finished.
          gcry_check_version(nullptr);
          gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        const Bytes plain = Pattern(5);
        Bytes out(16);
        const int code = CipherEncryptSimple(16, kKey.data(), 16, plain.data(), 5, out.data(), 16);
        std::exit(code == 0 && EnsureCipherLibrary() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vraxeg
