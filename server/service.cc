/*
 * Runs a JSON-over-HTTP daemon on libmicrohttpd that verifies, signs and opens messages for a
 * configured set of apps. Access gathers a request over several callbacks and passes the whole
 * body to ServiceState::Handle, which runs one handler per JSON object through Items; Completed
 * then counts, logs, wipes and frees it. Handlers refuse by throwing ItemError, which Items turns
 * into a JSON error. Worker threads share one ServiceState, holding the app set, the metrics and
 * the count of taken request slots. The constructor loads the apps before it listens, Reload swaps
 * the set while requests run, and Shutdown drains before it stops the daemon.
 */
#include "service.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/secret.h"
#include "service_apps.h"
#include "store/server_verify.h"
#include "tool_body_json.h"
#include "tool_config.h"
#include "tool_request.h"
#include "tool_server_app.h"
#include "tool_text.h"
#include "vraxeg/server.h"

namespace vraxeg::service {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Callable from any thread: gmtime_r fills a local tm, where gmtime would share a static one. The
// stamp takes 20 characters and a terminator, so 32 bytes suffice.
void Log(const char* level, const std::string& line) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &utc);
  // One write per line, so that lines of different threads never mix.
  const std::string text = std::string(stamp) + " level=" + level + " " + line + "\n";
  // stdio locks the stream for the length of one call, which is what keeps the line whole.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

namespace {

using tool::TextJson;

// ---- Metrics.

enum Endpoint : size_t {
  // The order carries meaning. The POST endpoints come first and end with kSign, which IsPost
  // relies on, and the real paths all stand before kUnknown, where EndpointOf stops searching.
  kVerify,
  kOpenToken,
  kOpenEnvelope,
  kOpenStored,
  kSign,
  kHealthz,
  kReadyz,
  kMetrics,
  kUnknown,
  kEndpointCount
};

// Indexed by Endpoint, so both lists must change together. The last entry is only a metrics and
// log label: EndpointOf never compares a URL with it.
constexpr const char* kEndpointPaths[kEndpointCount] = {
    "/v1/verify",      "/v1/open-token", "/v1/open-envelope",
    "/v1/open-stored", "/v1/sign",       "/healthz",
    "/readyz",         "/metrics",       "other"};

// Upper bounds in seconds. They must stay ascending, because Observe stops at the first bound that
// is not below the measured time.
constexpr double kBuckets[] = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
                               0.025,  0.05,    0.1,    0.25,  0.5,    1.0,   2.5};
constexpr size_t kBucketCount = sizeof(kBuckets) / sizeof(kBuckets[0]);

// One cache line's worth of counters per endpoint, so that threads serving
// different endpoints do not share lines.
struct alignas(64) EndpointMetrics {
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> errors{0};
  std::atomic<uint64_t> matches{0};
  std::atomic<uint64_t> mismatches{0};
  std::atomic<uint64_t> latencyMicros{0};
  // Fourteen bounds and one last slot for anything slower than 2.5 s. A request is counted in
  // exactly one slot; Text adds the slots up when it prints.
  std::array<std::atomic<uint64_t>, kBucketCount + 1> buckets{};
};

enum Rejection : size_t { kBusy, kTooLarge, kUnauthorized, kTimeout, kRejectionCount };
// Indexed by Rejection, in the same order; the names become the reason label in Text.
constexpr const char* kRejectionNames[kRejectionCount] = {"busy", "body_too_large", "unauthorized",
                                                          "timeout"};

// Lives in ServiceState and is updated from all worker threads without a lock. The counters only
// grow, as rates computed by a scraper expect.
struct Metrics {
  std::array<EndpointMetrics, kEndpointCount> endpoints;
  std::array<std::atomic<uint64_t>, kRejectionCount> rejected{};
  std::atomic<uint64_t> reloads{0}, reloadFailures{0};

  // Bounds are inclusive, as the le label demands: 0.5 s adds 500000 to latencyMicros and lands in
  // slot 11, whose bound is 0.5, while 3 s passes all the bounds and lands in slot 14. Relaxed
  // order is enough because no other data is published through these counters.
  void Observe(Endpoint e, double seconds, bool error) {
    EndpointMetrics& m = endpoints[e];
    m.requests.fetch_add(1, std::memory_order_relaxed);
    if (error) m.errors.fetch_add(1, std::memory_order_relaxed);
    m.latencyMicros.fetch_add(static_cast<uint64_t>(seconds * 1e6), std::memory_order_relaxed);
    size_t b = 0;
    while (b < kBucketCount && seconds > kBuckets[b]) ++b;
    m.buckets[b].fetch_add(1, std::memory_order_relaxed);
  }

