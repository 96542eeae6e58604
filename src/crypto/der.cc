#include "crypto/der.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vraxeg {
namespace {

constexpr int kSignedDataSteps = 7;

bool HasBytes(const ByteBuffer* buffer) {
  return buffer != nullptr && buffer->data != nullptr && buffer->length > 0;
}

// Position of the first pair of zero bytes lying wholly inside
// bytes[from, length), or -1. Nested indefinite elements end it early: only
// one level is supported.
int64_t FindEndOfContents(const VoUInt8* bytes, int64_t from, int64_t length) {
  for (int64_t i = from; i + 1 < length; ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0) return i;
  }
  return -1;
}

// Only the last four length bytes count; the shifts drop the others.
uint32_t LongFormLength(const VoUInt8* lengthBytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | lengthBytes[i];
  return value;
}

bool FitsHeader(const ByteBuffer* buffer, const DerHeader* header) {
  if (buffer == nullptr || header == nullptr || buffer->data == nullptr) return false;
  if (header->totalLength == 0 || header->headerLength < 0 || header->contentLength < 0) {
    return false;
  }
  // A caller may hand a header of some other buffer; never trust it.
  return static_cast<int64_t>(header->headerLength) + header->contentLength <= buffer->length;
}

}  // namespace

bool ReadDerHeaderAt(const VoUInt8* bytes, int length, DerHeader* out) {
  *out = DerHeader{0, 0, 0};
  if (bytes == nullptr || length < 2) return false;
  const int lengthByte = bytes[1];
  int64_t headerLength = 2;
  int64_t contentLength = 0;
  int64_t totalLength = 0;
  if (lengthByte < 0x80) {
    contentLength = lengthByte;
    totalLength = contentLength + 2;
  } else if (lengthByte == 0x80) {
    if (length <= 2) return false;
    const int64_t end = FindEndOfContents(bytes, 2, length);
    if (end >= 0) {
      contentLength = end - 2;
      totalLength = contentLength + 4;
    } else {
      if (length < 4) return false;
      totalLength = length;
      contentLength = length - 4;
    }
  } else {
    const int count = lengthByte & 0x7F;
    headerLength = count + 2;
    if (length < headerLength) return false;
    contentLength = LongFormLength(bytes + 2, count);
    totalLength = headerLength + contentLength;
  }
  if (contentLength > length - headerLength) return false;
  out->totalLength = static_cast<int32_t>(totalLength);
  out->headerLength = static_cast<int32_t>(headerLength);
  out->contentLength = static_cast<int32_t>(contentLength);
  return true;
}

ByteBuffer* CopyDerBytes(const VoUInt8* bytes, int count) {
  if (count < 0 || (bytes == nullptr && count > 0)) return nullptr;
  ByteBuffer* copy = g_newByteSize(count);
  if (copy == nullptr) return nullptr;
  copy->append(copy, bytes, count);
  if (copy->length != count) {
    g_freeByte(copy);
    return nullptr;
  }
  return copy;
}

void DerReadHeader(ByteBuffer* buffer, DerHeader* header) {
  if (buffer == nullptr || header == nullptr) return;
  ReadDerHeaderAt(buffer->data, buffer->length, header);
}

DerHeader* DerNewHeader(ByteBuffer* buffer) {
  if (buffer == nullptr) return nullptr;
  DerHeader header;
  if (!ReadDerHeaderAt(buffer->data, buffer->length, &header)) return nullptr;
  auto* copy = static_cast<DerHeader*>(std::malloc(sizeof(DerHeader)));
  if (copy != nullptr) *copy = header;
  return copy;
}

ByteBuffer* DerContent(ByteBuffer* buffer, const DerHeader* header) {
  if (!FitsHeader(buffer, header)) return nullptr;
  return CopyDerBytes(buffer->data + header->headerLength, header->contentLength);
}

void DerCopyContent(ByteBuffer* source, ByteBuffer* destination, const DerHeader* header) {
  if (destination == nullptr || !FitsHeader(source, header)) return;
  const VoUInt8* content = source->data + header->headerLength;
  if (source == destination) {
    std::memmove(source->data, content, static_cast<size_t>(header->contentLength));
    source->length = header->contentLength;
    return;
  }
  destination->append(destination, content, header->contentLength);
}

ByteBuffer* DerFirstContent(ByteBuffer* buffer) {
  if (buffer == nullptr) return nullptr;
  DerHeader header;
  if (!ReadDerHeaderAt(buffer->data, buffer->length, &header)) return nullptr;
  return DerContent(buffer, &header);
}

int DerTagIs(ByteBuffer* buffer, int tag) {
  if (!HasBytes(buffer)) return 255;
  return buffer->data[0] == static_cast<VoUInt8>(tag) ? 0 : 255;
}

