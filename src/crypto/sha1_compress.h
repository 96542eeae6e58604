// The SHA-1 compression function of FIPS 180-1 over whole 64-byte blocks,
// in a portable form and in forms built on the CPU's own SHA-1
// instructions: the SHA extensions on x86-64, the cryptography extensions
// on ARMv8 (64-bit ARM, and 32-bit ARM code on an ARMv8 processor).
// Internal to the digests; exposed so that tests can hold the forms against
// each other.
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

// Sha1CompressArmv8 does the same with the ARMv8 cryptography extensions.
// Call it only when Sha1HaveArmv8() is true.
void Sha1CompressArmv8(uint32_t state[5], const uint8_t* blocks, size_t count);

// Sha1HaveArmv8 tells whether this build and this CPU can run the ARMv8
// path: an ARM build on a processor whose auxiliary vector reports SHA-1
// (AT_HWCAP on 64-bit ARM, AT_HWCAP2 on 32-bit ARM).
bool Sha1HaveArmv8();

// Sha1Armv8FromHwcaps is that decision for the given AT_HWCAP and
// AT_HWCAP2 words; always false off ARM.
bool Sha1Armv8FromHwcaps(unsigned long hwcap, unsigned long hwcap2);

// Sha1ChosenCompress is the form chosen for this CPU (decided once): the
// SHA extensions, else the ARMv8 extensions, else the portable one.
Sha1CompressFn Sha1ChosenCompress();

// Sha1Compress runs the chosen form.
void Sha1Compress(uint32_t state[5], const uint8_t* blocks, size_t count);

}  // namespace vraxeg

#endif  // VRAXEG_CRYPTO_SHA1_COMPRESS_H_
