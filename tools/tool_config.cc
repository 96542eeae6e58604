/*
 * Turns the JSON configuration into the records and secrets of an image, refusing input that the
 * store could not hold or look up. LoadConfigFile reads the file and hands the text to
 * ParseConfig, which checks structure and members before copying values into an AppConfig;
 * ImageContentOf then flattens that into ordered records. The record keys built here serve both
 * sides: the parser refuses extra names that would collide with them, and the flattening step
 * writes them. Refusals travel as ToolError carrying the place of the fault, not the value found
 * there.
 */
#include "tool_config.h"

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/store_profile.h"
#include "tool_text.h"

namespace vraxeg::tool {
namespace {

// ordered: extra data keeps the order of the file.
using json = nlohmann::ordered_json;

// Checks one JSON value and returns its text. where is the member's path, such as
// appKeys[0].secret, and it is the only thing the messages quote, so a rejected secret does not
// reach the terminal.
std::string TextMember(const json& value, const std::string& where) {
  if (!value.is_string()) throw ToolError(where + ": must be a text");
  std::string text = value.get<std::string>();
  if (text.empty()) throw ToolError(where + ": must not be empty (the store keeps no empty value)");
  // JSON can spell a 0 byte as an escape inside a string, so a value that looked harmless in the
  // file may still hold one after parsing.
  if (text.find('\0') != std::string::npos) {
    throw ToolError(where + ": holds a 0 byte, which a lookup would cut off");
  }
  return text;
}

// Throws when an extra-data name could not be stored or would clash with a key the image already
// uses. Sizes are in bytes, not characters: 50 two-byte UTF-8 letters make 100 and pass, 51 make
// 102 and are refused. The caller rejects the empty name itself.
void RefuseReservedName(const std::string& name, const std::string& where) {
  if (name.size() > 100) {
    throw ToolError(where + ": the name is " + std::to_string(name.size()) +
                    " bytes; a lookup reads at most 100");
  }
  if (name.find('=') != std::string::npos) {
    throw ToolError(where + ": the name holds '=', which ends a stored name");
  }
  if (name == "T" || name == "P") {
    throw ToolError(where + ": the name is reserved for the " +
                    std::string(name == "T" ? "ttid" : "MMPid") + " (use \"" +
                    (name == "T" ? "ttid" : "mmpid") + "\")");
  }
  if (name == "AppSecret")
    throw ToolError(where + ": the store never serves extra data of this name");
  // Only the exact length of three is reserved, because an application key's record is "QZ" plus
  // one byte. "QZ0" is refused, while "QZ" and "QZ10" can collide with nothing and pass.
  if (name.size() == 3 && name.compare(0, 2, "QZ") == 0) {
    throw ToolError(where + ": three-byte names starting \"QZ\" are the keys of application keys");
  }
  if (name == CheckRecordKey()) throw ToolError(where + ": the name is the check record's key");
}

}  // namespace

// The index becomes one character counted up from '0', not a decimal number: 9 gives "QZ9", 10
// gives "QZ:" and 12 gives "QZ<". The next one would be '=', so callers must keep index below
// kMaxAppKeys.
std::string AppKeyRecordKey(size_t index) {
  return std::string("QZ") + static_cast<char>('0' + static_cast<int>(index));
}

// The length is passed explicitly, so the key is taken as raw bytes and needs no terminating 0.
std::string CheckRecordKey() {
  return std::string(reinterpret_cast<const char*>(profile::kCheckRecordKey),
                     sizeof(profile::kCheckRecordKey));
}

// Works in stages: syntax, repeated names, unknown members, then the values. A text that is both
// malformed and repetitive is therefore reported as malformed. Nothing is returned until the whole
// configuration has passed.
AppConfig ParseConfig(const std::string& text) {
  // A JSON object that names a member twice keeps only one of them: refuse
  // it rather than pack a record the user did not mean.
  std::vector<std::set<std::string>> open;
  std::string duplicate;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    // One set of names per object still being read, innermost last. Names are compared within
    // their own object only, so two entries of appKeys may both have "key", but one entry may not
    // have it twice.
    if (event == json::parse_event_t::object_start) open.emplace_back();
    if (event == json::parse_event_t::object_end && !open.empty()) open.pop_back();
    // insert reports false in second when the name was already there. Only the first repeat is
    // kept for the message.
    if (event == json::parse_event_t::key && !open.empty() && parsed.is_string() &&
        !open.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
      duplicate = parsed.get<std::string>();
    }
    // Returning true keeps the value in the result; the callback only observes.
    return true;
  };
  json root;
  try {
    root = json::parse(text, watch);
  } catch (const json::parse_error& e) {
    // The parser's own message quotes the text near the error, which may be
    // a secret: give the position only.
    throw ToolError("the configuration is not valid UTF-8 JSON (error at byte " +
                    std::to_string(e.byte) + ")");
  } catch (const json::exception&) {
    // A number beyond a double's range; the parser's message quotes it.
    throw ToolError("the configuration holds a number beyond the range of a double");
  }
  if (!duplicate.empty()) throw ToolError("the configuration names \"" + duplicate + "\" twice");
  if (!root.is_object()) throw ToolError("the configuration must be a JSON object");
  for (const auto& [member, value] : root.items()) {
    if (member != "appKeys" && member != "ttid" && member != "mmpid" && member != "extraData") {
      throw ToolError("unknown member \"" + member + "\" (known: appKeys, ttid, mmpid, extraData)");
    }
  }

