// DER (and one level of BER indefinite-length) element headers over
// ByteBuffers, and the fixed walk to the certificates of a PKCS #7 blob.
// No state; any thread. Nothing here reads past a buffer's length.
#ifndef VRAXEG_CRYPTO_DER_H_
#define VRAXEG_CRYPTO_DER_H_

#include <string_view>

#include "core/byte_reader.h"
#include "vraxeg/byte_buffer.h"
#include "vraxeg/certificate.h"

namespace vraxeg {

// ReaderOf: a reader over the buffer's bytes; empty for a null buffer, a
// buffer without storage or a length below 1.
ByteReader ReaderOf(const ByteBuffer* buffer);

// ReadDerElementAt takes the next element of *reader under the rules of
// DerReadHeader (ByteReader::DerRules::kLenient); false, with the reader
// where it was, when its header is malformed or its content does not fit.
bool ReadDerElementAt(ByteReader* reader, ByteReader::DerElement* out);

// HeaderOf: the exported header fields of an element read from a buffer.
DerHeader HeaderOf(const ByteReader::DerElement& element);

// ReadDerHeaderAt reads the header of the element at bytes[0], with length
// bytes available (the buffer's remaining bytes). True and *out filled on
// success; false with out->totalLength 0 otherwise. The rules are those of
// DerReadHeader.
bool ReadDerHeaderAt(const VoUInt8* bytes, int length, DerHeader* out);

// CopyDerBytes: a new buffer of capacity count holding the bytes, or null.
ByteBuffer* CopyDerBytes(const VoUInt8* bytes, int count);
ByteBuffer* CopyDerBytes(std::string_view bytes);

// DerReadHeader: see _D_E_VIdy_2i_nFo_ in vraxeg/certificate.h.
void DerReadHeader(ByteBuffer* buffer, DerHeader* header);
DerHeader* DerNewHeader(ByteBuffer* buffer);
ByteBuffer* DerContent(ByteBuffer* buffer, const DerHeader* header);
void DerCopyContent(ByteBuffer* source, ByteBuffer* destination, const DerHeader* header);
ByteBuffer* DerFirstContent(ByteBuffer* buffer);
int DerTagIs(ByteBuffer* buffer, int tag);
int DerTagClass(ByteBuffer* buffer);
int DerIsConstructed(ByteBuffer* buffer);
int DerTagNumber(ByteBuffer* buffer);
int DerIntegerValue(ByteBuffer* content);
int DerIntegerValueOf(const VoUInt8* bytes, int count);

// DerStep is one step of the SignedDataCertificates walk at offset: the
// whole element for short and indefinite lengths (stepping over it), only
// the header for the long form (stepping into it); -1 when the element, or
// what the step covers, reaches the end of the buffer.
int DerStep(ByteBuffer* buffer, int offset);

ByteBuffer* SignedDataCertificates(ByteBuffer* blob);

}  // namespace vraxeg

#endif  // VRAXEG_CRYPTO_DER_H_
