/* Map (string-to-string, insertion order) and PairTable (fixed binary
 * key/value table over the library's one pair pool). */
#ifndef VRAXEG_MAP_H_
#define VRAXEG_MAP_H_

#include <stdint.h>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/export.h"

VRAXEG_BEGIN_C

typedef struct MapEntry {
  char* key;   /* owned by the Map */
  char* value; /* owned by the Map */
} MapEntry;

typedef struct Map Map;

/* Thirteen words; the member order is part of the interface. Each member
 * does nothing or returns null for a null Map. Texts that valueAt, keyAt
 * and get return belong to the Map until clear or g_freeMap. A Map belongs
 * to one thread. */
struct Map {
  MapEntry** entries;
  int32_t capacity;
  int32_t count;
  /* put copies both texts into a new pair at slot count; nothing when
   * either is null or an allocation fails. A full array grows by 10. */
  void (*put)(Map* self, const char* key, const char* value);
  const char* (*valueAt)(Map* self, int index);
  const char* (*keyAt)(Map* self, int index);
  /* get returns the value of the earliest pair whose key equals key. */
  const char* (*get)(Map* self, const char* key);
  void (*clear)(Map* self);
  MapEntry** (*entryArray)(Map* self);
  void (*putAll)(Map* self, Map* other);
  /* toJson renders {"k":"v",...}; keys and values are escaped as JSON
   * requires. Caller frees the text with free(); null on failure. */
  char* (*toJson)(Map* self);
  /* loadFile / loadBuffer add one pair per "key TAB value" line and stop
   * at the first empty line. mode: 1 text, 2 binary. */
  void (*loadFile)(Map* self, const char* path, int mode);
  void (*loadBuffer)(Map* self, ByteBuffer* bytes);
};

/* g_newMap returns an empty Map of 100 slots, or null. */
VRAXEG_EXPORT Map* g_newMap(void);
/* g_freeMap frees *map with all its pairs and sets *map to null. */
VRAXEG_EXPORT void g_freeMap(Map** map);

#define VO_PAIR_TABLE_SLOTS 30
#define VO_PAIR_POOL_SIZE 12288

typedef struct PairTable PairTable;

/* Sixty-four words in caller-supplied memory. Key and value bytes live in
 * the library's one pair pool, each block led by its big-endian 16-bit
 * length, so the two bytes before a value returned by get hold its length.
 * Puts on different tables may run on any threads at once (a put carves
 * its blocks with one compare-and-swap of the pool cursor); while a table
 * is being put into, it belongs to that one thread. The pool is never given
 * back: tables that fill it before the store has loaded leave the store's
 * records no room, and every lookup then fails with -111. */
struct PairTable {
  const VoUInt8* slots[2 * VO_PAIR_TABLE_SLOTS]; /* key i at 2i, value at 2i+1 */
  int32_t capacity;                              /* always 30 */
  int32_t count;
  /* put stores nothing for null bytes, zero lengths, a full table or an
   * exhausted pool; the caller reads count. */
  void (*put)(PairTable* self, const VoUInt8* key, int keyLength, const VoUInt8* value,
              uint16_t valueLength);
  /* get returns the value of the first slot whose key has exactly these
   * bytes, or null. */
  const VoUInt8* (*get)(PairTable* self, const VoUInt8* key, int keyLength);
};

/* _t_o_X_a_s_ (PairTable initialiser) empties table and fills its members;
 * returns table, or null for null. Allocates nothing. */
VRAXEG_EXPORT PairTable* _t_o_X_a_s_(PairTable* table);

VRAXEG_END_C

#endif /* VRAXEG_MAP_H_ */