  // Writes the Prometheus text format. The counters are read one by one while requests go on, so
  // the figures of one scrape may lie a few requests apart.
  std::string Text() const {
    std::string out;
    const auto family = [&](const char* name, const char* type, const char* help) {
      out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    // Takes a pointer to a member, so that one loop prints any of the plain counters for every
    // endpoint under a single HELP and TYPE header.
    const auto counter = [&](const char* name, const char* help,
                             std::atomic<uint64_t> EndpointMetrics::*field) {
      family(name, "counter", help);
      for (size_t e = 0; e < kEndpointCount; ++e) {
        out += std::string(name) + "{endpoint=\"" + kEndpointPaths[e] + "\"} " +
               std::to_string((endpoints[e].*field).load(std::memory_order_relaxed)) + "\n";
      }
    };
    counter("vraxeg_requests_total", "HTTP requests answered", &EndpointMetrics::requests);
    counter("vraxeg_errors_total", "requests answered with an error, or with an error for an item",
            &EndpointMetrics::errors);
    counter("vraxeg_matches_total", "verifications that matched", &EndpointMetrics::matches);
    counter("vraxeg_mismatches_total", "verifications that did not match",
            &EndpointMetrics::mismatches);
    family("vraxeg_request_duration_seconds", "histogram", "time from headers to response");
    for (size_t e = 0; e < kEndpointCount; ++e) {
      const EndpointMetrics& m = endpoints[e];
      // Prometheus buckets are cumulative: slots holding 2, 0 and 3 print as 2, 2 and 5. After the
      // loop this is the sum of all slots, so the count line below always equals the +Inf bucket,
      // even when requests finish during the scrape.
      uint64_t cumulative = 0;
      const std::string label = std::string("endpoint=\"") + kEndpointPaths[e] + "\"";
      for (size_t b = 0; b <= kBucketCount; ++b) {
        cumulative += m.buckets[b].load(std::memory_order_relaxed);
        char le[32];
        if (b < kBucketCount) {
          std::snprintf(le, sizeof(le), "%g", kBuckets[b]);
        } else {
          std::snprintf(le, sizeof(le), "+Inf");
        }
        out += "vraxeg_request_duration_seconds_bucket{" + label + ",le=\"" + le + "\"} " +
               std::to_string(cumulative) + "\n";
      }
      char sum[64];
      // The sum is kept in whole microseconds so that it fits an integer atomic, and is turned
      // back into seconds here: 1500000 prints as 1.500000.
      std::snprintf(sum, sizeof(sum), "%.6f",
                    static_cast<double>(m.latencyMicros.load(std::memory_order_relaxed)) / 1e6);
      out += "vraxeg_request_duration_seconds_sum{" + label + "} " + sum + "\n";
      out += "vraxeg_request_duration_seconds_count{" + label + "} " + std::to_string(cumulative) +
             "\n";
    }
    family("vraxeg_rejected_total", "counter", "requests refused before their body was read");
    for (size_t r = 0; r < kRejectionCount; ++r) {
      out += std::string("vraxeg_rejected_total{reason=\"") + kRejectionNames[r] + "\"} " +
             std::to_string(rejected[r].load(std::memory_order_relaxed)) + "\n";
    }
    family("vraxeg_reloads_total", "counter", "configuration reloads, by result");
    out += "vraxeg_reloads_total{result=\"ok\"} " + std::to_string(reloads.load()) + "\n";
    out += "vraxeg_reloads_total{result=\"failed\"} " + std::to_string(reloadFailures.load()) +
           "\n";
    return out;
  }
};

// ---- Requests.

// Reply: an HTTP status and its JSON (or text) body.
struct Reply {
  unsigned status = MHD_HTTP_OK;
  std::string body;
  // Not owned, so it must point to text that outlives the reply; the code here uses string
  // literals.
  const char* contentType = "application/json";
  // Separate from status, because a batch with failed items is still answered with 200. It drives
  // the error counter and makes LogReply write a line even with the access log off.
  bool error = false;
  // Counted per item by Verify and added to the endpoint's metrics in Completed, so a batch of
  // three can add up to three.
  uint64_t matches = 0, mismatches = 0;
};

// A refusal of one request object; what is reported to the client.
struct ItemError {
  // Becomes the HTTP status of a lone request; in a batch it is dropped and only code and message
  // reach the client. The struct does not derive from std::exception, so Items needs a catch
  // clause of its own for it.
  unsigned status;
  std::string code;  // a server library code name, or BAD_REQUEST / NO_SUCH_APP
  std::string message;
};

// Anything but lack of memory is put down to the request's content. Callers sort out the success
// codes first, since VRAXEG_SERVER_OK would come out as 422 as well.
unsigned StatusOfCode(int code) {
  if (code == VRAXEG_SERVER_NO_MEMORY) return MHD_HTTP_INTERNAL_SERVER_ERROR;
  return MHD_HTTP_UNPROCESSABLE_CONTENT;
}

// The message is copied into the ItemError, so it may point into a status that is local to the
// throwing handler.
[[noreturn]] void Refuse(int code, const char* message) {
  throw ItemError{StatusOfCode(code), vraxeg_server_code_name(code), message};
}

[[noreturn]] void BadRequest(const std::string& message) {
  throw ItemError{MHD_HTTP_BAD_REQUEST, "BAD_REQUEST", message};
}

// An absent optional member reads as empty text, so a caller that must tell the two apart asks
// object.contains as well, as OpenToken does for prefix. A member that is present must be a string
// even when optional; null is refused, not taken as absent.
std::string Text(const Json& object, const char* member, bool required = true) {
  const auto it = object.find(member);
  if (it == object.end()) {
    if (required) BadRequest(std::string(member) + ": missing");
    return "";
  }
  if (!it->is_string()) BadRequest(std::string(member) + " must be a text");
  return it->get<std::string>();
}

// Turns a misspelt optional member into an error instead of silently ignoring it: "extdata" for
// "extData" would otherwise open the token with a different key than the client meant. "id" has to
// be in each list, because Items leaves it in the object.
void RefuseUnknown(const Json& object, std::initializer_list<const char*> known) {
  for (const auto& [name, value] : object.items()) {
    bool found = false;
    for (const char* k : known) found = found || name == k;
    if (!found) BadRequest("unknown member \"" + tool::Shown(name) + "\"");
  }
}

// The returned pointer belongs to the app set, which ServiceState::Apps keeps alive for the whole
// request. Handlers must neither free it nor keep it.
const vraxeg_server_app* AppOf(const Json& object, const AppSet& apps) {
  const std::string name = Text(object, "app");
  const vraxeg_server_app* app = apps.Find(name);
  if (app == nullptr) {
    throw ItemError{MHD_HTTP_NOT_FOUND, "NO_SUCH_APP",
                    "no app named \"" + tool::Shown(name) + "\""};
  }
  return app;
}

// The tool's reader of serve's requests, without the app's name.
tool::Request CallRequestOf(const Json& object, Json* rest) {
  *rest = object;
  // Only the app's name is taken out; "id" and "expect" stay, and Verify and Sign look for
  // "expect" in this copy afterwards.
  rest->erase("app");
  try {
    return tool::RequestOf(*rest);
  } catch (const tool::ToolError& e) {
    // Rethrown as an ItemError, so the client sees BAD_REQUEST with status 400 and the reader's
    // own message.
    BadRequest(e.what());
  }
}

// Compares the output the client saw with the one the library computes. The answer tells only
// whether they match, never what was expected.
Json Verify(const Json& object, const AppSet& apps, Reply* reply) {
  const vraxeg_server_app* app = AppOf(object, apps);
  Json rest;
  const tool::Request request = CallRequestOf(object, &rest);
  if (!rest.contains("expect")) BadRequest("expect: the app's output is needed");
  server::Answer actual;
  try {
    actual = tool::ActualOf(rest["expect"]);
  } catch (const tool::ToolError& e) {
    BadRequest(e.what());
  }
  vraxeg_server_output output{};
  // Declared outside the switch because output.exception_message points into it until the library
  // call below has returned.
  std::string message;
  switch (actual.kind) {
    case server::AnswerKind::kValue:
      output.kind = VRAXEG_SERVER_VALUE;
      output.value = tool::BytesOf(std::string_view(actual.value));
      break;
    case server::AnswerKind::kNull:
      output.kind = VRAXEG_SERVER_NULL;
      break;
    case server::AnswerKind::kException:
      output.kind = VRAXEG_SERVER_EXCEPTION;
      message = actual.ExceptionText();
      output.exception_message = message.c_str();
      break;
  }
  const vraxeg_server_call call = tool::CallOf(request);
  vraxeg_server_status status{};
  const int code = vraxeg_server_verify(app, &call, &output, nullptr, &status);
  // A mismatch is a regular result, answered with 200 and "match": false. Only the other codes
  // mean that no comparison was made.
  if (code != VRAXEG_SERVER_OK && code != VRAXEG_SERVER_MISMATCH) Refuse(code, status.message);
  (code == VRAXEG_SERVER_OK ? reply->matches : reply->mismatches) += 1;
  // The inner braces form a name and value pair, which nlohmann::json reads as an object with one
  // member, not as an array.
  return Json{{"match", code == VRAXEG_SERVER_OK}};
}

// Hands out the computed answer itself. Access refuses this endpoint with 403 unless allowSign is
// set, so the check is not repeated here.
Json Sign(const Json& object, const AppSet& apps, Reply*) {
  const vraxeg_server_app* app = AppOf(object, apps);
  Json rest;
  const tool::Request request = CallRequestOf(object, &rest);
  // Refuses a request meant for /v1/verify, which would otherwise get the signature back instead
  // of a match.
  if (rest.contains("expect")) BadRequest("expect: /v1/sign computes; /v1/verify compares");
  const vraxeg_server_call call = tool::CallOf(request);
  vraxeg_server_answer answer{};
  vraxeg_server_status status{};
  const int code = vraxeg_server_expected(app, &call, &answer, &status);
  if (code != VRAXEG_SERVER_OK) Refuse(code, status.message);
  // A kind that is neither value nor exception leaves this default-constructed Answer as the
  // result.
  server::Answer out;
  if (answer.kind == VRAXEG_SERVER_VALUE) {
    out = server::Answer::Value(
        std::string(reinterpret_cast<const char*>(answer.value), answer.value_length));
  } else if (answer.kind == VRAXEG_SERVER_EXCEPTION) {
    out = server::Answer::Exception(answer.tag, answer.code, answer.extra);
    out.preserve = answer.preserve;
  }
  // Releases what the library allocated for the answer. It must follow the copy of the value made
  // above: out holds its own string and no longer needs the library's buffer.
  vraxeg_server_answer_clear(&answer);
  return Json{{"answer", tool::AnswerJson(out)}};
}

// Accepts a number or its text form and returns fallback only when the member is absent. A number
// with a fraction part, even 1.0, is refused, since the parser stores it as floating point.
int32_t IntMember(const Json& object, const char* member, int32_t fallback) {
  const auto it = object.find(member);
  if (it == object.end()) return fallback;
  if (it->is_string()) {
    try {
      return tool::ParseInt32(it->get<std::string>(), member);
    } catch (const tool::ToolError& e) {
      BadRequest(e.what());
    }
  }
  if (!it->is_number_integer()) BadRequest(std::string(member) + " must be an integer");
  // The parser stores non-negative integers as unsigned, and these may use all 32 bits: 4294967295
  // passes and the cast below makes it -1, while 4294967296 is refused. Negative numbers may go
  // down to -2147483648.
  if (it->is_number_unsigned()
          ? it->get<uint64_t>() > UINT32_MAX
          : (it->get<int64_t>() < INT32_MIN || it->get<int64_t>() > INT32_MAX)) {
    BadRequest(std::string(member) + " is out of range");
  }
  return static_cast<int32_t>(it->get<int64_t>());
}

Json OpenToken(const Json& object, const AppSet& apps, Reply*) {
  const vraxeg_server_app* app = AppOf(object, apps);
  RefuseUnknown(object, {"id", "app", "token", "imei", "imsi", "keyText", "suite", "prefix",
                         "extData", "appKey", "index"});
  const std::string token = Text(object, "token"), imei = Text(object, "imei"),
                    imsi = Text(object, "imsi"), keyText = Text(object, "keyText");
  const std::string prefix = Text(object, "prefix", false);
  // Checked here because IntMember would quietly take 0 for a missing suite; index, by contrast,
  // may be left out and then is 0.
  if (!object.contains("suite")) BadRequest("suite: missing");
  if (object.contains("extData") && object.contains("appKey")) {
    BadRequest("give extData or appKey, not both (neither: the application key of index)");
  }
  std::string secret;
  vraxeg_server_token_request request{};
  // Presence decides, not content. With neither member given, request.secret stays unset.
  if (object.contains("extData") || object.contains("appKey")) {
    secret = Text(object, object.contains("extData") ? "extData" : "appKey");
    request.secret = tool::BytesOf(std::string_view(secret));
  }
  request.token = tool::BytesOf(std::string_view(token));
  // The request only points into the local strings, so they have to live until
  // vraxeg_server_open_token returns.
  request.imei = imei.c_str();
  request.imsi = imsi.c_str();
  request.key_text = keyText.c_str();
  request.suite = IntMember(object, "suite", 0);
  // Null tells the library that no prefix was given, which is not the same as a prefix that is
  // present but empty.
  request.prefix = object.contains("prefix") ? prefix.c_str() : nullptr;
  request.index = IntMember(object, "index", 0);
  vraxeg_server_token opened{};
  vraxeg_server_status status{};
  const int code = vraxeg_server_open_token(app, &request, &opened, &status);
  if (code != VRAXEG_SERVER_OK) Refuse(code, status.message);
  Json out = tool::BodyJson(tool::BodyOf(opened), request.suite);
  // Disagreement is reported, not refused: the token's content still goes out with status 200, and
  // the client has to look at this member.
  out["identifiersAgree"] = opened.identifiers_agree != 0;
  // Comes after the last use of opened, since out is built from it.
  vraxeg_server_token_clear(&opened);
  return out;
}

Json OpenEnvelope(const Json& object, const AppSet& apps, Reply*) {
  const vraxeg_server_app* app = AppOf(object, apps);
  RefuseUnknown(object, {"id", "app", "envelope", "a", "b"});
  const std::string envelope = Text(object, "envelope"), a = Text(object, "a"),
                    b = Text(object, "b");
  vraxeg_server_envelope opened{};
  vraxeg_server_status status{};
  const int code = vraxeg_server_open_envelope(
      app, tool::BytesOf(std::string_view(envelope)), tool::BytesOf(std::string_view(a)),
      tool::BytesOf(std::string_view(b)), &opened, &status);
  if (code != VRAXEG_SERVER_OK) Refuse(code, status.message);
  Json lines = Json::array();
  for (size_t i = 0; i < opened.line_count; ++i) {
    // The length is passed along, so a line need not end in a zero byte and may contain one.
    lines.push_back(TextJson(std::string_view(opened.lines[i], opened.line_lengths[i])));
  }
  vraxeg_server_envelope_clear(&opened);
  return Json{{"lines", lines}};
}

struct TypeName {
  const char* name;
  const char* tag;
  int type;
};
// Either spelling selects a type, by exact comparison: "byte[]" and "[B" mean the same, while
// "Int" matches nothing.
constexpr TypeName kTypes[] = {
    {"String", "LString", VRAXEG_SERVER_TYPE_STRING},
    {"int", "I", VRAXEG_SERVER_TYPE_INT},
    {"float", "F", VRAXEG_SERVER_TYPE_FLOAT},
    {"boolean", "Z", VRAXEG_SERVER_TYPE_BOOLEAN},
    {"long", "J", VRAXEG_SERVER_TYPE_LONG},
    {"byte[]", "[B", VRAXEG_SERVER_TYPE_BYTE_ARRAY},
};

Json OpenStored(const Json& object, const AppSet& apps, Reply*) {
  const vraxeg_server_app* app = AppOf(object, apps);
  RefuseUnknown(object, {"id", "app", "imei", "imsi", "text", "type"});
  const std::string imei = Text(object, "imei"), imsi = Text(object, "imsi"),
                    text = Text(object, "text");
  // Stands for "not given" when the member is absent. After a search that found nothing it still
  // has this value, which is how an unknown name is recognised below.
  int type = VRAXEG_SERVER_TYPE_NONE;
  if (object.contains("type")) {
    const std::string name = Text(object, "type");
    for (const TypeName& t : kTypes) {
      if (name == t.name || name == t.tag) type = t.type;
    }
    if (type == VRAXEG_SERVER_TYPE_NONE) {
      BadRequest("type: none of String int float boolean long byte[] (or LString I F Z J [B)");
    }
  }
  vraxeg_server_stored opened{};
  vraxeg_server_status status{};
  const int code = vraxeg_server_open_stored(app, imei.c_str(), imsi.c_str(),
                                             tool::BytesOf(std::string_view(text)), type, &opened,
                                             &status);
  if (code != VRAXEG_SERVER_OK) Refuse(code, status.message);
  Json out{{"valueText", TextJson(std::string_view(opened.value_text, opened.value_text_length))}};
  // valueText is in every answer; value is added only when the library set it.
  if (opened.value != nullptr) {
    out["value"] = TextJson(std::string_view(opened.value, opened.value_length));
  }
  vraxeg_server_stored_clear(&opened);
  return out;
}

using ItemHandler = Json (*)(const Json&, const AppSet&, Reply*);

// Nesting deeper than this is refused before parsing: no request needs
// more than three levels, and depth costs the parser memory.
constexpr int kMaxDepth = 16;

// A plain scan that needs no memory. Sixteen open brackets pass, the seventeenth returns true. It
// does not check that brackets pair up: the parser that runs next stops at the first one that does
// not fit.
bool NestsTooDeep(std::string_view body) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

Json ErrorJson(const ItemError& e) {
  return Json{{"error", {{"code", e.code}, {"message", e.message}}}};
}

}  // namespace

