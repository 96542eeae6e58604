// The C surface of the backend's side: each routine turns its C arguments
// into the host library's types, runs the verifier or opener, and turns
// the result and every refusal back into a code and a message. The
// configuration and certificate are read by the tool's own readers, so the
// library and vraxeg-tool never disagree on what a file means.
#include "vraxeg/server.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.h"
#include "device/body_opener.h"
#include "dynamic/stored_text_opener.h"
#include "store/envelope_opener.h"
#include "store/server_verify.h"
#include "tool_config.h"
#include "tool_keys.h"
#include "tool_request.h"
#include "tool_text.h"

// An opened app. vraxeg_server_app_open fills it, and the other routines read it through a const
// pointer. Each loader sets its has flag as its last step, so a true flag means that part was read
// in full; a routine that needs a part checks the flag before it uses it.
struct vraxeg_server_app {
  std::string name;
  unsigned flags = 0;
  bool hasConfig = false;
  bool hasCertificate = false;
  bool hasReceiverKey = false;
  vraxeg::server::ServerConfig config;  // publicKey: the certificate's key bytes
  vraxeg::RsaPrivateKey receiverKey;

  // Runs on vraxeg_server_app_close, and also when a later loader refuses, because the unique_ptr
  // then drops the half-opened app. Application keys already read are wiped in both cases.
  ~vraxeg_server_app() {
    for (auto& entry : config.appKeys) {
      vraxeg::SecureWipe(entry.secret.data(), entry.secret.size());
      vraxeg::SecureWipe(entry.appKey.data(), entry.appKey.size());
    }
  }
};

