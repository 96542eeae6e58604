/*
 * Keeps one record of package paths, device ids and a MAC text that is filled at most once and
 * then only read. Storing copies the arguments into fixed, zero-filled fields and sets ready last;
 * each append routine checks that flag first and leaves its output untouched until it is set. The
 * exported C routines run the same functions on the process-wide record.
 */
#include "core/package_info.h"

#include <cstring>

#include "core/append_text.h"
#include "vraxeg/package_info.h"

namespace vraxeg {
namespace {

constinit PackageInfo g_info;

// Callers pass a limit one below the field's size, so the field's last zero byte survives. A zero
// or negative length copies nothing.
void CopyBytes(char* field, const ByteBuffer* source, int limit) {
  const int n = source->length < limit ? source->length : limit;
  if (n > 0) std::memcpy(field, source->data, static_cast<size_t>(n));
}

// Nothing is handed out before the information is recorded.
void AppendField(const PackageInfo& info, ByteBuffer* out, const char* field) {
  if (HavePackageInfo(info) == 1) AppendText(out, field);
}

}  // namespace

PackageInfo& ProcessPackageInfo() { return g_info; }

void StorePackageInfo(PackageInfo& info, const char* codePath, const char* dataDir,
                      ByteBuffer* imei, ByteBuffer* imsi, const char* mac) {
  // A refused call leaves ready at 0, so a later call can still fill the record.
  if (codePath == nullptr || dataDir == nullptr || imei == nullptr || imsi == nullptr) return;
  if (HavePackageInfo(info) == 1) return;
  ModuleLock hold(&info.lock);
  // Two threads may both pass the unlocked check above; the second to get the lock must stop here
  // or it would overwrite published fields.
  if (info.ready != 0) return;
  const size_t pathLimit = sizeof(info.codePath) - 1;
  if (std::strlen(codePath) > pathLimit || std::strlen(dataDir) > pathLimit) {
    std::strncpy(info.codePath, codePath, pathLimit);
    std::strncpy(info.dataDir, dataDir, pathLimit);
  } else {
    std::strcpy(info.codePath, codePath);
    std::strcpy(info.dataDir, dataDir);
  }
  const int idLimit = static_cast<int>(sizeof(info.imei)) - 1;
  // One overlong id shortens both: lengths 40 and 20 are each cut to 15 bytes, while 31 and 20 are
  // kept whole.
  const int cut = (imei->length > idLimit || imsi->length > idLimit) ? 15 : idLimit;
  CopyBytes(info.imei, imei, cut);
  CopyBytes(info.imsi, imsi, cut);
  // A MAC of more than 31 characters is left out, not cut; the record still becomes ready with
  // that field empty.
  if (mac != nullptr && std::strlen(mac) <= sizeof(info.mac) - 1) std::strcpy(info.mac, mac);
  // Pairs with the acquire load in HavePackageInfo: a thread that reads 1 also sees every field
  // written above.
  __atomic_store_n(&info.ready, 1, __ATOMIC_RELEASE);
}

int HavePackageInfo(const PackageInfo& info) {
  return __atomic_load_n(&info.ready, __ATOMIC_ACQUIRE);
}

void AppendPackageCodePath(const PackageInfo& info, ByteBuffer* out) {
  AppendField(info, out, info.codePath);
}

void AppendPackageDataDir(const PackageInfo& info, ByteBuffer* out) {
  AppendField(info, out, info.dataDir);
}

void AppendDeviceIds(const PackageInfo& info, ByteBuffer* imeiOut, ByteBuffer* imsiOut) {
  AppendField(info, imeiOut, info.imei);
  AppendField(info, imsiOut, info.imsi);
}

void AppendMacAddress(const PackageInfo& info, ByteBuffer* out) {
  AppendField(info, out, info.mac);
}

}  // namespace vraxeg

extern "C" {

void __JIj__(const char* codePath, const char* dataDir, ByteBuffer* imei, ByteBuffer* imsi,
             const char* mac) {
  vraxeg::StorePackageInfo(vraxeg::ProcessPackageInfo(), codePath, dataDir, imei, imsi, mac);
}

int HavePackageInfoInit(void) { return vraxeg::HavePackageInfo(vraxeg::ProcessPackageInfo()); }

void __JIg__(ByteBuffer* out) { vraxeg::AppendPackageCodePath(vraxeg::ProcessPackageInfo(), out); }

void __JIh__(ByteBuffer* out) { vraxeg::AppendPackageDataDir(vraxeg::ProcessPackageInfo(), out); }

void __JIi__(ByteBuffer* imeiOut, ByteBuffer* imsiOut) {
  vraxeg::AppendDeviceIds(vraxeg::ProcessPackageInfo(), imeiOut, imsiOut);
}

void __JIk__(ByteBuffer* out) { vraxeg::AppendMacAddress(vraxeg::ProcessPackageInfo(), out); }

}  // extern "C"