// ---- The daemon.

class ServiceState {
 public:
  // Loads nothing: apps_ stays null until the first Load.
  ServiceState(const ServiceOptions& options, std::string configPath)
      : options_(options), configPath_(std::move(configPath)) {}

  ServiceOptions options_;
  std::string configPath_;
  // The app set: replaced under appsLock_ with a new generation; each
  // thread keeps the set it last saw and takes the lock only when the
  // generation moved, so requests share no cache line for it.
  std::mutex appsLock_;
  std::shared_ptr<const AppSet> apps_;
  std::atomic<uint64_t> generation_{0};
  Metrics metrics_;
  // Requests that hold a slot: raised in Access, lowered in Completed, and watched by Shutdown to
  // see when the work has drained.
  std::atomic<unsigned> inFlight_{0};
  // Null until the daemon has started and again after Shutdown has stopped it.
  MHD_Daemon* daemon_ = nullptr;
  // The port actually bound, which differs from the configured one when that is 0.
  uint16_t port_ = 0;
  std::mutex shutdownLock_;
  // Guarded by shutdownLock_, so that only one call ever stops the daemon.
  bool stopped_ = false;

  void Load() {
    // Reads the configuration before taking the lock, so requests are not held up meanwhile. If it
    // throws, nothing has changed and the old set stays in use.
    std::shared_ptr<const AppSet> loaded = AppSet::Load(configPath_, options_.allowSign);
    const std::lock_guard<std::mutex> lock(appsLock_);
    // After the swap, loaded holds the old set. It was declared before the lock and so is
    // destroyed after the unlock, which keeps freeing an old set out of the locked section.
    apps_.swap(loaded);
    generation_.fetch_add(1, std::memory_order_release);
  }

