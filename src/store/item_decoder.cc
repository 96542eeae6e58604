#include "store/item_decoder.h"

#include <cstring>
#include <optional>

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

// The six-bit decoding of the last item a thread decoded, with the item's
// text, so that a thread signing with one secret again and again decodes
// its text once. Both are ciphertext (a record's is held by the record
// table for the life of the process anyway); the secret is what AES makes
// of them, and that is never kept.
struct DecodedItemMemo {
  static constexpr size_t kMaxText = 512;
  size_t textLength = 0;  // 0: empty
  size_t decodedLength = 0;
  uint8_t text[kMaxText];
  uint8_t decoded[kMaxText];
};
thread_local DecodedItemMemo g_decodedItem;

// DecodedItem is the six-bit decoding of one item: the thread's memo
// when it holds that text, else decoded into the call's own area (and
// remembered when short enough).
class DecodedItem {
 public:
  DecodedItem(const uint8_t* item, size_t textLength) {
    DecodedItemMemo& memo = g_decodedItem;
    const bool keepable = textLength > 0 && textLength <= DecodedItemMemo::kMaxText;
    if (keepable && memo.textLength == textLength &&
        std::memcmp(memo.text, item, textLength) == 0) {
      bytes_ = memo.decoded;
      length_ = memo.decodedLength;
      return;
    }
    own_.emplace(SixBitDecodedBound(textLength));
    if (own_->get() == nullptr) return;
    bytes_ = own_->get();
    length_ = SixBitDecodeInto(item, textLength, bytes_);
    if (keepable && length_ > 0 && length_ <= DecodedItemMemo::kMaxText) {
      std::memcpy(memo.text, item, textLength);
      std::memcpy(memo.decoded, bytes_, length_);
      memo.textLength = textLength;
      memo.decodedLength = length_;
    }
  }

  const uint8_t* bytes() const { return bytes_; }  // null: no work area
  size_t length() const { return length_; }

 private:
  std::optional<Scratch<kStackDecoded>> own_;  // a miss's area only
  uint8_t* bytes_ = nullptr;
  size_t length_ = 0;
};

// The steps of ItemDecoder after its entry checks; the text goes to use.
void DecodeCheckedItem(Runtime& runtime, const uint8_t* item, size_t textLength, TextUse use,
                       void* context, ErrorRecord* err) {
  if (item == nullptr) return FailErrorRecord(err, kItemDecoderTag, VO_ITEM_EMPTY);
  const DecodedItem decoded(item, textLength);
  if (decoded.bytes() == nullptr) return FailErrorRecord(err, kItemDecoderTag, VO_NO_MEMORY, 1);
  const size_t decodedLength = decoded.length();
  if (decodedLength == 0) return FailErrorRecord(err, kItemDecoderTag, VO_ITEM_EMPTY);
  // The library's own GetPublicKey in slot 22 lends the runtime's cached
  // bytes instead of copying them; anything else is asked as usual.
  auto getPublicKey = Slot<VO_SLOT_GET_PUBLIC_KEY>();
  const bool own = getPublicKey == &__SI_a__;
  int keyLength = 0;
  const uint8_t* keyBytes = own ? PeekPublicKey(runtime, err, &keyLength) : nullptr;
  ByteBufferPtr publicKey;
  if (keyBytes == nullptr) {
    publicKey.reset(own                       ? GetPublicKey(runtime, err)
                    : getPublicKey == nullptr ? nullptr
                                              : getPublicKey(err));
    if (Failed(err)) return;
    if (publicKey == nullptr) return FailErrorRecord(err, kItemDecoderTag, VO_ITEM_NO_PUBLIC_KEY);
    if (publicKey->length <= 0 || publicKey->data == nullptr) {
      return FailErrorRecord(err, kItemDecoderTag, VO_ITEM_NO_KEY);
    }
    keyBytes = publicKey->data;
    keyLength = publicKey->length;
  }
  ItemKeyMemo& memo = ThreadItemKeyMemo();
  if (!RememberItemKey(&memo, keyBytes, static_cast<size_t>(keyLength))) {
    return FailErrorRecord(err, kItemDecoderTag, VO_NO_MEMORY, 2);
  }
  DecryptItem(decoded.bytes(), static_cast<int>(decodedLength), memo.key,
              memo.valid ? &memo : nullptr, use, context, err);
}

// ItemEntry resets err and runs the entry checks; false when one failed.
bool ItemEntry(const void* item, const ByteBuffer* destination, ErrorRecord* err) {
  ResetErrorRecord(err, kItemDecoderTag, 7);
  if (item == nullptr) return Fail(err, kItemDecoderTag, VO_NULL_ARGUMENT, 0);
  if (destination == nullptr) return Fail(err, kItemDecoderTag, VO_NULL_ARGUMENT, 1);
  return true;
}

}  // namespace

bool LendDecodedItem(Runtime& runtime, const uint8_t* item, int length, SecretUse use,
                     void* context, ErrorRecord* err) {
  ErrorRecord local;
  if (err == nullptr) err = &local;
  ResetErrorRecord(err, kItemDecoderTag, 7);
  if (item == nullptr) return Fail(err, kItemDecoderTag, VO_NULL_ARGUMENT, 0);
  const size_t itemLength = length > 0 ? static_cast<size_t>(length) : 0;
  // Decoded on every call: a secret kept between calls, even masked, would
  // sit beside what unmasks it. The text is lent from DecryptItem's work
  // area, which is wiped as it returns.
  DecodeCheckedItem(runtime, item, itemLength, use, context, err);
  return !Failed(err);
}

void DecodeWithItemKey(const uint8_t* decoded, int length, const ItemKey& key,
                       ByteBuffer* destination, ErrorRecord* err) {
  if (decoded == nullptr || length <= 0 || destination == nullptr) return;
  DecryptItem(decoded, length, key, nullptr, &AppendToBuffer, destination, err);
}

void ItemDecoder(ByteBuffer* item, ByteBuffer* destination, ErrorRecord* err) {
  ItemDecoder(DefaultRuntime(), item, destination, err);
}

void ItemDecoder(Runtime& runtime, ByteBuffer* item, ByteBuffer* destination, ErrorRecord* err) {
  ErrorRecord local;
  if (err == nullptr) err = &local;
  if (!ItemEntry(item, destination, err)) return;
  DecodeCheckedItem(runtime, item->data, item->length > 0 ? static_cast<size_t>(item->length) : 0,
                    &AppendToBuffer, destination, err);
}

void DecodeItemBytes(const uint8_t* item, int length, ByteBuffer* destination, ErrorRecord* err) {
  DecodeItemBytes(DefaultRuntime(), item, length, destination, err);
}

void DecodeItemBytes(Runtime& runtime, const uint8_t* item, int length, ByteBuffer* destination,
                     ErrorRecord* err) {
  ErrorRecord local;
  if (err == nullptr) err = &local;
  if (!ItemEntry(item, destination, err)) return;
  DecodeCheckedItem(runtime, item, length > 0 ? static_cast<size_t>(length) : 0, &AppendToBuffer,
                    destination, err);
}

}  // namespace vraxeg
