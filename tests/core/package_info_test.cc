#include "vraxeg/package_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/owned.h"
#include "support/test_support.h"

namespace vraxeg {
namespace {

using test::BufferOf;

// The information is written once per process, so each scenario runs in a
// child of its own.
#define IN_CHILD(body)                                                   \
  EXPECT_EXIT(                                                           \
      {                                                                  \
        body;                                                            \
        std::exit(::testing::Test::HasFailure() ? 1 : 0);                \
      },                                                                 \
      ::testing::ExitedWithCode(0), "")

std::string Appended(void (*append)(ByteBuffer*)) {
  ByteBufferPtr bb = NewByteBuffer();
  append(bb.get());
  return std::string(reinterpret_cast<const char*>(bb->data), static_cast<size_t>(bb->length));
}

std::pair<std::string, std::string> Ids() {
  ByteBufferPtr imei = NewByteBuffer(), imsi = NewByteBuffer();
  __JIi__(imei.get(), imsi.get());
  return {std::string(reinterpret_cast<const char*>(imei->data), static_cast<size_t>(imei->length)),
          std::string(reinterpret_cast<const char*>(imsi->data), static_cast<size_t>(imsi->length))};
}

TEST(PackageInfoDeathTest, StoredOnceAndAppendedAfterwards) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IN_CHILD({
    EXPECT_EQ(HavePackageInfoInit(), 0);
    EXPECT_EQ(Appended(__JIh__), "");  // nothing before it is stored
    __JIj__("/data/app/p.q-1.apk", "/data/data/p.q", BufferOf("356938035643809").get(),
            BufferOf("310150123456789").get(), "02:00:00:00:00:00");
    EXPECT_EQ(HavePackageInfoInit(), 1);
    EXPECT_EQ(Appended(__JIg__), "/data/app/p.q-1.apk");
    EXPECT_EQ(Appended(__JIh__), "/data/data/p.q");
    EXPECT_EQ(Appended(__JIk__), "02:00:00:00:00:00");
    EXPECT_EQ(Ids(), std::make_pair(std::string("356938035643809"), std::string("310150123456789")));
    __JIj__("/other", "/data/data/other", BufferOf("1").get(), BufferOf("2").get(), nullptr);
    EXPECT_EQ(Appended(__JIh__), "/data/data/p.q");  // a second call changes nothing
    __JIi__(nullptr, nullptr);
    __JIh__(nullptr);
  });
}

TEST(PackageInfoDeathTest, LongIdentifiersCutToFifteenBytes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IN_CHILD({
    __JIj__("/c", "/d", BufferOf(std::string(40, '4')).get(), BufferOf("123456789012345").get(),
            std::string(32, 'm').c_str());
    EXPECT_EQ(Ids(), std::make_pair(std::string(15, '4'), std::string("123456789012345")));
    EXPECT_EQ(Appended(__JIk__), "");  // a 32-character address is not kept
  });
}

TEST(PackageInfoDeathTest, LongPathsCutTo255Characters) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IN_CHILD({
    const std::string longDir = "/data/data/" + std::string(300, 'p');
    __JIj__("/data/app/a.apk", longDir.c_str(), BufferOf("i").get(), BufferOf("s").get(), "m");
    EXPECT_EQ(Appended(__JIh__), longDir.substr(0, 255));
    EXPECT_EQ(Appended(__JIg__), "/data/app/a.apk");
  });
}

TEST(PackageInfoDeathTest, NullArgumentsStoreNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IN_CHILD({
    __JIj__(nullptr, "/d", BufferOf("i").get(), BufferOf("s").get(), "m");
    __JIj__("/c", "/d", nullptr, BufferOf("s").get(), "m");
    EXPECT_EQ(HavePackageInfoInit(), 0);
  });
}

}  // namespace
}  // namespace vraxeg
