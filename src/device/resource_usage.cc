// The process's resource usage and the reserved record, as 32-bit
// big-endian words.
#include <sys/resource.h>

#include <iterator>

#include "device/device_properties.h"

namespace vraxeg {

// Returns getrusage's own result, or -1 for a null record. The values are assigned by position, so
// their order must follow the field order of VoResourceUsage.
int ReadResourceUsage(VoResourceUsage* record) {
  if (record == nullptr) return -1;
  // Starts at zero because the record is overwritten whatever getrusage returns, so a failed call
  // does not store indeterminate values.
  rusage usage{};
  const int result = getrusage(RUSAGE_SELF, &usage);
  *record = VoResourceUsage{
      static_cast<long>(usage.ru_utime.tv_sec),
      static_cast<long>(usage.ru_utime.tv_usec),
      static_cast<long>(usage.ru_stime.tv_sec),
      static_cast<long>(usage.ru_stime.tv_usec),
      usage.ru_maxrss,
      usage.ru_ixrss,
      usage.ru_idrss,
      usage.ru_isrss,
      usage.ru_minflt,
      usage.ru_majflt,
      usage.ru_nswap,
      usage.ru_inblock,
      usage.ru_oublock,
      usage.ru_msgsnd,
      usage.ru_msgrcv,
      usage.ru_nsignals,
      usage.ru_nvcsw,
      usage.ru_nivcsw,
  };
  return result;
}

// Shifting instead of copying memory makes the bytes independent of the host's byte order:
// 0x12345678 is appended as 12 34 56 78.
void AppendBigEndian32(ByteBuffer* out, uint32_t value) {
  const VoUInt8 bytes[4] = {static_cast<VoUInt8>(value >> 24), static_cast<VoUInt8>(value >> 16),
                            static_cast<VoUInt8>(value >> 8), static_cast<VoUInt8>(value)};
  out->append(out, bytes, 4);
}

void AppendUsageRecord(const VoResourceUsage* record, ByteBuffer* out) {
  if (record == nullptr || out == nullptr) return;
  // The order of this list is the order on output; a reader of the record finds the fields by
  // position alone.
  const long words[] = {
      record->userSeconds,
      record->userMicroseconds,
      record->systemSeconds,
      record->systemMicroseconds,
      record->maxResidentSet,
      record->sharedMemory,
      record->unsharedData,
      record->unsharedStack,
      record->minorFaults,
      record->majorFaults,
      record->swaps,
      record->blockInputs,
      record->blockOutputs,
      record->messagesSent,
      record->messagesReceived,
      record->signals,
      record->voluntarySwitches,
      record->involuntarySwitches,
  };
  static_assert(std::size(words) * 4 == kUsageRecordBytes);
  // long may have 64 bits, and the cast keeps the low 32: 0x100000005 is written as 5, and -1 as
  // FF FF FF FF.
  for (long word : words) AppendBigEndian32(out, static_cast<uint32_t>(word));
}

VoReservedRecord* ClearReservedRecord(VoReservedRecord* record) {
  if (record != nullptr) *record = VoReservedRecord{};
  return record;
}

void AppendReservedRecord(const VoReservedRecord* record, ByteBuffer* out) {
  if (record == nullptr || out == nullptr) return;
  // 56 bytes means 14 words, so resizing the array calls for a new constant.
  static_assert(std::size(VoReservedRecord{}.word) * 4 == kReservedRecordBytes);
  for (long word : record->word) AppendBigEndian32(out, static_cast<uint32_t>(word));
}

}  // namespace vraxeg
