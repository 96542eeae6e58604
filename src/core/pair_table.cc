#include "core/pair_table.h"

#include <atomic>
#include <cstring>

#include "core/byte_reader.h"
#include "vraxeg/map.h"

namespace vraxeg {

namespace {

constexpr size_t kLengthPrefix = 2;

// Shared by every PairTable of the process and never reset: the stored
// records stay valid for the life of the library.
PairPool g_pairPool;

constexpr size_t RoundUp4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// FillBlock writes a block at start, which the caller has checked to fit.
VoUInt8* FillBlock(PairPool& pool, size_t start, const VoUInt8* bytes, size_t length) {
  ByteWriter block(pool.bytes + start, VO_PAIR_POOL_SIZE - start);
  block.WriteU16BE(static_cast<uint16_t>(length));
  block.WriteBytes(bytes, length);
  return pool.bytes + start + kLengthPrefix;
}

// Only the table's fixed slots are ever used, whatever a caller wrote into
// capacity or count.
int UsedSlots(const PairTable* table) {
  if (table->count < 0) return 0;
  return table->count > VO_PAIR_TABLE_SLOTS ? VO_PAIR_TABLE_SLOTS : table->count;
}

void PutInto(PairPool& pool, PairTable* self, const VoUInt8* key, int keyLength,
             const VoUInt8* value, uint16_t valueLength) {
  if (self == nullptr || key == nullptr || value == nullptr) return;
  if (keyLength <= 0 || valueLength == 0) return;
  if (self->count < 0 || self->count >= self->capacity || self->count >= VO_PAIR_TABLE_SLOTS) {
    return;
  }
  // Another thread's put may move the cursor between the load and the
  // swap: then the blocks are laid out again behind its pair.
  size_t keyStart = pool.cursor.load(std::memory_order_relaxed);
  size_t valueStart = 0;
  for (;;) {
    valueStart = RoundUp4(keyStart + kLengthPrefix + static_cast<size_t>(keyLength));
    const size_t valueEnd = RoundUp4(valueStart + kLengthPrefix + valueLength);
    if (valueEnd > VO_PAIR_POOL_SIZE) return;
    if (pool.cursor.compare_exchange_weak(keyStart, valueEnd, std::memory_order_relaxed)) break;
  }
  // Lengths live in 16 bits; the pool is far smaller than 64 KiB, so a key
  // that would need truncating never fits.
  const int slot = self->count;
  self->slots[2 * slot] = FillBlock(pool, keyStart, key, static_cast<size_t>(keyLength));
  self->slots[2 * slot + 1] = FillBlock(pool, valueStart, value, valueLength);
  self->count = slot + 1;
}

void PairTablePut(PairTable* self, const VoUInt8* key, int keyLength, const VoUInt8* value,
                  uint16_t valueLength) {
  PutInto(g_pairPool, self, key, keyLength, value, valueLength);
}

// Only InitPooledPairTable installs this put, so self is a PooledPairTable.
void PooledPairTablePut(PairTable* self, const VoUInt8* key, int keyLength, const VoUInt8* value,
                        uint16_t valueLength) {
  if (self == nullptr) return;
  PairPool& pool = *reinterpret_cast<PooledPairTable*>(self)->pool;
  PutInto(pool, self, key, keyLength, value, valueLength);
}

const VoUInt8* PairTableGet(PairTable* self, const VoUInt8* key, int keyLength) {
  if (self == nullptr || key == nullptr || keyLength <= 0) return nullptr;
  const int used = UsedSlots(self);
  for (int i = 0; i < used; ++i) {
    const VoUInt8* stored = self->slots[2 * i];
    if (stored == nullptr) continue;
    // The first byte rules out most keys before their length is read.
    if (stored[0] != key[0]) continue;
    const std::string_view storedKey = PairRecordBytes(stored);
    if (storedKey.size() == static_cast<size_t>(keyLength) &&
        std::memcmp(storedKey.data(), key, storedKey.size()) == 0) {
      return self->slots[2 * i + 1];
    }
  }
  return nullptr;
}

}  // namespace

PairTable* InitPairTable(PairTable* table) {
  if (table == nullptr) return nullptr;
  std::memset(table->slots, 0, sizeof(table->slots));
  table->capacity = VO_PAIR_TABLE_SLOTS;
  table->count = 0;
  table->put = PairTablePut;
  table->get = PairTableGet;
  return table;
}

PairTable* InitPooledPairTable(PooledPairTable* table, PairPool* pool) {
  if (table == nullptr || pool == nullptr) return nullptr;
  InitPairTable(&table->table);
  table->table.put = PooledPairTablePut;
  table->pool = pool;
  return &table->table;
}

namespace testing {

size_t PairPoolRemaining() { return PairPoolRemaining(g_pairPool); }

size_t PairPoolRemaining(const PairPool& pool) {
  return VO_PAIR_POOL_SIZE - pool.cursor.load(std::memory_order_relaxed);
}

void ConsumePairPool(size_t bytes) { ConsumePairPool(g_pairPool, bytes); }

void ConsumePairPool(PairPool& pool, size_t bytes) {
  size_t cursor = pool.cursor.load(std::memory_order_relaxed);
  for (;;) {
    const size_t room = VO_PAIR_POOL_SIZE - cursor;
    const size_t end = cursor + (RoundUp4(bytes) < room ? RoundUp4(bytes) : room);
    if (pool.cursor.compare_exchange_weak(cursor, end, std::memory_order_relaxed)) return;
  }
}

}  // namespace testing

}  // namespace vraxeg

extern "C" {

PairTable* _t_o_X_a_s_(PairTable* table) { return vraxeg::InitPairTable(table); }

}  // extern "C"
