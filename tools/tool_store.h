// Reading a store back the way the library does: one route at a time, each
// on a runtime of its own (store/runtime.h), so that every route starts
// from a fresh library (an empty key cache, a store not yet loaded, an
// empty pair pool) exactly as an app's first call does.
#ifndef VRAXEG_TOOLS_TOOL_STORE_H_
#define VRAXEG_TOOLS_TOOL_STORE_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vraxeg/error_record.h"

namespace vraxeg::tool {

enum class Route {
  kImageFile,     // a plain image file, read by the FileImageReader
  kPackageEntry,  // res/drawable/qz_11.jpg of a package, by the PackageEntryReader
  kAssetCopy,     // assets/qz_11.jpg of a package, read as the asset route does
  kBundleEntry,   // base/res/drawable/qz_11.jpg of an App Bundle, by the PackageEntryReader
  kBundleAsset,   // base/assets/qz_11.jpg of an App Bundle, as the asset route reads
};

const char* RouteName(Route route);

// What one route read. When failed, stage says where ("signing key" or
// "store load") and err holds the library's report.
struct StoreReadBack {
  bool failed = false;
  std::string stage;
  ErrorRecord err{};
  std::string key;                                  // the public-key bytes the library used
  std::vector<std::string> appKeys;                 // GetAppKey 0, 1, ... until none
  std::vector<std::optional<std::string>> secrets;  // GetSecret per stored secret record
  std::optional<std::string> ttid, mmpid, check;
  std::vector<std::pair<std::string, std::string>> extraData;  // other records, stored order
  int records = 0;  // records in the record table, the fixed one included
};

// ReadStore runs one route. path is the image file (kImageFile) or the
// package (the other routes). The image is read under keyBytes through a
// key provider when they are given (always for kImageFile and the bundle
// routes: a bundle's own signature is not the one devices see), else
// under the package's key as the library's certificate provider takes it.
// No GlobalName slot and nothing of the process's runtime is touched.
StoreReadBack ReadStore(Route route, const std::string& path, const std::string& keyBytes = "");

// SdkLevelOverride makes the library in this process read
// ro.build.version.sdk as level: a property file holding that one line,
// named by VRAXEG_SYSTEM_PROPERTIES until the override is destroyed. One at
// a time; throws ToolError when the file cannot be written.
class SdkLevelOverride {
 public:
  explicit SdkLevelOverride(int level);
  ~SdkLevelOverride();
  SdkLevelOverride(const SdkLevelOverride&) = delete;
  SdkLevelOverride& operator=(const SdkLevelOverride&) = delete;

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

// Explain turns a failed read into a sentence with the library's code, and
// with its whole record (tag included) when Verbose().
std::string Explain(const StoreReadBack& readBack);

// CodeNote ends such a sentence: " (code N; ...)", or the whole record
// " [...]" when Verbose().
std::string CodeNote(const StoreReadBack& readBack);

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_STORE_H_
