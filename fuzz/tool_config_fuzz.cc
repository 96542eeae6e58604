// Feeds arbitrary bytes to the tool's configuration reader. Invariants: a
// refusal is a ToolError and nothing else; a configuration it takes keeps
// the rules an image needs (1 to 13 application keys; texts non-empty
// without a 0 byte; extra-data names of 1 to 100 bytes, without '=',
// unique and none of the store's own keys); written back as JSON it reads
// back the same; and its image content holds one record per entry plus
// the check record, with one secret per application key.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tool_config.h"

namespace {

using vraxeg::tool::AppConfig;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool StorableText(const std::string& text) {
  return !text.empty() && text.find('\0') == std::string::npos;
}

std::string Written(const AppConfig& config) {
  nlohmann::ordered_json root;
  root["appKeys"] = nlohmann::ordered_json::array();
  for (const auto& entry : config.appKeys) {
    root["appKeys"].push_back({{"key", entry.key}, {"secret", entry.secret}});
  }
  if (config.ttid) root["ttid"] = *config.ttid;
  if (config.mmpid) root["mmpid"] = *config.mmpid;
  if (!config.extraData.empty()) {
    root["extraData"] = nlohmann::ordered_json::object();
    for (const auto& [name, value] : config.extraData) root["extraData"][name] = value;
  }
  return root.dump();
}

bool Same(const AppConfig& a, const AppConfig& b) {
  if (a.appKeys.size() != b.appKeys.size()) return false;
  for (size_t i = 0; i < a.appKeys.size(); ++i) {
    if (a.appKeys[i].key != b.appKeys[i].key || a.appKeys[i].secret != b.appKeys[i].secret) {
      return false;
    }
  }
  return a.ttid == b.ttid && a.mmpid == b.mmpid && a.extraData == b.extraData;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  AppConfig config;
  try {
    config = vraxeg::tool::ParseConfig(text);
  } catch (const vraxeg::tool::ToolError&) {
    return 0;
  }

  Check(!config.appKeys.empty() && config.appKeys.size() <= vraxeg::tool::kMaxAppKeys,
        "1 to 13 application keys");
  for (const auto& entry : config.appKeys) {
    Check(StorableText(entry.key) && StorableText(entry.secret), "storable key and secret");
  }
  Check(!config.ttid || StorableText(*config.ttid), "storable ttid");
  Check(!config.mmpid || StorableText(*config.mmpid), "storable MMPid");
  std::set<std::string> names;
  for (const auto& [name, value] : config.extraData) {
    Check(!name.empty() && name.size() <= 100 && name.find('=') == std::string::npos,
          "extra-data name a lookup can read");
    Check(name != "T" && name != "P" && name != "AppSecret" &&
              !(name.size() == 3 && name.compare(0, 2, "QZ") == 0) &&
              name != vraxeg::tool::CheckRecordKey(),
          "extra-data name none of the store's own");
    Check(names.insert(name).second, "extra-data names unique");
    Check(StorableText(value), "storable extra-data value");
  }

  AppConfig again;
  try {
    again = vraxeg::tool::ParseConfig(Written(config));
  } catch (const vraxeg::tool::ToolError&) {
    Check(false, "a configuration taken reads back when written");
  }
  Check(Same(config, again), "a configuration written back reads back the same");

  const auto content = vraxeg::tool::ImageContentOf(config, "digest");
  Check(content.records.size() == config.appKeys.size() + (config.ttid ? 1 : 0) +
                                      (config.mmpid ? 1 : 0) + config.extraData.size() + 1,
        "one record per entry and the check record");
  Check(content.secrets.size() == config.appKeys.size(), "one secret per application key");
  return 0;
}
