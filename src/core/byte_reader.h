// ByteReader: a bounded cursor over bytes the library did not write. Every
// read either takes what it asks for or fails and leaves the cursor where it
// was; nothing is ever read past the end, and a length read from the input
// only ever narrows the view.
//
// ByteWriter: its counterpart for output, over a fixed span or a growing
// vector. A write either puts all its bytes or fails; the first failure is
// sticky, so a writer can be checked once, after the last write.
//
// Neither keeps anything but its view; one object belongs to one thread.
#ifndef VRAXEG_CORE_BYTE_READER_H_
#define VRAXEG_CORE_BYTE_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vraxeg {

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
  // The reader only views its bytes: a temporary would be gone before the
  // first read.
  explicit ByteReader(std::string&&) = delete;
  // A null data is an empty input, whatever size says.
  ByteReader(const void* data, size_t size)
      : bytes_(data != nullptr ? std::string_view(static_cast<const char*>(data), size)
                               : std::string_view()) {}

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
  // Big-endian integers, as DER, zlib length prefixes, the pair pool and
  // the device body store them.
  bool ReadU16BE(uint16_t* out) { return ReadBE(2, out); }
  bool ReadU24BE(uint32_t* out) { return ReadBE(3, out); }
  bool ReadU32BE(uint32_t* out) { return ReadBE(4, out); }
  bool ReadU64BE(uint64_t* out) { return ReadBE(8, out); }
  // ReadUnsignedBE takes an n-byte big-endian number, 0 <= n <= 8 (0 bytes
  // read as 0); false for a larger n.
  bool ReadUnsignedBE(size_t n, uint64_t* out) { return n <= 8 && ReadBE(n, out); }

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
  // DerRules says which element headers a DER read accepts.
  //  kStrict: what certificates, keys and signing blocks hold: a low tag
  //    number and a definite length of one to four length bytes (a length
  //    need not be minimal).
  //  kLenient: the rules of the library's exported DER reader
  //    (DerReadHeader in vraxeg/certificate.h): any tag byte; a long form
  //    of 1 to 127 length bytes of which only the last four count; and one
  //    level of indefinite length, whose content ends before the first pair
  //    of zero bytes after the header, or, with no such pair, before the
  //    last two bytes of the input (at least four bytes in all).
  enum class DerRules { kStrict, kLenient };

  // DerTagLength: an element's tag and length bytes, read alone.
  struct DerTagLength {
    uint8_t tag = 0;
    size_t headerLength = 0;  // the tag byte and the length bytes
    bool indefinite = false;
    size_t contentLength = 0;  // as stated; 0 for an indefinite length
  };
  // ReadDerTagLength takes the tag and length bytes only: the content the
  // length states need not follow.
  bool ReadDerTagLength(DerTagLength* out, DerRules rules = DerRules::kStrict) {
    ByteReader saved = *this;
    DerTagLength read;
    uint8_t first = 0;
    bool ok = ReadU8(&read.tag) && ReadU8(&first) &&
              (rules == DerRules::kLenient || (read.tag & 0x1f) != 0x1f);
    if (ok && first < 0x80) {
      read.contentLength = first;
    } else if (ok && first == 0x80) {
      read.indefinite = true;
      ok = rules == DerRules::kLenient;
    } else if (ok) {
      const size_t count = first & 0x7f;
      const size_t counted = count < 4 ? count : 4;  // only the last four count
      uint64_t length = 0;
      ok = (rules == DerRules::kLenient || count <= 4) && Skip(count - counted) &&
           ReadUnsignedBE(counted, &length);
      read.contentLength = static_cast<size_t>(length);
    }
    if (!ok) {
      *this = saved;
      return false;
    }
    read.headerLength = saved.remaining() - remaining();
    *out = read;
    return true;
  }

  // DerElement: one DER element as it stands in the input.
  struct DerElement {
    uint8_t tag = 0;
    std::string_view content;
    std::string_view whole;   // tag and length bytes, content, an indefinite length's end bytes
    size_t headerLength = 0;  // tag and length bytes
    bool indefinite = false;
  };
  // ReadDerElement takes one whole element under rules; it fails when the
  // content does not fit the input.
  bool ReadDerElement(DerElement* out, DerRules rules = DerRules::kStrict) {
    ByteReader saved = *this;
    DerTagLength header;
    if (!ReadDerTagLength(&header, rules)) return false;
    std::string_view content;
    bool ok = false;
    if (!header.indefinite) {
      ok = ReadBytes(header.contentLength, &content);
    } else if (!empty()) {
      const size_t end = EndOfContents();
      if (end != std::string_view::npos) {
        ok = ReadBytes(end, &content) && Skip(2);
      } else if (remaining() >= 2) {
        ok = ReadBytes(remaining() - 2, &content) && Skip(2);
      }
    }
    if (!ok) {
      *this = saved;
      return false;
    }
    out->tag = header.tag;
    out->content = content;
    out->whole = saved.bytes_.substr(0, saved.bytes_.size() - bytes_.size());
    out->headerLength = header.headerLength;
    out->indefinite = header.indefinite;
    return true;
  }
  // ReadDerTagged is ReadDerElement (strict) for an element of the given tag
  // only.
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
    if (!ReadU64LE(&length) || length > bytes_.size() ||
        !ReadBytes(static_cast<size_t>(length), &body)) {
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

  template <typename T>
  bool ReadBE(size_t n, T* out) {
    if (n > bytes_.size()) return false;
    T value = 0;
    for (size_t i = 0; i < n; ++i) {
      value = static_cast<T>((value << 8) | static_cast<uint8_t>(bytes_[i]));
    }
    bytes_.remove_prefix(n);
    *out = value;
    return true;
  }

  // Where the first pair of zero bytes starts, or npos.
  size_t EndOfContents() const {
    for (size_t i = 0; i + 1 < bytes_.size(); ++i) {
      if (bytes_[i] == 0 && bytes_[i + 1] == 0) return i;
    }
    return std::string_view::npos;
  }

  std::string_view bytes_;
};

