// The SHA-1 compression function of FIPS 180-1 over whole 64-byte blocks,
// in a portable form and, on x86-64, one built on the CPU's SHA extensions.
// Internal to the digests; exposed so that tests can hold the two forms
// against each other.
#ifndef VRAXEG_CRYPTO_SHA1_COMPRESS_H_
#define VRAXEG_CRYPTO_SHA1_COMPRESS_H_

#include <cstddef>
#include <cstdint>

namespace vraxeg {

using Sha1CompressFn = void (*)(uint32_t state[5], const uint8_t* blocks, size_t count);

// Sha1CompressPortable folds count blocks at blocks into state (H0..H4).
void Sha1CompressPortable(uint32_t state[5], const uint8_t* blocks, size_t count);

// Sha1CompressShaNi does the same with the SHA extensions. Call it only when
// Sha1HaveShaNi() is true.
void Sha1CompressShaNi(uint32_t state[5], const uint8_t* blocks, size_t count);

// Sha1HaveShaNi tells whether this build and this CPU can run the SHA
// extensions path.
bool Sha1HaveShaNi();

// Sha1Compress is the form chosen for this CPU (decided once).
void Sha1Compress(uint32_t state[5], const uint8_t* blocks, size_t count);

}  // namespace vraxeg

#endif  // VRAXEG_CRYPTO_SHA1_COMPRESS_H_
