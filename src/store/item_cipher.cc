/*
 * Decrypts one item and passes its text to a callback, so the caller decides where the text goes.
 * The cipher comes from replaceable slots and may be kept in a memo to save setting the key for
 * each item.
 */
#include "store/item_cipher.h"

#include <cstring>

#include "core/error_record.h"
#include "core/slots.h"
#include "store/scratch.h"
#include "vraxeg/cipher.h"

namespace vraxeg {

void AppendToBuffer(void* destination, const VoUInt8* text, int length) {
  auto* buffer = static_cast<ByteBuffer*>(destination);
  buffer->append(buffer, text, length);
}

void DecryptItem(const uint8_t* decoded, int length, const ItemKey& key, ItemKeyMemo* memo,
                 TextUse use, void* context, ErrorRecord* err) {
  const size_t blockSize = 4 * static_cast<size_t>(length);
  Scratch<kStackBlock> block(blockSize);
  if (block.get() == nullptr) return FailErrorRecord(err, kItemDecoderTag, VO_NO_MEMORY, 4);
  auto newCipher = Slot<VO_SLOT_NEW_AES_ECB_CIPHER>();
  auto freeCipher = Slot<VO_SLOT_FREE_AES_ECB_CIPHER>();
  // Caching applies only while both slots hold the defaults; otherwise a cipher is made and freed
  // per call.
  const bool cached = memo != nullptr && DefaultCipherSlots(newCipher, freeCipher);
  AesEcbCipher* cipher = cached ? memo->cipher : nullptr;
  if (cipher == nullptr) {
    cipher = newCipher == nullptr ? nullptr : newCipher();
    if (cipher == nullptr) return FailErrorRecord(err, kItemDecoderTag, VO_NO_MEMORY, 3);
    const int keyResult = cipher->setKey(cipher, key.data(), 128);
    if (keyResult != 0) {
      FailErrorRecord(err, kItemDecoderTag, VO_ITEM_KEY_REFUSED, keyResult);
      if (freeCipher != nullptr) freeCipher(&cipher);
      return;
    }
    // Stored only after the key was accepted. Later calls skip setKey, so a memo must serve a
    // single key.
    if (cached) memo->cipher = cipher;
  }
  cipher->decrypt(cipher, decoded, block.get(), length);
  // The text ends at its first 0 byte. It lies in this call's scratch block, so the callback must
  // copy what it keeps.
  const size_t text = strnlen(reinterpret_cast<const char*>(block.get()), blockSize - 1);
  use(context, block.get(), static_cast<int>(text));
  if (!cached && freeCipher != nullptr) freeCipher(&cipher);
}

}  // namespace vraxeg