  AppConfig config;
  // The order of the tests matters: root is not const, so indexing a missing member would add a
  // null one to it.
  if (!root.contains("appKeys") || !root["appKeys"].is_array() || root["appKeys"].empty()) {
    throw ToolError("appKeys: at least one application key with its secret is needed "
                    "(an image without secrets fails every load)");
  }
  const json& keys = root["appKeys"];
  if (keys.size() > kMaxAppKeys) {
    throw ToolError("appKeys: " + std::to_string(keys.size()) + " keys; at most " +
                    std::to_string(kMaxAppKeys) + " can be stored (index 13 has the key \"QZ=\")");
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string where = "appKeys[" + std::to_string(i) + "]";
    const json& entry = keys[i];
    if (!entry.is_object()) throw ToolError(where + ": must be {\"key\": ..., \"secret\": ...}");
    for (const auto& [member, value] : entry.items()) {
      if (member != "key" && member != "secret") {
        throw ToolError(where + ": unknown member \"" + member + "\" (known: key, secret)");
      }
    }
    // entry is const, and indexing a const object by a name it lacks is undefined, so both members
    // must be proved present before they are read.
    if (!entry.contains("key")) throw ToolError(where + ".key: missing");
    if (!entry.contains("secret")) throw ToolError(where + ".secret: missing");
    config.appKeys.push_back(
        {TextMember(entry["key"], where + ".key"), TextMember(entry["secret"], where + ".secret")});
  }
  if (root.contains("ttid")) config.ttid = TextMember(root["ttid"], "ttid");
  if (root.contains("mmpid")) config.mmpid = TextMember(root["mmpid"], "mmpid");
  if (root.contains("extraData")) {
    const json& extra = root["extraData"];
    if (!extra.is_object()) throw ToolError("extraData: must be an object of name: text");
    for (const auto& [name, value] : extra.items()) {
      const std::string where = "extraData \"" + name + "\"";
      if (name.empty()) throw ToolError("extraData: an empty name cannot be looked up");
      RefuseReservedName(name, where);
      config.extraData.emplace_back(name, TextMember(value, where));
    }
  }
  return config;
}

AppConfig LoadConfigFile(const std::string& path) {
  const std::string text = ReadFileBytes(path, "the configuration " + path);
  struct stat st {};
  // The warning does not stop the load. Mode 0640 or 0644 triggers it, 0600 does not; if stat
  // fails, no warning is given.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    std::fprintf(stderr,
                 "warning: %s is readable by other users (mode %03o) and holds secrets in the "
                 "clear; chmod 600 it\n",
                 path.c_str(), static_cast<unsigned>(st.st_mode & 0777));
  }
  return ParseConfig(text);
}

ImageContent ImageContentOf(const AppConfig& config, const std::string& checkDigest) {
  ImageContent content;
  for (size_t i = 0; i < config.appKeys.size(); ++i) {
    // Keys go first so that record i and secret i belong to the same application key.
    content.records.push_back({AppKeyRecordKey(i), config.appKeys[i].key});
    content.secrets.push_back(config.appKeys[i].secret);
  }
  if (config.ttid) content.records.push_back({"T", *config.ttid});
  if (config.mmpid) content.records.push_back({"P", *config.mmpid});
  for (const auto& [name, value] : config.extraData) content.records.push_back({name, value});
  content.records.push_back({CheckRecordKey(), checkDigest});
  return content;
}

}  // namespace vraxeg::tool
