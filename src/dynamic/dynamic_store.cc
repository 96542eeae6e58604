#include "dynamic/dynamic_store.h"

#include <cstring>

#include "core/append_text.h"
#include "core/error_record.h"
#include "core/owned.h"
#include "core/secret.h"
#include "core/slots.h"
#include "vraxeg/global_name.h"

namespace vraxeg {
namespace {

// A silent failure to make the storage key is -209; one JoinKey reported
// stands.
bool JoinStorageKey(Preferences* preferences, const char* typeTag, ErrorRecord* err,
                    const char* tag, int extra) {
  if (preferences->JoinKey(typeTag, err)) return true;
  if (!Failed(err)) FailErrorRecord(err, tag, VO_NO_STORAGE_KEY, extra);
  return false;
}

constexpr int kWorkBuffers = 4;

// A thread's four working buffers, lent to one put or get at a time:
// making and releasing them cost more than the store's own steps. Every
// block is wiped whole after each use; one that grew past kKeptCapacity is
// released rather than kept.
struct KeptWorkBuffers {
  ByteBuffer* buffers[kWorkBuffers] = {};
  bool lent = false;

  KeptWorkBuffers() = default;
  KeptWorkBuffers(const KeptWorkBuffers&) = delete;
  KeptWorkBuffers& operator=(const KeptWorkBuffers&) = delete;
  ~KeptWorkBuffers() {
    for (ByteBuffer*& buffer : buffers) SecretBufferDeleter()(buffer);
  }
};
thread_local KeptWorkBuffers g_keptBuffers;
constexpr int kKeptCapacity = 4096;

// The four working buffers of a put or a get, the device texts filled in.
// Each holds a device text, a value text or a decrypted value at some point:
// the thread's kept ones, or (in a nested call) buffers of its own.
class WorkBuffers {
 public:
  WorkBuffers() = default;
  WorkBuffers(const WorkBuffers&) = delete;
  WorkBuffers& operator=(const WorkBuffers&) = delete;
  ~WorkBuffers() {
    for (int i = 0; i < kWorkBuffers; ++i) {
      ByteBuffer* buffer = all_[i];
      if (lender_ == nullptr || buffer == nullptr || buffer->capacity > kKeptCapacity) {
        SecretBufferDeleter()(buffer);
        if (lender_ != nullptr) lender_->buffers[i] = nullptr;
        continue;
      }
      if (buffer->data != nullptr && buffer->capacity > 0) {
        SecureWipe(buffer->data, static_cast<size_t>(buffer->capacity));
      }
      buffer->length = 0;
    }
    if (lender_ != nullptr) lender_->lent = false;
  }

  // Make fills the four with empty buffers; false (err filled, extra the
  // buffer's place) when one could not be made.
  bool Make(ErrorRecord* err, const char* tag) {
    KeptWorkBuffers& kept = g_keptBuffers;
    if (!kept.lent) {
      kept.lent = true;
      lender_ = &kept;
    }
    for (int i = 0; i < kWorkBuffers; ++i) {
      ByteBuffer*& buffer = lender_ != nullptr ? kept.buffers[i] : all_[i];
      if (buffer == nullptr) buffer = g_newByte();
      if (buffer == nullptr) return Fail(err, tag, VO_NO_MEMORY, i + 1);
      buffer->length = 0;
      all_[i] = buffer;
    }
    return true;
  }

  ByteBuffer* imei() const { return all_[0]; }
  ByteBuffer* imsi() const { return all_[1]; }
  ByteBuffer* value() const { return all_[2]; }
  ByteBuffer* output() const { return all_[3]; }

