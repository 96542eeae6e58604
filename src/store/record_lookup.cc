/*
 * Looks up records in a runtime's pair table, which is loaded on first use. RecordLookup returns a
 * copy of the stored value that the caller owns, and the getters for single kinds set query->kind
 * and go through it. Secrets take another way: LendSecret has the stored item decoded in place and
 * lent to a callback, and GetSecret is that with a callback that appends to a buffer. Both ways
 * share FindRecord, which loads, builds the key from the kind and asks the table.
 */
#include "store/record_lookup.h"

#include <atomic>
#include <cstring>

#include "core/error_record.h"
#include "core/owned.h"
#include "core/pair_table.h"
#include "core/recursive_mutex.h"
#include "core/slots.h"
#include "store/item_decoder.h"
#include "store/runtime.h"
#include "store/store_load.h"
#include "store/store_profile.h"
#include "vraxeg/store.h"

namespace vraxeg {

namespace {

constexpr int kMaxLoadFailures = 3;  // the fourth failure is final

// The first test spares the lock once loading is settled; the second stops a thread that waited
// for loadLock from loading again. It can be relaxed because the lock already orders it after the
// other thread's store.
void LoadOnce(Runtime& runtime, ErrorRecord* err) {
  StoreLoadState& state = runtime.load;
  if (state.loaded.load(std::memory_order_acquire) != 0) return;
  ModuleLock lock(&state.loadLock);
  if (state.loaded.load(std::memory_order_relaxed) != 0) return;
  StoreLoad(runtime, err);
  // The first three failures raise the count from 0 to 3 and leave loaded at 0, so the next lookup
  // tries again. On the fourth, 3 < 3 is false and loaded is set just as after a success; later
  // lookups skip the load and search the table as it stands.
  if (Failed(err) && state.failures < kMaxLoadFailures) {
    ++state.failures;
  } else {
    state.loaded.store(1, std::memory_order_release);
  }
}

// BuildKey writes the key of query's kind and returns its length, or -1
// for an unknown kind.
int BuildKey(const StoreQuery* query, uint8_t (&key)[kMaxLookupKey]) {
  // Only the low byte selects the kind, so 0x105 builds the same key as 0x05.
  switch (query->kind & 0xFF) {
    case kLookupAppKey:
      key[0] = 'Q';
      key[1] = 'Z';
      // The index takes a single byte: 3 gives '3', 10 gives 58, which is ':', and 208 wraps to 0.
      key[2] = static_cast<uint8_t>('0' + query->index);
      return 3;
    case kLookupSecret:
      SecretRecordKey(query->index + 1, key);
      return kSecretKeyLength;
    case kLookupTtid:
      key[0] = 'T';
      return 1;
    case kLookupMMPid:
      key[0] = 'P';
      return 1;
    case kLookupExtraData: {
      // A name longer than kMaxLookupKey is cut to that many bytes, which keeps the copy inside
      // key. The terminating zero is not part of the key.
      const size_t length = strnlen(query->extData, kMaxLookupKey);
      std::memcpy(key, query->extData, length);
      return static_cast<int>(length);
    }
    case kLookupCheckRecord:
      std::memcpy(key, profile::kCheckRecordKey, sizeof(profile::kCheckRecordKey));
      return sizeof(profile::kCheckRecordKey);
    default:
      return -1;
  }
}

// FindRecord runs the lookup's load, key and table steps and answers the
// stored value in place: the pair pool is never reset, so it stays valid.
const VoUInt8* FindRecord(Runtime& runtime, const StoreQuery* query, ErrorRecord* err,
                          int* length) {
  LoadOnce(runtime, err);
  if (Failed(err)) return nullptr;
  uint8_t key[kMaxLookupKey] = {};
  const int keyLength = BuildKey(query, key);
  // An unknown kind answers null without marking err as failed, so callers must test the pointer
  // and not err alone.
  if (keyLength < 0) return nullptr;
  PairTable* table = RecordTable(runtime);
  const VoUInt8* value = table->get == nullptr ? nullptr : table->get(table, key, keyLength);
  if (value == nullptr) return Fail(err, kRecordLookupTag, VO_NO_RECORD);
  *length = static_cast<int>(PairRecordBytes(value).size());
  return value;
}

// Writes the kind into the caller's query. nullTag marks only the null-query failure; later ones
// carry the tags set by RecordLookup and the steps below it.
ByteBuffer* LookupByKind(Runtime& runtime, StoreQuery* query, ErrorRecord* err, uint32_t kind,
                         const char* nullTag) {
  if (query == nullptr) return Fail(err, nullTag, VO_NULL_ARGUMENT);
  query->kind = kind;
  return RecordLookup(runtime, query, err);
}

}  // namespace

ByteBuffer* RecordLookup(StoreQuery* query, ErrorRecord* err) {
  return RecordLookup(DefaultRuntime(), query, err);
}

ByteBuffer* RecordLookup(Runtime& runtime, StoreQuery* query, ErrorRecord* err) {
  ErrorRecord local;
  // The steps below report through err and test it, so a caller that passes null gets a local
  // record in its place.
  if (err == nullptr) err = &local;
  ResetErrorRecord(err, kRecordLookupTag, 7);
  if (query == nullptr) return nullptr;
  if ((query->kind & 0xFF) == kLookupExtraData && query->extData == nullptr) {
    return Fail(err, kRecordLookupTag, VO_NO_EXTRA_DATA_NAME);
  }
  // Made before the lookup, so that running out of memory here does not use up one of the load
  // attempts LoadOnce counts.
  ByteBufferPtr result = NewByteBuffer();
  if (result == nullptr) return Fail(err, kRecordLookupTag, VO_NO_MEMORY);
  int length = 0;
  const VoUInt8* value = FindRecord(runtime, query, err, &length);
  if (value == nullptr) return nullptr;
  result->append(result.get(), value, length);
  return result.release();
}

ByteBuffer* GetAppKey(StoreQuery* query, ErrorRecord* err) {
  return GetAppKey(DefaultRuntime(), query, err);
}

ByteBuffer* GetAppKey(Runtime& runtime, StoreQuery* query, ErrorRecord* err) {
  return LookupByKind(runtime, query, err, kLookupAppKey, kGetAppKeyTag);
}

ByteBuffer* GetTtid(StoreQuery* query, ErrorRecord* err) {
  return GetTtid(DefaultRuntime(), query, err);
}

ByteBuffer* GetTtid(Runtime& runtime, StoreQuery* query, ErrorRecord* err) {
  return LookupByKind(runtime, query, err, kLookupTtid, kGetTtidTag);
}

ByteBuffer* GetMMPid(StoreQuery* query, ErrorRecord* err) {
  return GetMMPid(DefaultRuntime(), query, err);
}

ByteBuffer* GetMMPid(Runtime& runtime, StoreQuery* query, ErrorRecord* err) {
  return LookupByKind(runtime, query, err, kLookupMMPid, kGetMMPidTag);
}

ByteBuffer* GetExtraData(StoreQuery* query, ErrorRecord* err) {
  return GetExtraData(DefaultRuntime(), query, err);
}

ByteBuffer* GetExtraData(Runtime& runtime, StoreQuery* query, ErrorRecord* err) {
  ResetErrorRecord(err, kGetExtraDataTag, 7);
  if (query == nullptr) return Fail(err, kGetExtraDataTag, VO_NULL_ARGUMENT, 0);
  if (query->extData == nullptr) return Fail(err, kGetExtraDataTag, VO_NULL_ARGUMENT, 1);
  // Refused by exact, case-sensitive name, before the query is changed or the store is loaded.
  if (std::strcmp(query->extData, "AppSecret") == 0) {
    return Fail(err, kGetExtraDataTag, VO_EXTRA_DATA_REFUSED, 0);
  }
  query->kind = kLookupExtraData;
  return RecordLookup(runtime, query, err);
}

ByteBuffer* GetCheckRecord(StoreQuery* query, ErrorRecord* err) {
  return GetCheckRecord(DefaultRuntime(), query, err);
}

ByteBuffer* GetCheckRecord(Runtime& runtime, StoreQuery* query, ErrorRecord* err) {
  return LookupByKind(runtime, query, err, kLookupCheckRecord, kGetCheckRecordTag);
}

void GetSecret(ByteBuffer* destination, StoreQuery* query, ErrorRecord* err) {
  GetSecret(DefaultRuntime(), destination, query, err);
}

// The extra number tells which argument was null: 1 for the query, 2 for the destination. With
// both null it is 1, as the query is tested first.
void GetSecret(Runtime& runtime, ByteBuffer* destination, StoreQuery* query, ErrorRecord* err) {
  if (query == nullptr) return FailErrorRecord(err, kGetSecretTag, VO_NULL_ARGUMENT, 1);
  if (destination == nullptr) return FailErrorRecord(err, kGetSecretTag, VO_NULL_ARGUMENT, 2);
  LendSecret(runtime, query, &AppendToBuffer, destination, err);
}

// Returns false when no item was found, and otherwise whatever LendDecodedItem answers. The
// query's kind is overwritten, as in the other getters.
bool LendSecret(Runtime& runtime, StoreQuery* query, SecretUse use, void* context,
                ErrorRecord* err) {
  if (query == nullptr) return Fail(err, kGetSecretTag, VO_NULL_ARGUMENT, 1);
  ErrorRecord local;
  if (err == nullptr) err = &local;
  query->kind = kLookupSecret;
  // RecordLookup's steps, decoding the stored item where it lies instead
  // of from a copy.
  ResetErrorRecord(err, kRecordLookupTag, 7);
  int length = 0;
  const VoUInt8* item = FindRecord(runtime, query, err, &length);
  if (Failed(err) || item == nullptr) return false;
  return LendDecodedItem(runtime, item, length, use, context, err);
}

int FindKeyIndex(const char* text, ErrorRecord* err) {
  return FindKeyIndex(DefaultRuntime(), text, err);
}

// Returns the index of the first app key equal to text. A result of 0 can mean a match at index 0,
// no match, or a null text.
int FindKeyIndex(Runtime& runtime, const char* text, ErrorRecord* err) {
  if (text == nullptr) {
    FailErrorRecord(err, kFindKeyIndexTag, VO_NULL_ARGUMENT);
    return 0;
  }
  auto getAppKey = Slot<VO_SLOT_GET_APP_KEY>();
  if (getAppKey == nullptr) return 0;
  // The slot's routine has no runtime parameter, so when it is the library's own the overload is
  // called instead and the search stays in the given runtime.
  const bool own = getAppKey == &_NS_Pd_0_;
  // Key bytes wrap after 256 indexes; the table holds 30 records.
  for (int index = 0; index < 256; ++index) {
    StoreQuery query{};
    query.index = index;
    query.kind = VO_STORE_QUERY_KIND_UNSET;
    ByteBufferPtr value(own ? GetAppKey(runtime, &query, err) : getAppKey(&query, err));
    // The first missing or empty record ends the search: with records at 0, 1 and 3, index 3 is
    // not reached. After a missing one, err keeps the failure of that last lookup.
    if (value == nullptr || value->length == 0) break;
    // Stored values carry a length and need not end in zero, which strcmp relies on. The byte goes
    // into the copy, not into the table.
    value->appendByte(value.get(), 0);
    if (std::strcmp(reinterpret_cast<const char*>(value->data), text) == 0) return index;
  }
  return 0;
}

}  // namespace vraxeg
