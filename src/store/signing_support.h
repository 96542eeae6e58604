// Small steps shared by the signing and secret-keyed encryption units.
#ifndef VRAXEG_STORE_SIGNING_SUPPORT_H_
#define VRAXEG_STORE_SIGNING_SUPPORT_H_

#include <memory>

#include "core/owned.h"
#include "core/secret.h"
#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/store_query.h"

namespace vraxeg {

struct Runtime;

// RuntimeAppKey asks slot 0 for query's application key or, while the slot
// holds the library's own GetAppKey, runtime's GetAppKey. Null when the
// slot is empty.
ByteBuffer* RuntimeAppKey(Runtime& runtime, StoreQuery* query, ErrorRecord* err);

// Md5Of writes the MD5 of length bytes (none: the empty message) through
// slot 17; false when the slot is empty or length is negative.
bool Md5Of(const VoUInt8* bytes, int length, VoUInt8 (&out)[16]);

// LowerHexOf returns the lower-hex text of the bytes through slot 67, or
// null.
CText LowerHexOf(const VoUInt8* bytes, int length);

// AppendLowerHex appends the 2 * length lower-hex digits of the bytes to
// out; false (nothing appended) when no complete text was obtained.
bool AppendLowerHex(ByteBuffer* out, const VoUInt8* bytes, int length);

// TerminatedText appends a 0 byte to bb and returns its data as a text
// (ending at its first 0 byte), or null when the byte could not be added.
char* TerminatedText(ByteBuffer* bb);

// SplitText cuts text at separator into at most maxParts parts (the last
// keeps any further separators), overwriting the separators with 0 bytes;
// returns the number of parts (at least 1).
int SplitText(char* text, char separator, int maxParts, char** parts);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_SIGNING_SUPPORT_H_
