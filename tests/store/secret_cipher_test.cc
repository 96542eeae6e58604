#include "store/secret_cipher.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error_record.h"
#include "core/owned.h"
#include "store/signing_test_support.h"
#include "vraxeg/encoding.h"
#include "vraxeg/global_name.h"

namespace vraxeg {
namespace {

using test::BufferOf;
using test::Bytes;
using test::ExpectRecord;
using test::Query;
using test::SampleStore;

// What a call delivered: the result, or "<none>", and the return code.
struct Crypted {
  std::string result;
  int code;
};

using CryptFn = int (*)(Runtime&, ByteBuffer*, ByteBuffer**, StoreQuery*, ErrorRecord*);

Crypted Crypt(CryptFn crypt, Runtime& runtime, std::string_view data, Query query,
              ErrorRecord* err) {
  ByteBufferPtr in = BufferOf(data);
  ByteBuffer* holder = nullptr;
  const int code = crypt(runtime, in.get(), &holder, query.get(), err);
  ByteBufferPtr owned(holder);
  return {owned != nullptr ? Bytes(owned.get()) : "<none>", code};
}

Crypted Encrypt(Runtime& runtime, std::string_view data, Query query, ErrorRecord* err) {
  return Crypt(&EncryptWithSecret, runtime, data, query, err);
}
Crypted Decrypt(Runtime& runtime, std::string_view data, Query query, ErrorRecord* err) {
  return Crypt(&DecryptWithSecret, runtime, data, query, err);
}

std::string Mixed(Runtime& runtime, std::string_view input, Query query, ErrorRecord* err) {
  ByteBufferPtr in = BufferOf(input), out = NewByteBuffer();
  SignMixed(runtime, out.get(), in.get(), query.get(), err);
  return Bytes(out.get());
}

// The slots' routines on the process's store: see SigningTest.SlotsServeTheProcessStore.
TEST(SecretCipherTest, SlotsHoldTheOperations) {
  EXPECT_EQ(GlobalName[VO_SLOT_ENCRYPT_WITH_SECRET],
            reinterpret_cast<VoSlot>(static_cast<VoSecretCryptFn>(&EncryptWithSecret)));
  EXPECT_EQ(GlobalName[VO_SLOT_DECRYPT_WITH_SECRET],
            reinterpret_cast<VoSlot>(static_cast<VoSecretCryptFn>(&DecryptWithSecret)));
  EXPECT_EQ(GlobalName[VO_SLOT_SIGN_MIXED],
            reinterpret_cast<VoSlot>(static_cast<VoSignMixedFn>(&SignMixed)));
}

// Ciphertexts from `openssl enc -aes-128-cbc -K k -iv k | base64`, k the
// first 16 characters of the lower hex of MD5 (secret).
TEST(SecretCipherTest, MatchesOpensslAes128Cbc) {
  SampleStore store;
  const struct {
    std::string data;
    Query query;
    const char* text;
  } kCases[] = {
      {"hello", Query(0), "BBz5Hl3fTwlHcxAHEHcQ0g=="},
      {"0123456789abcdef", Query(-1), "hlvC3Fesd746AIJXuatwod/esr9VOJmN6sqXr1U7jok="},
      {std::string("\x00\x01\xff=&", 5), Query(0), "e+8iu4Ud7lYI+lduhSZJGQ=="},
      {"hello", Query(0, 0, 0, "app-key-two"), "pDgUSB5TmQSY2MaaIknPZA=="},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ErrorRecord err{};
    const Crypted encrypted = Encrypt(store, c.data, c.query, &err);
    EXPECT_EQ(encrypted.result, c.text);
    EXPECT_EQ(encrypted.code, 0);
    EXPECT_EQ(err.code, 0);
    const Crypted decrypted = Decrypt(store, c.text, c.query, &err);
    EXPECT_EQ(decrypted.result, c.data);
    EXPECT_EQ(decrypted.code, 0);
  }
  // 16 bytes of data: 32 bytes of ciphertext, 44 characters.
  ErrorRecord err{};
  EXPECT_EQ(Encrypt(store, std::string(16, 'x'), Query(1), &err).result.size(), 44u);
}

// A fixed IV (the key itself) and no tag: equal data give equal texts,
// and a changed ciphertext still decrypts, to bytes the changer steers: a
// bit flipped in one block flips the same bit of the next block's
// plaintext.
TEST(SecretCipherTest, TextsCarryNoIntegrity) {
  SampleStore store;
  ErrorRecord err{};
  const std::string data = std::string(16, 'A') + std::string(16, 'B');
  const Crypted encrypted = Encrypt(store, data, Query(0), &err);
  ASSERT_EQ(encrypted.code, 0);
  EXPECT_EQ(Encrypt(store, data, Query(0), &err).result, encrypted.result);

  ByteBufferPtr text = BufferOf(encrypted.result);
  ByteBufferPtr raw(_h_x_3_e_(text.get()));
  ASSERT_EQ(raw->length, 48);
  raw->data[0] ^= 1;
  ByteBufferPtr changed(_h_x_2_e_(raw.get()));
  const Crypted decrypted = Decrypt(store, Bytes(changed.get()), Query(0), &err);
  EXPECT_EQ(decrypted.code, 0);
  ASSERT_EQ(decrypted.result.size(), 32u);
  EXPECT_EQ(decrypted.result.substr(16), "C" + std::string(15, 'B'));
}

TEST(SecretCipherTest, WithoutHolderReplacesTheData) {
  SampleStore store;
  ErrorRecord err{};
  Query query(0);
  ByteBufferPtr data = BufferOf("hello");
  EXPECT_EQ(EncryptWithSecret(store, data.get(), nullptr, query.get(), &err), 0);
  EXPECT_EQ(Bytes(data.get()), "BBz5Hl3fTwlHcxAHEHcQ0g==");
  EXPECT_EQ(DecryptWithSecret(store, data.get(), nullptr, query.get(), &err), 0);
  EXPECT_EQ(Bytes(data.get()), "hello");
  for (int size : {1, 15, 16, 17, 1000, 70000}) {
    SCOPED_TRACE(size);
    std::string plain;
    for (int i = 0; i < size; ++i) plain += static_cast<char>(i * 31 + 7);
    const Crypted text = Encrypt(store, plain, Query(2), &err);
    ASSERT_EQ(text.code, 0);
    EXPECT_EQ(text.result.size(), static_cast<size_t>(((size / 16 + 1) * 16 + 2) / 3 * 4));
    EXPECT_EQ(Decrypt(store, text.result, Query(2), &err).result, plain);
    // Another secret: the padding check fails or other bytes come out.
    EXPECT_NE(Decrypt(store, text.result, Query(1), &err).result, plain);
  }
}

TEST(SecretCipherTest, FailuresOnlyByCode) {
  SampleStore store;
  ErrorRecord err{};
  ByteBufferPtr data = BufferOf("x");
  Query query(0);
  EXPECT_EQ(EncryptWithSecret(store, nullptr, nullptr, query.get(), &err), -2);
  EXPECT_EQ(EncryptWithSecret(store, data.get(), nullptr, nullptr, &err), -2);
  EXPECT_EQ(EncryptWithSecret(store, data.get(), nullptr, query.get(), nullptr), -2);
  EXPECT_EQ(DecryptWithSecret(store, nullptr, nullptr, query.get(), &err), -2);
  EXPECT_EQ(DecryptWithSecret(store, data.get(), nullptr, nullptr, &err), -2);
  EXPECT_EQ(DecryptWithSecret(store, data.get(), nullptr, query.get(), nullptr), -2);
  EXPECT_EQ(Bytes(data.get()), "x");

  // Reported only by the code: the record shows the last lookup's success.
  const struct {
    const char* name;
    bool decrypt;
    std::string data;
    int code;
  } kCases[] = {
      {"not base64", true, "not base64!", -4},
      {"fewer than four characters", true, "QQ=", -4},
      {"not whole blocks", true, "aGVsbG8=", 139},
      {"empty plaintext", false, "", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Crypted got = c.decrypt ? Decrypt(store, c.data, Query(0), &err)
                                  : Encrypt(store, c.data, Query(0), &err);
    EXPECT_EQ(got.result, "<none>");
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(err.code, 0);
  }
  // A block whose padding does not check decrypts to an empty result.
  const Crypted wrong = Decrypt(store, "BBz5Hl3fTwlHcxAHEHcQ0g==", Query(1), &err);
  EXPECT_EQ(wrong.code, 0);
  EXPECT_EQ(wrong.result, "");

  // Lookup failures are in the record and are the code.
  EXPECT_EQ(Encrypt(store, "x", Query(5), &err).code, -111);
  ExpectRecord(err, "_NS_Pb_0_", -111);
  EXPECT_EQ(Decrypt(store, "BBz5Hl3fTwlHcxAHEHcQ0g==", Query(0, 0, 0, "nobody"), &err).result,
            "<none>");
  ExpectRecord(err, "_NS_Pb_0_", -111);
}

TEST(SecretCipherTest, InterleaveTens) {
  std::string a25, a5 = "abcde";
  for (int i = 0; i < 25; ++i) a25 += static_cast<char>('A' + i);
  const struct {
    std::string a, b, expected;
  } kCases[] = {
      {a25, "xy", a25.substr(0, 10) + "x" + a25.substr(10, 10) + "y" + a25.substr(20) + '\0'},
      {a5, "z", "abcde" + std::string(5, '\0') + "z" + '\0'},
      {"abc", "", "abc" + std::string(1, '\0')},
      {"abcd", "", "abcd"},
      {"", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected.size());
    ErrorRecord err{};
    ByteBufferPtr a = BufferOf(c.a), b = BufferOf(c.b), out = NewByteBuffer();
    EXPECT_EQ(InterleaveTens(a.get(), b.get(), out.get(), &err), 0);
    EXPECT_EQ(Bytes(out.get()), c.expected);
    EXPECT_EQ(err.code, 0);
    EXPECT_STREQ(err.tag, "T-_SCD_b_2A");
    // The caller's A was padded.
    EXPECT_GE(a->length, 10 * b->length);
  }
  ErrorRecord err{};
  ByteBufferPtr a = BufferOf("a"), out = NewByteBuffer();
  EXPECT_EQ(InterleaveTens(a.get(), nullptr, out.get(), &err), -2);
  ExpectRecord(err, "_SCD_b_2AS_", -2);
  EXPECT_EQ(InterleaveTens(nullptr, a.get(), out.get(), nullptr), -2);
}

// Expected values from a separate Python model of the mixed signature over
// the sample configuration and TestPublicKey(), with the development
// profile's pattern and modulus.
TEST(SecretCipherTest, SignMixedMatchesPythonModel) {
  SampleStore store;
  const struct {
    std::string input;
    Query query;
    const char* expected;
  } kCases[] = {
      {"12345", Query(0), "e6c96855fb4335e9e5ce6fd3c43fb2ae"},
      // Not a number: n is 0.
      {"abc", Query(0), "e49a00e90c2f7866f013691aca59f6f5"},
      {"-98765432109", Query(1), "fbffb7042b01c273ab529cea17d493f4"},
      {"", Query(0), "7896b1b3a900439618968b7e3f425e93"},
      // extData replaces the key text; index 0 must still exist.
      {"7", Query(0, 0, 0, "custom-key"), "ace979a881dcecac8d2948985fa9c982"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    ErrorRecord err{};
    EXPECT_EQ(Mixed(store, c.input, c.query, &err), c.expected);
    EXPECT_EQ(err.code, 0);
    EXPECT_STREQ(err.tag, "T-_SCD_d_2A");
  }
}

ByteBuffer* NoPublicKey(ErrorRecord* err) {
  ResetErrorRecord(err, "__SI_b__", 6);
  return nullptr;
}
ByteBuffer* FailingPublicKey(ErrorRecord* err) {
  FailErrorRecord(err, "_t_Y_3__", -28, 5, 6);
  return nullptr;
}
ByteBuffer* NoInterleave(const char*, const char*) { return nullptr; }

TEST(SecretCipherTest, SignMixedFailures) {
  ErrorRecord err{};
  ByteBufferPtr in = BufferOf("1"), out = NewByteBuffer();
  Query query(0);
  SignMixed(nullptr, in.get(), query.get(), &err);
  ExpectRecord(err, "_SCD_a_2AS_", -2);
  SignMixed(out.get(), nullptr, query.get(), &err);
  ExpectRecord(err, "_SCD_a_2AS_", -2);
  SignMixed(out.get(), in.get(), nullptr, &err);
  ExpectRecord(err, "_SCD_a_2AS_", -2, 2);
  {
    SampleStore store;
    // The index is used as given: extData does not pick the key's index.
    EXPECT_EQ(Mixed(store, "1", Query(3, 0, 0, "app-key-zero"), &err), "");
    ExpectRecord(err, "_NS_Pb_0_", -111);
    {
      test::SlotSwap slot(VO_SLOT_GET_PUBLIC_KEY, &NoPublicKey);
      EXPECT_EQ(Mixed(store, "1", Query(0), &err), "");
      ExpectRecord(err, "_SCD_a_2AS_", -34);
    }
    {
      test::SlotSwap slot(VO_SLOT_GET_PUBLIC_KEY, &FailingPublicKey);
      EXPECT_EQ(Mixed(store, "1", Query(0), &err), "");
      EXPECT_STREQ(err.tag, "_t_Y_3__");
      EXPECT_EQ(err.code, -28);
    }
    {
      test::SlotSwap slot(VO_SLOT_XOR_INTERLEAVE, &NoInterleave);
      EXPECT_EQ(Mixed(store, "1", Query(0), &err), "");
      ExpectRecord(err, "_SCD_f_2AS_", -401);
    }
  }
}

}  // namespace
}  // namespace vraxeg
