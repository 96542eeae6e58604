// ByteReader: a bounded cursor over bytes the library did not write. Every
// read either takes what it asks for or fails and leaves the cursor where it
// was; nothing is ever read past the end, and a length read from the input
// only ever narrows the view.
#ifndef VRAXEG_CORE_BYTE_READER_H_
#define VRAXEG_CORE_BYTE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vraxeg {

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
  // The reader only views its bytes: a temporary would be gone before the
  // first read.
  explicit ByteReader(std::string&&) = delete;
  ByteReader(const void* data, size_t size)
      : bytes_(static_cast<const char*>(data), size) {}

  size_t remaining() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::string_view rest() const { return bytes_; }

  // ReadBytes takes the next n bytes.
  bool ReadBytes(size_t n, std::string_view* out) {
    if (n > bytes_.size()) return false;
    *out = bytes_.substr(0, n);
    bytes_.remove_prefix(n);
    return true;
  }
  bool Skip(size_t n) {
    std::string_view ignored;
    return ReadBytes(n, &ignored);
  }

  bool ReadU8(uint8_t* out) { return ReadLE(1, out); }
  // Little-endian integers, as the zip and package signature formats store
  // them.
  bool ReadU16LE(uint16_t* out) { return ReadLE(2, out); }
  bool ReadU32LE(uint32_t* out) { return ReadLE(4, out); }
  bool ReadU64LE(uint64_t* out) { return ReadLE(8, out); }

  // ReadU32LengthPrefixed takes a 32-bit little-endian length and that many
  // bytes as a reader of their own.
  bool ReadU32LengthPrefixed(ByteReader* out) {
    ByteReader saved = *this;
    uint32_t length = 0;
    std::string_view body;
    if (!ReadU32LE(&length) || !ReadBytes(length, &body)) {
      *this = saved;
      return false;
    }
    *out = ByteReader(body);
    return true;
  }
  // DerElement: one DER element as it stands in the input.
  struct DerElement {
    uint8_t tag = 0;
    std::string_view content;
    std::string_view whole;  // tag and length bytes, then the content
  };
  // ReadDerElement takes one element with a definite length of at most
  // four length bytes and a low tag number: all that certificates and
  // signature blocks use.
  bool ReadDerElement(DerElement* out) {
    ByteReader saved = *this;
    uint8_t tag = 0, first = 0;
    size_t length = 0;
    bool ok = ReadU8(&tag) && (tag & 0x1f) != 0x1f && ReadU8(&first);
    if (ok && first < 0x80) {
      length = first;
    } else if (ok) {
      const int count = first & 0x7f;
      ok = count >= 1 && count <= 4;
      for (int i = 0; ok && i < count; ++i) {
        uint8_t b = 0;
        ok = ReadU8(&b);
        length = (length << 8) | b;
      }
    }
    std::string_view content;
    if (!ok || !ReadBytes(length, &content)) {
      *this = saved;
      return false;
    }
    out->tag = tag;
    out->content = content;
    out->whole = saved.bytes_.substr(0, saved.bytes_.size() - bytes_.size());
    return true;
  }
  // ReadDerTagged is ReadDerElement for an element of the given tag only.
  bool ReadDerTagged(uint8_t tag, DerElement* out) {
    ByteReader saved = *this;
    if (ReadDerElement(out) && out->tag == tag) return true;
    *this = saved;
    return false;
  }

  bool ReadU64LengthPrefixed(ByteReader* out) {
    ByteReader saved = *this;
    uint64_t length = 0;
    std::string_view body;
    if (!ReadU64LE(&length) || length > bytes_.size() || !ReadBytes(static_cast<size_t>(length), &body)) {
      *this = saved;
      return false;
    }
    *out = ByteReader(body);
    return true;
  }

 private:
  template <typename T>
  bool ReadLE(size_t n, T* out) {
    if (n > bytes_.size()) return false;
    T value = 0;
    for (size_t i = 0; i < n; ++i) {
      value |= static_cast<T>(static_cast<uint8_t>(bytes_[i])) << (8 * i);
    }
    bytes_.remove_prefix(n);
    *out = value;
    return true;
  }

  std::string_view bytes_;
};

}  // namespace vraxeg

#endif  // VRAXEG_CORE_BYTE_READER_H_
