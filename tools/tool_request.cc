#include "tool_request.h"

#include <cstdint>

#include "tool_config.h"
#include "tool_text.h"

namespace vraxeg::tool {

using server::Answer;
using server::AnswerKind;
using server::ServerConfig;

const char kMethodList[] = "getZubSignByte getExternalSignByte getZubToken getSignNative "
                           "getCheckSignatureNative PutN GetN";

namespace {

struct Method {
  const char* name;
  bool readsPublicKey;
  Answer (*compute)(const ServerConfig&, const Request&);
};

const Method kMethods[] = {
    {"getZubSignByte", false,
     [](const ServerConfig& c, const Request& r) {
       return server::GetZubSignByte(c, r.data, r.context);
     }},
    {"getExternalSignByte", false,
     [](const ServerConfig& c, const Request& r) {
       return server::GetExternalSignByte(c, r.data, r.context);
     }},
    {"getZubToken", false,
     [](const ServerConfig& c, const Request& r) {
       return server::GetZubToken(c, r.data, r.keyText, r.context);
     }},
    {"getSignNative", false,
     [](const ServerConfig& c, const Request& r) {
       return server::GetSignNative(c, r.parameters, r.data, r.context);
     }},
    {"getCheckSignatureNative", true,
     [](const ServerConfig& c, const Request& r) {
       return server::GetCheckSignatureNative(c, r.data, r.context);
     }},
    {"PutN", false,
     [](const ServerConfig& c, const Request& r) { return server::PutN(c, r.data, r.context); }},
    {"GetN", false,
     [](const ServerConfig& c, const Request& r) { return server::GetN(c, r.data, r.context); }},
};

const Method& MethodNamed(const std::string& name) {
  for (const Method& m : kMethods) {
    if (name == m.name) return m;
  }
  throw ToolError("no method \"" + Shown(name) + "\"; the methods are " + kMethodList);
}

// ---- JSON requests.

std::optional<std::string> BytesOf(const Json& request, const char* name) {
  const auto it = request.find(name);
  if (it == request.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object() && it->size() == 1 && it->contains("hex") && (*it)["hex"].is_string()) {
    return DecodeHex((*it)["hex"].get<std::string>(), name);
  }
  throw ToolError(std::string(name) + " must be a text, {\"hex\": \"...\"} or null");
}

int IntOf(const Json& request, const char* name) {
  const auto it = request.find(name);
  if (it == request.end()) return 0;
  if (!it->is_number_integer()) throw ToolError(std::string(name) + " must be an integer");
  // The parser keeps a number without a sign as unsigned: one of 2^63 or
  // more read as int64_t would wrap to a negative value in range.
  if (it->is_number_unsigned() && it->get<uint64_t>() > INT32_MAX) {
    throw ToolError(std::string(name) + " is out of range");
  }
  const auto value = it->get<int64_t>();
  if (value < INT32_MIN || value > INT32_MAX)
    throw ToolError(std::string(name) + " is out of range");
  return static_cast<int>(value);
}

constexpr const char* kRequestMembers[] = {"id",    "method",   "data", "keyText", "parameters",
                                           "index", "category", "type", "extData", "expect"};

}  // namespace

void CheckMethod(const std::string& name) { MethodNamed(name); }

Answer ComputeAnswer(const ServerConfig& config, const Request& request) {
  const Method& method = MethodNamed(request.method);
  if (method.readsPublicKey && config.publicKey.empty()) {
    throw ToolError(std::string(method.name) + " mixes in the package public key: give --cert");
  }
  return method.compute(config, request);
}

Json AnswerJson(const Answer& answer) {
  Json out;
  switch (answer.kind) {
    case AnswerKind::kValue:
      out["kind"] = "value";
      if (IsUtf8(answer.value)) out["value"] = answer.value;
      out["hex"] = LowerHex(answer.value);
      break;
    case AnswerKind::kNull:
      out["kind"] = "null";
      break;
    case AnswerKind::kException:
      out["kind"] = "exception";
      out["message"] = answer.ExceptionText();
      out["tag"] = answer.tag;
      out["code"] = answer.code;
      out["extra"] = answer.extra;
      out["preserve"] = answer.preserve;
      break;
  }
  return out;
}

Answer ExceptionOf(const std::string& message) {
  const auto fail = [&]() -> Answer {
    throw ToolError("\"" + Shown(message) +
                    "\" is not an exception message of the kit "
                    "(functionName:<tag>:errorCode:<n>:extraData:<n>:preserve:<n>)");
  };
  constexpr char kHead[] = "functionName:";
  if (message.rfind(kHead, 0) != 0) return fail();
  const size_t codeAt = message.rfind(":errorCode:");
  const size_t extraAt = message.rfind(":extraData:");
  const size_t preserveAt = message.rfind(":preserve:");
  if (codeAt == std::string::npos || extraAt == std::string::npos ||
      preserveAt == std::string::npos || codeAt < sizeof(kHead) - 1 || extraAt < codeAt ||
      preserveAt < extraAt) {
    return fail();
  }
  Answer answer =
      Answer::Exception(message.substr(sizeof(kHead) - 1, codeAt - (sizeof(kHead) - 1)), 0);
  try {
    answer.code = ParseInt32(message.substr(codeAt + 11, extraAt - codeAt - 11), "errorCode");
    answer.extra = ParseInt32(message.substr(extraAt + 11, preserveAt - extraAt - 11), "extraData");
    answer.preserve = ParseInt32(message.substr(preserveAt + 10), "preserve");
  } catch (const ToolError&) {
    return fail();
  }
  return answer;
}

Request RequestOf(const Json& line) {
  if (!line.is_object()) throw ToolError("a request is a JSON object");
  for (const auto& [name, value] : line.items()) {
    bool known = false;
    for (const char* member : kRequestMembers) known = known || name == member;
    if (!known) throw ToolError("unknown member \"" + Shown(name) + "\"");
  }
  Request request;
  if (!line.contains("method") || !line["method"].is_string()) {
    throw ToolError(std::string("method must be one of ") + kMethodList);
  }
  request.method = line["method"].get<std::string>();
  request.data = BytesOf(line, "data");
  request.keyText = BytesOf(line, "keyText");
  request.parameters = BytesOf(line, "parameters");
  request.context.index = IntOf(line, "index");
  request.context.category = IntOf(line, "category");
  request.context.type = IntOf(line, "type");
  request.context.extData = BytesOf(line, "extData");
  return request;
}

Answer ActualOf(const Json& expect) {
  if (!expect.is_object() || !expect.contains("kind") || !expect["kind"].is_string()) {
    throw ToolError("expect must be an object with a kind: value, null or exception");
  }
  const std::string kind = expect["kind"].get<std::string>();
  if (kind == "null") return Answer::Null();
  if (kind == "exception") {
    if (!expect.contains("message") || !expect["message"].is_string()) {
      throw ToolError("an expected exception needs its message");
    }
    return ExceptionOf(expect["message"].get<std::string>());
  }
  if (kind == "value") {
    if (expect.contains("hex")) {
      if (!expect["hex"].is_string()) throw ToolError("hex must be a text of hex digits");
      return Answer::Value(DecodeHex(expect["hex"].get<std::string>(), "hex"));
    }
    if (!expect.contains("value") || !expect["value"].is_string()) {
      throw ToolError("an expected value needs value (text) or hex");
    }
    return Answer::Value(expect["value"].get<std::string>());
  }
  throw ToolError("expect kind \"" + Shown(kind) + "\" is none of value, null and exception");
}

std::string ServeReply(const ServerConfig& config, const std::string& line) {
  return ServeReply([&config](const Request& request) { return ComputeAnswer(config, request); },
                    line);
}

std::string ServeReply(const std::function<Answer(const Request&)>& compute,
                       const std::string& line) {
  Json reply;
  Json request;
  try {
    request = Json::parse(line);
    if (request.is_object() && request.contains("id")) reply["id"] = request["id"];
    const Answer expected = compute(RequestOf(request));
    if (request.contains("expect")) {
      reply["match"] = server::AnswersMatch(expected, ActualOf(request["expect"]));
    } else {
      reply["answer"] = AnswerJson(expected);
    }
  } catch (const Json::exception&) {
    reply["error"] = "not a JSON request";
  } catch (const ToolError& e) {
    reply["error"] = Shown(e.what());
  }
  return reply.dump();
}

std::string TooLongReply(size_t maxLine) {
  Json reply;
  reply["error"] = "the request line is over " + std::to_string(maxLine) +
                   " bytes (--max-line BYTES raises the limit)";
  return reply.dump();
}

}  // namespace vraxeg::tool
