/*
 * Fills a runtime's record table from a payload hidden in the chunks of an image. StoreLoad
 * prepares the table, StreamPayload gathers the payload through the runtime's image source, and
 * ExtractChunkPayload unmasks each chunk. The payload is then cut in two: encoded key=value items,
 * and raw secrets filed under numbered keys. The steps share err, and a failure ends the load but
 * leaves the records already put.
 */
#include "store/store_load.h"

#include <cstring>

#include "core/error_record.h"
#include "core/owned.h"
#include "core/pair_table.h"
#include "core/secret.h"
#include "core/slots.h"
#include "store/file_image_reader.h"
#include "store/image_source.h"
#include "store/item_decoder.h"
#include "store/runtime.h"
#include "store/store_profile.h"
#include "vraxeg/store.h"

namespace vraxeg {

namespace {

// A runtime of its own keeps its records in its own pool.
void PrepareRecordTable(Runtime& runtime) {
  PooledPairTable& records = runtime.records;
  if (records.pool != nullptr) {
    InitPooledPairTable(&records, records.pool);
    return;
  }
  auto init = Slot<VO_SLOT_INIT_PAIR_TABLE>();
  if (init != nullptr) {
    init(&records.table);
  } else {
    _t_o_X_a_s_(&records.table);
  }
}

// Keys and values travel as pointer and length, so the binary keys and values of the secrets may
// hold zero bytes. A record over the limit is left out without marking err.
void Put(PairTable* table, const uint8_t* key, size_t keyLength, const uint8_t* value,
         size_t valueLength) {
  // A length beyond 16 bits could only be stored cut short; such a record
  // never fits the pool anyway.
  if (keyLength > 0xFFFF || valueLength > 0xFFFF) return;
  table->put(table, key, static_cast<int>(keyLength), value, static_cast<uint16_t>(valueLength));
}

// The library's own initialisers of the package and file readers read the
// runtime's package information; any other initialiser is called as it is.
void InitReader(Runtime& runtime, ImageSource* source, ImageReader* reader) {
  const VoReaderInitFn init = source->init;
  // The cast selects the overload with the initialiser's signature, since only that one's address
  // can be stored in a source.
  if (init == static_cast<VoReaderInitFn>(&InitPackageEntryReader)) {
    return InitPackageEntryReader(runtime, reader);
  }
  // The exported name is a separate function with its own address, so both are tested. Without the
  // second test a source set up through the export would not be given this runtime.
  if (init == static_cast<VoReaderInitFn>(&InitFileImageReader) || init == &_D_E_VIdy_1m_nFo_) {
    return InitFileImageReader(runtime, reader, source->user);
  }
  init(reader, source->user);
}

// Grows by doubling so a long payload costs linear time; ByteBuffer's own
// growth adds only count + 100.
void AppendGrowing(ByteBuffer* out, const uint8_t* bytes, int count) {
  if (count <= 0) return;
  if (out->capacity - out->length < count) {
    // With capacity 1000, length 950 and count 100, only 50 bytes are free and extra becomes 1000.
    // In a buffer smaller than count, extra is count, so one growth is enough.
    const int extra = out->capacity > count ? out->capacity : count;
    if (out->grow(out, extra) != 0) return;
  }
  out->append(out, bytes, count);
}

// StreamPayload runs steps acquire .. release of a load: it reads whole
// chunks through the source's reader until the terminator and leaves the
// payload in payload; failures land in err.
void StreamPayload(Runtime& runtime, ByteBuffer* payload, ErrorRecord* err) {
  ImageSource* source = &runtime.imageSource;
  ResetErrorRecord(err, kImageChunksTag, 4);
  ByteBufferPtr chunk = NewByteBuffer(kImageChunkSize);
  if (chunk == nullptr) return FailErrorRecord(err, kImageChunksTag, VO_NO_MEMORY, 0);
  // Once acquire succeeds, every way out must release the source. The missing initialiser below
  // does so by hand and skips finalise, as no reader has been set up yet.
  if (source->acquire(source) == -1) return FailErrorRecord(err, kImageChunksTag, VO_NO_MEMORY, 1);
  if (source->init == nullptr) {
    source->release(source);
    FailErrorRecord(err, kImageChunksTag, VO_IMAGE_NO_READER);
    return;
  }
  ImageReader* reader = source->reader;
  InitReader(runtime, source, reader);
  const ReaderOps* ops = reader->ops;
  if (ops != nullptr && ops->open != nullptr) {
    ops->open(reader, err);
    if (!Failed(err) && ops->size != nullptr) {
      // The division drops an incomplete last chunk: a size of two and a half chunks gives two
      // reads. Below one chunk nothing is read, and StoreLoad then reports the empty payload as
      // VO_IMAGE_NO_RECORDS.
      const int chunks = ops->size(reader, err) / kImageChunkSize;
      for (int i = 0; i < chunks && !Failed(err); ++i) {
        chunk->clear(chunk.get());
        if (ops->read == nullptr) break;
        ops->read(reader, chunk.get(), kImageChunkSize, err);
        if (Failed(err)) break;
        if (chunk->length < 1) {
          FailErrorRecord(err, kImageChunksTag, VO_IMAGE_TRUNCATED);
          break;
        }
        // Only the first chunk is tested, at offset 0 as the reader delivers it. A chunk still
        // holding the 0x89 byte that opens a standard PNG file fails here.
        if (i == 0 && std::memcmp(chunk->data, "PNG", 3) != 0) {
          FailErrorRecord(err, kImageChunksTag, VO_IMAGE_NOT_PACKED);
          break;
        }
        const bool terminated = ExtractChunkPayload(chunk->data, payload);
        if (payload->length > kMaxImagePayload) {
          FailErrorRecord(err, kImageChunksTag, VO_IMAGE_TOO_LARGE, i + 1);
          break;
        }
        if (terminated) break;
      }
    }
  }
  // Teardown runs in the reverse order of acquire, initialise and open, and also after a failed
  // open or read, so close must cope with a reader that did not open.
  if (ops != nullptr && ops->close != nullptr) ops->close(reader, err);
  if (source->finalise != nullptr) source->finalise(reader);
  source->release(source);
}

// Items of a section end at 0xFD or at the section's end.
template <typename Fn>
void ForEachItem(const ByteBuffer* section, Fn&& fn) {
  // For ab, 0xFD, 0xFD, cd, 0xFD, fn receives ab, an empty item and cd: a doubled separator yields
  // an empty item, a final one yields nothing more. fn returns false to stop the walk.
  int start = 0;
  while (start < section->length) {
    const uint8_t* from = section->data + start;
    const void* separator =
        std::memchr(from, kItemSeparator, static_cast<size_t>(section->length - start));
    const int end = separator == nullptr
                        ? section->length
                        : static_cast<int>(static_cast<const uint8_t*>(separator) - section->data);
    if (!fn(from, end - start)) return;
    start = end + 1;
  }
}

}  // namespace

// Reads the table as four columns, so consecutive spans lie apart: j = 0, 1, 2 use entries 0, 4,
// 8, and j = 5 uses 1 + 4 * 1 = 5.
uint32_t SpanStart(int j) { return profile::kOffsetTable[(j / 4) + 4 * (j % 4)]; }

bool ExtractChunkPayload(const uint8_t* chunk, ByteBuffer* out) {
  uint8_t bytes[kPayloadPerChunk];
  int count = 0;
  bool terminated = false;
  for (int j = 0; j < kSpansPerChunk && !terminated; ++j) {
    const uint8_t* d = chunk + SpanStart(j);
    for (int l = 0; l < kHalfSpan; ++l) {
      // Each byte is split over the two halves of a span. With mask 0xF0, first half 0x3C and
      // second half 0xA5: ~0x3C is 0xC3, masked 0xC0, and the XOR gives 0x65.
      const uint8_t b = static_cast<uint8_t>((profile::kMaskBytes[l] & ~d[l]) ^ d[l + kHalfSpan]);
      if (b == kPayloadTerminator) {
        terminated = true;
        break;
      }
      bytes[count++] = b;
    }
  }
  AppendGrowing(out, bytes, count);
  SecureWipe(bytes, sizeof(bytes));
  return terminated;
}

void SecretRecordKey(int n, uint8_t out[kSecretKeyLength]) {
  out[0] = 0xFF;
  // n = 1 gives 0x81. The top bit is forced on, so numbers 128 apart share a key: 129 gives 0x81
  // too.
  out[1] = static_cast<uint8_t>(0x80 | (n & 0xFF));
  out[2] = 0xFE;
  out[3] = 0xFD;
  out[4] = 0xFC;
  out[5] = 0xFC;
}

void FixedRecordValue(uint8_t out[kFixedRecordLength]) {
  // Writes eight rows of 64 bytes, so out needs 512.
  for (int row = 0; row < 8; ++row) {
    std::memcpy(out + 64 * row, profile::kFixedRecordBytes, 32);
    std::memset(out + 64 * row + 32, 0xFF, 32);
  }
}

PairTable* RecordTable() { return RecordTable(DefaultRuntime()); }

PairTable* RecordTable(Runtime& runtime) { return &runtime.records.table; }

void StoreLoad(ErrorRecord* err) { StoreLoad(DefaultRuntime(), err); }

void StoreLoad(Runtime& runtime, ErrorRecord* err) {
  ErrorRecord local;
  if (err == nullptr) err = &local;
  PairTable* table = RecordTable(runtime);
  PrepareRecordTable(runtime);
  ResetErrorRecord(err, kStoreLoadTag, 7);
  ByteBufferPtr payload = NewByteBuffer(kPayloadPerChunk);
  if (payload == nullptr) return FailErrorRecord(err, kStoreLoadTag, VO_NO_MEMORY, 0);
  ByteBufferPtr section1 = NewByteBuffer();
  if (section1 == nullptr) return FailErrorRecord(err, kStoreLoadTag, VO_NO_MEMORY, 1);
  ByteBufferPtr section2 = NewByteBuffer();
  if (section2 == nullptr) return FailErrorRecord(err, kStoreLoadTag, VO_NO_MEMORY, 2);
  ByteBufferPtr item = NewByteBuffer();
  if (item == nullptr) return FailErrorRecord(err, kStoreLoadTag, VO_NO_MEMORY, 3);

  StreamPayload(runtime, payload.get(), err);
  if (Failed(err)) return;

  // Only the first separator divides the payload. Without one, everything counts as items, and the
  // load stores them before it fails with VO_IMAGE_NO_SECRETS.
  const int split = payload->indexOf(payload.get(), 0, kSectionSeparator);
  if (split < 0) {
    SubByteArray(payload.get(), section1.get(), 0, payload->length);
  } else {
    SubByteArray(payload.get(), section1.get(), 0, split);
    SubByteArray(payload.get(), section2.get(), split + 1, payload->length);
  }
  if (section1->length == 0) return FailErrorRecord(err, kStoreLoadTag, VO_IMAGE_NO_RECORDS);

  ForEachItem(section1.get(), [&](const uint8_t* bytes, int length) -> bool {
    ResetErrorRecord(err, kStoreItemTag, 7);
    ByteBufferPtr encoded = NewByteBuffer(length);
    if (encoded == nullptr) return Fail(err, kStoreItemTag, VO_NO_MEMORY);
    encoded->append(encoded.get(), bytes, length);
    item->clear(item.get());
    ItemDecoder(runtime, encoded.get(), item.get(), err);
    if (Failed(err)) return false;
    // The added 0 bounds both strlen calls below. The first '=' becomes a 0 as well, so ab=c=d is
    // stored as key ab with value c=d.
    item->appendByte(item.get(), 0);
    const int equals = item->indexOf(item.get(), 0, '=');
    if (equals < 0) return Fail(err, kStoreItemTag, VO_RECORD_NO_SEPARATOR);
    item->data[equals] = 0;
    const char* text = reinterpret_cast<const char*>(item->data);
    const size_t keyLength = std::strlen(text);
    const char* value = text + equals + 1;
    Put(table, item->data, keyLength, reinterpret_cast<const uint8_t*>(value), std::strlen(value));
    return true;
  });
  // Wipes the whole capacity because a short item can leave the tail of a longer one behind it. It
  // comes before the failure test so that a failed load is wiped too.
  SecureWipe(item->data, static_cast<size_t>(item->capacity));
  if (Failed(err)) return;

  uint8_t fixed[kFixedRecordLength];
  FixedRecordValue(fixed);
  Put(table, profile::kFixedRecordKey, sizeof(profile::kFixedRecordKey), fixed, sizeof(fixed));

  if (section2->length == 0) return FailErrorRecord(err, kStoreLoadTag, VO_IMAGE_NO_SECRETS);
  int n = 0;
  // Secrets are stored as they stand, without ItemDecoder. Their position is their number, counted
  // from 1, and an empty item uses one up, so reordering the section changes the keys.
  ForEachItem(section2.get(), [&](const uint8_t* bytes, int length) {
    uint8_t key[kSecretKeyLength];
    SecretRecordKey(++n, key);
    Put(table, key, sizeof(key), bytes, static_cast<size_t>(length));
    return true;
  });
}

}  // namespace vraxeg