  // Apps returns the current set (null before the first load). It stays
  // alive until this thread asks again, so for the whole of its request.
  const AppSet* Apps() {
    struct Seen {
      // The cache belongs to the thread, not to the object, so it must record which ServiceState
      // it was filled from.
      const ServiceState* owner = nullptr;
      uint64_t generation = 0;
      std::shared_ptr<const AppSet> apps;
    };
    thread_local Seen seen;
    const uint64_t now = generation_.load(std::memory_order_acquire);
    if (seen.owner != this || seen.generation != now) {
      const std::lock_guard<std::mutex> lock(appsLock_);
      seen.owner = this;
      // Read again under the lock, since a reload may have come between the check and here. Load
      // changes the set and the number together under this lock, so the pair stored is consistent
      // and relaxed order is enough.
      seen.generation = generation_.load(std::memory_order_relaxed);
      seen.apps = apps_;
    }
    return seen.apps.get();
  }

  Reply Handle(Endpoint endpoint, const std::string& body);
  Reply Items(const std::string& body, ItemHandler handler);
};

namespace {

// State of one HTTP request, kept in MHD's per-request slot: created by the first Access call and
// deleted by Completed.
struct Connection {
  Endpoint endpoint = kUnknown;
  Clock::time_point start;
  std::string body;
  // Set when the request took a slot from inFlight_. Completed gives the slot back exactly when
  // this is set, even if the request was refused later.
  bool admitted = false;
  bool rejected = false;
  // Kept after sending, because Completed takes the error flag, the match counts and the log
  // fields from it.
  Reply reply;
};

MHD_Result Send(MHD_Connection* connection, const Reply& reply) {
  // MHD makes its own copy of the body, so the response does not depend on how long reply lives.
  MHD_Response* response = MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType);
  // Covers a full server as well as one without apps; both may pass, so the client is told to try
  // again after a second.
  if (reply.status == MHD_HTTP_SERVICE_UNAVAILABLE) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "1");
  }
  if (reply.status == MHD_HTTP_UNAUTHORIZED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
  }
  const MHD_Result result = MHD_queue_response(connection, reply.status, response);
  // Drops only our reference; a queued response is kept by MHD until it has been sent.
  MHD_destroy_response(response);
  return result;
}