namespace {

using vraxeg::server::Answer;
using vraxeg::server::AnswerKind;
using vraxeg::tool::ToolError;

// 16 MiB, that is 16 * 1048576 = 16777216 bytes; it applies when the options give a max_file_size
// of 0.
constexpr size_t kDefaultMaxFile = size_t{16} << 20;
constexpr size_t kMaxNameLength = 64;

// A refusal on its way to the C caller.
struct Refusal {
  int code;
  std::string message;
};

// A null status is allowed, and the caller then has the code alone. The message is cut to one byte
// less than its field, so the terminator fits. Nothing is allocated, so this also works while a
// bad_alloc is being handled.
int Report(vraxeg_server_status* status, int code, std::string_view message) {
  if (status != nullptr) {
    status->code = code;
    const size_t n = std::min(message.size(), sizeof(status->message) - 1);
    std::memcpy(status->message, message.data(), n);
    status->message[n] = '\0';
  }
  return code;
}

int Ok(vraxeg_server_status* status) {
  return Report(status, VRAXEG_SERVER_OK, vraxeg_server_code_meaning(VRAXEG_SERVER_OK));
}

// Guarded runs body and reports what it throws; nothing escapes into C.
template <typename Body>
int Guarded(vraxeg_server_status* status, Body body) {
  // The order of the handlers matters: bad_alloc derives from std::exception and must be caught
  // first, or a lack of memory would be reported as a bad argument. Refusal has no base class, so
  // only its own handler or the last one could take it.
  try {
    // Guarded fills the status only for what is thrown; a body that returns normally must have
    // called Ok or Report itself.
    return body();
  } catch (const Refusal& r) {
    return Report(status, r.code, r.message);
  } catch (const std::bad_alloc&) {
    return Report(status, VRAXEG_SERVER_NO_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return Report(status, VRAXEG_SERVER_BAD_ARGUMENT, e.what());
  } catch (...) {
    return Report(status, VRAXEG_SERVER_BAD_ARGUMENT, "unexpected failure");
  }
}

// A null pointer gives an empty view whatever the length says, so a routine that must refuse null
// data with a length has to check that beforehand.
std::string_view ViewOf(const vraxeg_server_bytes& bytes) {
  if (bytes.data == nullptr) return {};
  return {reinterpret_cast<const char*>(bytes.data), bytes.length};
}

// Keeps Java's null apart from an empty array: null data gives nullopt, while non-null data of
// length 0 gives an empty string.
std::optional<std::string> JavaBytes(const vraxeg_server_bytes& bytes) {
  if (bytes.data == nullptr) return std::nullopt;
  return std::string(ViewOf(bytes));
}

// Allocated copies for the C caller: malloc'd, a 0 byte after the bytes.
char* CopyOut(std::string_view bytes) {
  // The extra byte also means malloc is never asked for 0 bytes, so a null here is a real lack of
  // memory even for empty content.
  char* out = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (out == nullptr) throw std::bad_alloc();
  // An empty view may hold a null pointer, which memcpy must not be given even for 0 bytes.
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  out[bytes.size()] = '\0';
  return out;
}

// An empty vector may have no storage at all.
void WipeVector(std::vector<uint8_t>* bytes) {
  if (!bytes->empty()) vraxeg::SecureWipe(bytes->data(), bytes->size());
}

// n must include the terminator that CopyOut added, so callers pass the length plus 1. For a null
// pointer the size is not used, which lets the clear routines run on a zeroed struct.
void FreeWiped(void* p, size_t n) {
  if (p == nullptr) return;
  vraxeg::SecureWipe(p, n);
  std::free(p);
}

// The limit of the tool's readers is per thread: set for one open only.
class FileLimit {
 public:
  explicit FileLimit(size_t bytes) : saved_(vraxeg::tool::MaxInput()) {
    vraxeg::tool::SetMaxInput(bytes);
  }
  // Restores the earlier limit also when a loader throws. Copying is deleted because a copy would
  // restore it a second time, at some other moment.
  ~FileLimit() { vraxeg::tool::SetMaxInput(saved_); }
  FileLimit(const FileLimit&) = delete;
  FileLimit& operator=(const FileLimit&) = delete;

 private:
  size_t saved_;
};

// Compares plain ASCII ranges, so the result does not depend on the locale and bytes outside ASCII
// are refused. A name of 64 characters passes; an empty one or one of 65 does not.
bool ValidName(const char* name) {
  if (name == nullptr) return false;
  const size_t n = std::strlen(name);
  if (n == 0 || n > kMaxNameLength) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Reads the file, warns about its mode, then parses it. The warning never refuses the file, and it
// is skipped when there is no callback or stat fails.
void LoadConfig(const vraxeg_server_app_options& o, vraxeg_server_app* app) {
  const std::string path = o.config_path;
  std::string text;
  try {
    text = vraxeg::tool::ReadFileBytes(path, "the configuration " + path);
  } catch (const ToolError& e) {
    throw Refusal{VRAXEG_SERVER_CONFIG_INVALID, e.what()};
  }
  struct stat st {};
  if (o.warn != nullptr && ::stat(path.c_str(), &st) == 0 &&
      (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%03o", static_cast<unsigned>(st.st_mode & 0777));
    const std::string message = path + " is readable by other users (mode " + mode +
                                ") and holds secrets in the clear; chmod 600 it";
    // The text belongs to this function, so a callback that wants to keep it must copy it.
    o.warn(o.warn_context, message.c_str());
  }
  try {
    const vraxeg::tool::AppConfig parsed = vraxeg::tool::ParseConfig(text);
    // Entries keep their parsed order, which matters because vraxeg_server_open_token picks an
    // application key by its position.
    for (const auto& entry : parsed.appKeys)
      app->config.appKeys.push_back({entry.key, entry.secret});
  } catch (const ToolError& e) {
    // The text holds the secrets, so it is wiped on this way out as well as after a successful
    // parse.
    vraxeg::SecureWipe(text.data(), text.size());
    throw Refusal{VRAXEG_SERVER_CONFIG_INVALID, e.what()};
  }
  vraxeg::SecureWipe(text.data(), text.size());
  app->hasConfig = true;
}

void LoadCertificate(const char* path, vraxeg_server_app* app) {
  try {
    // Only the bytes of the signing key are kept; they serve both the computed answers and the
    // opening of tokens and stored texts.
    app->config.publicKey = vraxeg::tool::LoadSigningKey(path).bytes;
  } catch (const ToolError& e) {
    throw Refusal{VRAXEG_SERVER_CERTIFICATE_INVALID, e.what()};
  }
  app->hasCertificate = true;
}

constexpr unsigned kReceiverBits = 1024;

void LoadReceiverKey(const std::string& path, vraxeg_server_app* app) {
  std::string pem;
  try {
    pem = vraxeg::tool::ReadFileBytes(path);
  } catch (const ToolError& e) {
    throw Refusal{VRAXEG_SERVER_RECEIVER_KEY_INVALID, e.what()};
  }
  // The PEM text is wiped before the status is looked at, so neither of the refusals below leaves
  // it in memory.
  const vraxeg::KeyReadStatus status = vraxeg::ReadRsaPrivateKeyPem(pem, &app->receiverKey);
  vraxeg::SecureWipe(pem.data(), pem.size());
  if (status != vraxeg::KeyReadStatus::kOk) {
    throw Refusal{VRAXEG_SERVER_RECEIVER_KEY_INVALID,
                  path + ": " + vraxeg::KeyReadStatusText(status)};
  }
  // The size must match exactly: a well-formed key of 2048 bits is refused just as one of 512 is.
  if (app->receiverKey.bits != kReceiverBits) {
    throw Refusal{VRAXEG_SERVER_RECEIVER_KEY_INVALID,
                  path + ": a key of " + std::to_string(app->receiverKey.bits) +
                      " bits; a receiving party's key has 1024"};
  }
  app->hasReceiverKey = true;
}

// The method is checked before the rest of the call is copied, so an unknown one is reported
// first. The byte fields go through JavaBytes, so a null argument of the app's call stays
// different from an empty one.
vraxeg::tool::Request RequestOf(const vraxeg_server_call& call) {
  if (call.method == nullptr) throw Refusal{VRAXEG_SERVER_BAD_ARGUMENT, "no method"};
  vraxeg::tool::Request request;
  request.method = call.method;
  try {
    vraxeg::tool::CheckMethod(request.method);
  } catch (const ToolError& e) {
    throw Refusal{VRAXEG_SERVER_UNKNOWN_METHOD, e.what()};
  }
  request.data = JavaBytes(call.data);
  request.keyText = JavaBytes(call.key_text);
  request.parameters = JavaBytes(call.parameters);
  request.context.index = call.index;
  request.context.category = call.category;
  request.context.type = call.type;
  request.context.extData = JavaBytes(call.ext_data);
  return request;
}

// The order of the checks decides which code a caller sees when several things are wrong: null
// arguments, then the method, then the missing configuration, and last the certificate, which only
// some computations turn out to need.
Answer Compute(const vraxeg_server_app* app, const vraxeg_server_call* call) {
  if (app == nullptr || call == nullptr) throw Refusal{VRAXEG_SERVER_BAD_ARGUMENT, "null argument"};
  const vraxeg::tool::Request request = RequestOf(*call);
  if (!app->hasConfig) {
    throw Refusal{VRAXEG_SERVER_NO_CONFIG,
                  "app " + app->name + " was opened without a configuration"};
  }
  try {
    return vraxeg::tool::ComputeAnswer(app->config, request);
  } catch (const ToolError& e) {
    // The method is known: what remains is the certificate it mixes in.
    throw Refusal{VRAXEG_SERVER_NO_CERTIFICATE, e.what()};
  }
}

// Each break leads to the throw at the end, so a malformed output and an unknown kind are refused
// alike. A value with null data and length 0 counts as the empty value; null data with length 5 is
// refused.
Answer ActualOf(const vraxeg_server_output& output) {
  switch (output.kind) {
    case VRAXEG_SERVER_VALUE:
      if (output.value.data == nullptr && output.value.length != 0) break;
      return Answer::Value(std::string(ViewOf(output.value)));
    case VRAXEG_SERVER_NULL:
      return Answer::Null();
    case VRAXEG_SERVER_EXCEPTION:
      if (output.exception_message == nullptr) break;
      try {
        return vraxeg::tool::ExceptionOf(output.exception_message);
      } catch (const ToolError& e) {
        throw Refusal{VRAXEG_SERVER_BAD_OUTPUT, e.what()};
      }
    default:
      break;
  }
  throw Refusal{VRAXEG_SERVER_BAD_OUTPUT, "the output is none of a value, null and an exception"};
}

// The return after the switch is reached only by a number that is none of the enumerators.
int KindOf(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::kValue:
      return VRAXEG_SERVER_VALUE;
    case AnswerKind::kNull:
      return VRAXEG_SERVER_NULL;
    case AnswerKind::kException:
      return VRAXEG_SERVER_EXCEPTION;
  }
  return VRAXEG_SERVER_NULL;
}

// The app's texts as the library records them (both cut to 15 bytes when
// either is over 31).
void CutAsRecorded(std::string* imei, std::string* imsi) {
  constexpr size_t kLimit = 31;
  constexpr size_t kCut = 15;
  // One long text cuts both: lengths 32 and 20 become 15 and 15, and 32 and 10 become 15 and 10,
  // while 31 and 31 stay whole. The min keeps resize from padding a short text with 0 bytes.
  if (imei->size() > kLimit || imsi->size() > kLimit) {
    imei->resize(std::min(imei->size(), kCut));
    imsi->resize(std::min(imsi->size(), kCut));
  }
}

struct StatusCode {
  vraxeg::BodyOpenStatus status;
  int code;
};

constexpr StatusCode kTokenCodes[] = {
    {vraxeg::BodyOpenStatus::kTooShort, VRAXEG_SERVER_TOKEN_TOO_SHORT},
    {vraxeg::BodyOpenStatus::kPrefixMismatch, VRAXEG_SERVER_TOKEN_PREFIX_MISMATCH},
    {vraxeg::BodyOpenStatus::kInvalidSuite, VRAXEG_SERVER_TOKEN_INVALID_SUITE},
    {vraxeg::BodyOpenStatus::kEmptyBody, VRAXEG_SERVER_TOKEN_EMPTY_BODY},
    {vraxeg::BodyOpenStatus::kBadBase64, VRAXEG_SERVER_TOKEN_BAD_BASE64},
    {vraxeg::BodyOpenStatus::kBadSealedSize, VRAXEG_SERVER_TOKEN_BAD_SIZE},
    {vraxeg::BodyOpenStatus::kSecondLayer, VRAXEG_SERVER_TOKEN_SECOND_LAYER},
    {vraxeg::BodyOpenStatus::kFirstLayer, VRAXEG_SERVER_TOKEN_FIRST_LAYER},
    {vraxeg::BodyOpenStatus::kInflate, VRAXEG_SERVER_TOKEN_INFLATE},
    {vraxeg::BodyOpenStatus::kBadLayout, VRAXEG_SERVER_TOKEN_BAD_LAYOUT},
    {vraxeg::BodyOpenStatus::kTooLarge, VRAXEG_SERVER_TOO_LARGE},
};

// A status without a row, kOk among them, comes out as VRAXEG_SERVER_TOKEN_BAD_LAYOUT, so the
// caller must rule out success first.
int TokenCode(vraxeg::BodyOpenStatus status) {
  for (const StatusCode& entry : kTokenCodes) {
    if (entry.status == status) return entry.code;
  }
  return VRAXEG_SERVER_TOKEN_BAD_LAYOUT;
}

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// new status; until it gets a case, it is reported as VRAXEG_SERVER_ENVELOPE_NO_REPORT.
int EnvelopeCode(vraxeg::EnvelopeOpenStatus status) {
  using S = vraxeg::EnvelopeOpenStatus;
  switch (status) {
    case S::kOpened:
      return VRAXEG_SERVER_OK;
    case S::kBadKey:
      return VRAXEG_SERVER_RECEIVER_KEY_INVALID;
    case S::kNotBase64:
      return VRAXEG_SERVER_ENVELOPE_NOT_BASE64;
    case S::kBadLength:
      return VRAXEG_SERVER_ENVELOPE_BAD_LENGTH;
    // Both statuses share one code, so a C caller can tell them apart only by the message, which
    // comes from the status itself.
    case S::kBlockOutOfRange:
    case S::kWrongKey:
      return VRAXEG_SERVER_ENVELOPE_WRONG_KEY;
    case S::kNoReport:
      return VRAXEG_SERVER_ENVELOPE_NO_REPORT;
    case S::kTooLarge:
      return VRAXEG_SERVER_TOO_LARGE;
  }
  return VRAXEG_SERVER_ENVELOPE_NO_REPORT;
}

int StoredCode(vraxeg::StoredTextStatus status) {
  using S = vraxeg::StoredTextStatus;
  switch (status) {
    case S::kOpened:
      return VRAXEG_SERVER_OK;
    case S::kNoCertificateKey:
      // The same code stands for a bad certificate at open time, so here it means that the key
      // bytes loaded then could not be used for stored texts.
      return VRAXEG_SERVER_CERTIFICATE_INVALID;
    case S::kNoDerivedKey:
      return VRAXEG_SERVER_STORED_NO_KEY;
    case S::kNotBase64:
      return VRAXEG_SERVER_STORED_NOT_BASE64;
    case S::kNothingInside:
      return VRAXEG_SERVER_STORED_NOTHING_INSIDE;
    case S::kTooLarge:
      return VRAXEG_SERVER_TOO_LARGE;
  }
  return VRAXEG_SERVER_STORED_NOTHING_INSIDE;
}

// The order must follow the VRAXEG_SERVER_TYPE_ constants, because vraxeg_server_open_stored takes
// the entry at type - 1: type 1 gives kString and type 6 gives kByteArray.
constexpr vraxeg::DynamicType kValueTypes[] = {
    vraxeg::DynamicType::kString,  vraxeg::DynamicType::kInt,  vraxeg::DynamicType::kFloat,
    vraxeg::DynamicType::kBoolean, vraxeg::DynamicType::kLong, vraxeg::DynamicType::kByteArray,
};

// Wiped when it goes: secrets and opened contents on their way.
struct WipedString {
  std::string bytes;
  WipedString() = default;
  // A copy would be a second place holding the content. Deleting these also leaves the type
  // without a move, so the bytes stay in the one object that wipes them.
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;
  ~WipedString() { vraxeg::SecureWipe(bytes.data(), bytes.size()); }
};

// Works on a partly built struct too: line_count covers finished lines only, and null pointers are
// skipped. The lines go first, because their pointers and lengths stand in the two arrays freed
// after them. The final reset makes a second clear harmless.
void ClearEnvelope(vraxeg_server_envelope* envelope) {
  for (size_t i = 0; i < envelope->line_count; ++i) {
    FreeWiped(envelope->lines[i], envelope->line_lengths[i] + 1);
  }
  std::free(envelope->lines);
  std::free(envelope->line_lengths);
  FreeWiped(envelope->report, envelope->report_length + 1);
  *envelope = vraxeg_server_envelope{};
}

}  // namespace

// Makes one table row from each entry of VRAXEG_SERVER_CODES, with #name turning the code's name
// into text, so number, name and meaning cannot drift apart.
#define VRAXEG_SERVER_CODE_ROW_(name, value, meaning) {value, #name, meaning},
namespace {
struct CodeRow {
  int value;
  const char* name;
  const char* meaning;
};
constexpr CodeRow kCodeRows[] = {VRAXEG_SERVER_CODES(VRAXEG_SERVER_CODE_ROW_)};
const CodeRow* RowOf(int code) {
  for (const CodeRow& row : kCodeRows) {
    if (row.value == code) return &row;
  }
  return nullptr;
}
}  // namespace
#undef VRAXEG_SERVER_CODE_ROW_

extern "C" {

// The result is a string constant for every input, unknown codes included, so the caller must not
// free it.
const char* vraxeg_server_code_name(int code) {
  const CodeRow* row = RowOf(code);
  return row != nullptr ? row->name : "VRAXEG_SERVER_UNKNOWN_CODE";
}

const char* vraxeg_server_code_meaning(int code) {
  const CodeRow* row = RowOf(code);
  return row != nullptr ? row->meaning : "unknown code";
}

int vraxeg_server_app_open(const vraxeg_server_app_options* options, vraxeg_server_app** app,
                           vraxeg_server_status* status) {
  // Set to null before anything can fail, so after a refusal the caller holds null, which
  // vraxeg_server_app_close accepts. An app already stored there is not closed by this.
  if (app != nullptr) *app = nullptr;
  return Guarded(status, [&] {
    if (options == nullptr || app == nullptr) {
      throw Refusal{VRAXEG_SERVER_BAD_ARGUMENT, "null options or app"};
    }
    if (!ValidName(options->name)) {
      throw Refusal{VRAXEG_SERVER_BAD_ARGUMENT,
                    "an app's name is 1 to 64 letters, digits, '.', '-' or '_'"};
    }
    // Any bit other than VRAXEG_SERVER_ALLOW_EXPECTED is refused rather than ignored.
    if ((options->flags & ~VRAXEG_SERVER_ALLOW_EXPECTED) != 0) {
      throw Refusal{VRAXEG_SERVER_BAD_ARGUMENT, "unknown flags"};
    }
    auto opened = std::make_unique<vraxeg_server_app>();
    opened->name = options->name;
    opened->flags = options->flags;
    // Must stand before the loaders, as it sets the limit they read under; the earlier one returns
    // when the body ends.
    const FileLimit limit(options->max_file_size != 0 ? options->max_file_size : kDefaultMaxFile);
    // Each path may be null. The app then opens without that part, and a routine that needs it
    // refuses later with its own code, such as VRAXEG_SERVER_NO_CONFIG.
    if (options->config_path != nullptr) LoadConfig(*options, opened.get());
    if (options->certificate_path != nullptr)
      LoadCertificate(options->certificate_path, opened.get());
    if (options->receiver_key_path != nullptr) {
      LoadReceiverKey(options->receiver_key_path, opened.get());
    }
    *app = opened.release();
    return Ok(status);
  });
}

void vraxeg_server_app_close(vraxeg_server_app* app) { delete app; }

const char* vraxeg_server_app_name(const vraxeg_server_app* app) {
  return app != nullptr ? app->name.c_str() : nullptr;
}

unsigned vraxeg_server_app_flags(const vraxeg_server_app* app) {
  return app != nullptr ? app->flags : 0;
}

int vraxeg_server_verify(const vraxeg_server_app* app, const vraxeg_server_call* call,
                         const vraxeg_server_output* output, int* expected_kind,
                         vraxeg_server_status* status) {
  return Guarded(status, [&] {
    if (output == nullptr) throw Refusal{VRAXEG_SERVER_BAD_ARGUMENT, "null output"};
    // The output is checked before the call, so a malformed output is reported even when the app
    // or the call is at fault as well.
    const Answer actual = ActualOf(*output);
    const Answer expected = Compute(app, call);
    // Written for a match and for a mismatch alike, but left untouched when the call is refused
    // before an answer exists.
    if (expected_kind != nullptr) *expected_kind = KindOf(expected.kind);
    if (vraxeg::server::AnswersMatch(expected, actual)) return Ok(status);
    // A mismatch is a normal outcome and is returned directly; Refusal is kept for calls that
    // could not be judged.
    return Report(status, VRAXEG_SERVER_MISMATCH,
                  vraxeg_server_code_meaning(VRAXEG_SERVER_MISMATCH));
  });
}

int vraxeg_server_expected(const vraxeg_server_app* app, const vraxeg_server_call* call,
                           vraxeg_server_answer* answer, vraxeg_server_status* status) {
  return Guarded(status, [&] {
    if (answer == nullptr || app == nullptr) {
      throw Refusal{VRAXEG_SERVER_BAD_ARGUMENT, "null app or answer"};
    }
    // Checked before Compute, so an app without the flag gets no answer worked out at all.
    if ((app->flags & VRAXEG_SERVER_ALLOW_EXPECTED) == 0) {
      throw Refusal{VRAXEG_SERVER_NOT_ENTITLED,
                    "app " + app->name +
                        " answers match or mismatch only: it was opened "
                        "without VRAXEG_SERVER_ALLOW_EXPECTED"};
    }
    Answer expected = Compute(app, call);
    // The answer is built in a local struct and handed over only when complete, so a failure on
    // the way leaves the caller's struct as it was.
    vraxeg_server_answer out{};
    out.kind = KindOf(expected.kind);
    try {
      if (expected.kind == AnswerKind::kValue) {
        out.value = reinterpret_cast<uint8_t*>(CopyOut(expected.value));
        out.value_length = expected.value.size();
      } else if (expected.kind == AnswerKind::kException) {
        std::snprintf(out.tag, sizeof(out.tag), "%s", expected.tag.c_str());
        out.code = expected.code;
        out.extra = expected.extra;
        out.preserve = expected.preserve;
        out.exception_message = CopyOut(expected.ExceptionText());
      }
    } catch (...) {
      // Frees what was already copied; pointers not yet set are null and are skipped.
      vraxeg_server_answer_clear(&out);
      throw;
    }
    vraxeg::SecureWipe(expected.value.data(), expected.value.size());
    // Frees what the caller's struct held before, so it must be zeroed or hold an earlier answer;
    // uninitialised memory would be freed as pointers.
    vraxeg_server_answer_clear(answer);
    *answer = out;
    return Ok(status);
  });
}

void vraxeg_server_answer_clear(vraxeg_server_answer* answer) {
  if (answer == nullptr) return;
  FreeWiped(answer->value, answer->value_length + 1);
  std::free(answer->exception_message);
  *answer = vraxeg_server_answer{};
}

// A caller can list the names by counting up from 0 until it gets null.
const char* vraxeg_server_property_name(size_t i) {
  return i < vraxeg::kPropertyFieldCount ? vraxeg::kPropertyFieldNames[i] : nullptr;
}

int vraxeg_server_open_token(const vraxeg_server_app* app,
                             const vraxeg_server_token_request* request, vraxeg_server_token* token,
                             vraxeg_server_status* status) {
  return Guarded(status, [&] {
    if (app == nullptr || request == nullptr || token == nullptr ||
        (request->token.data == nullptr && request->token.length != 0) ||
        request->imei == nullptr || request->imsi == nullptr || request->key_text == nullptr) {
      throw Refusal{VRAXEG_SERVER_BAD_ARGUMENT, "null argument"};
    }
    if (request->key_text[0] == '\0') {
      throw Refusal{VRAXEG_SERVER_BAD_ARGUMENT, "the key text is empty: the app refuses it too"};
    }
    // A null prefix is allowed and is passed on to the opener as null.
    if (request->prefix != nullptr && std::strlen(request->prefix) != 3) {
      throw Refusal{VRAXEG_SERVER_BAD_ARGUMENT, "a version prefix has three characters"};
    }
    if (request->token.length > vraxeg::kMaxTokenLength) {
      throw Refusal{VRAXEG_SERVER_TOO_LARGE,
                    vraxeg::BodyOpenStatusText(vraxeg::BodyOpenStatus::kTooLarge)};
    }
    if (!app->hasCertificate) {
      throw Refusal{VRAXEG_SERVER_NO_CERTIFICATE,
                    "app " + app->name + " was opened without a certificate"};
    }
    vraxeg::BodyKeyMaterial material;
    material.imei = request->imei;
    material.imsi = request->imsi;
    // Must come before the key is derived and before the identifiers are compared below, since
    // both go by the recorded form.
    CutAsRecorded(&material.imei, &material.imsi);
    material.keyText = request->key_text;
    material.publicKey.assign(app->config.publicKey.begin(), app->config.publicKey.end());
    // Given secret bytes take precedence over the configuration. Non-null data of length 0 still
    // counts as given, so it ends at the empty-secret refusal and not at a configured key.
    if (request->secret.data != nullptr) {
      const std::string_view secret = ViewOf(request->secret);
      material.secret.assign(secret.begin(), secret.end());
    } else {
      if (!app->hasConfig) {
        throw Refusal{VRAXEG_SERVER_NO_CONFIG,
                      "app " + app->name + " was opened without a configuration"};
      }
      // An index of -1 means the first key, so it acts like 0. Any other negative index, or one at
      // or past the number of keys, is refused: with two keys, 0 and 1 work and 2 does not. The
      // message shows the index as the caller gave it.
      const int index = request->index == -1 ? 0 : request->index;
      if (index < 0 || static_cast<size_t>(index) >= app->config.appKeys.size()) {
        throw Refusal{VRAXEG_SERVER_NO_APP_KEY,
                      "the configuration holds no application key of index " +
                          std::to_string(request->index)};
      }
      const std::string& key = app->config.appKeys[static_cast<size_t>(index)].appKey;
      material.secret.assign(key.begin(), key.end());
    }
    if (material.secret.empty()) {
      throw Refusal{VRAXEG_SERVER_BAD_ARGUMENT,
                    "the secret is empty: the app derives no key without one"};
    }
    vraxeg::OpenedBody body;
    const vraxeg::BodyOpenStatus opened =
        vraxeg::OpenBodyWithMaterial(request->token.data, request->token.length, material,
                                     request->suite, request->prefix, &body);
    // Wiped before the status is checked, so a refused token leaves no copy of the secret in this
    // vector.
    WipeVector(&material.secret);
    if (opened != vraxeg::BodyOpenStatus::kOk) {
      throw Refusal{TokenCode(opened), vraxeg::BodyOpenStatusText(opened)};
    }
    vraxeg_server_token out{};
    try {
      std::snprintf(out.version_prefix, sizeof(out.version_prefix), "%s",
                    body.versionPrefix.c_str());
      std::copy(body.usage.begin(), body.usage.end(), out.usage);
      std::copy(body.reserved.begin(), body.reserved.end(), out.reserved);
      out.available_internal_memory = body.availableInternalMemory;
      out.total_internal_memory = body.totalInternalMemory;
      std::copy(body.volumes.begin(), body.volumes.end(), out.volumes);
      std::copy(body.mediaReserved.begin(), body.mediaReserved.end(), out.media_reserved);
      out.payload = reinterpret_cast<uint8_t*>(CopyOut(std::string_view(
          reinterpret_cast<const char*>(body.payload.data()), body.payload.size())));
      out.payload_length = body.payload.size();
      bool agree = true;
      for (size_t i = 0; i < vraxeg::kPropertyFieldCount; ++i) {
        // vraxeg_server_token_clear walks VRAXEG_SERVER_PROPERTY_COUNT entries, so that number and
        // kPropertyFieldCount must stay equal for every copy made here to be freed.
        out.properties[i] = CopyOut(body.properties[i]);
        out.property_lengths[i] = body.properties[i].size();
        const std::string_view field = vraxeg::kPropertyFieldNames[i];
        // Compares with the texts after the cut: for a requested IMEI of 40 bytes, the token
        // agrees when it holds the first 15. A difference does not refuse the token; it only sets
        // identifiers_agree to 0.
        if ((field == "imei" && body.properties[i] != material.imei) ||
            (field == "imsi" && body.properties[i] != material.imsi)) {
          agree = false;
        }
      }
      out.identifiers_agree = agree ? 1 : 0;
    } catch (...) {
      vraxeg_server_token_clear(&out);
      throw;
    }
    WipeVector(&body.payload);
    // As with an answer, the caller's struct must be zeroed or hold an earlier result, because its
    // pointers are freed here.
    vraxeg_server_token_clear(token);
    *token = out;
    return Ok(status);
  });
}

void vraxeg_server_token_clear(vraxeg_server_token* token) {
  if (token == nullptr) return;
  FreeWiped(token->payload, token->payload_length + 1);
  for (size_t i = 0; i < VRAXEG_SERVER_PROPERTY_COUNT; ++i) {
    FreeWiped(token->properties[i], token->property_lengths[i] + 1);
  }
  // Comes after the frees, as it destroys the pointers and lengths they need; it also wipes the
  // fields stored in the struct itself, such as the memory sizes.
  vraxeg::SecureWipe(token, sizeof(*token));
  *token = vraxeg_server_token{};
}

int vraxeg_server_open_envelope(const vraxeg_server_app* app, vraxeg_server_bytes envelope,
                                vraxeg_server_bytes a, vraxeg_server_bytes b,
                                vraxeg_server_envelope* out, vraxeg_server_status* status) {
  return Guarded(status, [&] {
    // a and b must have data pointers but may have length 0, while the envelope may be null if its
    // length is 0 too.
    if (app == nullptr || out == nullptr || (envelope.data == nullptr && envelope.length != 0) ||
        a.data == nullptr || b.data == nullptr) {
      throw Refusal{VRAXEG_SERVER_BAD_ARGUMENT, "null argument"};
    }
    if (!app->hasReceiverKey) {
      throw Refusal{VRAXEG_SERVER_NO_RECEIVER_KEY,
                    "app " + app->name + " was opened without a receiving party's key"};
    }
    WipedString report;
    const vraxeg::EnvelopeOpenStatus opened = vraxeg::OpenSafeExtendEnvelope(
        ViewOf(envelope), app->receiverKey, ViewOf(a), ViewOf(b), &report.bytes);
    if (opened != vraxeg::EnvelopeOpenStatus::kOpened) {
      throw Refusal{EnvelopeCode(opened), vraxeg::EnvelopeOpenStatusText(opened)};
    }
    std::vector<std::string> lines = vraxeg::ReportLines(report.bytes);
    vraxeg_server_envelope result{};
    try {
      result.report = CopyOut(report.bytes);
      result.report_length = report.bytes.size();
      // One entry more than there are lines: calloc zeroes it, so the array ends with a null
      // pointer, and a report without lines still asks for a nonzero size, which keeps null as a
      // sure sign of no memory.
      result.lines = static_cast<char**>(std::calloc(lines.size() + 1, sizeof(char*)));
      result.line_lengths = static_cast<size_t*>(std::calloc(lines.size() + 1, sizeof(size_t)));
      if (result.lines == nullptr || result.line_lengths == nullptr) throw std::bad_alloc();
      for (const std::string& line : lines) {
        result.lines[result.line_count] = CopyOut(line);
        result.line_lengths[result.line_count] = line.size();
        // Raised only once the line's copy and length are both stored, since ClearEnvelope trusts
        // this count if a later CopyOut throws.
        ++result.line_count;
      }
    } catch (...) {
      // The split lines are plain strings that do not wipe themselves, so both the failing and the
      // normal way out do it; report is wiped by its own destructor.
      for (std::string& line : lines) vraxeg::SecureWipe(line.data(), line.size());
      ClearEnvelope(&result);
      throw;
    }
    for (std::string& line : lines) vraxeg::SecureWipe(line.data(), line.size());
    vraxeg_server_envelope_clear(out);
    *out = result;
    return Ok(status);
  });
}

void vraxeg_server_envelope_clear(vraxeg_server_envelope* envelope) {
  if (envelope == nullptr) return;
  ClearEnvelope(envelope);
}

int vraxeg_server_open_stored(const vraxeg_server_app* app, const char* imei, const char* imsi,
                              vraxeg_server_bytes stored, int type, vraxeg_server_stored* out,
                              vraxeg_server_status* status) {
  return Guarded(status, [&] {
    if (app == nullptr || out == nullptr || imei == nullptr || imsi == nullptr ||
        (stored.data == nullptr && stored.length != 0)) {
      throw Refusal{VRAXEG_SERVER_BAD_ARGUMENT, "null argument"};
    }
    // This range check is what keeps the index type - 1 below within kValueTypes.
    if (type < VRAXEG_SERVER_TYPE_NONE || type > VRAXEG_SERVER_TYPE_BYTE_ARRAY) {
      throw Refusal{VRAXEG_SERVER_BAD_ARGUMENT, "no such value type"};
    }
    if (imei[0] == '\0' || imsi[0] == '\0') {
      throw Refusal{VRAXEG_SERVER_BAD_ARGUMENT,
                    "the IMEI and IMSI texts must not be empty: the app stores nothing without "
                    "them"};
    }
    if (!app->hasCertificate) {
      throw Refusal{VRAXEG_SERVER_NO_CERTIFICATE,
                    "app " + app->name + " was opened without a certificate"};
    }
    std::string recordedImei = imei, recordedImsi = imsi;
    // The stored text's key depends on the identifiers in their recorded form, so the cut comes
    // before the opening.
    CutAsRecorded(&recordedImei, &recordedImsi);
    WipedString valueText;
    const vraxeg::StoredTextStatus opened = vraxeg::OpenStoredTextWithKey(
        recordedImei, recordedImsi, app->config.publicKey, ViewOf(stored), &valueText.bytes);
    if (opened != vraxeg::StoredTextStatus::kOpened) {
      throw Refusal{StoredCode(opened), vraxeg::StoredTextStatusText(opened)};
    }
    vraxeg_server_stored result{};
    try {
      result.value_text = CopyOut(valueText.bytes);
      result.value_text_length = valueText.bytes.size();
      // With VRAXEG_SERVER_TYPE_NONE the caller gets only the opened text, and value stays null
      // with length 0. Any other type adds a second text that describes the value.
      if (type != VRAXEG_SERVER_TYPE_NONE) {
        WipedString value;
        value.bytes = vraxeg::DescribeValue(kValueTypes[type - 1], valueText.bytes);
        result.value = CopyOut(value.bytes);
        result.value_length = value.bytes.size();
      }
    } catch (...) {
      vraxeg_server_stored_clear(&result);
      throw;
    }
    // Reached only on success: after a refusal the caller's struct still holds what it did before.
    // It must be zeroed or hold an earlier result, as its pointers are freed here.
    vraxeg_server_stored_clear(out);
    *out = result;
    return Ok(status);
  });
}

void vraxeg_server_stored_clear(vraxeg_server_stored* stored) {
  if (stored == nullptr) return;
  FreeWiped(stored->value_text, stored->value_text_length + 1);
  FreeWiped(stored->value, stored->value_length + 1);
  *stored = vraxeg_server_stored{};
}

}  // extern "C"
