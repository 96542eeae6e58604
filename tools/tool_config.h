// The packing tool's configuration file: what an app's image carries, in
// JSON, and the rules that keep it readable by the library.
//
// Format (UTF-8 JSON object; unknown members are refused so that a typo
// never drops a record silently):
//
//   {
//     "appKeys": [                         required, 1 to 13 entries, in order
//       {"key": "21646297", "secret": "..."}   index 0, 1, ... of the lookups
//     ],
//     "ttid": "600000@kit_android_1.1.1",  optional
//     "mmpid": "MMP-0001",                 optional
//     "extraData": {                       optional, names in file order
//       "SafeExtend": "...",
//       "channel": "store"
//     }
//   }
//
// Every text is non-empty and holds no 0 byte. An extra-data name is 1 to
// 100 bytes (a lookup reads no more), holds no '=', is unique, and is none
// of the store's own keys: "T", "P", "AppSecret" (never served) or any
// three-byte name starting "QZ" (the keys of application keys). At most 13
// application keys: the key of index 13 would be "QZ=", which cannot be
// stored as key=value.
#ifndef VRAXEG_TOOLS_TOOL_CONFIG_H_
#define VRAXEG_TOOLS_TOOL_CONFIG_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "store/image_writer.h"

namespace vraxeg::tool {

// ToolError: a refusal or failure with a message for the user. Messages
// never hold a secret.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// UsageError: the command line itself is wrong (a missing, extra or
// conflicting option, or an option value of the wrong form), as opposed to
// an input the tool refuses.
class UsageError : public ToolError {
 public:
  using ToolError::ToolError;
};

// The tool's exit codes, the same for every command.
inline constexpr int kExitOk = 0;       // success, a match, a check passed
inline constexpr int kExitRefused = 1;  // a refusal, a mismatch or a failed check
inline constexpr int kExitUsage = 2;    // a usage error: nothing was written

inline constexpr size_t kMaxAppKeys = 13;

struct AppKeyEntry {
  std::string key;
  std::string secret;
};

struct AppConfig {
  std::vector<AppKeyEntry> appKeys;
  std::optional<std::string> ttid;
  std::optional<std::string> mmpid;
  std::vector<std::pair<std::string, std::string>> extraData;  // file order
};

// ParseConfig reads the JSON text; throws ToolError naming the first
// offending member (never its value).
AppConfig ParseConfig(const std::string& text);

// LoadConfigFile reads and parses path. When the file is readable by group
// or others it writes a warning to stderr: the file holds secrets in the
// clear.
AppConfig LoadConfigFile(const std::string& path);

// The store's key of application key index: "QZ" and '0' + index.
std::string AppKeyRecordKey(size_t index);

// ImageContentOf turns a configuration into the records and secrets of its
// image, in the order a load stores them: application keys, ttid, MMPid,
// extra data, then the check record (checkDigest under the check key).
ImageContent ImageContentOf(const AppConfig& config, const std::string& checkDigest);

// The key of the application-signature check's record (lookup kind 5).
std::string CheckRecordKey();

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_CONFIG_H_