Reply ErrorReply(unsigned status, const std::string& code, const std::string& message) {
  Reply reply;
  reply.status = status;
  reply.error = true;
  reply.body = ErrorJson({status, code, message}).dump();
  return reply;
}

// Gives the address of the socket's peer, which behind a proxy is the proxy. Anything but IPv4 or
// IPv6 shows as "?".
std::string RemoteOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return "?";
  char text[INET6_ADDRSTRLEN] = "?";
  if (info->client_addr->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr, text,
              sizeof(text));
  } else if (info->client_addr->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(info->client_addr)->sin6_addr, text,
              sizeof(text));
  }
  return text;
}

// The comparison is exact, so "/v1/verify/" is unknown. A query string does no harm, as MHD splits
// it off before it passes the URL.
Endpoint EndpointOf(const char* url) {
  for (size_t e = 0; e < kUnknown; ++e) {
    if (std::strcmp(url, kEndpointPaths[e]) == 0) return static_cast<Endpoint>(e);
  }
  return kUnknown;
}

bool IsPost(Endpoint e) { return e <= kSign; }

// With no token configured every request passes. Otherwise the header must start with "Bearer ",
// and what follows must equal the token.
bool Authorized(MHD_Connection* connection, const std::string& token) {
  if (token.empty()) return true;
  const char* header =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
  if (header == nullptr) return false;
  constexpr std::string_view kScheme = "Bearer ";
  const std::string_view given(header);
  if (given.size() < kScheme.size() || given.substr(0, kScheme.size()) != kScheme) return false;
  // Uses ConstantTimeEquals in place of ==, which may stop at the first differing byte and so let
  // its duration show how much of a guess was right.
  return server::ConstantTimeEquals(given.substr(kScheme.size()), token);
}

