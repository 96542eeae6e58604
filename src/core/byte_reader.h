// ByteReader: a bounded cursor over bytes the library did not write. Every
// read either takes what it asks for or fails and leaves the cursor where it
// was; nothing is ever read past the end, and a length read from the input
// only ever narrows the view.
#ifndef VRAXEG_CORE_BYTE_READER_H_
#define VRAXEG_CORE_BYTE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vraxeg {

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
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

  // Little-endian integers, as the package signature formats store them.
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
