// The store's exported names, forwarding to the descriptive routines.
#include "store/file_image_reader.h"
#include "store/image_source.h"
#include "store/package_access.h"
#include "store/record_lookup.h"
#include "vraxeg/store.h"

extern "C" {

// C linkage leaves these names unmangled, so callers are matched by spelling alone. A changed
// parameter or return type would still link and then break the call at run time.
struct zip* _S_Z_a__(const char* path, int flags, int* errorOut) {
  return vraxeg::ZipOpen(path, flags, errorOut);
}
int _S_Z_b__(struct zip* archive) { return vraxeg::ZipEntryCount(archive); }
struct zip_file* _S_Z_c__(struct zip* archive, const char* name, uint32_t flags) {
  return vraxeg::ZipOpenEntry(archive, name, flags);
}
int _S_Z_d__(struct zip* archive) { return vraxeg::ZipClose(archive); }
int64_t _S_Z_e__(struct zip_file* entry, void* buffer, uint64_t length) {
  return vraxeg::ZipRead(entry, buffer, length);
}
int _S_Z_f__(struct zip_file* entry) { return vraxeg::ZipCloseEntry(entry); }
void _S_Z_g__(struct zip_stat* record) { vraxeg::ZipStatInit(record); }
int _S_Z_h__(struct zip* archive, const char* name, uint32_t flags, struct zip_stat* record) {
  return vraxeg::ZipStat(archive, name, flags, record);
}
const char* _S_Z_i__(struct zip* archive, uint64_t index, uint32_t flags) {
  return vraxeg::ZipEntryName(archive, index, flags);
}

char* _ZI_pa__(const char* packageName) { return vraxeg::LocatePackageFile(packageName); }
ByteBuffer* _ZI_pc__(ErrorRecord* err) { return vraxeg::ReadSigningBlock(err); }
int _ZI_pd__(void) { return vraxeg::ReturnZero(); }

void __SI_i__(VoReaderInitFn init, VoReaderFinaliseFn finalise, int readerSize, void* user,
              VoSourceHookFn hook) {
  vraxeg::ConfigureImageSource(init, finalise, readerSize, user, hook);
}

// The address of this function matters as well as its call: the loader compares a source's
// initialiser with it and, on a match, calls the overload that takes the runtime being loaded. It
// must therefore keep the signature of VoReaderInitFn.
void _D_E_VIdy_1m_nFo_(ImageReader* reader, void* user) {
  vraxeg::InitFileImageReader(reader, user);
}
void _D_E_VIdy_1n_nFo_(ImageReader* reader) { vraxeg::FinaliseFileImageReader(reader); }

// Takes no runtime and so passes on to the GetAppKey overload that takes none either; a caller
// with a runtime of its own needs the other overload.
ByteBuffer* _NS_Pd_0_(StoreQuery* query, ErrorRecord* err) { return vraxeg::GetAppKey(query, err); }

}  // extern "C"
