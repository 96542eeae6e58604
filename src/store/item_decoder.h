// Decoding of stored items: the 6-bit text decoding (six_bit_codec.h), the
// item key derived from the signing certificate's public key (item_key.h,
// with its lifting transform in lifting_transform.h), and AES-128 ECB
// decryption (item_cipher.h). This header brings the stages along for
// callers that use them alone.
#ifndef VRAXEG_STORE_ITEM_DECODER_H_
#define VRAXEG_STORE_ITEM_DECODER_H_

#include <cstddef>
#include <cstdint>

#include "store/item_cipher.h"
#include "store/item_key.h"
#include "store/lifting_transform.h"
#include "store/six_bit_codec.h"
#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"

namespace vraxeg {

struct Runtime;

// ItemDecoder decodes item and appends the decoded text (up to its first 0
// byte) to destination. The key comes from GetPublicKey (slot 22); the
// cipher from slots 15 and 16. err (may be null) is reset with "T-_NS_Pc";
// failures: -2 (extra 0 null item, 1 null destination), -4 (extra 1, 2
// work buffers, 4 output block, 3 cipher object), -46 nothing decoded,
// -106 no public key, -107 no item key, -109 (extra: the cipher's code) key
// refused, all tagged "_NS_Pc_0_"; GetPublicKey's own failures stand. A
// wrong key is no failure here: the text then decodes to nothing or noise.
// The overload takes the key from runtime's cache while slot 22 holds the
// library's own GetPublicKey; the first form is the default runtime's.
void ItemDecoder(ByteBuffer* item, ByteBuffer* destination, ErrorRecord* err);
void ItemDecoder(Runtime& runtime, ByteBuffer* item, ByteBuffer* destination, ErrorRecord* err);

// DecodeItemBytes is ItemDecoder over length bytes that the caller holds
// (a record in the table), with the same reset, codes and tags; a null
// item is -2 extra 0.
//
// Each thread keeps the item key of the last public key it saw and, while
// slots 15 and 16 hold the library's own cipher routines, one AES object
// keyed with it; another public key replaces both. Decoded text is not
// kept: the work areas are wiped before the call returns.
void DecodeItemBytes(const uint8_t* item, int length, ByteBuffer* destination, ErrorRecord* err);
void DecodeItemBytes(Runtime& runtime, const uint8_t* item, int length, ByteBuffer* destination,
                     ErrorRecord* err);

// SecretUse receives a decoded secret for the length of the call.
using SecretUse = TextUse;

// LendDecodedItem decodes the item as DecodeItemBytes does, with the same
// reset, codes and tags, and lends the text to use instead of appending
// it; use is not called when decoding failed. The item is decoded on every
// call, into a work area on the stack for a short item, and the text wiped
// before the call returns.
bool LendDecodedItem(Runtime& runtime, const uint8_t* item, int length, SecretUse use,
                     void* context, ErrorRecord* err);

// DecodeWithItemKey runs the decryption steps of ItemDecoder with a known
// key over already 6-bit-decoded bytes (length > 0): AES-128 ECB, PKCS #7
// removed, the text up to its first 0 byte appended to destination.
void DecodeWithItemKey(const uint8_t* decoded, int length, const ItemKey& key,
                       ByteBuffer* destination, ErrorRecord* err);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_ITEM_DECODER_H_
