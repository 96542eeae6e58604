// PairTable initialisers and test-only access to the pair pools behind
// every PairTable.
#ifndef VRAXEG_CORE_PAIR_TABLE_H_
#define VRAXEG_CORE_PAIR_TABLE_H_

#include <cstddef>
#include <string_view>

#include "core/pair_pool.h"
#include "vraxeg/map.h"

namespace vraxeg {

// InitPairTable is _t_o_X_a_s_: empties table and fills in its members;
// returns table, or null for null.
PairTable* InitPairTable(PairTable* table);

// InitPooledPairTable empties table over pool as InitPairTable does; the
// records then live as long as pool. Null for a null table or pool.
PairTable* InitPooledPairTable(PooledPairTable* table, PairPool* pool);

// PairRecordBytes: the key or value bytes at stored, a pointer that a
// PairTable's slot or get gave out (the pool keeps each block's length in
// the two bytes before it). Empty for null; stays valid for the life of
// the library. Inline: a lookup reads the length of every key it passes.
inline std::string_view PairRecordBytes(const VoUInt8* stored) {
  if (stored == nullptr) return {};
  const size_t length = static_cast<size_t>(stored[-2]) << 8 | stored[-1];  // big-endian
  return std::string_view(reinterpret_cast<const char*>(stored), length);
}

namespace testing {

// PairPoolRemaining returns how many bytes of the process's pool, or of
// pool, lie behind the cursor.
size_t PairPoolRemaining();
size_t PairPoolRemaining(const PairPool& pool);

// ConsumePairPool moves the cursor forward by bytes (rounded up to a
// multiple of 4, at most to the pool's end), as puts would. The process's
// pool is never reset: use a pool of one's own, or a process of its own.
void ConsumePairPool(size_t bytes);
void ConsumePairPool(PairPool& pool, size_t bytes);

}  // namespace testing
}  // namespace vraxeg

#endif  // VRAXEG_CORE_PAIR_TABLE_H_
