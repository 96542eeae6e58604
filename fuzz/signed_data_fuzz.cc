// Feeds arbitrary bytes to SignedDataCertificates. Invariant: a result is
// returned exactly when an independent seven-step walk finds a certificates
// field lying inside the blob, and it holds exactly that field's content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/certificate.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// Steps over short and indefinite elements, into long-form ones; 0 when
// the step leaves the blob.
uint64_t Step(const uint8_t* d, uint64_t size, uint64_t at) {
  if (at + 2 >= size) return 0;
  const uint8_t b = d[at + 1];
  if (b < 0x80) return b + 2u;
  if (b > 0x80) return at + (b & 0x7Fu) + 2 < size ? (b & 0x7Fu) + 2 : 0;
  for (uint64_t i = at + 2; i + 1 < size; ++i) {
    if (d[i] == 0 && d[i + 1] == 0) return i + 2 < size ? i + 2 - at : 0;
  }
  return 0;
}

bool Field(const uint8_t* d, uint64_t size, uint64_t* start, uint64_t* length) {
  uint64_t at = 0;
  for (int i = 0; i < 7; ++i) {
    const uint64_t s = Step(d, size, at);
    if (s == 0) return false;
    at += s;
  }
  if (at + 2 > size) return false;
  const uint8_t b = d[at + 1];
  uint64_t header = 2, content = 0;
  if (b < 0x80) {
    content = b;
  } else if (b > 0x80) {
    header = (b & 0x7Fu) + 2;
    if (at + header > size) return false;
    for (uint64_t i = header > 6 ? header - 4 : 2; i < header; ++i)
      content = content * 256 + d[at + i];
  }
  if (at + header + content > size) return false;
  *start = at + header;
  *length = content;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ByteBuffer* blob = g_newByteSize(static_cast<int>(size));
  blob->append(blob, data, static_cast<int>(size));
  ByteBuffer* certificates = _RSpa_a__(blob);
  uint64_t start = 0, length = 0;
  const bool found = Field(data, size, &start, &length);
  Check((certificates != nullptr) == found, "result exactly when the walk finds the field");
  if (found) {
    Check(static_cast<uint64_t>(certificates->length) == length, "field length");
    Check(length == 0 || std::memcmp(certificates->data, data + start, length) == 0, "field bytes");
  }
  Check(blob->length == static_cast<int>(size) &&
            (size == 0 || std::memcmp(blob->data, data, size) == 0),
        "blob untouched");
  g_freeByte(certificates);
  g_freeByte(blob);
  return 0;
}
