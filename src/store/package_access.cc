/*
 * Opens the application package as a zip archive, to stream the image entry through the ReaderOps
 * functions and to return the signing block whole as a ByteBuffer. Both ask the runtime for the
 * package path, try OpenPackageView first and fall back to opening the archive with libzip. A
 * reader goes through InitPackageEntryReader, open, reads, close and FinalisePackageEntryReader,
 * and its archive and entry handles live in the PackageEntryReader between open and close.
 * ReadSigningBlock refuses duplicate names before it looks for the block, and checks the claimed
 * size before allocating.
 */
#include "store/package_access.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error_record.h"
#include "core/owned.h"
#include "store/package_view.h"
#include "store/runtime.h"
#include "vraxeg/file_io.h"

namespace vraxeg {

namespace {

constexpr char kAppDir[] = "/data/app/";
// Probed in this order by LocatePackageFile, and the first that exists wins. No suffix may be
// longer than "-1.apk", which sizes the path buffer there.
constexpr const char* kPackageSuffixes[] = {"-1.apk", "-2.apk", ".apk"};
constexpr char kListFile[] = "ZipFileList";
constexpr char kNoEntries[] = "NoFileEntry";
// PackageOpen adds this to the preserve values it records: errno 2 becomes 10002, while
// ReadSigningBlock records errno as it is.
constexpr int kPreserveBias = 10000;
// Deflate codes 258 bytes in 2 bits at best.
constexpr uint64_t kDeflateMaxRatio = 1032;

// The block search and read of ReadSigningBlockFrom after the integrity
// check.
ByteBuffer* ReadBlockEntry(const ZipArchivePtr& archive, ErrorRecord* err);

PackageEntryReader* AsPackageReader(ImageReader* reader) {
  return reinterpret_cast<PackageEntryReader*>(reader);
}

int ArchiveZipError(zip_t* archive) {
  return archive == nullptr ? 0 : zip_error_code_zip(zip_get_error(archive));
}

int ArchiveSystemError(zip_t* archive) {
  return archive == nullptr ? 0 : zip_error_code_system(zip_get_error(archive));
}

// A name that steers the path out of /data/app is no package name.
bool IsPlainPackageName(const char* name) {
  return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strstr(name, "..") == nullptr;
}

// AppendPackagePath lets the runtime's package-path provider fill out;
// false when it gives nothing.
bool AppendPackagePath(Runtime& runtime, ByteBuffer* out) {
  AppendRuntimePackagePath(runtime, out);
  // Success is judged by length alone, so out has to come in empty, as the fresh buffers of the
  // callers here do.
  return out->length > 0;
}

void PackageOpen(ImageReader* reader, ErrorRecord* err) {
  ResetErrorRecord(err, kZipOpenEntryTag, 4);
  if (reader == nullptr || err == nullptr || reader->name == nullptr) return;
  if (reader->readerKind != VO_READER_PACKAGE_ENTRY) {
    return FailErrorRecord(err, kZipOpenTag, VO_WRONG_READER_KIND);
  }
  PackageEntryReader* self = AsPackageReader(reader);
  if (self->packagePath == nullptr) return FailErrorRecord(err, kZipOpenTag, VO_NULL_ARGUMENT);
  _D_E_VIdy_2c_nFo_(self->packagePath, err);
  if (Failed(err)) {
    err->preserve += kPreserveBias;
    return;
  }
  PackageView view = OpenPackageView(std::make_unique<PackageFile>(self->packagePath), false);
  // The count is taken from the view because its archive holds just the entries a load reads, so
  // ZipEntryCount would fall short.
  int entries = view.entries;
  self->archive = view.archive.release();
  if (self->archive == nullptr) {
    int zipError = 0;
    self->archive = ZipOpen(self->packagePath, 0, &zipError);
    if (self->archive == nullptr) {
      return FailErrorRecord(err, kZipOpenTag, VO_PACKAGE_NOT_OPENED, zipError,
                             errno + kPreserveBias);
    }
    entries = ZipEntryCount(self->archive);
  }
  self->entry = ZipOpenEntry(self->archive, reader->name, 0);
  if (self->entry == nullptr) {
    // Recorded before ZipClose because the zip error is read from the archive. Clearing the handle
    // then makes a later PackageClose do nothing and PackageSize skip its lookup.
    FailErrorRecord(err, kZipOpenTag, VO_IMAGE_ENTRY_MISSING, ArchiveZipError(self->archive),
                    entries + kPreserveBias);
    ZipClose(self->archive);
    self->archive = nullptr;
  }
}

void PackageRead(ImageReader* reader, ByteBuffer* chunk, int count, ErrorRecord* err) {
  ResetErrorRecord(err, kZipReadEntryTag, 4);
  if (reader == nullptr || chunk == nullptr || err == nullptr) return;
  if (count < 1) return FailErrorRecord(err, kZipReadTag, VO_NULL_ARGUMENT);
  // Room is checked against the full count, not against what the entry has left, so a chunk of
  // capacity 100 holding 90 refuses a count of 20 even at the end.
  if (chunk->capacity - chunk->length < count) {
    return FailErrorRecord(err, kZipReadTag, VO_CHUNK_TOO_SMALL, chunk->length + count,
                           chunk->capacity);
  }
  const int64_t got = ZipRead(AsPackageReader(reader)->entry, chunk->data + chunk->length,
                              static_cast<uint64_t>(count));
  if (got > 0) chunk->length += static_cast<int32_t>(got);
}

int PackageSize(ImageReader* reader, ErrorRecord* err) {
  ResetErrorRecord(err, kZipSizeTag, 19);
  if (reader == nullptr || err == nullptr || reader->name == nullptr) return -1;
  zip_stat_t record;
  ZipStatInit(&record);
  PackageEntryReader* self = AsPackageReader(reader);
  // Without an open archive, size stays at the 0 that ZipStatInit set.
  if (self->archive != nullptr) ZipStat(self->archive, reader->name, 0, &record);
  return record.size > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(record.size);
}

int PackageClose(ImageReader* reader, ErrorRecord*) {
  if (reader == nullptr) return 0;
  PackageEntryReader* self = AsPackageReader(reader);
  // Both handles are cleared after a close, so a second call ends here with 0. The entry is closed
  // first because it reads through the archive.
  if (self->entry == nullptr || self->archive == nullptr) return 0;
  ZipCloseEntry(self->entry);
  const int result = ZipClose(self->archive);
  self->entry = nullptr;
  self->archive = nullptr;
  return result;
}

// Writes the entry names, one a line, to a file; line serves first as the path and then as the
// buffer of each record.
void PackageList(ImageReader* reader) {
  if (reader == nullptr) return;
  zip_t* archive = AsPackageReader(reader)->archive;
  // A view holds only the entries a load reads; the list is of them all.
  std::vector<std::string> viewNames;
  const bool view = ListPackageViewNames(archive, &viewNames);
  const int entries = view ? static_cast<int>(viewNames.size()) : ZipEntryCount(archive);
  ByteBufferPtr line = NewByteBuffer(512);
  if (line == nullptr || _D_E_VIdy_2d_nFo_(line.get()) != 0) return;
  line->append(line.get(), reinterpret_cast<const VoUInt8*>(kListFile),
               static_cast<int>(std::strlen(kListFile)));
  line->appendByte(line.get(), 0);
  // path points into line's bytes, which writeRecord clears, so it has to be used up before the
  // first record is written.
  const char* path = reinterpret_cast<const char*>(line->data);
  VoFileRemove(path);
  FileWriteStream* stream = g_newFileWStream(path);
  if (stream == nullptr) return;
  auto writeRecord = [&](const char* text) {
    line->clear(line.get());
    line->append(line.get(), reinterpret_cast<const VoUInt8*>(text),
                 static_cast<int>(std::strlen(text)));
    stream->writeLine(stream, line.get());
  };
  if (entries <= 0) {
    writeRecord(kNoEntries);
  } else {
    for (int i = 0; i < entries; ++i) {
      const char* name = view ? viewNames[static_cast<size_t>(i)].c_str()
                              : ZipEntryName(archive, static_cast<uint64_t>(i), 0);
      writeRecord(name == nullptr ? "NULL" : name);
    }
  }
  g_freeFileWStream(&stream);
}

constexpr ReaderOps kPackageReaderOps = {PackageOpen, PackageRead, PackageSize, PackageClose,
                                         PackageList};

}  // namespace

// ZipOpen and the wrappers after it answer a null handle or path themselves, with a null pointer
// or -1 where they return a value, so callers can pass on a failed open without reaching libzip.
zip_t* ZipOpen(const char* path, int flags, int* errorOut) {
  if (path == nullptr) return nullptr;
  return zip_open(path, flags, errorOut);
}

int ZipEntryCount(zip_t* archive) { return archive == nullptr ? -1 : zip_get_num_files(archive); }

zip_file_t* ZipOpenEntry(zip_t* archive, const char* name, zip_flags_t flags) {
  if (archive == nullptr || name == nullptr) return nullptr;
  return zip_fopen(archive, name, flags);
}

int ZipClose(zip_t* archive) { return archive == nullptr ? -1 : zip_close(archive); }

int64_t ZipRead(zip_file_t* entry, void* buffer, uint64_t length) {
  if (entry == nullptr || buffer == nullptr) return -1;
  return zip_fread(entry, buffer, length);
}

int ZipCloseEntry(zip_file_t* entry) { return entry == nullptr ? -1 : zip_fclose(entry); }

void ZipStatInit(zip_stat_t* record) {
  if (record != nullptr) zip_stat_init(record);
}

int ZipStat(zip_t* archive, const char* name, zip_flags_t flags, zip_stat_t* record) {
  if (archive == nullptr || name == nullptr || record == nullptr) return -1;
  return zip_stat(archive, name, flags, record);
}

const char* ZipEntryName(zip_t* archive, uint64_t index, zip_flags_t flags) {
  if (archive == nullptr) return nullptr;
  return zip_get_name(archive, index, flags);
}

char* LocatePackageFile(const char* packageName) {
  if (packageName == nullptr || !IsPlainPackageName(packageName)) return nullptr;
  // Sized for the longest suffix: "com.a" needs 10 + 5 + 6 + 1 = 22 bytes, which also covers
  // ".apk".
  const size_t size = std::strlen(kAppDir) + std::strlen(packageName) + std::strlen("-1.apk") + 1;
  char* path = static_cast<char*>(std::calloc(size, 1));
  if (path == nullptr) return nullptr;
  for (const char* suffix : kPackageSuffixes) {
    std::snprintf(path, size, "%s%s%s", kAppDir, packageName, suffix);
    // VoFileExist answers 0 for a file that is there. The caller owns the returned path and
    // releases it with free.
    if (VoFileExist(path) == 0) return path;
  }
  std::free(path);
  return nullptr;
}

bool EntrySizeFits(const zip_stat_t& st, uint64_t limit) {
  if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size >= limit) return false;
  if ((st.valid & ZIP_STAT_COMP_SIZE) == 0 || (st.valid & ZIP_STAT_COMP_METHOD) == 0) return true;
  if (st.comp_method == ZIP_CM_STORE) return st.size == st.comp_size;
  // Dividing keeps comp_size * 1032 from overflowing. With 100 compressed bytes, a size of 104231
  // still gives 100 and passes; 104232 gives 101 and is refused.
  if (st.comp_method == ZIP_CM_DEFLATE) return st.size / kDeflateMaxRatio <= st.comp_size;
  return true;
}

