// Secret-keyed encryption and the mixed signature (contracts in
// vraxeg/signing.h), with the signing operations they build on. No state of
// their own; any thread. As in store/signing.h, each operation reads the
// default runtime and its overload taking a runtime reads runtime's.
#ifndef VRAXEG_STORE_SECRET_CIPHER_H_
#define VRAXEG_STORE_SECRET_CIPHER_H_

#include "store/signing.h"
#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/store_query.h"

namespace vraxeg {

struct Runtime;

inline constexpr int kSecretKeyBytes = 16;

// DeriveSecretKey writes the 16 key bytes (also the IV) of a secret: the
// first 16 lower-hex digits of its MD5, or the raw digest when no hex text
// is obtained. Through slots 17 and 67.
void DeriveSecretKey(const ByteBuffer* secret, VoUInt8 (&key)[kSecretKeyBytes]);

int EncryptWithSecret(ByteBuffer* data, ByteBuffer** holder, StoreQuery* query,
                      ErrorRecord* err);  // slot 75
int DecryptWithSecret(ByteBuffer* data, ByteBuffer** holder, StoreQuery* query,
                      ErrorRecord* err);  // slot 76
void SignMixed(ByteBuffer* output, ByteBuffer* input, StoreQuery* query,
               ErrorRecord* err);  // slot 6
int EncryptWithSecret(Runtime& runtime, ByteBuffer* data, ByteBuffer** holder, StoreQuery* query,
                      ErrorRecord* err);
int DecryptWithSecret(Runtime& runtime, ByteBuffer* data, ByteBuffer** holder, StoreQuery* query,
                      ErrorRecord* err);
void SignMixed(Runtime& runtime, ByteBuffer* output, ByteBuffer* input, StoreQuery* query,
               ErrorRecord* err);

// InterleaveTens appends to out ten bytes of a, one byte of b, in turn, then
// the rest of a, and one 0 byte when len(a) + len(b) is odd. a is first
// padded with zero bytes (the caller's buffer) to 10 * len(b) when shorter.
// Returns 0, or -2 (a, b or out null) / -4 (10 * len(b) too large to hold)
// with the tag "_SCD_b_2AS_". err may be null.
int InterleaveTens(ByteBuffer* a, ByteBuffer* b, ByteBuffer* out, ErrorRecord* err);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_SECRET_CIPHER_H_
