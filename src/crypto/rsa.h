// The raw RSA public-key operation on one block and on a whole ByteBuffer
// with a key given as hex text. Contracts in vraxeg/rsa.h; the exported
// names forward here. No state; any thread.
#ifndef VRAXEG_CRYPTO_RSA_H_
#define VRAXEG_CRYPTO_RSA_H_

#include "vraxeg/rsa.h"

namespace vraxeg {

constexpr unsigned kRsaMaxModulusBytes = 128;
constexpr unsigned kRsaChunkBytes = 127;  // one byte short of a 1024-bit block

// RsaPublicBlock: output (k bytes) = input^e mod n; see _t_o_X_b_s_.
int RsaPublicBlock(unsigned char* output, unsigned* outputLength, const unsigned char* input,
                   unsigned length, RsaPublicKey* key);

// RsaPublicTransform: one 128-byte block per 127-byte chunk of input,
// appended to output; see _SaGMd__.
void RsaPublicTransform(ByteBuffer* input, const char* keyText, ByteBuffer* output);

}  // namespace vraxeg

#endif  // VRAXEG_CRYPTO_RSA_H_
