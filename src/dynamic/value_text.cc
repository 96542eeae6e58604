/*
 * Converts typed values to the texts the store keeps, and back. Numbers and hex go through
 * routines looked up in slots, and an empty slot counts as a failed conversion. Texts made here
 * belong to the caller; a null means failure, which all makers but the boolean one also record in
 * err. Of the readers, only the boolean one records a failure.
 */
#include "dynamic/value_text.h"

#include <cstdlib>
#include <cstring>

#include "core/error_record.h"
#include "core/secret.h"
#include "core/slots.h"
#include "vraxeg/global_name.h"

namespace vraxeg {
namespace {

// The block comes from malloc, so its owner must release it with free.
char* CopyText(const char* text) {
  const size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

char* OrFail(char* text, ErrorRecord* err, const char* tag, int code) {
  if (text == nullptr) FailErrorRecord(err, tag, code);
  return text;
}

}  // namespace

// The tags end up in storage keys, so changing one puts values already stored under it out of
// reach. They all differ, which keeps "volume%I" and "volume%J" separate entries.
const char* TypeTag(DynamicType type) {
  switch (type) {
    case DynamicType::kString:
      return "LString";
    case DynamicType::kInt:
      return "I";
    case DynamicType::kFloat:
      return "F";
    case DynamicType::kBoolean:
      return "Z";
    case DynamicType::kLong:
      return "J";
    case DynamicType::kByteArray:
      return "[B";
  }
  return "";
}

char* IntValueText(int32_t value, ErrorRecord* err) {
  auto toText = Slot<VO_SLOT_INT_TO_TEXT>();
  return OrFail(toText != nullptr ? toText(value) : nullptr, err, kPutIntTag, VO_INT_TEXT_NOT_MADE);
}

char* FloatValueText(float value, ErrorRecord* err) {
  auto toText = Slot<VO_SLOT_FLOAT_TO_TEXT>();
  return OrFail(toText != nullptr ? toText(static_cast<double>(value)) : nullptr, err, kPutFloatTag,
                VO_FLOAT_TEXT_NOT_MADE);
}

char* LongValueText(int64_t value, ErrorRecord* err) {
  auto toText = Slot<VO_SLOT_INT64_TO_TEXT>();
  // The routine takes the low and high halves separately. Shifting the unsigned form avoids sign
  // trouble: -2 gives low 0xFFFFFFFE and high -1.
  const auto bits = static_cast<uint64_t>(value);
  char* text = toText != nullptr ? toText(static_cast<uint32_t>(bits),
                                          static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)))
                                 : nullptr;
  return OrFail(text, err, kPutLongTag, VO_LONG_TEXT_NOT_MADE);
}

// Exactly 1 is true; any other value, 2 included, becomes "0".
char* BooleanValueText(uint8_t value) { return CopyText(value == 1 ? "1" : "0"); }

char* ByteArrayValueText(const uint8_t* bytes, size_t count, ErrorRecord* err) {
  if (bytes == nullptr && count != 0) return Fail(err, kPutByteArrayTag, VO_JAVA_BYTES_UNREADABLE);
  auto hexLower = Slot<VO_SLOT_HEX_ENCODE_LOWER>();
  // The bound keeps the casts to int in range; a larger count leaves buffer null and fails below.
  SecretBuffer buffer = count <= 0x7FFFFFF0u ? NewSecretBuffer(static_cast<int>(count)) : nullptr;
  if (buffer != nullptr && count != 0) buffer->append(buffer.get(), bytes, static_cast<int>(count));
  // Comparing the length catches an append that did not take all the bytes.
  if (buffer == nullptr || buffer->length != static_cast<int>(count) || hexLower == nullptr) {
    return Fail(err, kPutByteArrayTag, VO_DIGEST_NOT_MADE);
  }
  return OrFail(hexLower(buffer.get()), err, kPutByteArrayTag, VO_DIGEST_NOT_MADE);
}

int32_t IntFromText(const char* text) {
  // atoi stops at the first character that doesn't fit: "12x" gives 12, and "x" gives 0.
  return text != nullptr ? static_cast<int32_t>(std::atoi(text)) : kDynamicIntDefault;
}

float FloatFromText(const char* text) {
  return text != nullptr ? static_cast<float>(std::strtod(text, nullptr)) : kDynamicFloatDefault;
}

int64_t LongFromText(const char* text) {
  return text != nullptr ? static_cast<int64_t>(std::atoll(text)) : kDynamicLongDefault;
}

bool BooleanFromText(const char* text, ErrorRecord* err) {
  if (text != nullptr && text[0] == '1') return true;
  if (text != nullptr && text[0] == '0') return false;
  FailErrorRecord(err, kGetBooleanTag, VO_BOOLEAN_TEXT_INVALID);
  return kDynamicBooleanDefault;
}

ByteBuffer* ByteArrayFromText(const char* text) {
  auto hexDecode = Slot<VO_SLOT_HEX_DECODE_TEXT>();
  return hexDecode != nullptr && text != nullptr ? hexDecode(text) : nullptr;
}

}  // namespace vraxeg
