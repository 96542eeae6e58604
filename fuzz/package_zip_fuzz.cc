// The package access over a libzip source over memory: the integrity check
// and the signature-block read (ReadSigningBlockFrom), then the
// PackageEntryReader's read, size and close over the image entry.
// Then the package view of the same bytes against libzip's open of them.
// Invariants, judged against each entry as libzip reads it by index to its
// end (an entry is whole when that gives exactly its claimed size, CRC
// checked):
//   - the integrity check fails exactly when two entries share a name;
//   - the block read fails with -57 exactly when no entry before a nameless
//     one has a block name (5..127 characters ending in ".RSA", any case),
//     and -23 when a nameless one comes first; when the first block entry
//     is whole and holds 1 byte to 16 MiB it returns exactly its bytes
//     (inside the input when stored); a failure returns no buffer;
//   - a chunk without room for the count fails with -58 and adds nothing;
//     when the image entry is whole, the 1024-byte reads give exactly its
//     bytes and size is their count.
#include <zip.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/owned.h"
#include "fuzz_buffers.h"
#include "store/package_access.h"
#include "store/package_view.h"
#include "vraxeg/codes.h"
#include "vraxeg/store.h"

namespace {

using vraxeg::ByteBufferPtr;
using vraxeg::ZipArchivePtr;

constexpr uint64_t kMaxBlock = 16u << 20;
constexpr int kChunk = 1024;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

ZipArchivePtr OpenMemory(const uint8_t* data, size_t size) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) return nullptr;
  zip_error_init(&error);
  zip_t* archive = zip_open_from_source(source, 0, &error);
  zip_error_fini(&error);
  if (archive == nullptr) zip_source_free(source);
  return ZipArchivePtr(archive);
}

// An entry as libzip gives it, read by index to its end.
struct Entry {
  bool whole = false;  // exactly the claimed size, then a clean end
  uint64_t claimed = 0;
  bool stored = false;
  std::string bytes;
};

Entry ReadEntry(zip_t* archive, zip_uint64_t index) {
  Entry entry;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    return entry;
  }
  entry.claimed = stat.size;
  entry.stored =
      (stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method == ZIP_CM_STORE &&
      ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0 || stat.encryption_method == ZIP_EM_NONE);
  if (entry.claimed > kMaxBlock) return entry;
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return entry;
  char buffer[4096];
  zip_int64_t got = 0;
  // One read past the claim shows an entry that yields more.
  while (entry.bytes.size() <= entry.claimed &&
         (got = zip_fread(file, buffer, sizeof(buffer))) > 0) {
    entry.bytes.append(buffer, static_cast<size_t>(got));
  }
  entry.whole = got == 0 && entry.bytes.size() == entry.claimed;
  zip_fclose(file);
  return entry;
}

bool IsBlockName(std::string_view name) {
  if (name.size() <= 4 || name.size() > 127) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  return tail[0] == '.' && std::toupper(static_cast<unsigned char>(tail[1])) == 'R' &&
         std::toupper(static_cast<unsigned char>(tail[2])) == 'S' &&
         std::toupper(static_cast<unsigned char>(tail[3])) == 'A';
}

void CheckSigningBlock(const uint8_t* data, size_t size) {
  ZipArchivePtr archive = OpenMemory(data, size);
  if (archive == nullptr) return;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::set<std::string> names;
  bool duplicate = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (name != nullptr && !names.insert(name).second) duplicate = true;
  }

  ErrorRecord err = {};
  ByteBufferPtr block(vraxeg::ReadSigningBlockFrom(archive, &err));
  Check((block == nullptr) == (err.code != 0), "a buffer exactly on success");
  if (duplicate) {
    Check(err.code == VO_PACKAGE_DUPLICATE_ENTRY, "duplicate names fail the integrity check");
    return;
  }
  Check(err.code != VO_PACKAGE_DUPLICATE_ENTRY, "distinct names pass the integrity check");

  zip_int64_t found = -1;
  bool nameless = false;
  for (zip_int64_t i = 0; i < count && found < 0 && !nameless; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) {
      nameless = true;
    } else if (IsBlockName(name)) {
      found = i;
    }
  }
  if (nameless) {
    Check(err.code == VO_PACKAGE_ENTRY_NAMELESS, "a nameless entry before any block");
    return;
  }
  if (found < 0) {
    Check(err.code == VO_NO_SIGNATURE_BLOCK, "no block name, no block");
    return;
  }
  Check(err.code != VO_NO_SIGNATURE_BLOCK, "a block name is found");
  const Entry entry = ReadEntry(archive.get(), static_cast<zip_uint64_t>(found));
  if (entry.whole && entry.claimed > 0 && entry.claimed < kMaxBlock) {
    Check(block != nullptr, "a whole block entry reads");
    Check(vraxeg::fuzz::Bytes(block.get()) == entry.bytes, "the block's bytes as they stand");
  }
  if (block != nullptr) {
    Check(block->length > 0 && static_cast<uint64_t>(block->length) < kMaxBlock, "block size");
    if (entry.stored) {
      const std::string_view input(reinterpret_cast<const char*>(data), size);
      Check(input.find(vraxeg::fuzz::Bytes(block.get())) != std::string_view::npos,
            "a stored block lies inside the input");
    }
  }
}

