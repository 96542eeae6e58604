// sign, verify and serve: what each signing and encryption method of the
// kit returns, computed from the packing configuration (and the signing
// certificate for the mixed signature), and the app's output checked
// against it.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/server_verify.h"
#include "tool_config.h"
#include "tool_keys.h"
#include "tool_server.h"
#include "tool_text.h"

namespace vraxeg::tool {
namespace {

using Json = nlohmann::ordered_json;
using server::Answer;
using server::AnswerKind;
using server::CallContext;
using server::ServerConfig;

// Request: one method call, its Java arguments as bytes (nullopt: null).
struct Request {
  std::string method;
  std::optional<std::string> data, keyText, parameters;
  CallContext context;
};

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

constexpr char kMethodList[] = "getZubSignByte getExternalSignByte getZubToken getSignNative "
                               "getCheckSignatureNative PutN GetN";

const Method& MethodNamed(const std::string& name) {
  for (const Method& m : kMethods) {
    if (name == m.name) return m;
  }
  throw ToolError("no method \"" + Shown(name) + "\"; the methods are " + kMethodList);
}

// Verifier: the configuration the answers are computed from.
class Verifier {
 public:
  Verifier(const std::string& configPath, const std::string& certPath) {
    const AppConfig app = LoadConfigFile(configPath);
    for (const AppKeyEntry& entry : app.appKeys)
      config_.appKeys.push_back({entry.key, entry.secret});
    if (!certPath.empty()) config_.publicKey = LoadSigningKey(certPath).bytes;
  }

  Answer Compute(const Request& request) const {
    const Method& method = MethodNamed(request.method);
    if (method.readsPublicKey && config_.publicKey.empty()) {
      throw ToolError(std::string(method.name) + " mixes in the package public key: give --cert");
    }
    return method.compute(config_, request);
  }

 private:
  ServerConfig config_;
};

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

// ExceptionOf reads the message of the app's java.lang.Exception.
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
  const auto value = it->get<int64_t>();
  if (value < INT32_MIN || value > INT32_MAX)
    throw ToolError(std::string(name) + " is out of range");
  return static_cast<int>(value);
}

constexpr const char* kRequestMembers[] = {"id",    "method",   "data", "keyText", "parameters",
                                           "index", "category", "type", "extData", "expect"};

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

// ActualOf reads the app's output: {"kind": "value", "value": text or
// "hex": digits}, {"kind": "null"} or {"kind": "exception", "message": m}.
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

// ---- Commands.

struct CallOptions {
  std::string config, cert, method;
  std::optional<std::string> data, dataHex, keyText, parameters, extData;
  int index = 0, category = 0, type = 0;
};

Request RequestOf(const CallOptions& o) {
  Request request;
  request.method = o.method;
  MethodNamed(o.method);
  if (o.data && o.dataHex) throw ToolError("give --data or --data-hex, not both");
  if (o.data) request.data = *o.data;
  if (o.dataHex) request.data = DecodeHex(*o.dataHex, "--data-hex");
  request.keyText = o.keyText;
  request.parameters = o.parameters;
  request.context.index = o.index;
  request.context.category = o.category;
  request.context.type = o.type;
  request.context.extData = o.extData;
  return request;
}

struct SignOptions : CallOptions {
  bool raw = false;
};

int Sign(const SignOptions& o) {
  const Request request = RequestOf(o);
  const Answer answer = Verifier(o.config, o.cert).Compute(request);
  if (!o.raw) {
    std::printf("%s\n", AnswerJson(answer).dump().c_str());
    return 0;
  }
  if (answer.kind != AnswerKind::kValue) {
    std::fprintf(
        stderr, "error: %s answers %s\n", o.method.c_str(),
        answer.kind == AnswerKind::kNull ? "null" : ("with " + answer.ExceptionText()).c_str());
    return 1;
  }
  std::fwrite(answer.value.data(), 1, answer.value.size(), stdout);
  std::printf("\n");
  return 0;
}

struct VerifyOptions : CallOptions {
  std::optional<std::string> expect, expectHex, expectException;
  bool expectNull = false;
};

const char* KindName(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::kValue:
      return "a value";
    case AnswerKind::kNull:
      return "null";
    case AnswerKind::kException:
      return "an exception";
  }
  return "?";
}

int Verify(const VerifyOptions& o) {
  const int given = (o.expect ? 1 : 0) + (o.expectHex ? 1 : 0) + (o.expectException ? 1 : 0) +
                    (o.expectNull ? 1 : 0);
  if (given != 1) {
    throw ToolError("give the app's output: exactly one of --expect, --expect-hex, "
                    "--expect-exception and --expect-null");
  }
  Answer actual = o.expectNull        ? Answer::Null()
                  : o.expectException ? ExceptionOf(*o.expectException)
                  : o.expectHex       ? Answer::Value(DecodeHex(*o.expectHex, "--expect-hex"))
                                      : Answer::Value(*o.expect);
  const Answer expected = Verifier(o.config, o.cert).Compute(RequestOf(o));
  if (server::AnswersMatch(expected, actual)) {
    std::printf("match\n");
    return 0;
  }
  // What the method answers is never shown: a mismatch report must not
  // hand out a valid signature.
  if (expected.kind != actual.kind) {
    std::printf("mismatch: the method answers %s, the output given is %s\n",
                KindName(expected.kind), KindName(actual.kind));
  } else {
    std::printf("mismatch\n");
  }
  return 1;
}

