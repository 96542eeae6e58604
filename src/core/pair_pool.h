// The pair pools behind PairTables (the tables' routines are in
// core/pair_table.h).
#ifndef VRAXEG_CORE_PAIR_POOL_H_
#define VRAXEG_CORE_PAIR_POOL_H_

#include <cstddef>

#include "vraxeg/map.h"

namespace vraxeg {

// PairPool: the bytes behind PairTables, each block led by its length.
// The process has one, shared by every table _t_o_X_a_s_ prepares and
// never reset; a runtime of one's own brings its own, zeroed (a pool of
// static or value-initialised storage is empty).
struct PairPool {
  alignas(4) VoUInt8 bytes[VO_PAIR_POOL_SIZE];
  size_t cursor;
};

// PooledPairTable: a PairTable whose puts go to pool instead of the
// process's pool. The table comes first, so that its members find pool.
struct PooledPairTable {
  PairTable table;
  PairPool* pool;
};

}  // namespace vraxeg

#endif  // VRAXEG_CORE_PAIR_POOL_H_
