/*
 * Turns an opened security body into JSON and translates between cipher names and suite flags. The
 * library's token is first copied into an OpenedBody by BodyOf, and BodyJson then lays that out
 * field by field. CipherFlag and NameOf read the same two tables in opposite directions, so a name
 * accepted on input is the name printed on output. The JSON type keeps insertion order, so the
 * order of the assignments is the order a reader sees.
 */
#include "tool_body_json.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "tool_text.h"

namespace vraxeg::tool {
namespace {

using Json = nlohmann::ordered_json;

// The flag is the value within its own 16-bit half of the suite, before any shift.
struct CipherName {
  const char* name;
  uint32_t flag;
};

// Names must be in upper case here, because CipherFlag compares them with the upper-cased input.
// Each flag is a single bit.
constexpr CipherName kFirstLayerNames[] = {
    {"AES128", 0x0001},      {"AES192", 0x0002},      {"AES256", 0x0004},
    {"CAMELLIA128", 0x0008}, {"CAMELLIA192", 0x0010}, {"CAMELLIA256", 0x0020},
    {"SEED", 0x0040},        {"SERPENT128", 0x0080},  {"SERPENT192", 0x0100},
    {"SERPENT256", 0x0200},  {"TWOFISH128", 0x0400},  {"TWOFISH", 0x0800},
};
// The same bits are used again for other ciphers: 0x0001 is CAST5 here and AES128 above. A flag
// therefore means something only together with its layer.
constexpr CipherName kSecondLayerNames[] = {
    {"CAST5", 0x0001}, {"IDEA", 0x0002},     {"3DES", 0x0004},
    {"DES", 0x0008},   {"BLOWFISH", 0x0010}, {"ARCFOUR", 0x0020},
};

// Changes ASCII letters only and so does not depend on the locale.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Compares the whole value, not single bits. A combination such as 0x0003 matches no entry and
// yields nullptr.
template <size_t N>
const char* NameOf(const CipherName (&names)[N], uint32_t flag) {
  for (const CipherName& entry : names) {
    if (entry.flag == flag) return entry.name;
  }
  return nullptr;
}

std::string Bytes(const std::vector<uint8_t>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Position is the only link between a name and its value in body.usage. Reordering this list would
// silently relabel the figures.
constexpr const char* kUsageNames[18] = {
    "userTimeSeconds",
    "userTimeMicroseconds",
    "systemTimeSeconds",
    "systemTimeMicroseconds",
    "maxResidentSetSize",
    "sharedMemorySize",
    "unsharedDataSize",
    "unsharedStackSize",
    "minorPageFaults",
    "majorPageFaults",
    "swaps",
    "blockInputs",
    "blockOutputs",
    "messagesSent",
    "messagesReceived",
    "signalsReceived",
    "voluntaryContextSwitches",
    "involuntaryContextSwitches",
};
constexpr const char* kVolumeNames[5] = {"alarm", "call", "music", "ring", "system"};

}  // namespace

std::optional<uint32_t> CipherFlag(CipherLayer layer, const std::string& name) {
  // A generic lambda, since the two tables are arrays of different lengths and thus of different
  // types.
  const auto find = [&](const auto& names) -> std::optional<uint32_t> {
    for (const CipherName& entry : names) {
      if (Upper(name) == entry.name) return entry.flag;
    }
    return std::nullopt;
  };
  return layer == kFirstLayer ? find(kFirstLayerNames) : find(kSecondLayerNames);
}

Json TextJson(std::string_view text) {
  // JSON strings have to be UTF-8, and the library throws on dumping one that is not. Hex keeps
  // such bytes without loss.
  if (IsUtf8(text)) return std::string(text);
  return Json{{"hex", LowerHex(text)}};
}

// The suite must hold one known cipher in each half, as CheckSuite ensures for OpenToken; NameOf
// has no name for anything else.
Json BodyJson(const OpenedBody& body, int32_t suite) {
  Json out;
  out["versionPrefix"] = TextJson(body.versionPrefix);
  char suiteText[16];
  std::snprintf(suiteText, sizeof(suiteText), "0x%08x", static_cast<uint32_t>(suite));
  // For 0x00200001 the low half is 0x0001, AES128, and the high half 0x0020, ARCFOUR. The cast to
  // unsigned makes the shift fill with zeros.
  out["suite"] = {
      {"value", suiteText},
      {"firstLayer", NameOf(kFirstLayerNames, static_cast<uint32_t>(suite) & 0xFFFF)},
      {"secondLayer", NameOf(kSecondLayerNames, static_cast<uint32_t>(suite) >> 16)},
  };
  Json usage;
  for (size_t i = 0; i < body.usage.size(); ++i) usage[kUsageNames[i]] = body.usage[i];
  out["usage"] = usage;
  out["reserved"] = body.reserved;
  Json media;
  media["availableInternalMemory"] = body.availableInternalMemory;
  media["totalInternalMemory"] = body.totalInternalMemory;
  // Volumes lie in pairs of current value and maximum. For i = 1 entries 2 and 3 become callVolume
  // and callVolumeMax.
  for (size_t i = 0; i < 5; ++i) {
    media[std::string(kVolumeNames[i]) + "Volume"] = body.volumes[2 * i];
    media[std::string(kVolumeNames[i]) + "VolumeMax"] = body.volumes[2 * i + 1];
  }
  media["reserved"] = body.mediaReserved;
  out["media"] = media;
  const std::string payload = Bytes(body.payload);
  // The length counts bytes, not hex digits. Hex is given for every payload, text just for one
  // that is valid UTF-8.
  Json payloadJson{{"length", payload.size()}, {"hex", LowerHex(payload)}};
  if (IsUtf8(payload)) payloadJson["text"] = payload;
  out["payload"] = payloadJson;
  Json properties;
  for (size_t i = 0; i < kPropertyFieldCount; ++i) {
    properties[kPropertyFieldNames[i]] = TextJson(body.properties[i]);
  }
  out["properties"] = properties;
  return out;
}

// BodyOf: the library's opened token as the body's fields.
OpenedBody BodyOf(const vraxeg_server_token& token) {
  OpenedBody body;
  body.versionPrefix = token.version_prefix;
  // std::copy does not check the destination, so the arrays of OpenedBody must be at least as long
  // as those of the C struct.
  std::copy(std::begin(token.usage), std::end(token.usage), body.usage.begin());
  std::copy(std::begin(token.reserved), std::end(token.reserved), body.reserved.begin());
  body.availableInternalMemory = token.available_internal_memory;
  body.totalInternalMemory = token.total_internal_memory;
  std::copy(std::begin(token.volumes), std::end(token.volumes), body.volumes.begin());
  std::copy(std::begin(token.media_reserved), std::end(token.media_reserved),
            body.mediaReserved.begin());
  body.payload.assign(token.payload, token.payload + token.payload_length);
  for (size_t i = 0; i < kPropertyFieldCount; ++i) {
    // The explicit length keeps zero bytes inside a property, where a plain C string would end.
    body.properties[i].assign(token.properties[i], token.property_lengths[i]);
  }
  return body;
}

}  // namespace vraxeg::tool
