#include "vraxeg/package_info.h"

#include <cstring>

#include "core/append_text.h"
#include "core/recursive_mutex.h"

namespace {

struct PackageInfo {
  char codePath[256];
  char dataDir[256];
  char imei[32];
  char imsi[32];
  char mac[32];
  volatile int ready;
  pthread_mutex_t lock;
};

PackageInfo g_info = {{}, {}, {}, {}, {}, 0, VRAXEG_RECURSIVE_MUTEX_INITIALIZER};

void CopyBytes(char* field, const ByteBuffer* source, int limit) {
  const int n = source->length < limit ? source->length : limit;
  if (n > 0) std::memcpy(field, source->data, static_cast<size_t>(n));
}

// Nothing is handed out before the information is recorded.
void AppendField(ByteBuffer* out, const char* field) {
  if (HavePackageInfoInit() == 1) vraxeg::AppendText(out, field);
}

}  // namespace

extern "C" {

void __JIj__(const char* codePath, const char* dataDir, ByteBuffer* imei, ByteBuffer* imsi,
             const char* mac) {
  if (codePath == nullptr || dataDir == nullptr || imei == nullptr || imsi == nullptr) return;
  if (HavePackageInfoInit() == 1) return;
  vraxeg::ModuleLock hold(&g_info.lock);
  if (g_info.ready != 0) return;
  const size_t pathLimit = sizeof(g_info.codePath) - 1;
  if (std::strlen(codePath) > pathLimit || std::strlen(dataDir) > pathLimit) {
    std::strncpy(g_info.codePath, codePath, pathLimit);
    std::strncpy(g_info.dataDir, dataDir, pathLimit);
  } else {
    std::strcpy(g_info.codePath, codePath);
    std::strcpy(g_info.dataDir, dataDir);
  }
  const int idLimit = static_cast<int>(sizeof(g_info.imei)) - 1;
  const int cut = (imei->length > idLimit || imsi->length > idLimit) ? 15 : idLimit;
  CopyBytes(g_info.imei, imei, cut);
  CopyBytes(g_info.imsi, imsi, cut);
  if (mac != nullptr && std::strlen(mac) <= sizeof(g_info.mac) - 1) std::strcpy(g_info.mac, mac);
  __atomic_store_n(&g_info.ready, 1, __ATOMIC_RELEASE);
}

int HavePackageInfoInit(void) { return __atomic_load_n(&g_info.ready, __ATOMIC_ACQUIRE); }

void __JIg__(ByteBuffer* out) { AppendField(out, g_info.codePath); }

void __JIh__(ByteBuffer* out) { AppendField(out, g_info.dataDir); }

void __JIi__(ByteBuffer* imeiOut, ByteBuffer* imsiOut) {
  AppendField(imeiOut, g_info.imei);
  AppendField(imsiOut, g_info.imsi);
}

void __JIk__(ByteBuffer* out) { AppendField(out, g_info.mac); }

}  // extern "C"