void LogReply(const ServiceState& s, MHD_Connection* connection, const Connection& c,
              double seconds) {
  // Errors are logged in any case, successes only with the access log on.
  if (!c.reply.error && !s.options_.accessLog) return;
  char latency[32];
  std::snprintf(latency, sizeof(latency), "%.3f", seconds * 1000);
  std::string code;
  // An error under status 200 comes from a batch, whose body is an array with no code at the top;
  // the note at the end of the line marks that case.
  if (c.reply.error && c.reply.status != MHD_HTTP_OK) {
    // The code is a name of ours; the message may quote the request.
    try {
      code = " code=" + Json::parse(c.reply.body)["error"]["code"].get<std::string>();
    } catch (...) {
    }
  }
  Log(c.reply.error ? "warn" : "info",
      std::string("event=request endpoint=") + kEndpointPaths[c.endpoint] +
          " status=" + std::to_string(c.reply.status) + code + " ms=" + latency +
          " remote=" + RemoteOf(connection) +
          (c.reply.error && c.reply.status == MHD_HTTP_OK ? " note=item_errors" : ""));
}

// MHD calls this several times per request: once after the headers with an empty slot, once or
// more for each piece of the body, and a last time with *uploadSize 0. A GET goes through the
// first and last steps only.
MHD_Result Access(void* context, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char* uploadData, size_t* uploadSize, void** slot) {
  auto* s = static_cast<ServiceState*>(context);
  auto* c = static_cast<Connection*>(*slot);
  if (c == nullptr) {
    c = new Connection();
    c->start = Clock::now();
    c->endpoint = EndpointOf(url);
    *slot = c;
    const bool post = std::strcmp(method, MHD_HTTP_METHOD_POST) == 0;
    const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    // The cheap refusals come before a byte of the body is read.
    if (c->endpoint == kUnknown) {
      // The tests run in a fixed order: path, method, token, signing, size, free slot. The slot
      // comes last, so a request refused by an earlier test never takes one.
      c->reply = ErrorReply(MHD_HTTP_NOT_FOUND, "NO_SUCH_ENDPOINT", "no such endpoint");
    } else if (IsPost(c->endpoint) ? !post : !get) {
      c->reply = ErrorReply(MHD_HTTP_METHOD_NOT_ALLOWED, "METHOD_NOT_ALLOWED",
                            std::string("use ") + (IsPost(c->endpoint) ? "POST" : "GET"));
    } else if (c->endpoint != kHealthz && c->endpoint != kReadyz &&
               !Authorized(connection, s->options_.authToken)) {
      // /healthz and /readyz are exempt from the token above, so probes work without credentials.
      s->metrics_.rejected[kUnauthorized].fetch_add(1, std::memory_order_relaxed);
      c->reply = ErrorReply(MHD_HTTP_UNAUTHORIZED, "UNAUTHORIZED",
                            "a bearer token is needed (Authorization: Bearer ...)");
    } else if (c->endpoint == kSign && !s->options_.allowSign) {
      c->reply = ErrorReply(MHD_HTTP_FORBIDDEN, "SIGNING_OFF",
                            "this service answers match or mismatch only; computing signatures "
                            "lets whoever reaches it sign as the app (start it with --allow-sign "
                            "to expose that)");
    } else {
      // A chunked body has no Content-Length; its size is checked piece by piece as it arrives.
      const char* length =
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
      if (length != nullptr && std::strtoull(length, nullptr, 10) > s->options_.maxBody) {
        s->metrics_.rejected[kTooLarge].fetch_add(1, std::memory_order_relaxed);
        c->reply = ErrorReply(
            MHD_HTTP_CONTENT_TOO_LARGE, "BODY_TOO_LARGE",
            "the body is over " + std::to_string(s->options_.maxBody) + " bytes (--max-body)");
      } else if (s->inFlight_.fetch_add(1, std::memory_order_acq_rel) >= s->options_.maxInFlight) {
        // fetch_add returns the count before the addition: with a limit of 2, the third request
        // gets 2, is refused and must take its own addition back.
        s->inFlight_.fetch_sub(1, std::memory_order_acq_rel);
        s->metrics_.rejected[kBusy].fetch_add(1, std::memory_order_relaxed);
        c->reply =
            ErrorReply(MHD_HTTP_SERVICE_UNAVAILABLE, "BUSY", "every request slot is taken; retry");
      } else {
        c->admitted = true;
        // Returning without a queued response tells MHD to go on and deliver the body.
        return MHD_YES;
      }
    }
    c->rejected = true;
    return Send(connection, c->reply);
  }
  if (c->rejected) {
    *uploadSize = 0;  // the body of a refused request is dropped
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    // Checked before appending, so the buffer never outgrows the limit. With a limit of 100 and 60
    // bytes held, 40 more are accepted and 41 are refused.
    if (c->body.size() + *uploadSize > s->options_.maxBody) {
      s->metrics_.rejected[kTooLarge].fetch_add(1, std::memory_order_relaxed);
      c->reply = ErrorReply(
          MHD_HTTP_CONTENT_TOO_LARGE, "BODY_TOO_LARGE",
          "the body is over " + std::to_string(s->options_.maxBody) + " bytes (--max-body)");
      c->rejected = true;
      *uploadSize = 0;
      return Send(connection, c->reply);
    }
    // Only evaluated when a piece arrives, which catches a body that trickles in. A connection
    // that sends nothing at all is left to MHD's idle timeout, set in the Service constructor.
    if (Clock::now() - c->start > std::chrono::seconds(s->options_.requestTimeoutSeconds)) {
      s->metrics_.rejected[kTimeout].fetch_add(1, std::memory_order_relaxed);
      c->reply = ErrorReply(
          MHD_HTTP_REQUEST_TIMEOUT, "REQUEST_TIMEOUT",
          "the body took over " + std::to_string(s->options_.requestTimeoutSeconds) + " s");
      c->rejected = true;
      *uploadSize = 0;
      return Send(connection, c->reply);
    }
    // The upload buffer is MHD's and valid only during this call, hence the copy. Setting
    // *uploadSize to 0 then reports all of it as consumed.
    c->body.append(uploadData, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  // The body is complete. The work runs on MHD's own worker thread, so a slow handler also delays
  // the other connections that thread serves.
  c->reply = s->Handle(c->endpoint, c->body);
  return Send(connection, c->reply);
}

// MHD calls this when a request ends, whether it was answered or broken off, which makes it the
// one place where slots are returned and the Connection is freed.
void Completed(void* context, MHD_Connection* connection, void** slot, MHD_RequestTerminationCode) {
  auto* s = static_cast<ServiceState*>(context);
  auto* c = static_cast<Connection*>(*slot);
  // No Connection exists if the request ended before Access was first called.
  if (c == nullptr) return;
  *slot = nullptr;
  const double seconds = std::chrono::duration<double>(Clock::now() - c->start).count();
  s->metrics_.Observe(c->endpoint, seconds, c->reply.error);
  EndpointMetrics& m = s->metrics_.endpoints[c->endpoint];
  if (c->reply.matches != 0) m.matches.fetch_add(c->reply.matches, std::memory_order_relaxed);
  if (c->reply.mismatches != 0) {
    m.mismatches.fetch_add(c->reply.mismatches, std::memory_order_relaxed);
  }
  // Has to run before the wipe below, because LogReply reads the error code out of the reply's
  // body.
  LogReply(*s, connection, *c, seconds);
  if (c->admitted) s->inFlight_.fetch_sub(1, std::memory_order_acq_rel);
  // What was opened may be in the reply: wipe it with the body.
  vraxeg::SecureWipe(c->reply.body.data(), c->reply.body.size());
  vraxeg::SecureWipe(c->body.data(), c->body.size());
  delete c;
}

// MHD's messages end in a newline, which is cut off so that each stays one log line. Text beyond
// 511 characters is lost.
void DaemonLog(void*, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof(text), format, args);
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  Log("warn", "event=http message=\"" + tool::Shown(line) + "\"");
}

}  // namespace