 private:
  ByteBuffer* all_[kWorkBuffers] = {};
  KeptWorkBuffers* lender_ = nullptr;
};

bool MakeBuffers(WorkBuffers* buffers, ErrorRecord* err, const char* tag, int emptyExtra) {
  if (!buffers->Make(err, tag)) return false;
  auto deviceIds = Slot<VO_SLOT_APPEND_DEVICE_IDS>();
  if (deviceIds != nullptr) deviceIds(buffers->imei(), buffers->imsi());
  if (buffers->imei()->length <= 0 || buffers->imsi()->length <= 0) {
    return Fail(err, tag, VO_NO_DEVICE_IDS, emptyExtra);
  }
  return true;
}

// The call step's outcome under the call tag; true when the storage was
// reached. Unreadable characters are the entry's own failure.
bool ReportCall(Preferences::Outcome outcome, ErrorRecord* err, const char* entryTag,
                const char* callTag) {
  ResetErrorRecord(err, callTag, kDynamicEntryTagLength);
  switch (outcome) {
    case Preferences::Outcome::kDone:
      return true;
    case Preferences::Outcome::kNoStorage:
      return Fail(err, callTag, VO_NO_STORAGE);
    case Preferences::Outcome::kNoOperation:
      return Fail(err, callTag, VO_NO_STORAGE_OPERATION);
    case Preferences::Outcome::kUnreadable:
      return Fail(err, entryTag, VO_JAVA_TEXT_UNREADABLE);
    case Preferences::Outcome::kNoValue:
    case Preferences::Outcome::kNotHandedOver:
      return Fail(err, callTag, VO_NO_STORED_VALUE);
  }
  return false;
}

bool MissingArgument(const void* const* required, const int* extras, int count, ErrorRecord* err,
                     const char* tag) {
  for (int i = 0; i < count; ++i) {
    if (required[i] == nullptr) {
      FailErrorRecord(err, tag, VO_NULL_ARGUMENT, extras[i]);
      return true;
    }
  }
  return false;
}

}  // namespace

void DynamicPut(Preferences* preferences, const char* valueText, const char* typeTag,
                ErrorRecord* err) {
  if (err == nullptr) return;
  ResetErrorRecord(err, kDynamicPutTag, kDynamicEntryTagLength);
  const void* const required[] = {preferences, valueText, typeTag};
  const int extras[] = {1, 3, 4};
  if (MissingArgument(required, extras, 3, err, kDynamicPutTag)) return;
  if (!JoinStorageKey(preferences, typeTag, err, kDynamicPutTag, 0)) return;
  WorkBuffers buffers;
  if (!MakeBuffers(&buffers, err, kDynamicPutTag, 0)) return;
  AppendText(buffers.value(), valueText);
  auto encrypt = Slot<VO_SLOT_ENCRYPT_WITH_DERIVED_KEY>();
  if (encrypt == nullptr) return FailErrorRecord(err, kDynamicPutTag, VO_NO_DERIVED_KEY);
  encrypt(buffers.imei(), buffers.imsi(), buffers.value(), buffers.output(), err);
  if (Failed(err)) return;
  // The sealed text is terminated where it lies, in a buffer wiped after
  // the call.
  ByteBuffer* sealed = buffers.output();
  sealed->appendByte(sealed, 0);
  if (sealed->length <= 0 || sealed->data[sealed->length - 1] != 0) {
    return FailErrorRecord(err, kDynamicPutTag, VO_TEXT_NOT_MADE);
  }
  const Preferences::Outcome outcome =
      preferences->SetString(reinterpret_cast<const char*>(sealed->data));
  if (outcome == Preferences::Outcome::kNotHandedOver) {
    return FailErrorRecord(err, kDynamicPutTag, VO_JAVA_STRING_NOT_MADE);
  }
  ReportCall(outcome, err, kDynamicPutTag, kDynamicPutCallTag);
}

SecretText DynamicGet(Preferences* preferences, const char* typeTag, ErrorRecord* err) {
  if (err == nullptr) return nullptr;
  ResetErrorRecord(err, kDynamicGetTag, kDynamicEntryTagLength);
  const void* const required[] = {preferences, typeTag};
  const int extras[] = {1, 3};
  if (MissingArgument(required, extras, 2, err, kDynamicGetTag)) return nullptr;
  if (!JoinStorageKey(preferences, typeTag, err, kDynamicGetTag, 1)) return nullptr;
  WorkBuffers buffers;
  if (!MakeBuffers(&buffers, err, kDynamicGetTag, 1)) return nullptr;
  if (!ReportCall(preferences->GetString(buffers.value()), err, kDynamicGetTag,
                  kDynamicGetCallTag)) {
    return nullptr;
  }
  auto decrypt = Slot<VO_SLOT_DECRYPT_WITH_DERIVED_KEY>();
  if (decrypt == nullptr) return Fail(err, kDynamicGetTag, VO_NO_DERIVED_KEY);
  decrypt(buffers.imei(), buffers.imsi(), buffers.value(), buffers.output(), err);
  if (Failed(err)) return nullptr;
  SecretText text(buffers.output()->toCString(buffers.output()));
  if (text == nullptr) return Fail(err, kDynamicGetTag, VO_TEXT_NOT_MADE);
  if (text.get()[0] == '\0') return Fail(err, kDynamicGetTag, VO_VALUE_EMPTY);
  return text;
}

int PutTextValue(Preferences* preferences, DynamicType type, const char* text, ErrorRecord* err) {
  if (text != nullptr) DynamicPut(preferences, text, TypeTag(type), err);
  return err->code;
}

int PutIntValue(Preferences* preferences, int32_t value, ErrorRecord* err) {
  SecretText text(IntValueText(value, err));
  return PutTextValue(preferences, DynamicType::kInt, text.get(), err);
}

int PutFloatValue(Preferences* preferences, float value, ErrorRecord* err) {
  SecretText text(FloatValueText(value, err));
  return PutTextValue(preferences, DynamicType::kFloat, text.get(), err);
}

int PutBooleanValue(Preferences* preferences, uint8_t value, ErrorRecord* err) {
  SecretText text(BooleanValueText(value));
  if (text == nullptr) FailErrorRecord(err, kDynamicPutTag, VO_NO_MEMORY);
  return PutTextValue(preferences, DynamicType::kBoolean, text.get(), err);
}

int PutLongValue(Preferences* preferences, int64_t value, ErrorRecord* err) {
  SecretText text(LongValueText(value, err));
  return PutTextValue(preferences, DynamicType::kLong, text.get(), err);
}

SecretText GetTextValue(Preferences* preferences, DynamicType type, const char* tag,
                        ErrorRecord* err) {
  SecretText text = DynamicGet(preferences, TypeTag(type), err);
  if (text == nullptr && !Failed(err)) FailErrorRecord(err, tag, VO_NO_VALUE_TEXT);
  return text;
}

int32_t GetIntValue(Preferences* preferences, ErrorRecord* err) {
  SecretText text = GetTextValue(preferences, DynamicType::kInt, kGetIntTag, err);
  return text != nullptr ? IntFromText(text.get()) : kDynamicIntDefault;
}

float GetFloatValue(Preferences* preferences, ErrorRecord* err) {
  SecretText text = GetTextValue(preferences, DynamicType::kFloat, kGetFloatTag, err);
  return text != nullptr ? FloatFromText(text.get()) : kDynamicFloatDefault;
}

int64_t GetLongValue(Preferences* preferences, ErrorRecord* err) {
  SecretText text = GetTextValue(preferences, DynamicType::kLong, kGetLongTag, err);
  return text != nullptr ? LongFromText(text.get()) : kDynamicLongDefault;
}

bool GetBooleanValue(Preferences* preferences, ErrorRecord* err) {
  SecretText text = GetTextValue(preferences, DynamicType::kBoolean, kGetBooleanTag, err);
  // Only the first character counts: "1x" is still true.
  return text != nullptr ? BooleanFromText(text.get(), err) : kDynamicBooleanDefault;
}

SecretBuffer GetByteArrayValue(Preferences* preferences, ErrorRecord* err) {
  SecretText text = GetTextValue(preferences, DynamicType::kByteArray, kGetByteArrayTag, err);
  if (text == nullptr) return nullptr;
  // The decoder drops pairs that are not two hex digits; a text with such a
  // pair was not written by a put and is refused rather than shortened.
  SecretBuffer bytes(ByteArrayFromText(text.get()));
  if (bytes == nullptr || static_cast<size_t>(bytes->length) != std::strlen(text.get()) / 2) {
    return Fail(err, kGetByteArrayTag, VO_BYTE_ARRAY_TEXT_INVALID);
  }
  return bytes;
}

}  // namespace vraxeg
