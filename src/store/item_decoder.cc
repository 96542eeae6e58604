#include "store/item_decoder.h"

#include <cstring>

#include "core/error_record.h"
#include "core/owned.h"
#include "core/slots.h"
#include "store/item_cipher.h"
#include "store/public_key_cache.h"
#include "store/runtime.h"
#include "store/scratch.h"
#include "vraxeg/public_key.h"

namespace vraxeg {
namespace {

constexpr const char* kTag = kItemDecoderTag;

// The steps of ItemDecoder after its entry checks.
void DecodeCheckedItem(Runtime& runtime, const uint8_t* item, size_t textLength,
                       ByteBuffer* destination, ErrorRecord* err) {
  Scratch<kStackDecoded> decoded(SixBitDecodedBound(textLength));
  if (decoded.get() == nullptr) {
    FailErrorRecord(err, kTag, -4, 1);
    return;
  }
  const size_t decodedLength =
      item != nullptr ? SixBitDecodeInto(item, textLength, decoded.get()) : 0;
  if (decodedLength == 0) {
    FailErrorRecord(err, kTag, -46);
    return;
  }
  // The library's own GetPublicKey in slot 22 lends the runtime's cached
  // bytes instead of copying them; anything else is asked as usual.
  auto getPublicKey = Slot<VO_SLOT_GET_PUBLIC_KEY>();
  const bool own = getPublicKey == &__SI_a__;
  int keyLength = 0;
  const uint8_t* keyBytes = own ? PeekPublicKey(runtime, err, &keyLength) : nullptr;
  ByteBufferPtr publicKey;
  if (keyBytes == nullptr) {
    publicKey.reset(own ? GetPublicKey(runtime, err)
                        : getPublicKey == nullptr ? nullptr : getPublicKey(err));
    if (Failed(err)) return;
    if (publicKey == nullptr) {
      FailErrorRecord(err, kTag, -106);
      return;
    }
    if (publicKey->length <= 0 || publicKey->data == nullptr) {
      FailErrorRecord(err, kTag, -107);
      return;
    }
    keyBytes = publicKey->data;
    keyLength = publicKey->length;
  }
  ItemKeyMemo& memo = ThreadItemKeyMemo();
  if (!RememberItemKey(&memo, keyBytes, static_cast<size_t>(keyLength))) {
    FailErrorRecord(err, kTag, -4, 2);
    return;
  }
  DecryptItem(decoded.get(), static_cast<int>(decodedLength), memo.key,
              memo.valid ? &memo : nullptr, destination, err);
}

// ItemEntry resets err and runs the entry checks; false when one failed.
bool ItemEntry(const void* item, const ByteBuffer* destination, ErrorRecord* err) {
  ResetErrorRecord(err, kTag, 7);
  if (item == nullptr) {
    FailErrorRecord(err, kTag, -2, 0);
    return false;
  }
  if (destination == nullptr) {
    FailErrorRecord(err, kTag, -2, 1);
    return false;
  }
  return true;
}

}  // namespace

void DecodeWithItemKey(const uint8_t* decoded, int length, const ItemKey& key,
                       ByteBuffer* destination, ErrorRecord* err) {
  if (decoded == nullptr || length <= 0 || destination == nullptr) return;
  DecryptItem(decoded, length, key, nullptr, destination, err);
}

void ItemDecoder(ByteBuffer* item, ByteBuffer* destination, ErrorRecord* err) {
  ItemDecoder(DefaultRuntime(), item, destination, err);
}

void ItemDecoder(Runtime& runtime, ByteBuffer* item, ByteBuffer* destination, ErrorRecord* err) {
  ErrorRecord local;
  if (err == nullptr) err = &local;
  if (!ItemEntry(item, destination, err)) return;
  DecodeCheckedItem(runtime, item->data,
                    item->length > 0 ? static_cast<size_t>(item->length) : 0, destination, err);
}

void DecodeItemBytes(const uint8_t* item, int length, ByteBuffer* destination, ErrorRecord* err) {
  DecodeItemBytes(DefaultRuntime(), item, length, destination, err);
}

void DecodeItemBytes(Runtime& runtime, const uint8_t* item, int length, ByteBuffer* destination,
                     ErrorRecord* err) {
  ErrorRecord local;
  if (err == nullptr) err = &local;
  if (!ItemEntry(item, destination, err)) return;
  DecodeCheckedItem(runtime, item, length > 0 ? static_cast<size_t>(length) : 0, destination, err);
}

}  // namespace vraxeg
