// The lifting transform of the item-key derivation: an integer wavelet
// step, modulo 256, over rows of 16 bytes. No state; any thread.
#ifndef VRAXEG_STORE_LIFTING_TRANSFORM_H_
#define VRAXEG_STORE_LIFTING_TRANSFORM_H_

#include <cstddef>
#include <cstdint>

namespace vraxeg {

// LiftingMix transforms rows rows of 16 bytes at bytes in place: one level
// over the whole 16-column block, then one over the top-left quarter that
// the first level leaves (8 columns, rows / 2 rows). Nothing for null.
void LiftingMix(uint8_t* bytes, size_t rows);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_LIFTING_TRANSFORM_H_
