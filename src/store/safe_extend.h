// The SafeExtend envelope of GlobalName slot 23 (contract in
// vraxeg/protect.h), in the two halves a receiver needs to mirror: the
// report text and its sealing. No state; any thread.
#ifndef VRAXEG_STORE_SAFE_EXTEND_H_
#define VRAXEG_STORE_SAFE_EXTEND_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/protect.h"

namespace vraxeg {

// The receiving party's key text built into this library (the profile's
// kSafeExtendReceiverKey).
const char* SafeExtendReceiverKey();

// BuildSafeExtendReport returns a new buffer with the report of data: the
// lines of the envelope (hex of data, application key, time, MMPid, the
// SafeExtend record's lines) plus the extra line feed that keeps its length
// off a multiple of 16. Null for null data or when the hex text or the
// buffer cannot be made.
ByteBuffer* BuildSafeExtendReport(ByteBuffer* data);

// SafeExtendKeyText returns the malloc'd 28-character base64 SHA-1 of
// a || LF || b (free() it, wiped first), or null.
char* SafeExtendKeyText(const char* a, const char* b);

// SealSafeExtendReport returns base64 (RSA (AES (report))) as a malloc'd
// text, with the AES key of a and b and the RSA key text keyText; null for
// a null or empty argument or when a step yields nothing. The report is
// sealed as it is (no line feed is added here).
char* SealSafeExtendReport(ByteBuffer* report, const char* a, const char* b, const char* keyText);

// SafeExtendEnvelope: the report of data sealed for the built-in key.
char* SafeExtendEnvelope(const void* marker, ByteBuffer* data, const char* a, const char* b,
                         ErrorRecord* err);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_SAFE_EXTEND_H_