int DerTagClass(ByteBuffer* buffer) { return HasBytes(buffer) ? buffer->data[0] & 0xC0 : 255; }

int DerIsConstructed(ByteBuffer* buffer) { return HasBytes(buffer) ? buffer->data[0] & 0x20 : 255; }

int DerTagNumber(ByteBuffer* buffer) { return HasBytes(buffer) ? buffer->data[0] & 0x1F : 255; }

int DerIntegerValueOf(const VoUInt8* bytes, int count) {
  if (count > 4) return -1;
  if (count <= 0) return 0;
  if (bytes == nullptr) return -1;
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return static_cast<int32_t>(value);
}

int DerIntegerValue(ByteBuffer* content) {
  if (content == nullptr) return -1;
  return DerIntegerValueOf(content->data, content->length);
}

int DerStep(ByteBuffer* buffer, int offset) {
  if (buffer == nullptr || buffer->data == nullptr || offset < 0) return -1;
  const int64_t length = buffer->length;
  if (static_cast<int64_t>(offset) + 2 >= length) return -1;
  const VoUInt8* bytes = buffer->data;
  const int lengthByte = bytes[offset + 1];
  if (lengthByte < 0x80) return lengthByte + 2;
  if (lengthByte == 0x80) {
    const int64_t end = FindEndOfContents(bytes, static_cast<int64_t>(offset) + 2, length);
    if (end < 0) return -1;
    const int64_t step = end - offset - 2 + 4;
    if (offset + step >= length) return -1;
    return static_cast<int>(step);
  }
  const int step = (lengthByte & 0x7F) + 2;
  if (static_cast<int64_t>(offset) + step >= length) return -1;
  return step;
}

ByteBuffer* SignedDataCertificates(ByteBuffer* blob) {
  if (blob == nullptr || blob->data == nullptr) return nullptr;
  // ContentInfo (enter), contentType (over), [0] (enter), SignedData
  // (enter), version, digestAlgorithms, contentInfo (over): certificates.
  int64_t offset = 0;
  for (int i = 0; i < kSignedDataSteps; ++i) {
    const int step = DerStep(blob, static_cast<int>(offset));
    if (step < 0) return nullptr;
    offset += step;
  }
  const int64_t length = blob->length;
  if (offset + 2 > length) return nullptr;
  const VoUInt8* bytes = blob->data + offset;
  const int lengthByte = bytes[1];
  int64_t headerLength = 2;
  int64_t contentLength = 0;
  if (lengthByte < 0x80) {
    contentLength = lengthByte;
  } else if (lengthByte > 0x80) {
    const int count = lengthByte & 0x7F;
    headerLength = count + 2;
    if (offset + headerLength > length) return nullptr;
    contentLength = LongFormLength(bytes + 2, count);
  }
  if (offset + headerLength + contentLength > length) return nullptr;
  ByteBuffer* certificates = g_newByte();
  if (certificates == nullptr) return nullptr;
  certificates->append(certificates, bytes + headerLength, static_cast<int>(contentLength));
  if (certificates->length != contentLength) {
    g_freeByte(certificates);
    return nullptr;
  }
  return certificates;
}

}  // namespace vraxeg

extern "C" {

void _D_E_VIdy_2i_nFo_(ByteBuffer* buffer, DerHeader* header) {
  vraxeg::DerReadHeader(buffer, header);
}
DerHeader* _RSpa_g__(ByteBuffer* buffer) { return vraxeg::DerNewHeader(buffer); }
ByteBuffer* _RSpa_h__(ByteBuffer* buffer, DerHeader* header) {
  return vraxeg::DerContent(buffer, header);
}
void _D_E_VIdy_2h_nFo_(ByteBuffer* source, ByteBuffer* destination, DerHeader* header) {
  vraxeg::DerCopyContent(source, destination, header);
}
ByteBuffer* _RSpa_f__(ByteBuffer* buffer) { return vraxeg::DerFirstContent(buffer); }
int _D_E_VIdy_2j_nFo_(ByteBuffer* buffer, int tag) { return vraxeg::DerTagIs(buffer, tag); }
int _RSpa_c__(ByteBuffer* buffer) { return vraxeg::DerTagClass(buffer); }
int _RSpa_e__(ByteBuffer* buffer) { return vraxeg::DerIsConstructed(buffer); }
int _RSpa_d__(ByteBuffer* buffer) { return vraxeg::DerTagNumber(buffer); }
int _RSpa_b__(ByteBuffer* content) { return vraxeg::DerIntegerValue(content); }
ByteBuffer* _RSpa_a__(ByteBuffer* blob) { return vraxeg::SignedDataCertificates(blob); }

}  // extern "C"
