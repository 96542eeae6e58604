/*
 * Small C routines over the platform: locking and unlocking that refuse a null mutex, the time in
 * whole seconds, and numbers turned into text. Each text is a zero-filled calloc block that the
 * caller frees, or null when allocation fails.
 */
#include "vraxeg/runtime.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr size_t kIntTextSize = 40;
constexpr size_t kFloatTextSize = 50;

// Digits come from the least significant end by signed division, so the
// most negative value needs no negation.
char* SignedToText(int64_t value) {
  auto* text = static_cast<char*>(std::calloc(kIntTextSize, 1));
  if (text == nullptr) return nullptr;
  if (value == 0) {
    text[0] = '0';
    return text;
  }
  char digits[24];
  int n = 0;
  // For -120 the remainders are 0, -2 and -1, stored as 0, 2, 1 and read backwards behind the
  // sign. Zero would never enter this loop, hence its own case above.
  for (int64_t v = value; v != 0; v /= 10) {
    const int rem = static_cast<int>(v % 10);
    digits[n++] = static_cast<char>('0' + (rem < 0 ? -rem : rem));
  }
  size_t pos = 0;
  if (value < 0) text[pos++] = '-';
  while (n > 0) text[pos++] = digits[--n];
  return text;
}

}  // namespace

extern "C" {

int Lock_Mutex_Spec_Fixed(pthread_mutex_t* mutex) {
  if (mutex == nullptr) return -1;
  if (pthread_mutex_trylock(mutex) == 0) return 0;
  return pthread_mutex_lock(mutex);
}

int unLock_Mutex_Spec(pthread_mutex_t* mutex) {
  if (mutex == nullptr) return -1;
  return pthread_mutex_unlock(mutex);
}

long _t_o_X_0_s_(void) { return static_cast<long>(std::time(nullptr)); }

long _t_o_X_1_s_(void) {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<long>(now.tv_sec);
}

char* _t_o_X_2_s_(int32_t value) { return SignedToText(value); }

char* _t_o_X_3_s_(uint32_t low, int32_t high) {
  // The halves form one 64-bit pattern that is then read as signed: high -1 with low 4294967294
  // gives -2.
  const uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low;
  return SignedToText(static_cast<int64_t>(bits));
}

// The value is narrowed to float precision before printing, so 16777217 comes out as
// 16777216.000000.
char* _t_o_X_4_s_(double value) {
  auto* text = static_cast<char*>(std::calloc(kFloatTextSize, 1));
  if (text == nullptr) return nullptr;
  // Large magnitudes need more than 49 characters in "%f"; they are cut.
  std::snprintf(text, kFloatTextSize, "%f", static_cast<double>(static_cast<float>(value)));
  return text;
}

}  // extern "C"
