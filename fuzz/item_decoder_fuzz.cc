// ItemDecoder on arbitrary items: the 6-bit stage matches a plain model of
// the decoding rules, the decoder fails (-46) exactly when that stage
// yields nothing and otherwise appends text without 0 bytes, at most
// 4 x decoded - 1 bytes. The input read as a text also survives
// EncodeItem -> ItemDecoder, and as bytes SixBitEncode -> SixBitDecode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/owned.h"
#include "fuzz_buffers.h"
#include "fuzz_store_key.h"
#include "store/image_writer.h"
#include "store/item_decoder.h"

namespace {

using vraxeg::fuzz::Bytes;

bool Skipped(uint8_t c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

std::string ModelSixBit(const uint8_t* data, size_t size) {
  size_t end = size;
  int padding = 0;
  while (end > 0 && (Skipped(data[end - 1]) || data[end - 1] == '@')) {
    if (data[end - 1] == '@') ++padding;
    --end;
  }
  std::string out;
  uint64_t bits = 0;
  int groups = 0;
  for (size_t i = 0; i < end; ++i) {
    if (Skipped(data[i])) continue;
    bits = (bits << 6 | (data[i] & 0x3F)) & 0xFFFFFF;
    if (++groups % 4 == 0) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
    }
  }
  if (padding > 0) {
    const uint64_t shifted = 6 * padding >= 32 ? 0 : (bits << (6 * padding)) & 0xFFFFFFFF;
    out += static_cast<char>(shifted >> 16);
    if (padding == 1) out += static_cast<char>(shifted >> 8);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  // One runtime for the process: its cache loads the key once.
  static vraxeg::fuzz::FuzzRuntime* runtime = new vraxeg::fuzz::FuzzRuntime();
  const std::string expected = ModelSixBit(data, size);
  vraxeg::ByteBufferPtr decoded = vraxeg::NewByteBuffer();
  vraxeg::SixBitDecode(data, size, decoded.get());
  if (Bytes(decoded.get()) != expected) abort();

  vraxeg::ByteBufferPtr item = vraxeg::NewByteBuffer(static_cast<int>(size));
  item->append(item.get(), data, static_cast<int>(size));
  vraxeg::ByteBufferPtr out = vraxeg::NewByteBuffer();
  ErrorRecord err{};
  vraxeg::ItemDecoder(runtime->get(), item.get(), out.get(), &err);
  if (expected.empty()) {
    if (err.code != -46 || out->length != 0) abort();
  } else {
    if (err.code != 0) abort();
    if (std::memchr(out->data, 0, static_cast<size_t>(out->length)) != nullptr) abort();
    if (out->length > 4 * static_cast<int>(expected.size()) - 1) abort();
  }

  // The input as a text to store: up to its first 0 byte.
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  if (!text.empty()) {
    const std::string& key = vraxeg::fuzz::FuzzPublicKey();
    const vraxeg::ItemKey itemKey =
        vraxeg::DeriveItemKey(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    const std::string encoded = vraxeg::EncodeItem(text, itemKey);
    if (encoded.find_first_of("\xFD\xFE\xFF") != std::string::npos) abort();
    vraxeg::ByteBufferPtr again = vraxeg::NewByteBuffer(static_cast<int>(encoded.size()));
    again->append(again.get(), reinterpret_cast<const VoUInt8*>(encoded.data()),
                  static_cast<int>(encoded.size()));
    vraxeg::ByteBufferPtr plain = vraxeg::NewByteBuffer();
    vraxeg::ItemDecoder(runtime->get(), again.get(), plain.get(), &err);
    if (err.code != 0 || Bytes(plain.get()) != text) abort();
  }
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string sixBit = vraxeg::SixBitEncode(raw);
  vraxeg::ByteBufferPtr back = vraxeg::NewByteBuffer();
  vraxeg::SixBitDecode(reinterpret_cast<const uint8_t*>(sixBit.data()), sixBit.size(), back.get());
  if (Bytes(back.get()) != raw) abort();
  return 0;
}
