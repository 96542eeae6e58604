// 32 threads drive the library through GlobalName at once, as co-loaded
// components of one process do: the store's lookups (the first of them
// racing the load), signing, secret-keyed encryption, encodings, digests,
// AES jobs, a Map and a PairTable of each thread's own, and log lines while
// another thread keeps closing the Logger. Every thread runs the same
// rounds; its results must equal every other thread's, and the first
// thread's are anchored to the configuration and to libgcrypt. The
// ThreadSanitizer build runs it too, and must stay silent.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/owned.h"
#include "core/slots.h"
#include "store/signing_test_support.h"
#include "store/store_test_support.h"
#include "support/test_support.h"
#include "vraxeg/cipher.h"
#include "vraxeg/global_name.h"
#include "vraxeg/logger.h"
#include "vraxeg/map.h"

namespace vraxeg {
namespace {

using test::BufferOf;
using test::Bytes;
using test::Query;
using test::TakeText;

constexpr int kThreads = 32;
constexpr int kRounds = 100;
constexpr int kPairsPerThread = 4;  // 32 * 4 pairs of 16 bytes: a sixth of the pool

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Md5Hex: libgcrypt's MD5 of bytes, upper hex.
std::string Md5Hex(const std::string& bytes) {
  std::string digest(16, '\0');
  gcry_md_hash_buffer(GCRY_MD_MD5, digest.data(), bytes.data(), bytes.size());
  return Hex(digest);
}

std::string Lookup(VoStoreLookupFn lookup, int index, const char* name = nullptr) {
  Query query(index, 0, 0, name);
  ErrorRecord err{};
  ByteBufferPtr got(lookup(query.get(), &err));
  if (got == nullptr) return "<failed " + std::to_string(err.code) + ">";
  return Bytes(got.get());
}

std::string Sandwich(const std::string& input, int index) {
  ByteBufferPtr in = BufferOf(input), out = NewByteBuffer();
  Query query(index);
  ErrorRecord err{};
  Slot<VO_SLOT_SIGN_MD5_SANDWICH>()(in.get(), out.get(), query.get(), &err);
  return err.code != 0 ? "<failed " + std::to_string(err.code) + ">" : Bytes(out.get());
}

std::string Dispatch(const std::string& input, int index, int category) {
  ByteBufferPtr in = BufferOf(input), out = NewByteBuffer();
  Query query(index, category);
  ErrorRecord err{};
  const int result = Slot<VO_SLOT_SIGN_DISPATCHER>()(in.get(), out.get(), query.get(), &err);
  return std::to_string(result) + ":" + Bytes(out.get());
}

std::string Request(const std::string& input, int index) {
  ByteBufferPtr in = BufferOf(input), out = NewByteBuffer(), extra = BufferOf("extra");
  Query query(index);
  ErrorRecord err{};
  Slot<VO_SLOT_SIGN_REQUEST>()(in.get(), out.get(), extra.get(), query.get(), &err);
  return std::to_string(err.code) + ":" + Bytes(out.get());
}

// SecretRoundTrip encrypts plain with the secret of index and decrypts the
// text again: "<ciphertext text>|<plaintext>".
std::string SecretRoundTrip(const std::string& plain, int index) {
  ByteBufferPtr data = BufferOf(plain);
  Query query(index);
  ErrorRecord err{};
  if (Slot<VO_SLOT_ENCRYPT_WITH_SECRET>()(data.get(), nullptr, query.get(), &err) != 0) {
    return "<encrypt failed " + std::to_string(err.code) + ">";
  }
  const std::string text = Bytes(data.get());
  ByteBuffer* opened = nullptr;
  if (Slot<VO_SLOT_DECRYPT_WITH_SECRET>()(data.get(), &opened, query.get(), &err) != 0) {
    return "<decrypt failed " + std::to_string(err.code) + ">";
  }
  ByteBufferPtr owned(opened);
  return text + "|" + Bytes(owned.get());
}

std::string Encodings(const std::string& bytes) {
  ByteBufferPtr in = BufferOf(bytes);
  ByteBufferPtr b64(Slot<VO_SLOT_BASE64_ENCODE>()(in.get()));
  ByteBufferPtr back(b64 != nullptr ? Slot<VO_SLOT_BASE64_DECODE>()(b64.get()) : nullptr);
  const std::string hex = TakeText(Slot<VO_SLOT_HEX_ENCODE>()(
      reinterpret_cast<const VoUInt8*>(bytes.data()), static_cast<int>(bytes.size())));
  ByteBufferPtr hexText = BufferOf(hex);
  ByteBufferPtr unhex(Slot<VO_SLOT_HEX_DECODE>()(hexText.get()));
  const std::string sha1 = TakeText(Slot<VO_SLOT_SHA1_BASE64>()(in.get()));
  VoUInt8 md5[16] = {};
  Slot<VO_SLOT_MD5_DIGEST>()(bytes.data(), static_cast<int>(bytes.size()), md5);
  return (b64 != nullptr ? Bytes(b64.get()) : "<null>") + "|" +
         (back != nullptr && Bytes(back.get()) == bytes ? "same" : "differs") + "|" + hex + "|" +
         (unhex != nullptr && Bytes(unhex.get()) == bytes ? "same" : "differs") + "|" + sha1 + "|" +
         Hex(std::string(reinterpret_cast<const char*>(md5), 16));
}

// AesJobs runs the AES routines a component reaches: the buffer pair of
// slots 11 and 12, an AesEcbCipher of slots 15 and 16, and a CBC job.
std::string AesJobs(const std::string& plain) {
  static const VoUInt8 kKey[16] = {'s', 't', 'r', 'e', 's', 's', '-', 'k',
                                   'e', 'y', '-', '1', '2', '3', '4', '5'};
  static const VoUInt8 kIv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::string out;
  ByteBufferPtr in = BufferOf(plain), sealed = NewByteBuffer(), opened = NewByteBuffer();
  Slot<VO_SLOT_AES_ENCRYPT_BUFFER>()(kKey, in.get(), sealed.get());
  Slot<VO_SLOT_AES_DECRYPT_BUFFER>()(kKey, sealed.get(), opened.get());
  out += Hex(Bytes(sealed.get())) + "|" + (Bytes(opened.get()) == plain ? "same" : "differs");

  AesEcbCipher* cipher = Slot<VO_SLOT_NEW_AES_ECB_CIPHER>()();
  if (cipher == nullptr) return out + "|<no cipher>";
  std::string ecb((plain.size() / 16 + 1) * 16, '\0');
  const int setKey = cipher->setKey(cipher, kKey, 128);
  const int encrypted = cipher->encrypt(cipher, reinterpret_cast<const VoUInt8*>(plain.data()),
                                        reinterpret_cast<VoUInt8*>(ecb.data()),
                                        static_cast<int>(plain.size()));
  Slot<VO_SLOT_FREE_AES_ECB_CIPHER>()(&cipher);
  out += "|" + std::to_string(setKey) + "," + std::to_string(encrypted) + "," + Hex(ecb) + "," +
         (cipher == nullptr ? "freed" : "kept");

  std::string cbc(plain.size() + 16, '\0');
  int cbcLength = static_cast<int>(cbc.size());
  CipherJob job{VO_CIPHER_AES128,
                VO_CIPHER_MODE_CBC,
                0,
                VO_CIPHER_PADDING_PKCS7,
                kIv,
                16,
                kKey,
                16,
                reinterpret_cast<const VoUInt8*>(plain.data()),
                static_cast<int>(plain.size()),
                reinterpret_cast<VoUInt8*>(cbc.data()),
                &cbcLength};
  const int sealedCode = _a_g_9g_m_ode_mp_(&job);
  const std::string cbcText = cbc.substr(0, (plain.size() / 16 + 1) * 16);
  std::string back(cbcText.size(), '\0');
  int backLength = static_cast<int>(back.size());
  job.input = reinterpret_cast<const VoUInt8*>(cbcText.data());
  job.inputLength = static_cast<int>(cbcText.size());
  job.output = reinterpret_cast<VoUInt8*>(back.data());
  job.outputLength = &backLength;
  const int openedCode = _a_g_8g_m_ode_mp_(&job);
  out += "|" + std::to_string(sealedCode) + "," + std::to_string(openedCode) + "," + Hex(cbcText) +
         "," + (back.substr(0, static_cast<size_t>(backLength)) == plain ? "same" : "differs");
  return out;
}

// OwnMap fills a Map of the thread's own through put and loadBuffer (which
// reaches slots 37 and 38) and renders it.
std::string OwnMap(int round) {
  Map* map = g_newMap();
  if (map == nullptr) return "<no map>";
  const std::string r = std::to_string(round);
  map->put(map, "round", r.c_str());
  ByteBufferPtr lines = BufferOf("a\t" + r + "\nb\tx\ty\n");
  map->loadBuffer(map, lines.get());
  const std::string json = TakeText(map->toJson(map));
  const char* b = map->get(map, "b");
  const std::string result = json + "|" + std::to_string(map->count) + "|" +
                             (b != nullptr ? b : "<null>");
  g_freeMap(&map);
  return result + (map == nullptr ? "|freed" : "|kept");
}

// OwnPairTable puts the thread's pairs into a table of its own over the
// process's pool (slot 39), the store's pool too, and reads them back.
std::string OwnPairTable(int thread) {
  PairTable table;
  if (Slot<VO_SLOT_INIT_PAIR_TABLE>()(&table) != &table) return "<no table>";
  for (int i = 0; i < kPairsPerThread; ++i) {
    const VoUInt8 key[] = {'p', static_cast<VoUInt8>(thread), static_cast<VoUInt8>(i), 'k'};
    const VoUInt8 value[] = {static_cast<VoUInt8>(i), 'v', static_cast<VoUInt8>(thread), 'v'};
    table.put(&table, key, 4, value, 4);
  }
  int found = 0;
  for (int i = 0; i < kPairsPerThread; ++i) {
    const VoUInt8 key[] = {'p', static_cast<VoUInt8>(thread), static_cast<VoUInt8>(i), 'k'};
    const VoUInt8 value[] = {static_cast<VoUInt8>(i), 'v', static_cast<VoUInt8>(thread), 'v'};
    const VoUInt8* got = table.get(&table, key, 4);
    if (got != nullptr && got[-2] == 0 && got[-1] == 4 && std::memcmp(got, value, 4) == 0) ++found;
  }
  return std::to_string(table.count) + " stored, " + std::to_string(found) + " read back";
}

// One round of a thread: results that must not depend on the thread.
std::vector<std::string> Round(int thread, int round) {
  std::vector<std::string> results;
  const std::string input = "round=" + std::to_string(round) + "&stress=1";
  // Odd threads start with their pairs, so that puts race the store's load.
  if (round == 0 && thread % 2 == 1) results.push_back(OwnPairTable(thread));
  for (int index = 0; index < 3; ++index) {
    results.push_back(Lookup(Slot<VO_SLOT_GET_APP_KEY>(), index));
    results.push_back(Sandwich(input, index));
    results.push_back(Dispatch(input, index, VO_SIGN_CATEGORY_VALUE));
    results.push_back(Dispatch(input, index, VO_SIGN_CATEGORY_SHA1));
    results.push_back(Request(input, index));
    results.push_back(SecretRoundTrip(input, index));
  }
  results.push_back(Lookup(Slot<VO_SLOT_GET_TTID>(), 0));
  results.push_back(Lookup(Slot<VO_SLOT_GET_MMPID>(), 0));
  results.push_back(Lookup(Slot<VO_SLOT_GET_EXTRA_DATA>(), 0, "region"));
  results.push_back(Lookup(Slot<VO_SLOT_GET_APP_KEY>(), 3));
  results.push_back(Encodings(input));
  results.push_back(AesJobs(input));
  results.push_back(OwnMap(round));
  if (round == 0 && thread % 2 == 0) results.push_back(OwnPairTable(thread));

  Logger* logger = _D_E_VIdy_1t_nFo_();
  if (logger == nullptr) {
    results.push_back("<no logger>");
  } else {
    logger->infoFormat("s%02d-r%04d", thread, round);
    const std::string text = "s" + std::to_string(thread) + "-text-" + std::to_string(round);
    logger->debugText(text.c_str());
  }
  return results;
}

// LineIndex: where the log check counts line kind (0 info, 1 debug) of a
// thread's round.
size_t LineIndex(int thread, int round, int kind) {
  return (static_cast<size_t>(thread) * kRounds + static_cast<size_t>(round)) * 2 +
         static_cast<size_t>(kind);
}

TEST(GlobalNameStressTest, ThirtyTwoThreadsAgree) {
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(setenv("EXTERNAL_STORAGE", dir.path().c_str(), 1), 0);
  // The process's own store (this binary holds this test alone): it loads
  // on the first lookup, which the threads race for.
  test::ProcessSampleStore store;

  std::vector<std::vector<std::vector<std::string>>> results(kThreads);
  std::atomic<int> running{kThreads};
  std::latch start(kThreads + 1);
  std::thread closer([&] {
    start.arrive_and_wait();
    while (running.load() > 0) {
      _D_E_VIdy_1u_nFo_();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) results[t].push_back(Round(t, round));
      --running;
    });
  }
  for (auto& thread : threads) thread.join();
  closer.join();
  _D_E_VIdy_1u_nFo_();

