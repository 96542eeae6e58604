/*
 * Reads DER element headers out of ByteBuffers and copies element contents, leaving the parsing to
 * ByteReader under its lenient rules. ReadDerHeaderAt turns the first element into a DerHeader of
 * three lengths, and the content functions later use such a header to find the bytes again.
 * Because a header travels apart from its buffer, ContentOf checks the two against each other on
 * each use. SignedDataCertificates takes another path: it moves one reader through a fixed number
 * of StepOver calls and copies the content it lands on. Nothing is shared between calls, and
 * returned buffers and headers are new ones for the caller to release.
 */
#include "crypto/der.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vraxeg {
namespace {

// Must match the steps listed in SignedDataCertificates: three headers entered and four elements
// passed over.
constexpr int kSignedDataSteps = 7;
// Shared by the element reads and the certificate walk, so both accept the same headers.
constexpr auto kLenient = ByteReader::DerRules::kLenient;

// The length is signed; requiring it to be above 0 also keeps a negative one from becoming huge
// when ReaderOf casts it to size_t.
bool HasBytes(const ByteBuffer* buffer) {
  return buffer != nullptr && buffer->data != nullptr && buffer->length > 0;
}

// ContentOf: where header places the content in buffer. A caller may hand
// a header of some other buffer; never trust it.
bool ContentOf(const ByteBuffer* buffer, const DerHeader* header, std::string_view* content) {
  if (buffer == nullptr || header == nullptr || buffer->data == nullptr || buffer->length < 0) {
    return false;
  }
  // A totalLength of 0 is the mark of a failed header read, so such a header places no content.
  // The negative checks must come before the casts below.
  if (header->totalLength == 0 || header->headerLength < 0 || header->contentLength < 0) {
    return false;
  }
  ByteReader reader = ReaderOf(buffer);
  // Both moves are checked against the real buffer. A header with headerLength 2 and contentLength
  // 5 on a 6-byte buffer skips 2, finds 4 left and fails.
  return reader.Skip(static_cast<size_t>(header->headerLength)) &&
         reader.ReadBytes(static_cast<size_t>(header->contentLength), content);
}

}  // namespace

ByteReader ReaderOf(const ByteBuffer* buffer) {
  if (!HasBytes(buffer)) return ByteReader();
  return ByteReader(buffer->data, static_cast<size_t>(buffer->length));
}

bool ReadDerElementAt(ByteReader* reader, ByteReader::DerElement* out) {
  return reader->ReadDerElement(out, kLenient);
}

// For the bytes 30 03 02 01 05 the result is totalLength 5, headerLength 2 and contentLength 3.
DerHeader HeaderOf(const ByteReader::DerElement& element) {
  // The element lies in an input of at most INT_MAX bytes.
  return DerHeader{static_cast<int32_t>(element.whole.size()),
                   static_cast<int32_t>(element.headerLength),
                   static_cast<int32_t>(element.content.size())};
}

bool ReadDerHeaderAt(const VoUInt8* bytes, int length, DerHeader* out) {
  *out = DerHeader{0, 0, 0};
  // An element needs at least a tag byte and a length byte. Here *out is already zeroed, so every
  // failure leaves totalLength 0.
  if (bytes == nullptr || length < 2) return false;
  ByteReader reader(bytes, static_cast<size_t>(length));
  ByteReader::DerElement element;
  if (!ReadDerElementAt(&reader, &element)) return false;
  *out = HeaderOf(element);
  return true;
}

ByteBuffer* CopyDerBytes(std::string_view bytes) {
  // Checked before the cast to int, which could not hold a larger size.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  return CopyDerBytes(reinterpret_cast<const VoUInt8*>(bytes.data()),
                      static_cast<int>(bytes.size()));
}

