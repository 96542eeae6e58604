// open-token: the backend's side of the security body.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/body_opener.h"
#include "device/security_body.h"
#include "tool_body_json.h"
#include "tool_config.h"
#include "tool_keys.h"
#include "tool_server.h"
#include "tool_server_app.h"
#include "tool_text.h"

namespace vraxeg::tool {
namespace {

using Json = nlohmann::ordered_json;

// ParseSuite: a number, or FIRST+SECOND by cipher name ("AES128+ARCFOUR").
int32_t ParseSuite(const std::string& text) {
  // A plus sign selects the by-name form. Text without one is read as a number, so a single cipher
  // name without a partner is not looked up in the name tables.
  const size_t plus = text.find('+');
  int32_t suite;
  if (plus == std::string::npos) {
    try {
      // The number parser reports failure as a ToolError. Rethrowing it as a UsageError keeps a
      // malformed --suite in the same class as the other option errors of this function.
      suite = ParseInt32(text, "--suite");
    } catch (const ToolError& e) {
      throw UsageError(e.what());
    }
  } else {
    const auto first = CipherFlag(kFirstLayer, text.substr(0, plus));
    const auto second = CipherFlag(kSecondLayer, text.substr(plus + 1));
    if (!first) throw UsageError("--suite: no first-layer cipher " + Shown(text.substr(0, plus)));
    if (!second)
      throw UsageError("--suite: no second-layer cipher " + Shown(text.substr(plus + 1)));
    // The first layer's flag fills the low 16 bits and the second layer's the high 16.
    // AES128+ARCFOUR gives 0x0001 | (0x0020 << 16) = 0x00200001, the same value the number form
    // would take.
    suite = static_cast<int32_t>(*first | (*second << 16));
  }
  // Names yield one flag per half by construction, but a number can carry any bits. Both forms
  // pass through this check, and BodyJson later relies on each half naming one cipher.
  if (CheckSuite(suite) != 0) {
    throw UsageError("--suite: " + text +
                     " does not name one first-layer and one second-layer "
                     "cipher");
  }
  return suite;
}

// The optional members tell an option that was left out from one that was given, which the count
// of secret sources in OpenToken needs. Plain strings suffice where the option is required or
// where empty has its own meaning, as with prefix.
struct OpenTokenOptions {
  TextInput token;
  std::string imei, imsi, keyText, suite, cert, prefix;
  std::optional<std::string> appKey, extData, config;
  int index = 0;
};

// Checks the options first, then lets the server library open the token, prints the body and
// compares its identifiers with the given ones. The result is 0 when the token opened and both
// identifiers agree, and 1 when it did not open or one differs. Bad options and failures that are
// not about the token leave as exceptions instead.
int OpenToken(const OpenTokenOptions& o) {
  const std::string token = TakeInputAtMost(o.token, "--token", kMaxTokenLength,
                                            "the most a token takes (its plain body is at most " +
                                                std::to_string(kMaxPlainBody) + " bytes)");
  const int32_t suite = ParseSuite(o.suite);
  if (o.keyText.empty()) throw UsageError("--key-text must not be empty: the app refuses it too");
  // An empty prefix means that any is accepted and becomes a null pointer in the request. Any
  // other length than three is refused here, before the library sees it.
  if (!o.prefix.empty() && o.prefix.size() != 3) {
    throw UsageError("--prefix: a version prefix has three characters");
  }
  // Counts the sources so that giving none and giving two are both refused. The assignments to
  // request.secret below depend on this: at most one of them runs, so their order does not matter.
  const int sources = (o.appKey ? 1 : 0) + (o.extData ? 1 : 0) + (o.config ? 1 : 0);
  if (sources != 1) {
    throw UsageError("give the secret the query selected: exactly one of --ext-data, --app-key "
                     "and --config (with --index)");
  }
  // Work on copies, since the options are const. The cut texts serve both the request and the
  // comparison at the end, so both use what the app would have recorded.
  std::string imei = o.imei, imsi = o.imsi;
  CutIdentifiersAsRecorded(&imei, &imsi);
  const ServerApp app({o.config.value_or(""), o.cert, "", false});
  // The request borrows the character pointers of imei, imsi and the option strings. Those strings
  // must stay alive and unchanged until vraxeg_server_open_token returns. Value initialization
  // leaves the secret unset when neither --ext-data nor --app-key was given.
  vraxeg_server_token_request request{};
  request.token = BytesOf(std::string_view(token));
  request.imei = o.imei.c_str();
  request.imsi = o.imsi.c_str();
  request.key_text = o.keyText.c_str();
  request.suite = suite;
  request.prefix = o.prefix.empty() ? nullptr : o.prefix.c_str();
  // Without a secret given, the configuration's application key of index.
  if (o.extData) request.secret = BytesOf(std::string_view(*o.extData));
  if (o.appKey) request.secret = BytesOf(std::string_view(*o.appKey));
  request.index = o.index;

  vraxeg_server_token opened{};
  vraxeg_server_status status{};
  const int code = vraxeg_server_open_token(app.get(), &request, &opened, &status);
  if (code != VRAXEG_SERVER_OK) {
    // Codes from TOKEN_BAD_LAYOUT to TOKEN_TOO_SHORT, both included, are about the token itself
    // and are reported here with a result of 1. Everything outside that range is thrown as a
    // ToolError. The test needs the token codes to stay contiguous, with those two at the ends.
    if (code > VRAXEG_SERVER_TOKEN_TOO_SHORT || code < VRAXEG_SERVER_TOKEN_BAD_LAYOUT) {
      throw ToolError(status.message);
    }
    std::string message = std::string("the token does not open: ") + status.message;
    // The length test makes sure there are three characters to show beside the expected prefix.
    if (code == VRAXEG_SERVER_TOKEN_PREFIX_MISMATCH && token.size() >= 3) {
      message += " (the token has \"" + Shown(token.substr(0, 3)) + "\", expected \"" +
                 Shown(o.prefix) + "\")";
    }
    if (code == VRAXEG_SERVER_TOKEN_SECOND_LAYER || code == VRAXEG_SERVER_TOKEN_FIRST_LAYER) {
      message += "; check the IMEI, IMSI, key text, certificate, secret and suite";
    }
    if (code == VRAXEG_SERVER_TOKEN_EMPTY_BODY) {
      message += ": the app sends that when its seal fails, as it does when the key material "
                 "gives a weak key for a DES, 3DES or Blowfish second layer (another suite seals "
                 "it)";
    }
    std::fprintf(stderr, "error: %s\n", message.c_str());
    return 1;
  }
  // BodyOf copies the payload and the property texts out of the library's buffers, so it has to
  // run before the clear below. After that, only body may be read.
  const OpenedBody body = BodyOf(opened);
  vraxeg_server_token_clear(&opened);
  // The JSON goes out before the identifiers are compared, so a mismatch still leaves the full
  // body on standard output. A caller has to look at the exit code, not just at the output.
  std::printf("%s\n", BodyJson(body, suite).dump(2).c_str());
  // The body key reads only a few sums of the material, so other device
  // texts can open a token; the body's own fields name the device.
  bool agree = true;
  for (const auto& [field, given] :
       {std::pair<const char*, const std::string*>{"imei", &imei}, {"imsi", &imsi}}) {
    // The property is found by its name in kPropertyFieldNames, so the comparison does not depend
    // on the position of imei and imsi in the body.
    for (size_t i = 0; i < kPropertyFieldCount; ++i) {
      if (std::string(kPropertyFieldNames[i]) == field && body.properties[i] != *given) {
        std::fprintf(stderr,
                     "error: the token opened, but its %s field \"%s\" differs from the "
                     "one given (\"%s\"): do not trust it\n",
                     field, Shown(body.properties[i]).c_str(), Shown(*given).c_str());
        // The loop goes on after a mismatch, so that both identifiers are reported when both
        // differ.
        agree = false;
      }
    }
  }
  return agree ? 0 : 1;
}

}  // namespace

// One text over 31 bytes cuts both of them to 15, not just the long one. With 32 and 20 bytes both
// end at 15; with 31 and 20 neither changes. The std::min keeps resize from padding a shorter text
// with zero bytes.
void CutIdentifiersAsRecorded(std::string* imei, std::string* imsi) {
  constexpr size_t kLimit = 31;
  constexpr size_t kCut = 15;
  if (imei->size() > kLimit || imsi->size() > kLimit) {
    imei->resize(std::min(imei->size(), kCut));
    imsi->resize(std::min(imsi->size(), kCut));
  }
}

const char kCertificateSourceHelp[] =
    "certificate (PEM or DER), PKCS #7 signature block (META-INF/*.RSA, PEM or DER) or signed "
    "package (.apk), whose certificate is taken as the library takes it: the v2/v3 signer's, or "
    "its first *.RSA entry's when that is one the platform verified";

// The parser keeps references to the members of the options object and fills them after this
// function has returned. A shared pointer held by the callbacks therefore keeps that object alive.
void AddBodyCommands(CLI::App& app, std::vector<ServerCommand>* commands) {
  auto o = std::make_shared<OpenTokenOptions>();
  CLI::App* command = app.add_subcommand(
      "open-token",
      "open a security-body token as the backend: check its version prefix, remove both cipher "
      "layers, inflate it and print every field as JSON");
  // The callback records that --token was given at all, which the text alone cannot show when it
  // is empty.
  command->add_option("--token", o->token.text, "the token as the app sent it (prefix and base64)")
      ->each([o](const std::string&) { o->token.textGiven = true; });
  command->add_option("--token-file", o->token.file,
                      "file holding the token (\"-\": standard input; line ends at its end are "
                      "dropped; at most 24 MiB)");
  command
      ->add_option("--imei", o->imei,
                   "the device identifier (IMEI) text the app recorded (--imei \"\" when it had "
                   "none)")
      ->required();
  command
      ->add_option("--imsi", o->imsi,
                   "the subscriber identifier (IMSI) text the app recorded (--imsi \"\" when it "
                   "had none)")
      ->required();
  command->add_option("--key-text", o->keyText, "the key text the app passed (not empty)")
      ->required();
  command
      ->add_option("--suite", o->suite,
                   "the ProtocalEntry suite: a number (0x00200001) or FIRST+SECOND by name "
                   "(AES128+ARCFOUR)")
      ->required();
  command->add_option("--cert", o->cert, kCertificateSourceHelp)->required();
  command->add_option("--ext-data", o->extData,
                      "the extData text of the request's DataContext, when it carried one");
  command->add_option("--app-key", o->appKey,
                      "the application key the request's DataContext selected");
  command->add_option("-c,--config", o->config,
                      "take the application key from this packing configuration ...");
  command->add_option("--index", o->index,
                      "... at this DataContext index (default 0; -1 reads as 0)");
  command->add_option("--prefix", o->prefix,
                      "the version prefix the token must carry (three characters; default: any)");
  command->footer(
      "Output (JSON): versionPrefix; suite (value, firstLayer, secondLayer); usage (the 18 words "
      "of the app's resource usage, by name); reserved (14 words); media (memory figures and the "
      "ten volume bytes, -1 and 255 when the app had no MediaInfoUtil); payload (length, hex, and "
      "text when it is UTF-8); properties (board, brand, device, display_id, incremental, imei, "
      "imsi, empty, mac, manufacturer, model, product_name, release, sdk, tags; a text that is "
      "not UTF-8 is given as {\"hex\": ...}).\n"
      "First-layer ciphers: AES128 AES192 AES256 CAMELLIA128 CAMELLIA192 CAMELLIA256 SEED "
      "SERPENT128 SERPENT192 SERPENT256 TWOFISH128 TWOFISH; second-layer: CAST5 IDEA 3DES DES "
      "BLOWFISH ARCFOUR.\n"
      "A wrong IMEI, IMSI, key text, certificate, secret or suite, or a damaged token, is an "
      "error with exit code 1 (a missing or malformed option: exit code 2). The body key reads "
      "only a few sums of its material, so a token "
      "may open under material that differs slightly: its imei and imsi fields are compared "
      "with the ones given, and an opened token is no proof of the key text or the secret.");
  // The command is only registered here. Its options hold their parsed values by the time the
  // caller runs this function, and the captured pointer keeps them alive until then.
  commands->push_back({command, [o] { return OpenToken(*o); }});
}

}  // namespace vraxeg::tool
