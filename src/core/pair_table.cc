#include "core/pair_table.h"

#include <cstring>

#include "vraxeg/map.h"

namespace vraxeg {

namespace {

constexpr size_t kLengthPrefix = 2;

// Shared by every PairTable of the process and never reset: the stored
// records stay valid for the life of the library.
alignas(4) VoUInt8 g_pairPool[VO_PAIR_POOL_SIZE];
size_t g_pairPoolCursor = 0;

constexpr size_t RoundUp4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

size_t BlockLength(const VoUInt8* data) {
  return (static_cast<size_t>(data[-2]) << 8) | data[-1];
}

VoUInt8* FillBlock(size_t start, const VoUInt8* bytes, size_t length) {
  VoUInt8* block = g_pairPool + start;
  block[0] = static_cast<VoUInt8>((length >> 8) & 0xFF);
  block[1] = static_cast<VoUInt8>(length & 0xFF);
  std::memcpy(block + kLengthPrefix, bytes, length);
  return block + kLengthPrefix;
}

// Only the table's fixed slots are ever used, whatever a caller wrote into
// capacity or count.
int UsedSlots(const PairTable* table) {
  if (table->count < 0) return 0;
  return table->count > VO_PAIR_TABLE_SLOTS ? VO_PAIR_TABLE_SLOTS : table->count;
}

void PairTablePut(PairTable* self, const VoUInt8* key, int keyLength, const VoUInt8* value,
                  uint16_t valueLength) {
  if (self == nullptr || key == nullptr || value == nullptr) return;
  if (keyLength <= 0 || valueLength == 0) return;
  if (self->count < 0 || self->count >= self->capacity || self->count >= VO_PAIR_TABLE_SLOTS) {
    return;
  }
  const size_t keyStart = g_pairPoolCursor;
  const size_t valueStart = RoundUp4(keyStart + kLengthPrefix + static_cast<size_t>(keyLength));
  const size_t valueEnd = RoundUp4(valueStart + kLengthPrefix + valueLength);
  if (valueEnd > VO_PAIR_POOL_SIZE) return;
  g_pairPoolCursor = valueEnd;
  // Lengths live in 16 bits; the pool is far smaller than 64 KiB, so a key
  // that would need truncating never fits.
  const int slot = self->count;
  self->slots[2 * slot] = FillBlock(keyStart, key, static_cast<size_t>(keyLength));
  self->slots[2 * slot + 1] = FillBlock(valueStart, value, valueLength);
  self->count = slot + 1;
}

const VoUInt8* PairTableGet(PairTable* self, const VoUInt8* key, int keyLength) {
  if (self == nullptr || key == nullptr || keyLength <= 0) return nullptr;
  const int used = UsedSlots(self);
  for (int i = 0; i < used; ++i) {
    const VoUInt8* stored = self->slots[2 * i];
    if (stored == nullptr) continue;
    if (BlockLength(stored) == static_cast<size_t>(keyLength) &&
        std::memcmp(stored, key, static_cast<size_t>(keyLength)) == 0) {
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

namespace testing {

size_t PairPoolRemaining() { return VO_PAIR_POOL_SIZE - g_pairPoolCursor; }

void ConsumePairPool(size_t bytes) {
  const size_t room = PairPoolRemaining();
  g_pairPoolCursor += RoundUp4(bytes) < room ? RoundUp4(bytes) : room;
}

}  // namespace testing

}  // namespace vraxeg

extern "C" {

PairTable* _t_o_X_a_s_(PairTable* table) { return vraxeg::InitPairTable(table); }

}  // extern "C"
