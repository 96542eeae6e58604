/*
 * Checks a store-once record of package paths, device ids and a hardware address, read back by
 * routines that append to byte buffers. Each test stores into a PackageInfo of its own and reads
 * it through Appended or Ids, which hand over fresh buffers, so a result holds just what that call
 * added. The last test also drives the exported routines, which work on the record of the whole
 * process.
 */
#include "core/package_info.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/owned.h"
#include "support/test_support.h"
#include "vraxeg/package_info.h"

namespace vraxeg {
namespace {

using test::BufferOf;

// The information is written once, so each scenario writes a PackageInfo
// of its own.
std::string Appended(const PackageInfo& info, void (*append)(const PackageInfo&, ByteBuffer*)) {
  // The buffer is released on return, so the bytes are copied out by length first.
  ByteBufferPtr bb = NewByteBuffer();
  append(info, bb.get());
  return std::string(reinterpret_cast<const char*>(bb->data), static_cast<size_t>(bb->length));
}

std::pair<std::string, std::string> Ids(const PackageInfo& info) {
  ByteBufferPtr imei = NewByteBuffer(), imsi = NewByteBuffer();
  AppendDeviceIds(info, imei.get(), imsi.get());
  return {
      std::string(reinterpret_cast<const char*>(imei->data), static_cast<size_t>(imei->length)),
      std::string(reinterpret_cast<const char*>(imsi->data), static_cast<size_t>(imsi->length))};
}

TEST(PackageInfoTest, StoredOnceAndAppendedAfterwards) {
  PackageInfo info;
  EXPECT_EQ(HavePackageInfo(info), 0);
  EXPECT_EQ(Appended(info, AppendPackageDataDir), "");  // nothing before it is stored
  // The BufferOf temporaries die at the end of this statement, so the later reads pass only if the
  // ids were copied.
  StorePackageInfo(info, "/data/app/p.q-1.apk", "/data/data/p.q", BufferOf("356938035643809").get(),
                   BufferOf("310150123456789").get(), "02:00:00:00:00:00");
  EXPECT_EQ(HavePackageInfo(info), 1);
  EXPECT_EQ(Appended(info, AppendPackageCodePath), "/data/app/p.q-1.apk");
  EXPECT_EQ(Appended(info, AppendPackageDataDir), "/data/data/p.q");
  EXPECT_EQ(Appended(info, AppendMacAddress), "02:00:00:00:00:00");
  EXPECT_EQ(Ids(info),
            std::make_pair(std::string("356938035643809"), std::string("310150123456789")));
  StorePackageInfo(info, "/other", "/data/data/other", BufferOf("1").get(), BufferOf("2").get(),
                   nullptr);
  // A second call changes nothing.
  EXPECT_EQ(Appended(info, AppendPackageDataDir), "/data/data/p.q");
  // Null outputs must be accepted; there is no result to check, so returning at all is the pass.
  AppendDeviceIds(info, nullptr, nullptr);
  AppendPackageDataDir(info, nullptr);
}

TEST(PackageInfoTest, LongIdentifiersCutToFifteenBytes) {
  PackageInfo info;
  // The first id is cut from 40 bytes to 15, while the second is exactly 15 and comes back whole.
  StorePackageInfo(info, "/c", "/d", BufferOf(std::string(40, '4')).get(),
                   BufferOf("123456789012345").get(), std::string(32, 'm').c_str());
  EXPECT_EQ(Ids(info), std::make_pair(std::string(15, '4'), std::string("123456789012345")));
  EXPECT_EQ(Appended(info, AppendMacAddress), "");  // a 32-character address is not kept
}

TEST(PackageInfoTest, LongPathsCutTo255Characters) {
  PackageInfo info;
  // The prefix has 11 characters, so 311 in all; the 255 kept are the prefix and 244 of the 'p's.
  const std::string longDir = "/data/data/" + std::string(300, 'p');
  StorePackageInfo(info, "/data/app/a.apk", longDir.c_str(), BufferOf("i").get(),
                   BufferOf("s").get(), "m");
  EXPECT_EQ(Appended(info, AppendPackageDataDir), longDir.substr(0, 255));
  EXPECT_EQ(Appended(info, AppendPackageCodePath), "/data/app/a.apk");
}

TEST(PackageInfoTest, NullArgumentsStoreNothing) {
  PackageInfo info;
  // One null argument refuses the whole store, even with the others valid.
  StorePackageInfo(info, nullptr, "/d", BufferOf("i").get(), BufferOf("s").get(), "m");
  StorePackageInfo(info, "/c", "/d", nullptr, BufferOf("s").get(), "m");
  EXPECT_EQ(HavePackageInfo(info), 0);
  // The exported routines, with a null buffer too, read the process's one;
  // nothing in this binary stores it.
  __JIj__(nullptr, "/d", BufferOf("i").get(), BufferOf("s").get(), "m");
  EXPECT_EQ(HavePackageInfoInit(), 0);
  EXPECT_EQ(HavePackageInfo(ProcessPackageInfo()), 0);
  ByteBufferPtr out = NewByteBuffer();
  __JIg__(out.get());
  __JIh__(out.get());
  __JIi__(out.get(), nullptr);
  __JIk__(nullptr);
  EXPECT_EQ(out->length, 0);
}

}  // namespace
}  // namespace vraxeg
