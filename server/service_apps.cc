/*
 * Turns the service's JSON configuration into a set of opened app handles that the set owns. Load
 * checks the file's shape, then takes the entries in order: it validates one, resolves its paths
 * and opens it through the C library. The first bad entry throws, and the partly filled set then
 * closes the handles it already holds, so a caller gets either the whole set or an exception.
 */
#include "service_apps.h"

#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "service.h"
#include "tool_config.h"
#include "tool_text.h"

namespace vraxeg::service {

namespace {

// Returns "" only for an absent member, which Load passes on as a null path; a present but empty
// or non-string value throws. With base /etc/v, "shop.json" becomes /etc/v/shop.json, while
// /k/shop.json stays as it is.
std::string PathMember(const nlohmann::json& entry, const char* member,
                       const std::filesystem::path& base, const std::string& where) {
  if (!entry.contains(member)) return "";
  if (!entry[member].is_string() || entry[member].get<std::string>().empty()) {
    throw std::runtime_error(where + "." + member + ": must be a path");
  }
  const std::filesystem::path path = entry[member].get<std::string>();
  return (path.is_absolute() ? path : base / path).string();
}

}  // namespace

std::shared_ptr<const AppSet> AppSet::Load(const std::string& path, bool expected) {
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(tool::ReadFileBytes(path, "the service configuration " + path));
  } catch (const tool::ToolError& e) {
    throw std::runtime_error(e.what());
  } catch (const nlohmann::json::parse_error& e) {
    // Caught before its base class exception below. Only the byte offset is reported, because the
    // parser's own text can quote the file's content.
    throw std::runtime_error(path + ": not JSON (error at byte " + std::to_string(e.byte) + ")");
  } catch (const nlohmann::json::exception&) {
    throw std::runtime_error(path + ": not JSON");
  }
  // The size test refuses any member beside "apps", and an empty array is refused too.
  if (!root.is_object() || !root.contains("apps") || !root["apps"].is_array() ||
      root["apps"].empty() || root.size() != 1) {
    throw std::runtime_error(path + ": must be {\"apps\": [{\"name\": ..., ...}, ...]}");
  }
  const std::filesystem::path base = std::filesystem::path(path).parent_path();
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<AppSet> set(new AppSet());
  for (size_t i = 0; i < root["apps"].size(); ++i) {
    const nlohmann::json& entry = root["apps"][i];
    const std::string where = path + ": apps[" + std::to_string(i) + "]";
    if (!entry.is_object()) throw std::runtime_error(where + ": must be an object");
    for (const auto& [member, value] : entry.items()) {
      if (member != "name" && member != "config" && member != "certificate" &&
          member != "receiverKey") {
        throw std::runtime_error(where + ": unknown member \"" + member +
                                 "\" (known: name, config, certificate, receiverKey)");
      }
    }
    if (!entry.contains("name") || !entry["name"].is_string()) {
      throw std::runtime_error(where + ".name: missing");
    }
    const std::string name = entry["name"].get<std::string>();
    // Tested before opening: storing a second handle under the same name would overwrite the
    // first, which would then never be closed.
    if (set->apps_.count(name) != 0) {
      throw std::runtime_error(where + ": a second app named \"" + name + "\"");
    }
    // These strings stay in named locals because options holds bare pointers into them during the
    // open call.
    const std::string config = PathMember(entry, "config", base, where);
    const std::string certificate = PathMember(entry, "certificate", base, where);
    const std::string receiverKey = PathMember(entry, "receiverKey", base, where);
    vraxeg_server_app_options options{};
    options.name = name.c_str();
    options.config_path = config.empty() ? nullptr : config.c_str();
    options.certificate_path = certificate.empty() ? nullptr : certificate.c_str();
    options.receiver_key_path = receiverKey.empty() ? nullptr : receiverKey.c_str();
    options.flags = expected ? VRAXEG_SERVER_ALLOW_EXPECTED : 0;
    options.warn = [](void*, const char* message) {
      Log("warn", std::string("event=config ") + message);
    };
    vraxeg_server_app* app = nullptr;
    vraxeg_server_status status{};
    if (vraxeg_server_app_open(&options, &app, &status) != VRAXEG_SERVER_OK) {
      throw std::runtime_error(where + " (" + name + "): " + status.message);
    }
    set->apps_[name] = app;
  }
  return set;
}

AppSet::~AppSet() {
  for (auto& [name, app] : apps_) vraxeg_server_app_close(app);
}

// The pointer is good only while the caller keeps its shared_ptr to the set, since the destructor
// closes the handles.
const vraxeg_server_app* AppSet::Find(const std::string& name) const {
  const auto it = apps_.find(name);
  return it == apps_.end() ? nullptr : it->second;
}

}  // namespace vraxeg::service