  // Every thread's rounds equal the first thread's, but for the pairs'
  // place in round 0.
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(results[t].size(), static_cast<size_t>(kRounds));
    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::string> got = results[t][round];
      if (round == 0 && t % 2 == 1) std::rotate(got.begin(), got.begin() + 1, got.end());
      std::vector<std::string> first = results[0][round];
      EXPECT_EQ(got, first) << "thread " << t << " round " << round;
    }
  }

  // The first thread's results hold what the configuration and libgcrypt say.
  ASSERT_NE(gcry_check_version(nullptr), nullptr);
  const auto content = test::SampleContent();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::vector<std::string>& r = results[0][round];
    const std::string input = "round=" + std::to_string(round) + "&stress=1";
    ASSERT_EQ(r.size(), round == 0 ? 26u : 25u);
    for (int index = 0; index < 3; ++index) {
      const std::string& secret = content.secrets[static_cast<size_t>(index)];
      EXPECT_EQ(r[6 * index], content.records[static_cast<size_t>(index)].value);
      EXPECT_EQ(r[6 * index + 1], Md5Hex(secret + input + secret));
      EXPECT_EQ(r[6 * index + 2].substr(0, 2), "1:");
      EXPECT_EQ(r[6 * index + 3].substr(0, 2), "1:");
      EXPECT_EQ(r[6 * index + 4].substr(0, 2), "0:");
      EXPECT_EQ(r[6 * index + 5].substr(r[6 * index + 5].find('|') + 1), input);
    }
    EXPECT_EQ(r[18], "ttid-4711");
    EXPECT_EQ(r[19], "mmpid-0815");
    EXPECT_EQ(r[20], "eu-west=1");
    EXPECT_EQ(r[21], "<failed -111>");
    EXPECT_EQ(r[22].substr(r[22].size() - 32), Md5Hex(input));
    EXPECT_EQ(r[22].find("differs"), std::string::npos) << r[22];
    EXPECT_EQ(r[23].find("differs"), std::string::npos) << r[23];
    EXPECT_EQ(r[24], "{\"round\":\"" + std::to_string(round) + "\",\"a\":\"" +
                         std::to_string(round) + "\",\"b\":\"x\\ty\"}|3|x\ty|freed");
    if (round == 0) {
      EXPECT_EQ(r[25], std::to_string(kPairsPerThread) + " stored, " +
                           std::to_string(kPairsPerThread) + " read back");
    }
  }

  // The log holds banners and every thread's lines, each one whole.
  std::vector<int> seen(LineIndex(kThreads, 0, 0), 0);
  size_t bad = 0;
  size_t banners = 0;
  std::istringstream lines(test::ReadFile(dir.File("LogFile")));
  for (std::string line; std::getline(lines, line);) {
    int t = -1, round = -1;
    char tail = 0;
    if (line == "*******************==***==**********************") {
      ++banners;
    } else if (std::sscanf(line.c_str(), "Info:     |s%2d-r%4d%c", &t, &round, &tail) == 2 &&
               line.size() == 11 + 9 && t >= 0 && t < kThreads && round >= 0 && round < kRounds) {
      ++seen[LineIndex(t, round, 0)];
    } else if (std::sscanf(line.c_str(), "Debug:    |s%d-text-%d%c", &t, &round, &tail) == 2 &&
               t >= 0 && t < kThreads && round >= 0 && round < kRounds &&
               line == "Debug:    |s" + std::to_string(t) + "-text-" + std::to_string(round)) {
      ++seen[LineIndex(t, round, 1)];
    } else if (++bad <= 5) {
      ADD_FAILURE() << "not one whole line: \"" << line << "\"";
    }
  }
  EXPECT_EQ(bad, 0u);
  EXPECT_GE(banners, 1u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << "line " << i;
  unsetenv("EXTERNAL_STORAGE");
}

}  // namespace
}  // namespace vraxeg
