// The fields of an opened security body as JSON, under the names that
// `open-token` prints and the service answers with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "device/body_opener.h"
#include "vraxeg/server.h"

namespace vraxeg::tool {

enum CipherLayer { kFirstLayer, kSecondLayer };

// The suite flag of a cipher of `layer` by its name ("AES128", "arcfour").
std::optional<uint32_t> CipherFlag(CipherLayer layer, const std::string& name);

// A UTF-8 text as itself, anything else as {"hex": ...}.
nlohmann::ordered_json TextJson(std::string_view text);

// The server library's opened token as the body's fields.
OpenedBody BodyOf(const vraxeg_server_token& token);

nlohmann::ordered_json BodyJson(const OpenedBody& body, int32_t suite);

}  // namespace vraxeg::tool
