#include "vraxeg/package_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/owned.h"

namespace vraxeg {
namespace {

// The information is written once per process, so each scenario runs in a
// child of its own.
#define IN_CHILD(body)                                                   \
  EXPECT_EXIT(                                                           \
      {                                                                  \
        body;                                                            \
        std::exit(::testing::Test::HasFailure() ? 1 : 0);                \
      },                                                                 \
      ::testing::ExitedWithCode(0), "")

ByteBufferPtr Holding(const std::string& s) {
  ByteBufferPtr bb = NewByteBuffer();
  bb->append(bb.get(), reinterpret_cast<const VoUInt8*>(s.data()), static_cast<int>(s.size()));
  return bb;
}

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
    __JIj__("/data/app/p.q-1.apk", "/data/data/p.q", Holding("356938035643809").get(),
            Holding("310150123456789").get(), "02:00:00:00:00:00");
    EXPECT_EQ(HavePackageInfoInit(), 1);
    EXPECT_EQ(Appended(__JIg__), "/data/app/p.q-1.apk");
    EXPECT_EQ(Appended(__JIh__), "/data/data/p.q");
    EXPECT_EQ(Appended(__JIk__), "02:00:00:00:00:00");
    EXPECT_EQ(Ids(), std::make_pair(std::string("356938035643809"), std::string("310150123456789")));
    __JIj__("/other", "/data/data/other", Holding("1").get(), Holding("2").get(), nullptr);
    EXPECT_EQ(Appended(__JIh__), "/data/data/p.q");  // a second call changes nothing
    __JIi__(nullptr, nullptr);
    __JIh__(nullptr);
  });
}

TEST(PackageInfoDeathTest, LongIdentifiersCutToFifteenBytes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IN_CHILD({
    __JIj__("/c", "/d", Holding(std::string(40, '4')).get(), Holding("123456789012345").get(),
            std::string(32, 'm').c_str());
    EXPECT_EQ(Ids(), std::make_pair(std::string(15, '4'), std::string("123456789012345")));
    EXPECT_EQ(Appended(__JIk__), "");  // a 32-character address is not kept
  });
}

TEST(PackageInfoDeathTest, LongPathsCutTo255Characters) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IN_CHILD({
    const std::string longDir = "/data/data/" + std::string(300, 'p');
    __JIj__("/data/app/a.apk", longDir.c_str(), Holding("i").get(), Holding("s").get(), "m");
    EXPECT_EQ(Appended(__JIh__), longDir.substr(0, 255));
    EXPECT_EQ(Appended(__JIg__), "/data/app/a.apk");
  });
}

TEST(PackageInfoDeathTest, NullArgumentsStoreNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IN_CHILD({
    __JIj__(nullptr, "/d", Holding("i").get(), Holding("s").get(), "m");
    __JIj__("/c", "/d", nullptr, Holding("s").get(), "m");
    EXPECT_EQ(HavePackageInfoInit(), 0);
  });
}

}  // namespace
}  // namespace vraxeg