int64_t ReadClaimedEntry(zip_file_t* entry, const zip_stat_t& st, void* out) {
  // One byte more than claimed is asked for, so an entry that unpacks to more than st.size returns
  // st.size + 1 and shows itself. out needs room for that extra byte.
  return ZipRead(entry, out, st.size + 1);
}

bool IsSigningBlockName(const char* name) {
  if (name == nullptr) return false;
  const size_t length = std::strlen(name);
  // "META-INF/CERT.RSA" passes in either case of letters; ".RSA" alone has length 4 and does not.
  return length > 4 && length <= 127 && strcasecmp(name + length - 4, ".RSA") == 0;
}

void CheckPackageIntegrity(zip_t* archive, ErrorRecord* err) {
  const int entries = ZipEntryCount(archive);
  std::unordered_map<std::string, int> seen;
  seen.reserve(entries > 0 ? static_cast<size_t>(entries) : 0);
  for (int i = 0; i < entries; ++i) {
    const char* name = ZipEntryName(archive, static_cast<uint64_t>(i), 0);
    if (name == nullptr) continue;  // the block search reports nameless entries
    // emplace keeps the index of the first holder, so for names a, b, a the failure carries 2 and
    // 0.
    const auto [at, inserted] = seen.emplace(name, i);
    if (!inserted) {
      return FailErrorRecord(err, kPackageIntegrityTag, VO_PACKAGE_DUPLICATE_ENTRY, i, at->second);
    }
  }
}

