// The 6-bit text encoding of stored items: four text characters carry three
// bytes, six bits each. No state; any thread.
#ifndef VRAXEG_STORE_SIX_BIT_CODEC_H_
#define VRAXEG_STORE_SIX_BIT_CODEC_H_

#include <cstddef>
#include <cstdint>

#include "vraxeg/byte_buffer.h"

namespace vraxeg {

// SixBitDecode appends the bytes of the 6-bit text encoding of an item to
// out: whitespace (CR, LF, TAB, space) is skipped, a trailing run of '@' is
// padding, every other byte contributes its low six bits, and an
// incomplete last group without padding is dropped. Nothing for a null
// text or out.
void SixBitDecode(const uint8_t* text, size_t length, ByteBuffer* out);

// SixBitDecodedBound: the most bytes a text of length bytes decodes to.
size_t SixBitDecodedBound(size_t length);

// SixBitDecodeInto is SixBitDecode into out, which holds at least
// SixBitDecodedBound(length) bytes; it returns the number of bytes
// written.
size_t SixBitDecodeInto(const uint8_t* text, size_t length, uint8_t* out);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_SIX_BIT_CODEC_H_
