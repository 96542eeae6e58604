// StoreLoad over arbitrary image bytes, read through a reader over memory
// into a runtime of its own for each input: the load reports exactly the code that a plain model of
// the image format predicts (-114, -113, -46, -104, -115 or success), the table never holds more
// than 30 records, and when the pool has room every record the model finds reads back with its
// value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/owned.h"
#include "core/pair_table.h"
#include "fuzz_store_key.h"
#include "store/image_writer.h"
#include "store/item_decoder.h"
#include "store/memory_image_reader.h"
#include "store/runtime.h"
#include "store/store_load.h"
#include "store/store_profile.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

std::string ModelPayload(const uint8_t* data, size_t size, int* code) {
  std::string payload;
  const size_t chunks = size / 1024;
  for (size_t c = 0; c < chunks; ++c) {
    const uint8_t* chunk = data + 1024 * c;
    if (c == 0 && std::memcmp(chunk, "PNG", 3) != 0) {
      *code = -113;
      return payload;
    }
    for (int j = 0; j < 16; ++j) {
      const uint8_t* d = chunk + vraxeg::profile::kOffsetTable[j / 4 + 4 * (j % 4)];
      for (int l = 0; l < 32; ++l) {
        const uint8_t b = (vraxeg::profile::kMaskBytes[l] & ~d[l]) ^ d[l + 32];
        if (b == 0xFE) return payload;
        payload += static_cast<char>(b);
      }
    }
  }
  return payload;
}

std::vector<std::string> Items(const std::string& section) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < section.size()) {
    size_t end = section.find('\xFD', start);
    if (end == std::string::npos) end = section.size();
    items.push_back(section.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// Predicts the load's code and the records it stores.
int Model(const uint8_t* data, size_t size, const vraxeg::ItemKey& key, Records* records) {
  int code = 0;
  const std::string payload = ModelPayload(data, size, &code);
  if (code != 0) return code;
  const size_t split = payload.find('\xFF');
  const std::string section1 = payload.substr(0, split);
  const std::string section2 = split == std::string::npos ? "" : payload.substr(split + 1);
  if (section1.empty()) return -114;
  for (const std::string& item : Items(section1)) {
    vraxeg::ByteBufferPtr decoded = vraxeg::NewByteBuffer();
    vraxeg::SixBitDecode(reinterpret_cast<const uint8_t*>(item.data()), item.size(), decoded.get());
    if (decoded->length == 0) return -46;
    vraxeg::ByteBufferPtr text = vraxeg::NewByteBuffer();
    ErrorRecord err{};
    vraxeg::DecodeWithItemKey(decoded->data, decoded->length, key, text.get(), &err);
    const std::string plain(reinterpret_cast<const char*>(text->data),
                            static_cast<size_t>(text->length));
    const size_t equals = plain.find('=');
    if (equals == std::string::npos) return -104;
    records->emplace_back(plain.substr(0, equals), plain.substr(equals + 1));
  }
  uint8_t fixed[vraxeg::kFixedRecordLength];
  vraxeg::FixedRecordValue(fixed);
  records->emplace_back(
      std::string(reinterpret_cast<const char*>(vraxeg::profile::kFixedRecordKey), 4),
      std::string(reinterpret_cast<const char*>(fixed), sizeof(fixed)));
  if (section2.empty()) return -115;
  int n = 0;
  for (const std::string& item : Items(section2)) {
    uint8_t secretKey[6];
    vraxeg::SecretRecordKey(++n, secretKey);
    records->emplace_back(std::string(reinterpret_cast<const char*>(secretKey), 6), item);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string& publicKey = vraxeg::fuzz::FuzzPublicKey();
  const vraxeg::ItemKey key =
      vraxeg::DeriveItemKey(reinterpret_cast<const uint8_t*>(publicKey.data()), publicKey.size());
  Records records;
  const int expected = Model(data, size, key, &records);

  auto runtime = std::make_unique<vraxeg::fuzz::FuzzRuntime>();
  vraxeg::MemoryImage image;
  image.bytes = data;
  image.length = size;
  vraxeg::ArmMemoryImage(runtime->get(), &image);
  const size_t poolBefore = vraxeg::testing::PairPoolRemaining(runtime->pairPool());
  ErrorRecord err{};
  vraxeg::StoreLoad(runtime->get(), &err);
  if (err.code != expected) abort();
  PairTable* table = vraxeg::RecordTable(runtime->get());
  if (table->count < 0 || table->count > 30) abort();
  if (image.opens != 1 || image.closes != 1) abort();
  if (image.reads > static_cast<int>(size / 1024)) abort();

  // Records of an empty key or value are not stored; the others are, in
  // order, while the table and the pool have room. The earliest of equal
  // keys is the one served.
  size_t pool = 0;
  int slots = 0;
  for (const auto& [k, v] : records) {
    if (k.empty() || v.empty()) continue;
    pool += vraxeg::PoolBytesOf(k.size(), v.size());
    if (++slots > 30 || pool > poolBefore) break;
    const VoUInt8* got =
        table->get(table, reinterpret_cast<const VoUInt8*>(k.data()), static_cast<int>(k.size()));
    if (got == nullptr) abort();
    bool earlier = false;
    for (const auto& [k2, v2] : records) {
      if (&k2 == &k) break;
      earlier |= k2 == k && !v2.empty();
    }
    if (!earlier &&
        std::string(reinterpret_cast<const char*>(got), (got[-2] << 8) | got[-1]) != v) {
      abort();
    }
  }
  return 0;
}
