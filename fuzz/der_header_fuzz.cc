// Feeds arbitrary bytes to DerReadHeader, DerNewHeader, DerContent,
// DerFirstContent and DerCopyContent. Invariants: a header is refused
// exactly when an independent reading of the length rules refuses it, the
// accepted lengths agree and stay within the input, and the content copies
// are exactly the bytes after the header.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/certificate.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

struct Reference {
  bool ok = false;
  uint64_t total = 0, header = 0, content = 0;
};

// Short form; 0x80 up to the first "00 00" after the header (or, without
// one, the last two bytes); long form with only the last four length bytes
// counting. The content must fit in what follows the header.
Reference ReadReference(const uint8_t* data, size_t size) {
  Reference r;
  if (size < 2) return r;
  const uint8_t b = data[1];
  if (b < 0x80) {
    r.header = 2;
    r.content = b;
    r.total = 2 + r.content;
  } else if (b == 0x80) {
    if (size <= 2) return r;
    r.header = 2;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t end = rest.find(std::string_view("\0\0", 2));
    if (end != std::string_view::npos) {
      r.content = end;
      r.total = end + 4;
    } else {
      if (size < 4) return r;
      r.total = size;
      r.content = size - 4;
    }
  } else {
    const size_t count = b - 0x80u;
    r.header = count + 2;
    if (size < r.header) return r;
    for (size_t i = count > 4 ? count - 4 : 0; i < count; ++i)
      r.content = r.content * 256 + data[2 + i];
    r.total = r.header + r.content;
  }
  if (r.header + r.content > size) return Reference{};
  r.ok = true;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int n = static_cast<int>(size);
  ByteBuffer* bb = g_newByteSize(n);
  bb->append(bb, data, n);

  const Reference want = ReadReference(data, size);
  DerHeader h{-1, -1, -1};
  _D_E_VIdy_2i_nFo_(bb, &h);
  Check((h.totalLength != 0) == want.ok, "refused exactly when the rules refuse");
  DerHeader* fresh = _RSpa_g__(bb);
  Check((fresh != nullptr) == want.ok, "DerNewHeader null exactly on refusal");
  std::free(fresh);

  ByteBuffer* content = _RSpa_h__(bb, &h);
  ByteBuffer* first = _RSpa_f__(bb);
  Check((content != nullptr) == want.ok && (first != nullptr) == want.ok,
        "content exactly on success");
  if (want.ok) {
    Check(static_cast<uint64_t>(h.totalLength) == want.total, "total");
    Check(static_cast<uint64_t>(h.headerLength) == want.header, "header");
    Check(static_cast<uint64_t>(h.contentLength) == want.content, "content");
    Check(h.totalLength <= n && h.headerLength + h.contentLength <= h.totalLength, "within input");
    Check(content->length == h.contentLength && first->length == h.contentLength, "content length");
    Check(h.contentLength == 0 ||
              (std::memcmp(content->data, data + h.headerLength, h.contentLength) == 0 &&
               std::memcmp(first->data, content->data, h.contentLength) == 0),
          "content bytes");
    ByteBuffer* appended = g_newByteSize(0);
    _D_E_VIdy_2h_nFo_(bb, appended, &h);
    _D_E_VIdy_2h_nFo_(bb, bb, &h);  // in place
    Check(appended->length == h.contentLength && bb->length == h.contentLength, "copy lengths");
    Check(
        h.contentLength == 0 || (std::memcmp(appended->data, content->data, h.contentLength) == 0 &&
                                 std::memcmp(bb->data, content->data, h.contentLength) == 0),
        "copy bytes");
    g_freeByte(appended);
  }
  g_freeByte(content);
  g_freeByte(first);
  g_freeByte(bb);
  return 0;
}
