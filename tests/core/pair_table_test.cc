/*
 * Tests a small table of byte-string pairs whose put and get are function pointers that the
 * initialiser sets, so it must run first. A put takes a key block and a value block from a pool,
 * and get returns a pointer to the stored value bytes. Pool space is not handed back, so tests on
 * the process's pool compare the bytes remaining before and after a step. Tests that drain a pool,
 * or fill it from several threads, make their own.
 */
#include "vraxeg/map.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/pair_table.h"

namespace vraxeg {
namespace {

using testing::PairPoolRemaining;

const VoUInt8* U8(const char* s) { return reinterpret_cast<const VoUInt8*>(s); }

// The length lies in the two bytes before the data, high byte first: 0x01 0x2C gives 256 + 44 =
// 300.
size_t PrefixOf(const VoUInt8* data) { return (static_cast<size_t>(data[-2]) << 8) | data[-1]; }

PairTable NewTable() {
  PairTable table;
  // On memory that happened to be zero, a field the initialiser skipped would go unnoticed.
  std::memset(&table, 0xAB, sizeof(table));  // the initialiser must clear it all
  EXPECT_EQ(_t_o_X_a_s_(&table), &table);
  // put and get are handed the table's address on each call, so this returned copy works like the
  // table that was initialised.
  return table;
}

TEST(PairTableTest, InitialiserEmptiesTheTable) {
  EXPECT_EQ(_t_o_X_a_s_(nullptr), nullptr);
  PairTable table = NewTable();
  // Capacity counts pairs, not slots: each pair takes one slot for its key and one for its value.
  EXPECT_EQ(table.capacity, 30);
  EXPECT_EQ(table.count, 0);
  for (const VoUInt8* slot : table.slots) EXPECT_EQ(slot, nullptr);
  ASSERT_NE(table.put, nullptr);
  ASSERT_NE(table.get, nullptr);
  EXPECT_EQ(table.get(&table, U8("key"), 3), nullptr);
}

TEST(PairTableTest, PutStoresLengthPrefixedAlignedBlocks) {
  PairTable table = NewTable();
  // Other tests draw on the same pool, so only the difference from this reading means anything.
  const size_t before = PairPoolRemaining();
  const VoUInt8 value[] = {1, 2};
  table.put(&table, U8("key"), 3, value, 2);
  ASSERT_EQ(table.count, 1);
  EXPECT_EQ(PairPoolRemaining(), before - 8 - 4);  // 2+3 -> 8, 2+2 -> 4

  const VoUInt8* got = table.get(&table, U8("key"), 3);
  ASSERT_NE(got, nullptr);
  // get hands out the stored pointer itself, not a copy of the value.
  EXPECT_EQ(got, table.slots[1]);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], 2);
  EXPECT_EQ(got[-2], 0);
  EXPECT_EQ(got[-1], 2);
  const VoUInt8* key = table.slots[0];
  EXPECT_EQ(std::memcmp(key, "key", 3), 0);
  EXPECT_EQ(PrefixOf(key), 3u);
  // It is the block's start, where the length prefix sits, that is aligned to 4; the data pointer
  // is two bytes past that.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(key - 2) % 4, 0u);
  // The key block is 2 + 3 = 5 bytes rounded up to 8, which is where the value's prefix begins.
  EXPECT_EQ(got - 2, key - 2 + 8);  // the value block follows the key block

  // Wrong lengths of the right bytes, and other bytes, do not match.
  EXPECT_EQ(table.get(&table, U8("ke"), 2), nullptr);
  EXPECT_EQ(table.get(&table, U8("keyy"), 4), nullptr);
  EXPECT_EQ(table.get(&table, U8("kez"), 3), nullptr);
  EXPECT_EQ(table.get(&table, U8("key"), 0), nullptr);
  EXPECT_EQ(table.get(&table, U8("key"), -3), nullptr);
  EXPECT_EQ(table.get(&table, nullptr, 3), nullptr);
  EXPECT_EQ(table.get(nullptr, U8("key"), 3), nullptr);
}

TEST(PairTableTest, BinaryKeysLongValuesAndFirstMatch) {
  PairTable table = NewTable();
  const VoUInt8 binaryKey[] = {0, 0xFF, 0};
  const std::string longValue(300, 'v');
  table.put(&table, binaryKey, 3, U8(longValue.data()), 300);
  table.put(&table, U8("dup"), 3, U8("first"), 5);
  // A repeated key is stored as a further pair, not as an update, so the count reaches 3 and get
  // still finds the earlier value.
  table.put(&table, U8("dup"), 3, U8("second"), 6);
  ASSERT_EQ(table.count, 3);
  const VoUInt8* got = table.get(&table, binaryKey, 3);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got[-2], 0x01);  // 300 big-endian
  EXPECT_EQ(got[-1], 0x2C);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), 300), longValue);
  EXPECT_EQ(PairRecordBytes(got), longValue);
  EXPECT_EQ(PairRecordBytes(table.slots[0]), std::string_view("\0\xFF\0", 3));
  EXPECT_TRUE(PairRecordBytes(nullptr).empty());
  const VoUInt8* dup = table.get(&table, U8("dup"), 3);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dup), PrefixOf(dup)), "first");
  // This differs from binaryKey only after a zero byte, so a comparison that stopped at zero would
  // wrongly match.
  const VoUInt8 otherKey[] = {0, 0xFE, 0};
  EXPECT_EQ(table.get(&table, otherKey, 3), nullptr);

  // Tables share the pool but not their slots.
  PairTable other = NewTable();
  // The key is in the first table, over the same pool, yet a lookup sees only its own table's
  // slots.
  EXPECT_EQ(other.get(&other, U8("dup"), 3), nullptr);
}

