// Access to the application package: the libzip wrappers with their owning
// handles, the probing for the package file, the PackageEntryReader and the
// signature block with the package integrity check.
#ifndef VRAXEG_STORE_PACKAGE_ACCESS_H_
#define VRAXEG_STORE_PACKAGE_ACCESS_H_

#include <zip.h>

#include <cstdint>
#include <memory>

#include "store/apk_signing_block.h"
#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/store.h"

namespace vraxeg {

struct Runtime;

// The wrappers behind _S_Z_a__ .. _S_Z_i__: libzip's call with its
// arguments, or the failure value when a required pointer is null.
zip_t* ZipOpen(const char* path, int flags, int* errorOut);
int ZipEntryCount(zip_t* archive);
zip_file_t* ZipOpenEntry(zip_t* archive, const char* name, zip_flags_t flags);
int ZipClose(zip_t* archive);
int64_t ZipRead(zip_file_t* entry, void* buffer, uint64_t length);
int ZipCloseEntry(zip_file_t* entry);
void ZipStatInit(zip_stat_t* record);
int ZipStat(zip_t* archive, const char* name, zip_flags_t flags, zip_stat_t* record);
const char* ZipEntryName(zip_t* archive, uint64_t index, zip_flags_t flags);

struct ZipArchiveDeleter {
  void operator()(zip_t* archive) const { ZipClose(archive); }
};
struct ZipEntryDeleter {
  void operator()(zip_file_t* entry) const { ZipCloseEntry(entry); }
};
using ZipArchivePtr = std::unique_ptr<zip_t, ZipArchiveDeleter>;
using ZipEntryPtr = std::unique_ptr<zip_file_t, ZipEntryDeleter>;

// LocatePackageFile is _ZI_pa__.
char* LocatePackageFile(const char* packageName);

// ReadSigningBlock is _ZI_pc__. A block that claims kMaxSignatureBlock or
// more, or more than its entry holds (EntrySizeFits), fails -4 (extra: the
// claim) before anything is allocated; one whose stream runs past its claim
// fails -15 with extra ZIP_ER_INCONS. The overloads taking a runtime here
// and below read the package path as AppendRuntimePackagePath gives it
// (store/runtime.h); the others the process's, through slot 32.
ByteBuffer* ReadSigningBlock(ErrorRecord* err);
ByteBuffer* ReadSigningBlock(Runtime& runtime, ErrorRecord* err);
// ReadSigningBlockFrom is what ReadSigningBlock does once the package is
// open: the integrity check, the search for the block entry and its read,
// with the same codes under the same tag. err (not null) is reset by the
// caller; archive stays open.
ByteBuffer* ReadSigningBlockFrom(const ZipArchivePtr& archive, ErrorRecord* err);

// IsSigningBlockName: 5..127 characters ending in ".RSA" in any case.
bool IsSigningBlockName(const char* name);

// A signature block (*.RSA) is a PKCS #7 SignedData of a few certificates,
// a few kilobytes; an entry that claims this much or more comes from a
// hostile archive.
inline constexpr uint64_t kMaxSignatureBlock = 16u << 20;

// EntrySizeFits: the uncompressed size st claims is below limit and no more
// than the entry's compressed bytes can give (a stored entry exactly them,
// a deflated one at most 1032 bytes per byte, deflate's highest ratio);
// other methods are held to limit alone. Checked before a buffer of that
// size is allocated.
bool EntrySizeFits(const zip_stat_t& st, uint64_t limit);

// ReadClaimedEntry reads entry into out (room for st.size + 1 bytes),
// asking for one byte more than st claims, so that a stream longer than
// its claim shows without being read further. Returns libzip's count: 0 or
// less when nothing was read, st.size + 1 for a stream longer than its
// claim.
int64_t ReadClaimedEntry(zip_file_t* entry, const zip_stat_t& st, void* out);

// CheckPackageIntegrity passes (err untouched) or fails err with
// VO_PACKAGE_DUPLICATE_ENTRY when two entries of archive share a name.
void CheckPackageIntegrity(zip_t* archive, ErrorRecord* err);

// IsPackageCheckFailure: code is one of the package checks' own codes,
// VO_PACKAGE_DUPLICATE_ENTRY or VO_PACKAGE_RESIGNED ..
// VO_PACKAGE_NO_VERIFIED_SIGNER. The package is then not the one the
// platform verified, so neither the store nor any fallback source may
// serve it.
bool IsPackageCheckFailure(int code);

// ReadPackageSigningBlock reads the signing block (ReadApkSigningBlock) of
// the package file the package-path provider (GlobalName slot 32) names.
// False, *out and *damage untouched, when the provider gives no path;
// otherwise true with the outcome in *damage (kRead when the file cannot
// be opened). No shared state: any thread.
bool ReadPackageSigningBlock(ApkSigningBlock* out, SigningBlockDamage* damage);
bool ReadPackageSigningBlock(Runtime& runtime, ApkSigningBlock* out, SigningBlockDamage* damage);

// The PackageEntryReader: the ImageSource's default initialiser and
// finaliser, and its operation table.
void InitPackageEntryReader(ImageReader* reader, void* user);
void InitPackageEntryReader(Runtime& runtime, ImageReader* reader);
void FinalisePackageEntryReader(ImageReader* reader);
const ReaderOps* PackageEntryReaderOps();

// ReturnZero is _ZI_pd__.
int ReturnZero();

}  // namespace vraxeg

#endif  // VRAXEG_STORE_PACKAGE_ACCESS_H_