ByteBuffer* CopyDerBytes(const VoUInt8* bytes, int count) {
  if (count < 0 || (bytes == nullptr && count > 0)) return nullptr;
  ByteBuffer* copy = g_newByteSize(count);
  if (copy == nullptr) return nullptr;
  copy->append(copy, bytes, count);
  // The append's outcome is judged by the resulting length, so a short copy is freed and never
  // reaches the caller.
  if (copy->length != count) {
    g_freeByte(copy);
    return nullptr;
  }
  return copy;
}

void DerReadHeader(ByteBuffer* buffer, DerHeader* header) {
  // A null buffer leaves *header untouched, whereas unreadable bytes zero it; the caller then sees
  // the failure in totalLength.
  if (buffer == nullptr || header == nullptr) return;
  ReadDerHeaderAt(buffer->data, buffer->length, header);
}

DerHeader* DerNewHeader(ByteBuffer* buffer) {
  if (buffer == nullptr) return nullptr;
  DerHeader header;
  if (!ReadDerHeaderAt(buffer->data, buffer->length, &header)) return nullptr;
  // Allocated with malloc, so it is released with free, not with g_freeByte.
  auto* copy = static_cast<DerHeader*>(std::malloc(sizeof(DerHeader)));
  if (copy != nullptr) *copy = header;
  return copy;
}

ByteBuffer* DerContent(ByteBuffer* buffer, const DerHeader* header) {
  std::string_view content;
  if (!ContentOf(buffer, header, &content)) return nullptr;
  return CopyDerBytes(content);
}

void DerCopyContent(ByteBuffer* source, ByteBuffer* destination, const DerHeader* header) {
  std::string_view content;
  if (destination == nullptr || !ContentOf(source, header, &content)) return;
  // With one buffer in both roles the content replaces the whole element: 30 03 02 01 05 becomes
  // 02 01 05 with length 3. The ranges can overlap, hence memmove.
  if (source == destination) {
    if (!content.empty()) std::memmove(source->data, content.data(), content.size());
    source->length = static_cast<int32_t>(content.size());
    return;
  }
  // A separate destination keeps its earlier bytes and gets the content after them.
  destination->append(destination, reinterpret_cast<const VoUInt8*>(content.data()),
                      static_cast<int>(content.size()));
}

ByteBuffer* DerFirstContent(ByteBuffer* buffer) {
  if (buffer == nullptr) return nullptr;
  DerHeader header;
  if (!ReadDerHeaderAt(buffer->data, buffer->length, &header)) return nullptr;
  return DerContent(buffer, &header);
}

// Answers 0 for a match and 255 otherwise, so it must not be tested as a boolean. The whole first
// byte is compared, class and constructed bits included, and only the low 8 bits of tag count.
int DerTagIs(ByteBuffer* buffer, int tag) {
  if (!HasBytes(buffer)) return 255;
  return buffer->data[0] == static_cast<VoUInt8>(tag) ? 0 : 255;
}

// The class bits stay in place, giving 0, 64, 128 or 192. The mask cannot produce 255, which
// therefore only means no bytes.
int DerTagClass(ByteBuffer* buffer) { return HasBytes(buffer) ? buffer->data[0] & 0xC0 : 255; }

// Gives 32 or 0, and 255 without bytes; a plain nonzero test would take an empty buffer for a
// constructed element.
int DerIsConstructed(ByteBuffer* buffer) { return HasBytes(buffer) ? buffer->data[0] & 0x20 : 255; }

// For a first byte of 0xA0 this gives 0, with class 128 and constructed 32. A result of 31 is the
// marker of a multi-byte tag number, which is not followed.
int DerTagNumber(ByteBuffer* buffer) { return HasBytes(buffer) ? buffer->data[0] & 0x1F : 255; }