TEST(PairTableTest, RefusedPutsStoreNothing) {
  PairTable table = NewTable();
  const size_t before = PairPoolRemaining();
  struct Case {
    const char* name;
    PairTable* table;
    const VoUInt8* key;
    int keyLength;
    const VoUInt8* value;
    uint16_t valueLength;
  };
  // Each row spoils a single argument, so the refusal can be put down to that one.
  const Case kCases[] = {
      {"null_table", nullptr, U8("k"), 1, U8("v"), 1},
      {"null_key", &table, nullptr, 1, U8("v"), 1},
      {"null_value", &table, U8("k"), 1, nullptr, 1},
      {"zero_key_length", &table, U8("k"), 0, U8("v"), 1},
      {"negative_key_length", &table, U8("k"), -1, U8("v"), 1},
      {"zero_value_length", &table, U8("k"), 1, U8("v"), 0},
      {"key_larger_than_pool", &table, U8("k"), VO_PAIR_POOL_SIZE, U8("v"), 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The pointer is read from the local table, which lets the null_table row reach put with a
    // null table argument.
    table.put(c.table, c.key, c.keyLength, c.value, c.valueLength);
    EXPECT_EQ(table.count, 0);
    // A refusal has to come before any block is taken, since a block taken for nothing would be
    // lost to the pool.
    EXPECT_EQ(PairPoolRemaining(), before);
  }
}

TEST(PairTableTest, ThirtyFirstPutStoresNothing) {
  PairTable table = NewTable();
  // Each pair takes two blocks of 4, so 30 puts use just 240 bytes, and it is the table's capacity
  // that stops the next one.
  for (int i = 0; i < 30; ++i) {
    const VoUInt8 key[] = {static_cast<VoUInt8>(i)};
    table.put(&table, key, 1, key, 1);
  }
  ASSERT_EQ(table.count, 30);
  const size_t before = PairPoolRemaining();
  table.put(&table, U8("late"), 4, U8("x"), 1);
  EXPECT_EQ(table.count, 30);
  EXPECT_EQ(PairPoolRemaining(), before);
  EXPECT_EQ(table.get(&table, U8("late"), 4), nullptr);
  // Reading all 30 back after the refused put shows that it overwrote none of them.
  for (int i = 0; i < 30; ++i) {
    const VoUInt8 key[] = {static_cast<VoUInt8>(i)};
    const VoUInt8* got = table.get(&table, key, 1);
    ASSERT_NE(got, nullptr) << i;
    EXPECT_EQ(got[0], i);
  }
}

// Exhausting a pool is for good, so these run over pools of their own;
// the process's pool and a runtime's share the same puts.
TEST(PairTableTest, SixteenBytesLeftInThePool) {
  auto pool = std::make_unique<PairPool>();
  PooledPairTable table;
  ASSERT_EQ(InitPooledPairTable(&table, pool.get()), &table.table);
  PairTable* t = &table.table;
  t->put(t, U8("early"), 5, U8("kept"), 4);
  EXPECT_EQ(t->count, 1);
  // The "early" pair took 8 + 8 bytes, so of 12288 this consumes 12256 and leaves 16.
  testing::ConsumePairPool(*pool, PairPoolRemaining(*pool) - 16);
  EXPECT_EQ(PairPoolRemaining(*pool), 16u);

  // The key block alone would fit in 16 bytes but the pair needs 20. The room must be judged for
  // both blocks together, or 12 bytes would go without a pair being stored.
  t->put(t, U8("0123456789"), 10, U8("abcd"), 4);  // blocks of 12 and 8
  EXPECT_EQ(t->count, 1);
  EXPECT_EQ(PairPoolRemaining(*pool), 16u);
  t->put(t, U8("ab"), 2, U8("cd"), 2);  // two blocks of 4
  EXPECT_EQ(t->count, 2);
  EXPECT_EQ(PairPoolRemaining(*pool), 8u);
  const VoUInt8* got = t->get(t, U8("ab"), 2);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::memcmp(got, "cd", 2), 0);

  // 2 + 1 rounds up to 4 and 2 + 2 is 4, so the need equals what is left; an exact fit is
  // accepted.
  t->put(t, U8("x"), 1, U8("yz"), 2);  // exactly the last 8 bytes
  EXPECT_EQ(t->count, 3);
  EXPECT_EQ(PairPoolRemaining(*pool), 0u);

  // Once exhausted, every table over the pool stores nothing; stored pairs
  // stay valid.
  PooledPairTable other;
  // A fresh table has free slots, so the empty pool is the only reason for its put to be refused.
  InitPooledPairTable(&other, pool.get());
  other.table.put(&other.table, U8("k"), 1, U8("v"), 1);
  t->put(t, U8("k"), 1, U8("v"), 1);
  EXPECT_EQ(other.table.count, 0);
  EXPECT_EQ(t->count, 3);
  got = t->get(t, U8("early"), 5);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::memcmp(got, "kept", 4), 0);
  EXPECT_EQ(got[-1], 4);
  EXPECT_EQ(InitPooledPairTable(nullptr, pool.get()), nullptr);
  EXPECT_EQ(InitPooledPairTable(&other, nullptr), nullptr);
}

