// The tool's side of the server library (vraxeg/server.h): an owner of one
// opened app, and the conversions between the tool's requests and answers
// and the library's C structs. The server commands run through it.
#ifndef VRAXEG_TOOLS_TOOL_SERVER_APP_H_
#define VRAXEG_TOOLS_TOOL_SERVER_APP_H_

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "store/server_verify.h"
#include "tool_config.h"
#include "tool_request.h"
#include "tool_text.h"
#include "vraxeg/server.h"

namespace vraxeg::tool {

// ServerApp opens an app from the files given (empty: not given). The
// library's warnings are printed as the tool's own; a refusal throws
// ToolError with the library's message.
class ServerApp {
 public:
  struct Files {
    std::string config, certificate, receiverKey;
    bool allowExpected = false;
  };

  explicit ServerApp(const Files& files) {
    vraxeg_server_app_options options{};
    options.name = "tool";
    options.config_path = files.config.empty() ? nullptr : files.config.c_str();
    options.certificate_path = files.certificate.empty() ? nullptr : files.certificate.c_str();
    options.receiver_key_path = files.receiverKey.empty() ? nullptr : files.receiverKey.c_str();
    options.flags = files.allowExpected ? VRAXEG_SERVER_ALLOW_EXPECTED : 0;
    options.max_file_size = MaxInput();
    options.warn = [](void*, const char* message) {
      std::fprintf(stderr, "warning: %s\n", message);
    };
    vraxeg_server_status status{};
    if (vraxeg_server_app_open(&options, &app_, &status) != VRAXEG_SERVER_OK) {
      throw ToolError(status.message);
    }
  }
  ~ServerApp() { vraxeg_server_app_close(app_); }
  ServerApp(const ServerApp&) = delete;
  ServerApp& operator=(const ServerApp&) = delete;

  const vraxeg_server_app* get() const { return app_; }

 private:
  vraxeg_server_app* app_ = nullptr;
};

inline vraxeg_server_bytes BytesOf(std::string_view bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// A Java null when not given.
inline vraxeg_server_bytes BytesOf(const std::optional<std::string>& bytes) {
  return bytes ? BytesOf(std::string_view(*bytes)) : vraxeg_server_bytes{nullptr, 0};
}

// CallOf: the library's view of request; it points into request.
inline vraxeg_server_call CallOf(const Request& request) {
  vraxeg_server_call call{};
  call.method = request.method.c_str();
  call.data = BytesOf(request.data);
  call.key_text = BytesOf(request.keyText);
  call.parameters = BytesOf(request.parameters);
  call.ext_data = BytesOf(request.context.extData);
  call.index = request.context.index;
  call.category = request.context.category;
  call.type = request.context.type;
  return call;
}

// ExpectedAnswer: what the method returns, through the library; throws
// ToolError with its message.
inline server::Answer ExpectedAnswer(const ServerApp& app, const Request& request) {
  const vraxeg_server_call call = CallOf(request);
  vraxeg_server_answer out{};
  vraxeg_server_status status{};
  if (vraxeg_server_expected(app.get(), &call, &out, &status) != VRAXEG_SERVER_OK) {
    throw ToolError(status.message);
  }
  server::Answer answer;
  if (out.kind == VRAXEG_SERVER_VALUE) {
    answer = server::Answer::Value(
        std::string(reinterpret_cast<const char*>(out.value), out.value_length));
  } else if (out.kind == VRAXEG_SERVER_EXCEPTION) {
    answer = server::Answer::Exception(out.tag, out.code, out.extra);
    answer.preserve = out.preserve;
  }
  vraxeg_server_answer_clear(&out);
  return answer;
}

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_SERVER_APP_H_
