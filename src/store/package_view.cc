#include "store/package_view.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/byte_reader.h"
#include "vraxeg/store.h"

namespace vraxeg {
namespace {

constexpr uint32_t kDirectoryRecordMagic = 0x02014b50;
constexpr size_t kEndRecordSize = 22;
// How far from its end libzip looks for the end record.
constexpr size_t kEndSearch = kEndRecordSize + 0xFFFF;
constexpr char kEndMagic[] = "PK\x05\x06";
constexpr char kZip64LocatorMagic[] = "PK\x06\x07";
constexpr size_t kZip64LocatorSize = 20;

// The methods of the packages a platform installs.
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
// Flags under which libzip reads a record differently: encrypted, strong
// encryption, masked directory.
constexpr uint16_t kOtherFlags = 0x0001 | 0x0040 | 0x2000;
// Extra fields that make libzip take another size, name or comment, or an
// encryption of its own.
constexpr uint16_t kOtherExtras[] = {0x0001, 0x7075, 0x6375, 0x9901};

bool PrintableAscii(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// IsSigningBlockName on a printable ASCII name.
bool BlockName(std::string_view name) {
  if (name.size() <= 4 || name.size() > 127) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return tail[0] == '.' && lower(tail[1]) == 'r' && lower(tail[2]) == 's' && lower(tail[3]) == 'a';
}

bool PlainExtras(std::string_view extras) {
  ByteReader reader(extras);
  while (!reader.empty()) {
    uint16_t id = 0, length = 0;
    if (!reader.ReadU16LE(&id) || !reader.ReadU16LE(&length) || !reader.Skip(length)) return false;
    for (const uint16_t other : kOtherExtras) {
      if (id == other) return false;
    }
  }
  return true;
}

// The one place libzip may take for an end record: exactly one magic in the
// window it searches, the last 22 bytes, and no Zip64 locator before it.
bool SoleEndRecord(std::string_view window) {
  if (window.size() < kEndRecordSize) return false;
  const size_t at = window.find(std::string_view(kEndMagic, 4));
  if (at != window.size() - kEndRecordSize) return false;
  return at < kZip64LocatorSize ||
         window.substr(at - kZip64LocatorSize, 4) != std::string_view(kZip64LocatorMagic, 4);
}

uint32_t HashOf(std::string_view name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return hash;
}

// The names seen so far, open addressing over entry indexes.
class NameSet {
 public:
  explicit NameSet(size_t count) {
    size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    slots_.assign(slots, -1);
    names_.reserve(count);
  }
  // Insert adds name as entry index; the earlier entry of that name, or -1.
  int Insert(std::string_view name, int index) {
    const size_t mask = slots_.size() - 1;
    for (size_t at = HashOf(name) & mask;; at = (at + 1) & mask) {
      if (slots_[at] < 0) {
        slots_[at] = index;
        names_.push_back(name);
        return -1;
      }
      if (names_[static_cast<size_t>(slots_[at])] == name) return slots_[at];
    }
  }

 private:
  std::vector<int> slots_;
  std::vector<std::string_view> names_;  // by entry index
};

struct EndRecord {
  uint16_t disk = 0, directoryDisk = 0, diskEntries = 0, entries = 0, comment = 0;
  uint32_t directorySize = 0, directoryOffset = 0;
};

bool ReadEndRecord(std::string_view bytes, EndRecord* end) {
  ByteReader reader(bytes);
  uint32_t magic = 0;
  return reader.ReadU32LE(&magic) && magic == 0x06054b50 && reader.ReadU16LE(&end->disk) &&
         reader.ReadU16LE(&end->directoryDisk) && reader.ReadU16LE(&end->diskEntries) &&
         reader.ReadU16LE(&end->entries) && reader.ReadU32LE(&end->directorySize) &&
         reader.ReadU32LE(&end->directoryOffset) && reader.ReadU16LE(&end->comment);
}

// What the scan of a directory found.
struct Scan {
  int entries = 0;
  int duplicate = -1;
  int duplicateOf = -1;
  std::string records;  // the view's records, in directory order
  int kept = 0;
  struct Span {
    uint32_t offset, compressed;
  };
  std::vector<Span> spans;  // where the kept entries' local headers say their data is
};

// ScanDirectory reads every record of directory (which starts at
// directoryOffset); false when one is not plain. Keeps the first signature block entry and the
// first image entry.
bool ScanDirectory(std::string_view directory, uint32_t directoryOffset, int count, bool checkNames,
                   Scan* scan) {
  ByteReader reader(directory);
  NameSet names(checkNames ? static_cast<size_t>(count) : 0);
  bool haveBlock = false, haveImage = false;
  for (int i = 0; i < count; ++i) {
    const size_t start = directory.size() - reader.remaining();
    uint32_t magic = 0, compressed = 0, size = 0, offset = 0;
    uint16_t flags = 0, method = 0, nameLength = 0, extraLength = 0, commentLength = 0, disk = 0;
    std::string_view name, extras;
    // Made by, needed; time, date, CRC; internal and external attributes
    // are passed over.
    if (!reader.ReadU32LE(&magic) || magic != kDirectoryRecordMagic || !reader.Skip(4) ||
        !reader.ReadU16LE(&flags) || !reader.ReadU16LE(&method) || !reader.Skip(8) ||
        !reader.ReadU32LE(&compressed) || !reader.ReadU32LE(&size) ||
        !reader.ReadU16LE(&nameLength) || !reader.ReadU16LE(&extraLength) ||
        !reader.ReadU16LE(&commentLength) || !reader.ReadU16LE(&disk) || !reader.Skip(6) ||
        !reader.ReadU32LE(&offset) || !reader.ReadBytes(nameLength, &name) ||
        !reader.ReadBytes(extraLength, &extras) || !reader.Skip(commentLength)) {
      return false;
    }
    if ((flags & kOtherFlags) != 0 || (method != kStored && method != kDeflated) || disk != 0 ||
        compressed == 0xFFFFFFFF || size == 0xFFFFFFFF || offset >= directoryOffset ||
        !PrintableAscii(name) || !PlainExtras(extras)) {
      return false;
    }
    const int earlier = checkNames ? names.Insert(name, i) : -1;
    if (earlier >= 0 && scan->duplicate < 0) {
      scan->duplicate = i;
      scan->duplicateOf = earlier;
    }
    const bool block = !haveBlock && BlockName(name);
    const bool image = !haveImage && name == VO_IMAGE_ENTRY_NAME;
    if (block || image) {
      scan->records.append(directory.substr(start, directory.size() - reader.remaining() - start));
      scan->spans.push_back({offset, compressed});
      ++scan->kept;
      haveBlock = haveBlock || block;
      haveImage = haveImage || image;
    }
  }
  scan->entries = count;
  return reader.empty();
}

// Each kept entry, local header and data, lies before the directory: the
// view has other bytes from there on.
bool KeptBeforeDirectory(const PackageBytes& package, const Scan& scan, uint32_t directory) {
  constexpr uint32_t kLocalMagic = 0x04034b50;
  constexpr size_t kLocalSize = 30;
  for (const Scan::Span& span : scan.spans) {
    std::string header;
    if (uint64_t{span.offset} + kLocalSize > directory ||
        !package.ReadAt(span.offset, kLocalSize, &header)) {
      return false;
    }
    ByteReader reader(header);
    uint32_t magic = 0;
    uint16_t nameLength = 0, extraLength = 0;
    if (!reader.ReadU32LE(&magic) || magic != kLocalMagic || !reader.Skip(22) ||
        !reader.ReadU16LE(&nameLength) || !reader.ReadU16LE(&extraLength) ||
        uint64_t{span.offset} + kLocalSize + nameLength + extraLength + span.compressed >
            directory) {
      return false;
    }
  }
  return true;
}

void AppendLE(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The view's bytes: the package up to its directory, then the kept
// records and an end record of their own.
struct ViewSource {
  std::unique_ptr<PackageBytes> package;
  std::string directory;  // the package's whole directory, for ListPackageViewNames
  uint64_t prefix = 0;    // package bytes before the directory
  std::string tail;       // the records and the end record
  uint64_t at = 0;
  zip_error_t error;

  uint64_t size() const { return prefix + tail.size(); }

  int64_t Read(uint8_t* out, uint64_t length) {
    uint64_t done = 0;
    std::string piece;
    while (done < length && at < size()) {
      if (at < prefix) {
        const uint64_t n = std::min<uint64_t>(length - done, prefix - at);
        if (!package->ReadAt(at, static_cast<size_t>(n), &piece)) {
          zip_error_set(&error, ZIP_ER_READ, EIO);
          return -1;
        }
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): bytes, not a text
        std::memcpy(out + done, piece.data(), piece.size());
        done += n;
        at += n;
      } else {
        const uint64_t n = std::min<uint64_t>(length - done, size() - at);
        std::memcpy(out + done, tail.data() + (at - prefix), static_cast<size_t>(n));
        done += n;
        at += n;
      }
    }
    return static_cast<int64_t>(done);
  }
};

// The open views by archive, for ListPackageViewNames.
struct Views {
  std::mutex lock;
  std::unordered_map<const zip_t*, const ViewSource*> open;
};
Views& OpenViews() {
  static Views* views = new Views();  // never destroyed: archives may close at exit
  return *views;
}

void ForgetView(const ViewSource* view) {
  Views& views = OpenViews();
  std::lock_guard<std::mutex> hold(views.lock);
  for (auto it = views.open.begin(); it != views.open.end(); ++it) {
    if (it->second == view) {
      views.open.erase(it);
      return;
    }
  }
}

zip_int64_t ViewCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* view = static_cast<ViewSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      view->at = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return view->Read(static_cast<uint8_t*>(data), length);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = view->size();
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&view->error, data, length);
    case ZIP_SOURCE_FREE:
      ForgetView(view);
      zip_error_fini(&view->error);
      delete view;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t to =
          zip_source_seek_compute_offset(view->at, view->size(), data, length, &view->error);
      if (to < 0) return -1;
      view->at = static_cast<uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(view->at);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&view->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

PackageView OpenPackageView(std::unique_ptr<PackageBytes> package, bool checkNames) {
  PackageView none;
  if (package == nullptr) return none;
  const uint64_t size = package->size();
  if (size < kEndRecordSize) return none;
  const size_t window = static_cast<size_t>(size < kEndSearch ? size : kEndSearch);
  std::string tail;
  if (!package->ReadAt(size - window, window, &tail) || !SoleEndRecord(tail)) return none;
  EndRecord end;
  if (!ReadEndRecord(std::string_view(tail).substr(window - kEndRecordSize), &end) ||
      end.disk != 0 || end.directoryDisk != 0 || end.diskEntries != end.entries ||
      end.entries == 0xFFFF || end.comment != 0 || end.directorySize == 0xFFFFFFFF ||
      end.directoryOffset == 0xFFFFFFFF ||
      uint64_t{end.directoryOffset} + end.directorySize != size - kEndRecordSize) {
    return none;
  }
  std::string directory;
  if (!package->ReadAt(end.directoryOffset, end.directorySize, &directory)) return none;
  Scan scan;
  if (!ScanDirectory(directory, end.directoryOffset, end.entries, checkNames, &scan) ||
      !KeptBeforeDirectory(*package, scan, end.directoryOffset)) {
    return none;
  }

  auto* view = new ViewSource();
  zip_error_init(&view->error);
  view->prefix = end.directoryOffset;
  view->directory = std::move(directory);
  view->tail = std::move(scan.records);
  const auto records = static_cast<uint32_t>(view->tail.size());
  AppendLE(&view->tail, 0x06054b50, 4);
  AppendLE(&view->tail, 0, 4);  // this disk, the directory's disk
  AppendLE(&view->tail, static_cast<uint32_t>(scan.kept), 2);
  AppendLE(&view->tail, static_cast<uint32_t>(scan.kept), 2);
  AppendLE(&view->tail, records, 4);
  AppendLE(&view->tail, end.directoryOffset, 4);
  AppendLE(&view->tail, 0, 2);  // no comment
  view->package = std::move(package);
  // libzip searches the view's own end for its end record.
  const uint64_t viewWindow = view->size() < kEndSearch ? view->size() : kEndSearch;
  std::string viewTail(static_cast<size_t>(viewWindow), '\0');
  view->at = view->size() - viewWindow;
  if (view->Read(reinterpret_cast<uint8_t*>(viewTail.data()), viewWindow) !=
          static_cast<int64_t>(viewWindow) ||
      !SoleEndRecord(viewTail)) {
    zip_error_fini(&view->error);
    delete view;
    return none;
  }
  view->at = 0;

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&ViewCallback, view, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    zip_error_fini(&view->error);
    delete view;
    return none;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(source);  // frees view
    return none;
  }
  {
    Views& views = OpenViews();
    std::lock_guard<std::mutex> hold(views.lock);
    views.open[archive] = view;
  }
  PackageView opened;
  opened.archive.reset(archive);
  opened.entries = scan.entries;
  opened.duplicate = scan.duplicate;
  opened.duplicateOf = scan.duplicateOf;
  return opened;
}

bool ListPackageViewNames(const zip_t* archive, std::vector<std::string>* names) {
  Views& views = OpenViews();
  std::lock_guard<std::mutex> hold(views.lock);
  const auto found = views.open.find(archive);
  if (found == views.open.end()) return false;
  // The directory passed the scan: every record reads.
  ByteReader reader(found->second->directory);
  names->clear();
  while (!reader.empty()) {
    uint16_t nameLength = 0, extraLength = 0, commentLength = 0;
    std::string_view name;
    if (!reader.Skip(28) || !reader.ReadU16LE(&nameLength) || !reader.ReadU16LE(&extraLength) ||
        !reader.ReadU16LE(&commentLength) || !reader.Skip(12) ||
        !reader.ReadBytes(nameLength, &name) || !reader.Skip(extraLength + commentLength)) {
      break;
    }
    names->emplace_back(name);
  }
  return true;
}

}  // namespace vraxeg
