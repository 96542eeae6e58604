// PackageInfo as an object (the exported routines' contracts are in
// vraxeg/package_info.h): the process's one, which __JIj__ writes once at
// initialisation and slots 32 to 36 read, and any that a runtime of one's
// own holds instead.
#ifndef VRAXEG_CORE_PACKAGE_INFO_H_
#define VRAXEG_CORE_PACKAGE_INFO_H_

#include <pthread.h>

#include "core/recursive_mutex.h"
#include "vraxeg/byte_buffer.h"

namespace vraxeg {

// PackageInfo: members in this order. Zero-filled and written at most
// once, so every text keeps a zero byte at its end. ready is set last,
// under lock, and read without it.
struct PackageInfo {
  char codePath[256] = {};
  char dataDir[256] = {};
  char imei[32] = {};
  char imsi[32] = {};
  char mac[32] = {};
  volatile int ready = 0;
  pthread_mutex_t lock = VRAXEG_RECURSIVE_MUTEX_INITIALIZER;
};

// ProcessPackageInfo is the process's one, behind the exported routines.
PackageInfo& ProcessPackageInfo();

// The exported routines over info: StorePackageInfo is __JIj__,
// HavePackageInfo HavePackageInfoInit, and the append routines __JIg__,
// __JIh__, __JIi__, __JIk__ (null buffers ignored). Thread-safe.
void StorePackageInfo(PackageInfo& info, const char* codePath, const char* dataDir,
                      ByteBuffer* imei, ByteBuffer* imsi, const char* mac);
int HavePackageInfo(const PackageInfo& info);
void AppendPackageCodePath(const PackageInfo& info, ByteBuffer* out);
void AppendPackageDataDir(const PackageInfo& info, ByteBuffer* out);
void AppendDeviceIds(const PackageInfo& info, ByteBuffer* imeiOut, ByteBuffer* imsiOut);
void AppendMacAddress(const PackageInfo& info, ByteBuffer* out);

}  // namespace vraxeg

#endif  // VRAXEG_CORE_PACKAGE_INFO_H_