class ByteWriter {
 public:
  // A writer over capacity bytes at data: a write past them fails.
  ByteWriter(void* data, size_t capacity)
      : fixed_(static_cast<uint8_t*>(data)), capacity_(data != nullptr ? capacity : 0) {}
  // A writer that appends to *out, growing it; a write that would take
  // out past limit bytes, or an allocation that fails, fails. While the
  // writer lives, nothing else changes *out.
  explicit ByteWriter(std::vector<uint8_t>* out, size_t limit = std::numeric_limits<size_t>::max())
      : grown_(out), capacity_(limit), failed_(out == nullptr) {
    if (grown_ != nullptr) written_ = grown_->size();
    if (written_ > capacity_) failed_ = true;
  }
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;

  // ok: no write has failed yet.
  bool ok() const { return !failed_; }
  // written: the bytes in the destination so far (for a vector, those it
  // held before the writer came as well).
  size_t written() const { return written_; }

  // Each write puts all its bytes and answers true, or puts none and fails
  // the writer. Null data with n > 0 fails; WriteU24BE fails for a value
  // of more than 24 bits.
  bool WriteBytes(const void* data, size_t n) {
    if (n > 0 && data == nullptr) return Fail();
    uint8_t* at = nullptr;
    if (!Reserve(n, &at)) return false;
    if (n > 0) std::memcpy(at, data, n);
    return true;
  }
  bool WriteBytes(std::string_view bytes) { return WriteBytes(bytes.data(), bytes.size()); }
  bool WriteZeros(size_t n) {
    uint8_t* at = nullptr;
    if (!Reserve(n, &at)) return false;
    if (n > 0) std::memset(at, 0, n);
    return true;
  }
  bool WriteU8(uint8_t value) { return WriteBE(1, value); }
  bool WriteU16BE(uint16_t value) { return WriteBE(2, value); }
  bool WriteU24BE(uint32_t value) { return value <= 0xFFFFFF ? WriteBE(3, value) : Fail(); }
  bool WriteU32BE(uint32_t value) { return WriteBE(4, value); }
  bool WriteU64BE(uint64_t value) { return WriteBE(8, value); }

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }

  // Reserve makes room for n more bytes at *at; false (and the writer
  // failed) when there is none.
  bool Reserve(size_t n, uint8_t** at) {
    if (failed_ || n > capacity_ - written_) return Fail();
    if (grown_ != nullptr) {
      try {
        grown_->resize(written_ + n);
      } catch (const std::bad_alloc&) {
        return Fail();
      } catch (const std::length_error&) {
        return Fail();
      }
      *at = grown_->data() + written_;
    } else {
      *at = fixed_ + written_;
    }
    written_ += n;
    return true;
  }

  template <typename T>
  bool WriteBE(size_t n, T value) {
    uint8_t* at = nullptr;
    if (!Reserve(n, &at)) return false;
    for (size_t i = n; i-- > 0;) {
      at[i] = static_cast<uint8_t>(value);
      value = static_cast<T>(value >> 8);
    }
    return true;
  }

  uint8_t* fixed_ = nullptr;
  std::vector<uint8_t>* grown_ = nullptr;
  size_t capacity_ = 0;
  size_t written_ = 0;
  bool failed_ = false;
};

}  // namespace vraxeg

#endif  // VRAXEG_CORE_BYTE_READER_H_
