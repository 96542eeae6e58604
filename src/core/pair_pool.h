// The pair pools behind PairTables (the tables' routines are in
// core/pair_table.h).
#ifndef VRAXEG_CORE_PAIR_POOL_H_
#define VRAXEG_CORE_PAIR_POOL_H_

#include <atomic>
#include <cstddef>

#include "vraxeg/map.h"

namespace vraxeg {

// PairPool: the bytes behind PairTables, each block led by its length.
// The process has one, shared by every table _t_o_X_a_s_ prepares and
// never reset; a runtime of one's own brings its own, zeroed (a pool of
// static or value-initialised storage is empty).
//
// A put carves its pair's two blocks by moving the cursor with one
// compare-and-swap, so puts on different tables may run on any threads at
// once and never share a byte; the puts of one table still belong to one
// thread at a time (its count and slots have no lock).
//
// The pool is carved first come, first served and never given back: a
// co-loaded component whose tables fill the process's pool before the
// store loads leaves the store's records nowhere to go, and every lookup
// then fails with -111 (no record). That is the design; a component that
// needs much room brings a pool of its own.
struct PairPool {
  alignas(4) VoUInt8 bytes[VO_PAIR_POOL_SIZE];
  std::atomic<size_t> cursor;
};

// PooledPairTable: a PairTable whose puts go to pool instead of the
// process's pool. The table comes first, so that its members find pool.
struct PooledPairTable {
  PairTable table;
  PairPool* pool;
};

}  // namespace vraxeg

#endif  // VRAXEG_CORE_PAIR_POOL_H_