Reply ServiceState::Items(const std::string& body, ItemHandler handler) {
  // Fetched once, so all items of a batch are served from the same set even if a reload happens in
  // the middle.
  const AppSet* apps = Apps();
  if (apps == nullptr)
    return ErrorReply(MHD_HTTP_SERVICE_UNAVAILABLE, "NOT_READY", "no apps loaded");
  if (NestsTooDeep(body)) {
    return ErrorReply(MHD_HTTP_BAD_REQUEST, "BAD_REQUEST", "the JSON nests too deep");
  }
  Json request;
  try {
    request = Json::parse(body);
  } catch (const Json::exception&) {
    return ErrorReply(MHD_HTTP_BAD_REQUEST, "BAD_REQUEST", "not a JSON request");
  }
  Reply reply;
  // Handles one item and turns its failure into an "error" member, so the other items of a batch
  // still run. Only lack of memory gets out.
  const auto one = [&](const Json& item) -> Json {
    Json out;
    // Copied first, whatever its JSON type, so that a client can match failed answers to its
    // requests too. The ordered Json type keeps it in front.
    if (item.is_object() && item.contains("id")) out["id"] = item["id"];
    try {
      if (!item.is_object()) BadRequest("a request is a JSON object");
      const Json result = handler(item, *apps, &reply);
      for (const auto& [key, value] : result.items()) out[key] = value;
    } catch (const ItemError& e) {
      reply.error = true;
      // The first error decides the status.
      if (reply.status == MHD_HTTP_OK) reply.status = e.status;
      out["error"] = {{"code", e.code}, {"message", e.message}};
    } catch (const std::bad_alloc&) {
      // Ends the whole request, batch or not; Handle answers it with 500.
      throw;
    } catch (const std::exception& e) {
      reply.error = true;
      if (reply.status == MHD_HTTP_OK) reply.status = MHD_HTTP_BAD_REQUEST;
      out["error"] = {{"code", "BAD_REQUEST"}, {"message", tool::Shown(e.what())}};
    }
    return out;
  };
  if (request.is_array()) {
    if (request.empty() || request.size() > options_.maxBatch) {
      return ErrorReply(MHD_HTTP_BAD_REQUEST, "BAD_REQUEST",
                        "a batch holds 1 to " + std::to_string(options_.maxBatch) + " requests");
    }
    Json out = Json::array();
    for (const Json& item : request) out.push_back(one(item));
    // Only the status is reset. reply.error stays set, so a batch with one bad item of three is
    // answered with 200 but still counts and logs as an error.
    reply.status = MHD_HTTP_OK;  // a batch reports its errors item by item
    reply.body = out.dump();
    return reply;
  }
  reply.body = one(request).dump();
  return reply;
}

