// Derived-key encryption: the key of two caller texts and the package
// public key, and the encrypt / decrypt pair of GlobalName slots 9 and 10
// (contracts in vraxeg/protect.h). No state; any thread.
#ifndef VRAXEG_STORE_DERIVED_KEY_H_
#define VRAXEG_STORE_DERIVED_KEY_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/protect.h"

namespace vraxeg {

// Length of a derived key text; the ciphers use its first 16 characters.
constexpr int kDerivedKeyTextLength = 28;
constexpr int kDerivedKeyBytes = 16;

// DeriveKeyText returns the derived key of a, b and the public-key bytes as
// a malloc'd 28-character text (free() it, wiped first), or null with
// *failure set to -214 (no interleave) or -216 (no SHA-1 text). Through
// slots 49 and 48. The receiver of the dynamic store calls it with a key
// taken from a certificate; DerivedKey with the cached one.
char* DeriveKeyText(const char* a, const char* b, const ByteBuffer* publicKey, int* failure);

// DerivedKey: appends a 0 byte to a and b (the callers' buffers), then
// DeriveKeyText with GetPublicKey (slot 22). Failures in err with the tag
// "_X_XX_32_": -2 extra 0 / 1 for a null a / b, -214, -215 (no key),
// -216; GetPublicKey's own failure stands. Null err: null.
char* DerivedKey(ByteBuffer* a, ByteBuffer* b, ErrorRecord* err);

void EncryptWithDerivedKey(ByteBuffer* a, ByteBuffer* b, ByteBuffer* data, ByteBuffer* output,
                           ErrorRecord* err);
void DecryptWithDerivedKey(ByteBuffer* a, ByteBuffer* b, ByteBuffer* data, ByteBuffer* output,
                           ErrorRecord* err);

// FreeKeyText wipes and frees a key text; null is ignored.
void FreeKeyText(char* key);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_DERIVED_KEY_H_