bool IsPackageCheckFailure(int code) {
  // Besides the duplicate code, the inclusive range from VO_PACKAGE_NO_VERIFIED_SIGNER up to
  // VO_PACKAGE_RESIGNED counts, so a code added between them becomes a check failure without a
  // change here.
  return code == VO_PACKAGE_DUPLICATE_ENTRY ||
         (code <= VO_PACKAGE_RESIGNED && code >= VO_PACKAGE_NO_VERIFIED_SIGNER);
}

bool ReadPackageSigningBlock(ApkSigningBlock* out, SigningBlockDamage* damage) {
  return ReadPackageSigningBlock(DefaultRuntime(), out, damage);
}

// False means the runtime gave no package path, and out and damage are then left untouched; true
// means damage holds the outcome, kRead included.
bool ReadPackageSigningBlock(Runtime& runtime, ApkSigningBlock* out, SigningBlockDamage* damage) {
  ByteBufferPtr path = NewByteBuffer();
  // Failing to look is no reason to pass the package.
  if (path == nullptr) {
    *damage = SigningBlockDamage::kRead;
    return true;
  }
  if (!AppendPackagePath(runtime, path.get())) return false;
  path->appendByte(path.get(), 0);
  PackageFile package(reinterpret_cast<const char*>(path->data));
  *damage = package.ok() ? ReadApkSigningBlock(package, out) : SigningBlockDamage::kRead;
  return true;
}