struct ServeOptions {
  std::string config, cert;
};

int Serve(const ServeOptions& o) {
  const Verifier verifier(o.config, o.cert);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    Json reply;
    Json request;
    try {
      request = Json::parse(line);
      if (request.is_object() && request.contains("id")) reply["id"] = request["id"];
      const Answer expected = verifier.Compute(RequestOf(request));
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
    std::printf("%s\n", reply.dump().c_str());
    std::fflush(stdout);
  }
  return 0;
}

void AddCallOptions(CLI::App* command, CallOptions* o) {
  command->add_option("-c,--config", o->config, "packing configuration (JSON) of the app")
      ->required();
  command->add_option(
      "--cert", o->cert,
      std::string(kCertificateSourceHelp) + " (needed for getCheckSignatureNative only)");
  command->add_option("-m,--method", o->method, std::string("the method: ") + kMethodList)
      ->required();
  command->add_option("--data", o->data,
                      "the method's data (getCheckSignatureNative: its text; GetN: the base64 "
                      "text); not given: a Java null");
  command->add_option("--data-hex", o->dataHex, "the data as hex, for bytes that are not text");
  command->add_option("--key-text", o->keyText, "getZubToken's key text (not given: null)");
  command->add_option("--parameters", o->parameters,
                      "getSignNative's parameter text (API=..^V=..^IMEI=..^IMSI=..^TIME=..)");
  command->add_option("--index", o->index, "DataContext index (default 0; -1 reads as 0)");
  command->add_option("--category", o->category, "DataContext category (default 0)");
  command->add_option("--type", o->type, "DataContext type (default 0)");
  command->add_option("--ext-data", o->extData, "DataContext extData (not given: null)");
}

constexpr char kAnswerHelp[] =
    "Answer (JSON): {\"kind\": \"value\", \"value\": text (when UTF-8), \"hex\": ...}, "
    "{\"kind\": \"null\"} (the method returns null without an exception) or {\"kind\": "
    "\"exception\", \"message\": \"functionName:...\", \"tag\", \"code\", \"extra\", "
    "\"preserve\"}.";

}  // namespace

void AddVerifyCommands(CLI::App& app, std::vector<ServerCommand>* commands) {
  auto sign = std::make_shared<SignOptions>();
  CLI::App* signCommand = app.add_subcommand(
      "sign", "compute what a signing or encryption method returns in the app for the same "
              "arguments, from the app's configuration");
  AddCallOptions(signCommand, sign.get());
  signCommand->add_flag("--raw", sign->raw,
                        "print the value's bytes alone (exit 1 when the method answers null or "
                        "raises)");
  signCommand->footer(kAnswerHelp);
  commands->push_back({signCommand, [sign] { return Sign(*sign); }});

  auto verify = std::make_shared<VerifyOptions>();
  CLI::App* verifyCommand = app.add_subcommand(
      "verify", "check the app's output of a method against what it must be: prints match (exit "
                "0) or mismatch (exit 1); compared in constant time");
  AddCallOptions(verifyCommand, verify.get());
  verifyCommand->add_option("--expect", verify->expect, "the app's output, as text");
  verifyCommand->add_option("--expect-hex", verify->expectHex, "the app's output, as hex");
  verifyCommand->add_option("--expect-exception", verify->expectException,
                            "the message of the exception the app's call raised");
  verifyCommand->add_flag("--expect-null", verify->expectNull, "the app's call returned null");
  verifyCommand->footer("A mismatch never shows the value the method would answer.");
  commands->push_back({verifyCommand, [verify] { return Verify(*verify); }});

  auto serve = std::make_shared<ServeOptions>();
  CLI::App* serveCommand = app.add_subcommand(
      "serve", "answer requests for a backend: one JSON request per line on standard input, one "
               "JSON answer per line on standard output, until the input ends");
  serveCommand->add_option("-c,--config", serve->config, "packing configuration (JSON) of the app")
      ->required();
  serveCommand->add_option(
      "--cert", serve->cert,
      std::string(kCertificateSourceHelp) + " (needed for getCheckSignatureNative only)");
  serveCommand->footer(
      std::string(
          "Request: {\"id\": any (echoed), \"method\": name, \"data\", \"keyText\", "
          "\"parameters\", \"extData\": text, {\"hex\": ...} or null (absent: null), \"index\", "
          "\"category\", \"type\": integers (absent: 0), \"expect\": the app's output "
          "(optional)}.\nWithout expect the reply is {\"id\", \"answer\": answer}; with expect "
          "(an answer object: kind value with value or hex, kind null, or kind exception with "
          "message) it is {\"id\", \"match\": true or false}; a bad request gets {\"id\", "
          "\"error\": text}.\n") +
      kAnswerHelp);
  commands->push_back({serveCommand, [serve] { return Serve(*serve); }});
}

}  // namespace vraxeg::tool
