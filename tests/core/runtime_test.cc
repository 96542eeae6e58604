/*
 * Tests number-to-text conversion, second clocks and recursive locking. The conversions return
 * text the caller must release, so each result passes through Take. The lock tests use further
 * threads, because a recursive mutex lets its own holder in again and would hide whether it is
 * held.
 */
#include "vraxeg/runtime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

#include "core/owned.h"
#include "core/recursive_mutex.h"

namespace vraxeg {
namespace {

// Takes ownership and frees the text on return. Null becomes "<null>", since building a
// std::string from a null pointer is undefined.
std::string Take(char* text) {
  CText owned(text);
  return owned ? std::string(owned.get()) : std::string("<null>");
}

TEST(NumberTextTest, Int32) {
  const struct {
    int32_t value;
    const char* want;
  } kCases[] = {
      {0, "0"}, {-45, "-45"}, {7, "7"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Take(_t_o_X_2_s_(c.value)), c.want);
  }
}

TEST(NumberTextTest, Int64FromHalves) {
  const struct {
    int64_t value;
    const char* want;
  } kCases[] = {{0, "0"},
                {-1, "-1"},
                {4294967296LL, "4294967296"},
                {INT64_MAX, "9223372036854775807"},
                {INT64_MIN, "-9223372036854775808"},
                {-4294967297LL, "-4294967297"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    // The low half goes as unsigned and the high half as signed: -4294967297 splits into
    // 0xFFFFFFFF and -2.
    const auto bits = static_cast<uint64_t>(c.value);
    EXPECT_EQ(Take(_t_o_X_3_s_(static_cast<uint32_t>(bits), static_cast<int32_t>(bits >> 32))),
              c.want);
  }
}

TEST(NumberTextTest, FloatRoundsToSinglePrecision) {
  // 16777217 is 2^24 + 1, one more than a float's 24-bit significand can hold, so it rounds to
  // 16777216.
  EXPECT_EQ(Take(_t_o_X_4_s_(16777217.0)), "16777216.000000");
  EXPECT_EQ(Take(_t_o_X_4_s_(0.5)), "0.500000");
  EXPECT_EQ(Take(_t_o_X_4_s_(-2.25)), "-2.250000");
  EXPECT_EQ(Take(_t_o_X_4_s_(0.1)), "0.100000");
  // The largest float needs 46 characters; it still fits the 50-byte block.
  EXPECT_EQ(Take(_t_o_X_4_s_(3.4028234663852886e38)).size(), 46u);
}

TEST(ClockTest, SecondsAgreeWithTheCLibrary) {
  const long before = static_cast<long>(std::time(nullptr));
  const long now = _t_o_X_0_s_();
  const long wall = _t_o_X_1_s_();
  EXPECT_GE(now, before);
  EXPECT_LE(now - before, 2);
  EXPECT_LE(wall - now, 2);
  EXPECT_GE(wall, before);
}

TEST(LockTest, RecursiveMutexNestsOnOneThread) {
  static pthread_mutex_t mutex = VRAXEG_RECURSIVE_MUTEX_INITIALIZER;
  ASSERT_EQ(Lock_Mutex_Spec_Fixed(&mutex), 0);
  ASSERT_EQ(Lock_Mutex_Spec_Fixed(&mutex), 0);  // does not block
  bool otherGotIt = true;
  std::thread([&] { otherGotIt = pthread_mutex_trylock(&mutex) == 0; }).join();
  EXPECT_FALSE(otherGotIt);
  EXPECT_EQ(unLock_Mutex_Spec(&mutex), 0);
  std::thread([&] { otherGotIt = pthread_mutex_trylock(&mutex) == 0; }).join();
  EXPECT_FALSE(otherGotIt);  // still held once
  EXPECT_EQ(unLock_Mutex_Spec(&mutex), 0);
  std::thread([&] {
    // The thread that takes the mutex must also release it, so both calls sit in this lambda.
    otherGotIt = Lock_Mutex_Spec_Fixed(&mutex) == 0;
    unLock_Mutex_Spec(&mutex);
  }).join();
  EXPECT_TRUE(otherGotIt);
  EXPECT_EQ(Lock_Mutex_Spec_Fixed(nullptr), -1);
  EXPECT_EQ(unLock_Mutex_Spec(nullptr), -1);
}

TEST(LockTest, WaitsForAnotherHolder) {
  static pthread_mutex_t mutex = VRAXEG_RECURSIVE_MUTEX_INITIALIZER;
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      ModuleLock hold(&mutex);
      // The increment is not atomic, so the total is reliable only while the lock keeps the
      // threads apart.
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 20000);
}

}  // namespace
}  // namespace vraxeg
