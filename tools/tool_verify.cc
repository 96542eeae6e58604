// sign, verify and serve: what each signing and encryption method of the
// kit returns, computed from the packing configuration (and the signing
// certificate for the mixed signature), and the app's output checked
// against it.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/server_verify.h"
#include "tool_cli.h"
#include "tool_config.h"
#include "tool_request.h"
#include "tool_server.h"
#include "tool_server_app.h"
#include "tool_text.h"

namespace vraxeg::tool {
namespace {

using server::Answer;
using server::AnswerKind;

// Verifier: the app the answers are computed from, opened in the server
// library. sign and serve are local and may see what the methods return.
class Verifier {
 public:
  // The first, second and fourth arguments go into app_ as they come. allowExpected is chosen by
  // the command: Sign and Serve pass true because they print the method's answer, while Verify
  // passes false because it needs a verdict only. Keep that split when adding a command.
  Verifier(const std::string& configPath, const std::string& certPath, bool allowExpected)
      : app_({configPath, certPath, "", allowExpected}) {}

  // Compute refuses only what the command line got wrong (an unknown
  // method, getCheckSignatureNative without --cert).
  Answer Compute(const Request& request) const {
    // A UsageError goes on unchanged, and a ToolError is rethrown as a UsageError with the same
    // text, so callers see one kind of refusal here. The UsageError handler has to stay first, or
    // the second one could take its place.
    try {
      return ExpectedAnswer(app_, request);
    } catch (const UsageError&) {
      throw;
    } catch (const ToolError& e) {
      throw UsageError(e.what());
    }
  }

  // Matches checks the app's output actual (a value's bytes, or an
  // exception's message) and sets *expectedKind to what the method answers.
  bool Matches(const Request& request, const vraxeg_server_output& actual,
               AnswerKind* expectedKind) const {
    const vraxeg_server_call call = CallOf(request);
    // kind and status are filled in by the call below. Both get a defined starting value, so no
    // branch after the call can read an uninitialised one.
    int kind = VRAXEG_SERVER_NULL;
    vraxeg_server_status status{};
    const int code = vraxeg_server_verify(app_.get(), &call, &actual, &kind, &status);
    // These three codes stem from the arguments, so they become usage errors. The test must come
    // before the next one, which would otherwise report the same codes as a ToolError.
    if (code == VRAXEG_SERVER_UNKNOWN_METHOD || code == VRAXEG_SERVER_NO_CERTIFICATE ||
        code == VRAXEG_SERVER_BAD_ARGUMENT) {
      throw UsageError(status.message);  // what the command line got wrong
    }
    // A mismatch is a normal result, not a failure, so it passes this test along with OK. From
    // here on *expectedKind is set in both cases; when the method throws, it keeps the caller's
    // value.
    if (code != VRAXEG_SERVER_OK && code != VRAXEG_SERVER_MISMATCH) throw ToolError(status.message);
    *expectedKind = kind == VRAXEG_SERVER_VALUE  ? AnswerKind::kValue
                    : kind == VRAXEG_SERVER_NULL ? AnswerKind::kNull
                                                 : AnswerKind::kException;
    // Only OK means a match. For a mismatch the caller can compare *expectedKind with the kind it
    // supplied to see whether the two differ in kind or just in content.
    return code == VRAXEG_SERVER_OK;
  }

