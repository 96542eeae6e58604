// The store's lookups (and, through vraxeg/store.h, everything the
// operation table takes from the store): RecordLookup builds the key a query's kind calls for
// and answers from the RecordTable, loading the store on first use.
#ifndef VRAXEG_STORE_RECORD_LOOKUP_H_
#define VRAXEG_STORE_RECORD_LOOKUP_H_

#include "store/item_decoder.h"
#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/store.h"
#include "vraxeg/store_query.h"

namespace vraxeg {

struct Runtime;

enum LookupKind : uint32_t {
  kLookupAppKey = 0,
  kLookupSecret = 1,
  kLookupTtid = 2,
  kLookupMMPid = 3,
  kLookupExtraData = 4,
  kLookupCheckRecord = 5,
};

// The longest extra-data name a lookup reads; longer names are cut.
inline constexpr int kMaxLookupKey = 100;

// RecordLookup returns a new ByteBuffer with the record of query->kind, or
// null: -110 kind 4 without a name, -4 no result buffer, -111 no record
// (tag "_NS_Pb_0_"), a failed load's report, or (err unchanged) a kind
// outside 0..5. The first call loads the store under the load lock; a
// failed load is tried again by the next lookups, four loads in all.
// Thread-safe. err may be null.
//
// Each routine here looks up the default runtime's store, which the slots
// serve; its overload taking a runtime looks up runtime's, loaded and
// counted on its own (store/runtime.h).
ByteBuffer* RecordLookup(StoreQuery* query, ErrorRecord* err);
ByteBuffer* RecordLookup(Runtime& runtime, StoreQuery* query, ErrorRecord* err);

// The entry points set query->kind and look up. Null query: -2 with tags
// "_NS_Pd_0_", "_NS_Pf_0_", "_NS_Pg_0_", "_NS_Pi_0_". GetExtraData: -2
// extra 0 null query, extra 1 null name, -112 for "AppSecret" (tag
// "_NS_Ph_0_"). GetCheckRecord serves the application-signature check.
ByteBuffer* GetAppKey(StoreQuery* query, ErrorRecord* err);       // slot 0
ByteBuffer* GetTtid(StoreQuery* query, ErrorRecord* err);         // slot 2
ByteBuffer* GetMMPid(StoreQuery* query, ErrorRecord* err);        // slot 3
ByteBuffer* GetExtraData(StoreQuery* query, ErrorRecord* err);    // slot 4
ByteBuffer* GetCheckRecord(StoreQuery* query, ErrorRecord* err);  // slot 5
ByteBuffer* GetAppKey(Runtime& runtime, StoreQuery* query, ErrorRecord* err);
ByteBuffer* GetTtid(Runtime& runtime, StoreQuery* query, ErrorRecord* err);
ByteBuffer* GetMMPid(Runtime& runtime, StoreQuery* query, ErrorRecord* err);
ByteBuffer* GetExtraData(Runtime& runtime, StoreQuery* query, ErrorRecord* err);
ByteBuffer* GetCheckRecord(Runtime& runtime, StoreQuery* query, ErrorRecord* err);

// GetSecret appends the decoded secret number query->index to destination.
// -2 tag "_NS_Pj_0_" extra 1 null query, extra 2 null destination; the
// lookup's and ItemDecoder's failures stand.
void GetSecret(ByteBuffer* destination, StoreQuery* query, ErrorRecord* err);
void GetSecret(Runtime& runtime, ByteBuffer* destination, StoreQuery* query, ErrorRecord* err);

// LendSecret is GetSecret lending the secret to use (item_decoder.h) for
// the length of the call instead of appending it: the same resets, codes
// and tags (extra 2 does not arise). False, use not called, on failure.
bool LendSecret(Runtime& runtime, StoreQuery* query, SecretUse use, void* context,
                ErrorRecord* err);

// FindKeyIndex returns the index of the stored application key equal to
// text, or 0; when no key matched, err holds the failure that ended the
// search (-111 after the last key; -2 tag "_NS_Pe_0_" for a null text).
// It asks slot 0, or, while the slot holds the library's own GetAppKey,
// the runtime's GetAppKey.
int FindKeyIndex(const char* text, ErrorRecord* err);
int FindKeyIndex(Runtime& runtime, const char* text, ErrorRecord* err);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_RECORD_LOOKUP_H_