ByteBuffer* ReadSigningBlock(ErrorRecord* err) { return ReadSigningBlock(DefaultRuntime(), err); }

ByteBuffer* ReadSigningBlock(Runtime& runtime, ErrorRecord* err) {
  ErrorRecord local;
  if (err == nullptr) err = &local;  // the steps below judge callees by the record
  ResetErrorRecord(err, kPackagePathTag, 6);
  ByteBufferPtr path = NewByteBuffer();
  if (path == nullptr) return Fail(err, kPackagePathTag, VO_NO_MEMORY);
  if (!AppendPackagePath(runtime, path.get()))
    return Fail(err, kPackagePathTag, VO_NO_PACKAGE_PATH);
  path->appendByte(path.get(), 0);
  const char* packagePath = reinterpret_cast<const char*>(path->data);

  ResetErrorRecord(err, kSigningBlockTag, 6);
  _D_E_VIdy_2c_nFo_(packagePath, err);
  if (Failed(err)) return nullptr;
  PackageView view = OpenPackageView(std::make_unique<PackageFile>(packagePath), true);
  // A view carries its own duplicate finding, so its archive goes straight to ReadBlockEntry; an
  // archive from ZipOpen goes through ReadSigningBlockFrom, which runs CheckPackageIntegrity
  // first.
  if (view.archive != nullptr) {
    if (view.duplicate >= 0) {
      return Fail(err, kPackageIntegrityTag, VO_PACKAGE_DUPLICATE_ENTRY, view.duplicate,
                  view.duplicateOf);
    }
    return ReadBlockEntry(view.archive, err);
  }
  int zipError = 0;
  ZipArchivePtr archive(ZipOpen(packagePath, 0, &zipError));
  if (archive == nullptr) {
    return Fail(err, kSigningBlockTag, VO_PACKAGE_NOT_OPENED, zipError, errno);
  }
  return ReadSigningBlockFrom(archive, err);
}

ByteBuffer* ReadSigningBlockFrom(const ZipArchivePtr& archive, ErrorRecord* err) {
  // ReadBlockEntry opens and stats the block by name, which is unambiguous only once duplicates
  // are ruled out.
  CheckPackageIntegrity(archive.get(), err);
  if (Failed(err)) return nullptr;
  return ReadBlockEntry(archive, err);
}