 private:
  ServerApp app_;
};

// ---- Commands.

struct CallOptions {
  // The optional fields keep "not given" apart from "given but empty": without --data the method
  // gets a Java null, while --data "" gives it an empty text. Turning them into plain strings
  // would lose that difference.
  std::string config, cert, method;
  std::optional<std::string> data, dataHex, keyText, parameters, extData;
  int index = 0, category = 0, type = 0;
};

// RequestOf reads the call from the options; what it refuses is a usage
// error.
Request RequestOf(const CallOptions& o) {
  Request request;
  request.method = o.method;
  // This tests whether the options were given, not what they hold, so an empty --data beside
  // --data-hex is refused too.
  if (o.data && o.dataHex) throw UsageError("give --data or --data-hex, not both");
  // CheckMethod runs before the hex is decoded, so a wrong method name is reported ahead of bad
  // hex. A ToolError from either one comes out as a UsageError with its text kept.
  try {
    CheckMethod(o.method);
    if (o.dataHex) request.data = DecodeHex(*o.dataHex, "--data-hex");
  } catch (const ToolError& e) {
    throw UsageError(e.what());
  }
  // With neither --data nor --data-hex, request.data stays unset, which stands for the Java null.
  // Since both cannot be given, this never overwrites decoded hex.
  if (o.data) request.data = *o.data;
  request.keyText = o.keyText;
  request.parameters = o.parameters;
  request.context.index = o.index;
  request.context.category = o.category;
  request.context.type = o.type;
  request.context.extData = o.extData;
  return request;
}

// Derives from CallOptions so that AddCallOptions can fill the shared fields and RequestOf can
// read them; VerifyOptions does the same.
struct SignOptions : CallOptions {
  bool raw = false;
};

int Sign(const SignOptions& o) {
  // The request is built before the Verifier, so a malformed call is refused before the
  // configuration is opened. The Verifier is a temporary that is gone after the next statement, so
  // an Answer must not depend on it.
  const Request request = RequestOf(o);
  const Answer answer = Verifier(o.config, o.cert, true).Compute(request);
  // In JSON form the kind is part of the output, so null and exception answers also exit with 0.
  // Scripts that need the exit code to tell them apart use --raw.
  if (!o.raw) {
    std::printf("%s\n", AnswerJson(answer).dump().c_str());
    return 0;
  }
  if (answer.kind != AnswerKind::kValue) {
    // The message goes to stderr and stdout stays empty, so a caller that captures the raw bytes
    // cannot take the error text for a value. The string joined for the exception text lives until
    // this fprintf call ends, which is long enough for its c_str().
    std::fprintf(
        stderr, "error: %s answers %s\n", o.method.c_str(),
        answer.kind == AnswerKind::kNull ? "null" : ("with " + answer.ExceptionText()).c_str());
    return 1;
  }
  // Written by length, because a value may contain zero bytes that would cut a %s short. The
  // newline that follows is not part of the value: a 20-byte value gives 21 bytes of output.
  std::fwrite(answer.value.data(), 1, answer.value.size(), stdout);
  std::printf("\n");
  return 0;
}

struct VerifyOptions : CallOptions {
  std::optional<std::string> expect, expectHex, expectException;
  bool expectNull = false;
};

// The names are worded to fit the mismatch sentence in Verify. The switch has no default, so a
// compiler can warn when a new kind is missing here; the "?" covers a number outside the enum.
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
  // Counts options given, not their contents, so --expect "" is one valid output: an empty value.
  // No option gives 0 and --expect with --expect-null gives 2; both are refused.
  const int given = (o.expect ? 1 : 0) + (o.expectHex ? 1 : 0) + (o.expectException ? 1 : 0) +
                    (o.expectNull ? 1 : 0);
  if (given != 1) {
    throw UsageError("give the app's output: exactly one of --expect, --expect-hex, "
                     "--expect-exception and --expect-null");
  }
  // The app's output is read before anything else, as before the
  // configuration is.
  std::string value;
  // actual borrows its bytes: from value above, or from the string in o for an exception message.
  // Both must stay alive and unchanged until Matches has returned.
  vraxeg_server_output actual{};
  if (o.expectNull) {
    actual.kind = VRAXEG_SERVER_NULL;
  } else if (o.expectException) {
    try {
      // Called for its check alone and the result is dropped: a message it rejects ends as a usage
      // error here, before the configuration is opened.
      ExceptionOf(*o.expectException);
    } catch (const ToolError& e) {
      throw UsageError(e.what());
    }
    actual.kind = VRAXEG_SERVER_EXCEPTION;
    actual.exception_message = o.expectException->c_str();
  } else {
    try {
      value = o.expectHex ? DecodeHex(*o.expectHex, "--expect-hex") : *o.expect;
    } catch (const ToolError& e) {
      throw UsageError(e.what());
    }
    actual.kind = VRAXEG_SERVER_VALUE;
    actual.value = BytesOf(std::string_view(value));
  }
  // Tests the options in the same order as the branches above, so actualKind agrees with
  // actual.kind. A new kind of output needs a case in both places.
  const AnswerKind actualKind = o.expectNull        ? AnswerKind::kNull
                                : o.expectException ? AnswerKind::kException
                                                    : AnswerKind::kValue;
  // Unlike in Sign, the Verifier is built before RequestOf runs, so a configuration error is
  // reported ahead of an error in the call's own options.
  const Verifier verifier(o.config, o.cert, false);
  AnswerKind expectedKind = AnswerKind::kNull;
  if (verifier.Matches(RequestOf(o), actual, &expectedKind)) {
    std::printf("match\n");
    return 0;
  }
  // What the method answers is never shown: a mismatch report must not
  // hand out a valid signature.
  if (expectedKind != actualKind) {
    // Gives away the kind and nothing more. If the app raised an exception where the method
    // returns a value, it prints "the method answers a value, the output given is an exception";
    // two differing values print just "mismatch".
    std::printf("mismatch: the method answers %s, the output given is %s\n", KindName(expectedKind),
                KindName(actualKind));
  } else {
    std::printf("mismatch\n");
  }
  return 1;
}

// The largest request a backend sends is a signing call over a request
// body: 1 MiB holds a body of 512 KiB given as hex.
constexpr size_t kDefaultMaxLine = size_t{1} << 20;

// Holds no call fields, since the method and its arguments arrive with each request line.
struct ServeOptions {
  std::string config, cert;
  size_t maxLine = kDefaultMaxLine;
};

int Serve(const ServeOptions& o) {
  // Local use: the answers are the methods' values, as sign prints them.
  const Verifier verifier(o.config, o.cert, true);
  // Holds verifier by reference, which works because verifier outlives the loop. One Verifier
  // serves the whole run, so a changed configuration file needs a restart to be sure of taking
  // effect.
  const auto compute = [&verifier](const Request& request) { return verifier.Compute(request); };
  // Reads the descriptor directly, so nothing else here may read stdin through stdio: bytes
  // buffered there would be lost to the reader.
  LineReader reader(STDIN_FILENO, o.maxLine);
  std::string line;
  for (;;) {
    const LineReader::Status status = reader.Next(&line);
    if (status == LineReader::Status::kEnd) break;
    std::string reply;
    // The line's content is not parsed, so this reply cannot echo an id. The loop goes on with the
    // next line afterwards.
    if (status == LineReader::Status::kTooLong) {
      reply = TooLongReply(o.maxLine);
    } else {
      // Lines ended by CR LF are accepted. The CR goes first so that a line holding nothing else
      // counts as blank below.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A blank line gets no reply at all, so a client that pairs replies with lines by position
      // must not count blank ones.
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      reply = ServeReply(compute, line);
    }
    std::printf("%s\n", reply.c_str());
    // Standard output is block buffered when it is a pipe. Without the flush, a backend waiting
    // for this reply before sending its next request would wait forever.
    std::fflush(stdout);
  }
  return 0;
}

// The parser keeps references to the fields of o and writes them during parsing, so o must outlive
// the parse. Used by sign and verify, which therefore describe a call in the same way.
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

// Each command's options live in a shared_ptr that its handler captures by value. That keeps them
// alive after this function returns, while the parser fills them and later when the handler runs.
// Capturing by reference would leave both with dangling storage. The handler's result is the
// command's exit code.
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
  // The parser accepts these four options in any combination; the rule that exactly one is given
  // is enforced by the count in Verify.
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
               "JSON answer per line on standard output, until the input ends (for local use: it "
               "answers what the methods return, signatures included; over a network run "
               "vraxeg-server, which answers match or mismatch only)");
  serveCommand->add_option("-c,--config", serve->config, "packing configuration (JSON) of the app")
      ->required();
  serveCommand->add_option(
      "--cert", serve->cert,
      std::string(kCertificateSourceHelp) + " (needed for getCheckSignatureNative only)");
  serveCommand
      ->add_option("--max-line", serve->maxLine,
                   "the longest request line taken, in bytes (default 1048576: a signing call "
                   "over a 512 KiB body as hex); a longer line is answered with an error and "
                   "skipped unread")
      ->check(PositiveWhole());
  serveCommand->footer(
      std::string(
          "Request: {\"id\": any (echoed), \"method\": name, \"data\", \"keyText\", "
          "\"parameters\", \"extData\": text, {\"hex\": ...} or null (absent: null), \"index\", "
          "\"category\", \"type\": integers (absent: 0), \"expect\": the app's output "
          "(optional)}.\nWithout expect the reply is {\"id\", \"answer\": answer}; with expect "
          "(an answer object: kind value with value or hex, kind null, or kind exception with "
          "message) it is {\"id\", \"match\": true or false}; a bad request gets {\"id\", "
          "\"error\": text}, a line over --max-line {\"error\": text}.\n") +
      kAnswerHelp);
  commands->push_back({serveCommand, [serve] { return Serve(*serve); }});
}

}  // namespace vraxeg::tool