// Access has already checked path, method and token, so this only picks the work.
Reply ServiceState::Handle(Endpoint endpoint, const std::string& body) {
  try {
    switch (endpoint) {
      case kVerify:
        return Items(body, Verify);
      case kOpenToken:
        return Items(body, OpenToken);
      case kOpenEnvelope:
        return Items(body, OpenEnvelope);
      case kOpenStored:
        return Items(body, OpenStored);
      case kSign:
        return Items(body, Sign);
      case kHealthz: {
        Reply reply;
        // Looks at no app set: it shows that the process answers, while /readyz shows whether it
        // can do work.
        reply.body = "ok\n";
        reply.contentType = "text/plain";
        return reply;
      }
      case kReadyz: {
        const AppSet* apps = Apps();
        Reply reply;
        reply.contentType = "text/plain";
        // Being not ready leaves reply.error false, so repeated probes do not fill the log with
        // warnings.
        reply.status = apps != nullptr ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE;
        reply.body = apps != nullptr ? "ready: " + std::to_string(apps->size()) + " apps\n"
                                     : "not ready\n";
        return reply;
      }
      case kMetrics: {
        Reply reply;
        // Requests are counted in Completed, so a scrape does not yet include itself.
        reply.body = metrics_.Text();
        reply.contentType = "text/plain; version=0.0.4";
        return reply;
      }
      default:
        break;
    }
  } catch (const std::bad_alloc&) {
    return ErrorReply(MHD_HTTP_INTERNAL_SERVER_ERROR, "NO_MEMORY", "out of memory");
  }
  return ErrorReply(MHD_HTTP_NOT_FOUND, "NO_SUCH_ENDPOINT", "no such endpoint");
}

Service::Service(const ServiceOptions& options, const std::string& configPath)
    : state_(std::make_unique<ServiceState>(options, configPath)) {
  // Comes before the socket is opened: a bad configuration makes the constructor throw without
  // ever accepting a connection.
  state_->Load();
  sockaddr_storage address{};
  // MHD_USE_ITC gives MHD a channel to wake its polling threads, which MHD_quiesce_daemon needs in
  // Shutdown.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_USE_TURBO |
                   MHD_USE_ERROR_LOG;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  // Only numeric addresses are accepted, so no name lookup takes place. Both pointers view the
  // same storage, and the family is set once the text has parsed.
  if (inet_pton(AF_INET, options.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(options.port);
  } else if (inet_pton(AF_INET6, options.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(options.port);
    flags |= MHD_USE_IPv6;
  } else {
    throw std::runtime_error("--listen: \"" + tool::Shown(options.host) +
                             "\" is no numeric IPv4 or IPv6 address");
  }
  // The options are read as C varargs, so each value must have exactly the type MHD expects; that
  // is why size_t{64} and 1024u are spelt out. The logger comes first so that it also gets
  // messages about later options. MHD keeps the state pointer for both callbacks, so the state
  // must outlive the daemon.
  state_->daemon_ = MHD_start_daemon(
      flags, options.port, nullptr, nullptr, &Access, state_.get(), MHD_OPTION_EXTERNAL_LOGGER,
      &DaemonLog, nullptr, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_THREAD_POOL_SIZE,
      std::max(options.threads, 1u), MHD_OPTION_CONNECTION_LIMIT, options.maxConnections,
      MHD_OPTION_CONNECTION_TIMEOUT, options.idleTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      size_t{64} << 10, MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_NOTIFY_COMPLETED,
      &Completed, state_.get(), MHD_OPTION_END);
  if (state_->daemon_ == nullptr) {
    throw std::runtime_error("cannot listen on " + options.host + ":" +
                             std::to_string(options.port));
  }
  // With port 0 the system picks a free one, and only the daemon knows which.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(state_->daemon_, MHD_DAEMON_INFO_BIND_PORT);
  state_->port_ = info != nullptr ? info->port : options.port;
}

// Waits for no running request; after an earlier Shutdown it does nothing.
Service::~Service() { Shutdown(0); }

uint16_t Service::port() const { return state_->port_; }

// Never throws for a bad configuration: it logs the reason, returns false and leaves the service
// running. Requests already under way finish with the set they started with.
bool Service::Reload() {
  try {
    state_->Load();
    state_->metrics_.reloads.fetch_add(1);
    Log("info", "event=reload result=ok apps=" + std::to_string(state_->Apps()->size()));
    return true;
  } catch (const std::exception& e) {
    state_->metrics_.reloadFailures.fetch_add(1);
    Log("error", std::string("event=reload result=failed reason=\"") + tool::Shown(e.what()) +
                     "\" (the running apps stay)");
    return false;
  }
}

void Service::Shutdown(unsigned graceSeconds) {
  // Held until the daemon is down, so a second caller returns only once the stop is complete.
  const std::lock_guard<std::mutex> lock(state_->shutdownLock_);
  if (state_->stopped_ || state_->daemon_ == nullptr) return;
  state_->stopped_ = true;
  // No new connections; the ones open finish what they started.
  const MHD_socket listener = MHD_quiesce_daemon(state_->daemon_);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(graceSeconds);
  // Polls every 10 ms until the slots are free or the time is up; a grace of 0 goes straight on.
  while (state_->inFlight_.load() != 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Read before the stop, because MHD_stop_daemon ends the remaining connections and Completed
  // then lowers the count.
  const unsigned left = state_->inFlight_.load();
  MHD_stop_daemon(state_->daemon_);
  // Quiescing handed the listening socket over to us, so MHD no longer closes it.
  if (listener != MHD_INVALID_SOCKET) ::close(listener);
  state_->daemon_ = nullptr;
  Log(left == 0 ? "info" : "warn", "event=stopped unfinished=" + std::to_string(left));
}

}  // namespace vraxeg::service