namespace {

ByteBuffer* ReadBlockEntry(const ZipArchivePtr& archive, ErrorRecord* err) {
  const int entries = ZipEntryCount(archive.get());
  const char* blockName = nullptr;
  // The search stops at the first match in archive order. A nameless entry fails the read only
  // when it comes before that match.
  for (int i = 0; i < entries && blockName == nullptr; ++i) {
    const char* name = ZipEntryName(archive.get(), static_cast<uint64_t>(i), 0);
    if (name == nullptr) {
      return Fail(err, kSigningBlockTag, VO_PACKAGE_ENTRY_NAMELESS, ArchiveZipError(archive.get()),
                  ArchiveSystemError(archive.get()));
    }
    if (IsSigningBlockName(name)) blockName = name;
  }
  if (blockName == nullptr) return Fail(err, kSigningBlockTag, VO_NO_SIGNATURE_BLOCK);
  ZipEntryPtr entry(ZipOpenEntry(archive.get(), blockName, 0));
  if (entry == nullptr) {
    return Fail(err, kSigningBlockTag, VO_SIGNING_BLOCK_NOT_OPENED, ArchiveZipError(archive.get()),
                errno);
  }
  zip_stat_t record;
  ZipStatInit(&record);
  if (ZipStat(archive.get(), blockName, 0, &record) != 0 || ArchiveZipError(archive.get()) != 0) {
    return Fail(err, kSigningBlockTag, VO_SIGNING_BLOCK_STAT_FAILED, ArchiveZipError(archive.get()),
                ArchiveSystemError(archive.get()));
  }
  // Runs before calloc so that a claimed size cannot ask for memory beyond kMaxSignatureBlock; the
  // refused size is reported clamped to INT_MAX.
  if (!EntrySizeFits(record, kMaxSignatureBlock)) {
    return Fail(err, kSigningBlockTag, VO_NO_MEMORY,
                static_cast<int>(record.size > INT_MAX ? INT_MAX : record.size));
  }
  // The extra byte is the one ReadClaimedEntry asks for beyond the claim.
  CText block(static_cast<char*>(std::calloc(record.size + 1, 1)));
  if (block == nullptr) {
    return Fail(err, kSigningBlockTag, VO_NO_MEMORY, static_cast<int>(record.size));
  }
  const int64_t got = ReadClaimedEntry(entry.get(), record, block.get());
  if (got <= 0) {
    return Fail(err, kSigningBlockTag, VO_SIGNING_BLOCK_UNREADABLE, ArchiveZipError(archive.get()),
                errno);
  }
  // Reached only through that extra byte: a claim of 1000 that yields 1001 is refused as
  // inconsistent.
  if (static_cast<uint64_t>(got) > record.size) {
    return Fail(err, kSigningBlockTag, VO_SIGNING_BLOCK_UNREADABLE, ZIP_ER_INCONS);
  }
  ByteBufferPtr result = NewByteBuffer(static_cast<int>(got));
  if (result == nullptr) return Fail(err, kSigningBlockTag, VO_NO_MEMORY, 1);
  result->append(result.get(), reinterpret_cast<const VoUInt8*>(block.get()),
                 static_cast<int>(got));
  return result.release();
}

}  // namespace

void InitPackageEntryReader(ImageReader* reader, void*) {
  InitPackageEntryReader(DefaultRuntime(), reader);
}

void InitPackageEntryReader(Runtime& runtime, ImageReader* reader) {
  if (reader == nullptr) return;
  PackageEntryReader* self = AsPackageReader(reader);
  // Cleared before the first step that can fail, so closing or finalising a reader that got no
  // path finds null pointers.
  self->packagePath = nullptr;
  self->archive = nullptr;
  self->entry = nullptr;
  reader->name = nullptr;
  reader->handle = nullptr;
  reader->reserved = -1;
  reader->ops = &kPackageReaderOps;
  reader->readerKind = VO_READER_PACKAGE_ENTRY;
  ByteBufferPtr path = NewByteBuffer();
  if (path == nullptr) return;
  AppendPackagePath(runtime, path.get());
  // The result of toCString belongs to the reader; FinalisePackageEntryReader releases it and name
  // with free.
  self->packagePath = path->toCString(path.get());
  reader->name = static_cast<char*>(std::calloc(VO_IMAGE_ENTRY_NAME_BLOCK, 1));
  if (reader->name != nullptr) std::strcpy(reader->name, VO_IMAGE_ENTRY_NAME);
}

void FinalisePackageEntryReader(ImageReader* reader) {
  // The kind is checked first because packagePath exists only in a PackageEntryReader. Just the
  // two strings are released here; the archive and entry are left to PackageClose, which therefore
  // has to run before this.
  if (reader == nullptr || reader->readerKind != VO_READER_PACKAGE_ENTRY) return;
  PackageEntryReader* self = AsPackageReader(reader);
  std::free(self->packagePath);
  self->packagePath = nullptr;
  std::free(reader->name);
  reader->name = nullptr;
}

const ReaderOps* PackageEntryReaderOps() { return &kPackageReaderOps; }

int ReturnZero() { return 0; }

}  // namespace vraxeg
