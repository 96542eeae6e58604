// Block padding of the cipher facade (types 0-4 of vraxeg/cipher.h).
#ifndef VRAXEG_CRYPTO_CIPHER_PADDING_H_
#define VRAXEG_CRYPTO_CIPHER_PADDING_H_

#include <cstddef>
#include <cstdint>

namespace vraxeg {

// Padding is applied only to block lengths up to this.
inline constexpr int kMaxPaddedBlockLength = 64;

// PaddedLength is the length of n bytes after padding type `padding` with
// block length b: n for type 0, an empty input or b > 64, else n rounded up
// to the next multiple of b with a whole block added when n already is one.
int64_t PaddedLength(int64_t n, int b, int padding);

// FillPadding writes the count padding bytes of type `padding` to out
// (1 <= count <= b). Type 4 draws its filler from the nonce generator.
void FillPadding(uint8_t* out, int count, int padding);

// UnpaddedLength is the number of the m decrypted bytes at data that remain
// once the padding of type `padding` is removed (0 when a check fails).
int UnpaddedLength(const uint8_t* data, int m, int b, int padding);

}  // namespace vraxeg

#endif  // VRAXEG_CRYPTO_CIPHER_PADDING_H_
