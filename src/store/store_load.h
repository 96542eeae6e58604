// StoreLoad: streams the image through the ImageSource's reader, pulls the
// hidden payload out of every 1024-byte chunk and fills the RecordTable.
#ifndef VRAXEG_STORE_STORE_LOAD_H_
#define VRAXEG_STORE_STORE_LOAD_H_

#include <cstddef>
#include <cstdint>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/map.h"

namespace vraxeg {

struct Runtime;

inline constexpr int kImageChunkSize = 1024;
inline constexpr int kSpansPerChunk = 16;
inline constexpr int kHalfSpan = 32;
inline constexpr int kPayloadPerChunk = kSpansPerChunk * kHalfSpan;  // 512
inline constexpr uint8_t kItemSeparator = 0xFD;
inline constexpr uint8_t kPayloadTerminator = 0xFE;
inline constexpr uint8_t kSectionSeparator = 0xFF;
inline constexpr int kSecretKeyLength = 6;
inline constexpr int kFixedRecordLength = 512;
// The most payload a load gathers: every record lands in the pair pool
// (VO_PAIR_POOL_SIZE, 12 KiB), whose records take under 20 KiB as encoded
// items, so a payload past 64 KiB holds nothing the store could keep; an
// image that runs on without its terminator is refused at its 129th chunk.
inline constexpr int kMaxImagePayload = 64 * 1024;

// SpanStart is the offset of span j (0..15) inside a chunk: the offset
// table read column by column.
uint32_t SpanStart(int j);

// ExtractChunkPayload appends the payload bytes of one 1024-byte chunk to
// out, span by span, and returns true when it met the terminator (which is
// not appended).
bool ExtractChunkPayload(const uint8_t* chunk, ByteBuffer* out);

// SecretRecordKey writes the 6-byte key of secret n (1-based) to out.
void SecretRecordKey(int n, uint8_t out[kSecretKeyLength]);

// FixedRecordValue writes the 512-byte value of the fixed record to out.
void FixedRecordValue(uint8_t out[kFixedRecordLength]);

// RecordTable is the store's PairTable, the default runtime's; StoreLoad
// empties and fills it. The overload is runtime's.
PairTable* RecordTable();
PairTable* RecordTable(Runtime& runtime);

// StoreLoad runs one load into the RecordTable (see the store's lookups for
// when). err may be null. Failures, with tag "_NS_Pm_0_" unless given:
// -4 (extra 0..3) working buffers; tag "_SPm__": -4 chunk buffer, -4 extra 1
// no reader (a spent ImageSource), -116 no initialiser, -15 empty chunk,
// -113 no "PNG" at the start, -117 a payload past kMaxImagePayload (extra
// the chunks read; nothing after them is read); -114 no section 1, -115 no
// section 2 (the section-1 records and the fixed record stay); "_NS_Pk_0_"
// -104 an item without '='; the reader's and ItemDecoder's failures as they
// report them.
// Not thread-safe: the caller holds the store's load lock. The first form
// loads the default runtime, the overload runtime, through its own
// ImageSource and key cache into its own pair pool.
void StoreLoad(ErrorRecord* err);
void StoreLoad(Runtime& runtime, ErrorRecord* err);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_STORE_LOAD_H_
