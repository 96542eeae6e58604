// The AES step of decoding a stored item. No state of its own; the cipher
// it may keep lives in the caller's ItemKeyMemo.
#ifndef VRAXEG_STORE_ITEM_CIPHER_H_
#define VRAXEG_STORE_ITEM_CIPHER_H_

#include <cstdint>

#include "store/item_key.h"
#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"

namespace vraxeg {

// TextUse receives decoded text (length bytes, not terminated) for the
// length of the call; context is the caller's.
using TextUse = void (*)(void* context, const VoUInt8* text, int length);

// AppendToBuffer is the TextUse whose context is a ByteBuffer to append to.
void AppendToBuffer(void* destination, const VoUInt8* text, int length);

// DecryptItem decrypts length (> 0) 6-bit-decoded bytes with AES-128 ECB
// under key, through the cipher routines of slots 15 and 16, and gives the
// text up to its first 0 byte to use, straight from its work area. With a
// memo (whose key is key) the cipher is taken from it, or made into it,
// while those slots hold the library's own routines. Failures, tagged kItemDecoderTag: -4
// extra 4 (work area), -4 extra 3 (no cipher object), -109 extra the
// cipher's code (key refused). The work area is wiped before it goes.
void DecryptItem(const uint8_t* decoded, int length, const ItemKey& key, ItemKeyMemo* memo,
                 TextUse use, void* context, ErrorRecord* err);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_ITEM_CIPHER_H_
