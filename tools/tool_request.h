// The requests of sign, verify and serve: one call of a signing or
// encryption method of the kit with its Java arguments, as serve reads it
// from a line of JSON, what the method answers, and the answers as JSON.
#ifndef VRAXEG_TOOLS_TOOL_REQUEST_H_
#define VRAXEG_TOOLS_TOOL_REQUEST_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "store/server_verify.h"

namespace vraxeg::tool {

using Json = nlohmann::ordered_json;

// Request: one method call, its Java arguments as bytes (nullopt: null).
struct Request {
  std::string method;
  std::optional<std::string> data, keyText, parameters;
  server::CallContext context;
};

// The method names, space-separated, for messages and help texts.
extern const char kMethodList[];

// CheckMethod throws ToolError unless name is one of kMethodList.
void CheckMethod(const std::string& name);

// ComputeAnswer: what the method returns in the app under config. Throws
// ToolError for an unknown method and for getCheckSignatureNative when
// config holds no public key.
server::Answer ComputeAnswer(const server::ServerConfig& config, const Request& request);

// AnswerJson: {"kind": "value", "value" (when UTF-8), "hex"}, {"kind":
// "null"} or {"kind": "exception", "message", "tag", "code", "extra",
// "preserve"}.
Json AnswerJson(const server::Answer& answer);

// ExceptionOf reads the message of the app's java.lang.Exception
// ("functionName:<tag>:errorCode:<n>:extraData:<n>:preserve:<n>"); throws
// ToolError for any other text.
server::Answer ExceptionOf(const std::string& message);

// RequestOf reads a serve request object; throws ToolError naming the
// first member it cannot take (unknown members are refused).
Request RequestOf(const Json& line);

// ActualOf reads the app's output: {"kind": "value", "value": text or
// "hex": digits}, {"kind": "null"} or {"kind": "exception", "message": m};
// throws ToolError otherwise.
server::Answer ActualOf(const Json& expect);

// ServeReply: serve's reply line (without its line feed) to one request
// line that is not blank, computed under config: {"id", "answer"},
// {"id", "match"} with expect, or {"id", "error"} for a request it cannot
// read; "id" is echoed when the line is an object that has one.
std::string ServeReply(const server::ServerConfig& config, const std::string& line);

// The same with the answers computed by compute, which throws ToolError
// as ComputeAnswer does.
std::string ServeReply(const std::function<server::Answer(const Request&)>& compute,
                       const std::string& line);

// TooLongReply: serve's reply to a line over maxLine bytes, which is not
// read.
std::string TooLongReply(size_t maxLine);

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_REQUEST_H_