TEST(PairTableTest, PoolEndsTheStoring) {
  // 30 pairs of 200-byte keys and values take 30 * 408 bytes: the pool
  // (12288) ends inside the 31st pair of a second table.
  auto pool = std::make_unique<PairPool>();
  const std::string bytes(200, 'p');
  int stored = 0;
  for (int t = 0; t < 2; ++t) {
    // The table goes out of scope after each pass, but the blocks it took stay used in the pool.
    PooledPairTable table;
    InitPooledPairTable(&table, pool.get());
    for (int i = 0; i < 30; ++i) {
      SCOPED_TRACE(30 * t + i);
      const size_t before = PairPoolRemaining(*pool);
      table.table.put(&table.table, U8(bytes.data()), 200, U8(bytes.data()), 200);
      // A block is 2 + 200 rounded up to 204, and a pair 408. The first table uses 30 * 408 =
      // 12240 bytes, so the second finds 48 left and each of its puts takes the other branch.
      if (table.table.count == i + 1) {
        ++stored;
        EXPECT_EQ(PairPoolRemaining(*pool), before - 408);
      } else {
        EXPECT_EQ(PairPoolRemaining(*pool), before);
        EXPECT_LT(before, 408u);
      }
    }
  }
  EXPECT_EQ(stored, VO_PAIR_POOL_SIZE / 408);
}

// Puts on separate tables from many threads at once: each pair gets blocks
// of its own, so every value reads back and the pairs fill the pool to the
// byte. Rounds over fresh pools give the threads many chances to meet.
TEST(PairTableTest, ConcurrentPutsOnSeparateTablesKeepEveryPair) {
  constexpr int kThreads = 32;
  constexpr int kPairs = 24;
  // Each block is 2 + 4 rounded up to 8, so 32 * 24 pairs of 16 bytes come to exactly 12288.
  static_assert(kThreads * kPairs * (8 + 8) == VO_PAIR_POOL_SIZE);  // 4-byte keys and values
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto pool = std::make_unique<PairPool>();
    // Sized before the threads start, so the elements stay in place while each thread works on its
    // own one.
    std::vector<PooledPairTable> tables(kThreads);
    // The latch holds the threads until all 32 have arrived, so that their puts overlap.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it; the rest is by reference and
      // outlives the join below.
      threads.emplace_back([&, t] {
        PairTable* table = InitPooledPairTable(&tables[t], pool.get());
        start.arrive_and_wait();
        for (int i = 0; i < kPairs; ++i) {
          // The bytes name the thread and the pair, and the value also the round, so a block
          // shared by two puts would read back wrong.
          const VoUInt8 key[] = {'k', static_cast<VoUInt8>(t), static_cast<VoUInt8>(i), 'k'};
          const VoUInt8 value[] = {static_cast<VoUInt8>(i), static_cast<VoUInt8>(t), 'v',
                                   static_cast<VoUInt8>(round)};
          table->put(table, key, 4, value, 4);
        }
      });
    }
    // Joining also makes the threads' writes visible to the checks that follow.
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(PairPoolRemaining(*pool), 0u);
    for (int t = 0; t < kThreads; ++t) {
      PairTable* table = &tables[t].table;
      ASSERT_EQ(table->count, kPairs) << "table " << t;
      for (int i = 0; i < kPairs; ++i) {
        const VoUInt8 key[] = {'k', static_cast<VoUInt8>(t), static_cast<VoUInt8>(i), 'k'};
        const VoUInt8 value[] = {static_cast<VoUInt8>(i), static_cast<VoUInt8>(t), 'v',
                                 static_cast<VoUInt8>(round)};
        const VoUInt8* got = table->get(table, key, 4);
        ASSERT_NE(got, nullptr) << "table " << t << " pair " << i;
        EXPECT_EQ(PairRecordBytes(got), std::string_view(reinterpret_cast<const char*>(value), 4))
            << "table " << t << " pair " << i;
      }
    }
  }
}

}  // namespace
}  // namespace vraxeg
