// PairTable initialiser and test-only access to the process-wide pair pool
// behind every PairTable.
#ifndef VRAXEG_CORE_PAIR_TABLE_H_
#define VRAXEG_CORE_PAIR_TABLE_H_

#include <cstddef>
#include <string_view>

#include "vraxeg/map.h"

namespace vraxeg {

// InitPairTable is _t_o_X_a_s_: empties table and fills in its members;
// returns table, or null for null.
PairTable* InitPairTable(PairTable* table);

// PairRecordBytes: the key or value bytes at stored, a pointer that a
// PairTable's slot or get gave out (the pool keeps each block's length in
// the two bytes before it). Empty for null; stays valid for the life of
// the library.
std::string_view PairRecordBytes(const VoUInt8* stored);

namespace testing {

// PairPoolRemaining returns how many pool bytes lie behind the cursor.
size_t PairPoolRemaining();

// ConsumePairPool moves the cursor forward by bytes (rounded up to a
// multiple of 4, at most to the pool's end), as puts would. The pool is
// never reset, so only a test that runs in its own child process may call it.
void ConsumePairPool(size_t bytes);

}  // namespace testing
}  // namespace vraxeg

#endif  // VRAXEG_CORE_PAIR_TABLE_H_