// Reads up to four big-endian bytes without sign extension: 01 00 01 gives 65537 and a single FF
// gives 255. Four FF bytes give -1, the same as the error value.
int DerIntegerValueOf(const VoUInt8* bytes, int count) {
  if (count > 4) return -1;
  if (count <= 0) return 0;
  if (bytes == nullptr) return -1;
  ByteReader reader(bytes, static_cast<size_t>(count));
  uint64_t value = 0;
  // The result needs no check: the reader holds exactly count bytes, and count is 1 to 4 here.
  reader.ReadUnsignedBE(static_cast<size_t>(count), &value);
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

int DerIntegerValue(ByteBuffer* content) {
  if (content == nullptr) return -1;
  return DerIntegerValueOf(content->data, content->length);
}

namespace {

// StepOver is one step of the SignedDataCertificates walk: it moves reader
// over the whole element for short and indefinite lengths and into it for
// the long form, and answers the step, or -1 when the element, or what the
// step covers, reaches the end. A short form's content need not fit: the
// step is then longer than what is left.
int64_t StepOver(ByteReader* reader) {
  // Two bytes at most hold a bare header, with nothing after it to step to.
  if (reader->remaining() < 3) return -1;
  // The header is parsed on a copy, so a failed step leaves *reader where it was.
  ByteReader at = *reader;
  ByteReader::DerTagLength header;
  if (!at.ReadDerTagLength(&header, kLenient)) return -1;
  if (header.indefinite) {
    // Without an end pair the element takes all that is left.
    ByteReader over = *reader;
    ByteReader::DerElement element;
    // An element that ends exactly at the end counts as a failure, since no next element could
    // follow it.
    if (!ReadDerElementAt(&over, &element) || over.empty()) return -1;
    *reader = over;
    return static_cast<int64_t>(element.whole.size());
  }
  if (header.headerLength == 2) {  // the short form
    const int64_t step = 2 + static_cast<int64_t>(header.contentLength);
    // A step past the end empties the reader but still answers its full length. With 04 20 and
    // five more bytes the answer is 34, and the next step fails on remaining().
    if (!reader->Skip(static_cast<size_t>(step))) *reader = ByteReader();
    return step;
  }
  // For 30 82 01 00 the step is 4 and the reader stops at the first content byte; with nothing
  // there, the step fails.
  if (at.empty()) return -1;
  *reader = at;
  return static_cast<int64_t>(header.headerLength);
}

}  // namespace

// A step can reach past the buffer. Adding it to offset and calling again then gives -1, because
// the Skip fails.
int DerStep(ByteBuffer* buffer, int offset) {
  if (buffer == nullptr || buffer->data == nullptr || offset < 0) return -1;
  ByteReader reader = ReaderOf(buffer);
  if (!reader.Skip(static_cast<size_t>(offset))) return -1;
  return static_cast<int>(StepOver(&reader));
}

ByteBuffer* SignedDataCertificates(ByteBuffer* blob) {
  if (blob == nullptr || blob->data == nullptr) return nullptr;
  // ContentInfo (enter), contentType (over), [0] (enter), SignedData
  // (enter), version, digestAlgorithms, contentInfo (over): certificates.
  // A step past the end leaves nothing for the next one.
  ByteReader reader = ReaderOf(blob);
  for (int i = 0; i < kSignedDataSteps; ++i) {
    if (StepOver(&reader) < 0) return nullptr;
  }
  ByteReader::DerTagLength header;
  std::string_view content;
  // The element is taken by its position after the walk, not by its tag, and its content must fit
  // in what is left.
  if (!reader.ReadDerTagLength(&header, kLenient) ||
      !reader.ReadBytes(header.contentLength, &content)) {
    return nullptr;
  }
  ByteBuffer* certificates = g_newByte();
  if (certificates == nullptr) return nullptr;
  certificates->append(certificates, reinterpret_cast<const VoUInt8*>(content.data()),
                       static_cast<int>(content.size()));
  if (certificates->length != static_cast<int32_t>(content.size())) {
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
// The header may come from _RSpa_g__ or _D_E_VIdy_2i_nFo_; it is checked against this buffer again
// before use.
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