void CheckEntryReader(const uint8_t* data, size_t size) {
  ZipArchivePtr archive = OpenMemory(data, size);
  if (archive == nullptr) return;
  const zip_int64_t index = zip_name_locate(archive.get(), VO_IMAGE_ENTRY_NAME, 0);
  if (index < 0) return;
  const Entry image = ReadEntry(archive.get(), static_cast<zip_uint64_t>(index));

  char name[VO_IMAGE_ENTRY_NAME_BLOCK] = VO_IMAGE_ENTRY_NAME;
  PackageEntryReader reader = {};
  reader.header.name = name;
  reader.header.reserved = -1;
  reader.header.ops = vraxeg::PackageEntryReaderOps();
  reader.header.readerKind = VO_READER_PACKAGE_ENTRY;
  reader.archive = archive.release();
  reader.entry = vraxeg::ZipOpenEntry(reader.archive, name, 0);
  ImageReader* header = &reader.header;
  if (reader.entry == nullptr) {
    vraxeg::ZipClose(reader.archive);
    return;
  }

  ErrorRecord err = {};
  ByteBufferPtr chunk(g_newByteSize(kChunk));
  if (chunk == nullptr) std::abort();
  chunk->appendByte(chunk.get(), 'x');
  header->ops->read(header, chunk.get(), chunk->capacity, &err);
  Check(err.code == VO_CHUNK_TOO_SMALL && err.extra == 1 + chunk->capacity &&
            err.preserve == chunk->capacity && chunk->length == 1,
        "a chunk without room fails and keeps its bytes");

  std::string read;
  const int claimed = header->ops->size(header, &err);
  // Bounded like the store's load: what the entry claims, and one chunk.
  while (read.size() <= image.claimed && read.size() <= kMaxBlock) {
    chunk->clear(chunk.get());
    header->ops->read(header, chunk.get(), kChunk, &err);
    Check(err.code == 0, "a read reports nothing");
    Check(chunk->length >= 0 && chunk->length <= kChunk, "a read stays in its count");
    if (chunk->length == 0) break;
    read += vraxeg::fuzz::Bytes(chunk.get());
  }
  if (image.whole) {
    Check(read == image.bytes, "the reader yields the entry's bytes");
    Check(static_cast<uint64_t>(claimed) == image.claimed, "size is the entry's size");
  }
  header->ops->close(header, &err);
  Check(reader.archive == nullptr && reader.entry == nullptr, "close releases both handles");
}

// The package view (package_view.h) of the same bytes, when there is one,
// agrees with libzip's open of them all: libzip opens them, the entry count
// and the first duplicate are the same, the names listed are libzip's, and
// each entry the view keeps reads to the same bytes by name.
void CheckView(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vraxeg::PackageView view =
      vraxeg::OpenPackageView(std::make_unique<vraxeg::PackageMemory>(bytes), true);
  if (view.archive == nullptr) return;
  ZipArchivePtr whole = OpenMemory(data, size);
  Check(whole != nullptr, "libzip opens what has a view");
  const zip_int64_t count = zip_get_num_entries(whole.get(), 0);
  Check(view.entries == count, "the view counts every entry");
  ErrorRecord err = {};
  vraxeg::CheckPackageIntegrity(whole.get(), &err);
  Check((view.duplicate >= 0) == (err.code == VO_PACKAGE_DUPLICATE_ENTRY), "the same duplicates");
  Check(view.duplicate < 0 || (view.duplicate == err.extra && view.duplicateOf == err.preserve),
        "the same first duplicate");
  std::vector<std::string> names;
  Check(vraxeg::ListPackageViewNames(view.archive.get(), &names), "a view lists its names");
  Check(static_cast<zip_int64_t>(names.size()) == count, "every name listed");
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(whole.get(), static_cast<zip_uint64_t>(i), 0);
    Check(name != nullptr && names[static_cast<size_t>(i)] == name, "libzip's names");
  }
  const zip_int64_t kept = zip_get_num_entries(view.archive.get(), 0);
  for (zip_int64_t i = 0; i < kept; ++i) {
    const char* name = zip_get_name(view.archive.get(), static_cast<zip_uint64_t>(i), 0);
    Check(name != nullptr, "a kept entry has its name");
    const zip_int64_t at = zip_name_locate(whole.get(), name, 0);
    Check(at >= 0, "a kept entry is in the package");
    const Entry ours = ReadEntry(view.archive.get(), static_cast<zip_uint64_t>(i));
    const Entry theirs = ReadEntry(whole.get(), static_cast<zip_uint64_t>(at));
    Check(
        ours.whole == theirs.whole && ours.claimed == theirs.claimed && ours.bytes == theirs.bytes,
        "a kept entry reads as in the package");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CheckSigningBlock(data, size);
  CheckEntryReader(data, size);
  CheckView(data, size);
  return 0;
}
