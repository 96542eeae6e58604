// vraxeg-tool: packs an app's configuration into the image its package
// carries, and reads such images and signed packages back the way the
// library does; on the server side it opens what apps send (security
// bodies, SafeExtend envelopes, dynamic-store texts) and computes what the
// signing methods return.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "store/image_writer.h"
#include "tool_config.h"
#include "tool_keys.h"
#include "tool_server.h"
#include "tool_store.h"
#include "tool_text.h"

namespace vraxeg::tool {
namespace {

constexpr char kMaskedSecret[] = "********";
// The asset route reads 14 chunks; an image must fit in them.
constexpr int kMaxImageChunks = 14;

constexpr char kConfigHelp[] = R"(Configuration file (JSON, UTF-8):
  {
    "appKeys": [ {"key": "21646297", "secret": "..."} ],   1 to 13, in index order
    "ttid": "600000@kit_android_1.1.1",                    optional
    "mmpid": "MMP-0001",                                   optional
    "extraData": { "SafeExtend": "...", "channel": "store" }  optional
  }
Texts are non-empty without 0 bytes; extra-data names are 1 to 100 bytes
without '=' and none of "T", "P", "AppSecret" or "QZ" + one character.
The file holds secrets in the clear: keep it mode 600 (the tool warns
otherwise). See tools/examples/app_config.json.)";

constexpr char kCheckRecordHelp[] = R"(Check record: every image carries, under the key of the application-
signature check (lookup kind 5), the SHA-1 of the signing certificate's
public-key bytes as the library's key cache holds them (the subjectPublicKey
BIT STRING content: 0x00 and the DER of the RSA key), as 40 lower-case hex
digits. A package signed with another key does not match it.
)";

std::string Secret(const std::string& secret, bool show) {
  if (show) return Shown(secret);
  return std::string(kMaskedSecret) + " (" + std::to_string(secret.size()) +
         " bytes; --show-secrets prints it)";
}

// Problems of a read-back against what it must hold. Messages name the
// record, never a secret.
std::vector<std::string> CompareWithConfig(const StoreReadBack& r, const AppConfig& config) {
  std::vector<std::string> problems;
  if (r.appKeys.size() != config.appKeys.size()) {
    problems.push_back(std::to_string(r.appKeys.size()) + " application keys read back, " +
                       std::to_string(config.appKeys.size()) + " configured");
  }
  for (size_t i = 0; i < config.appKeys.size(); ++i) {
    const std::string n = std::to_string(i);
    if (i < r.appKeys.size() && r.appKeys[i] != config.appKeys[i].key) {
      problems.push_back("application key " + n + " differs from the configuration");
    }
    if (i >= r.secrets.size() || !r.secrets[i]) {
      problems.push_back("secret " + n + " does not read back");
    } else if (*r.secrets[i] != config.appKeys[i].secret) {
      problems.push_back("secret " + n + " differs from the configuration");
    }
  }
  if (r.secrets.size() > config.appKeys.size()) {
    problems.push_back(std::to_string(r.secrets.size()) + " secrets stored, " +
                       std::to_string(config.appKeys.size()) + " configured");
  }
  if (r.ttid != config.ttid) problems.push_back("the ttid differs from the configuration");
  if (r.mmpid != config.mmpid) problems.push_back("the MMPid differs from the configuration");
  if (r.extraData.size() != config.extraData.size()) {
    problems.push_back(std::to_string(r.extraData.size()) + " extra data read back, " +
                       std::to_string(config.extraData.size()) + " configured");
  }
  for (size_t i = 0; i < config.extraData.size() && i < r.extraData.size(); ++i) {
    if (r.extraData[i] != config.extraData[i]) {
      problems.push_back("extra data \"" + config.extraData[i].first +
                         "\" differs from the configuration");
    }
  }
  return problems;
}

// Problems of a read-back that must be complete on its own: keys with
// secrets, and the check record of the key it was read with.
std::vector<std::string> CheckComplete(const StoreReadBack& r) {
  std::vector<std::string> problems;
  if (r.appKeys.empty()) problems.push_back("no application key reads back");
  for (size_t i = 0; i < r.appKeys.size(); ++i) {
    if (i >= r.secrets.size() || !r.secrets[i] || r.secrets[i]->empty()) {
      problems.push_back("secret " + std::to_string(i) + " does not read back");
    }
  }
  for (const auto& [name, value] : r.extraData) {
    if (value.empty()) problems.push_back("extra data \"" + Shown(name) + "\" does not read back");
  }
  const std::string digest = KeyCheckDigest(r.key);
  if (!r.check) {
    problems.push_back("the image holds no check record");
  } else if (*r.check != digest) {
    problems.push_back("the check record does not match the signing key: the image was packed "
                       "for another certificate");
  }
  return problems;
}

void PrintRecords(const StoreReadBack& r, bool showSecrets) {
  for (size_t i = 0; i < r.appKeys.size(); ++i) {
    std::printf("  app key %-9zu %s\n", i, Shown(r.appKeys[i]).c_str());
  }
  for (size_t i = 0; i < r.secrets.size(); ++i) {
    std::printf("  secret %-10zu %s\n", i,
                r.secrets[i] ? Secret(*r.secrets[i], showSecrets).c_str() : "(does not decode)");
  }
  if (r.ttid) std::printf("  ttid              %s\n", Shown(*r.ttid).c_str());
  if (r.mmpid) std::printf("  MMPid             %s\n", Shown(*r.mmpid).c_str());
  for (const auto& [name, value] : r.extraData) {
    std::printf("  extra \"%s\"  %s\n", Shown(name).c_str(), Shown(value).c_str());
  }
  if (r.check) std::printf("  check record      %s\n", Shown(*r.check).c_str());
}

bool Report(const std::string& what, const std::vector<std::string>& problems) {
  for (const std::string& p : problems) std::fprintf(stderr, "error: %s: %s\n", what.c_str(), p.c_str());
  return problems.empty();
}

// ---- Commands.

struct PackOptions {
  std::string config, cert, out;
  uint32_t seed = 0;
};

int Pack(const PackOptions& o) {
  const AppConfig config = LoadConfigFile(o.config);
  const SigningKey key = LoadSigningKey(o.cert);
  const std::string digest = KeyCheckDigest(key.bytes);
  ImageWriteOptions options;
  options.seed = o.seed;
  options.maxChunks = kMaxImageChunks;
  const ImageWriteResult image = WriteImage(ImageContentOf(config, digest), key.bytes, options);
  if (!image.ok()) throw ToolError("refused: " + image.message);

  // Load the image once the way an app would before it replaces anything.
  const std::string temporary = o.out + ".partial";
  WriteFileBytes(temporary, image.image);
  StoreReadBack back;
  try {
    back = ReadStore(Route::kImageFile, temporary, key.bytes);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  std::vector<std::string> problems;
  if (back.failed) {
    problems.push_back(Explain(back));
  } else {
    problems = CompareWithConfig(back, config);
    for (const std::string& p : CheckComplete(back)) problems.push_back(p);
  }
  if (!Report("the packed image does not read back", problems)) {
    ::unlink(temporary.c_str());
    return 1;
  }
  if (::rename(temporary.c_str(), o.out.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw ToolError("cannot write " + o.out);
  }
  std::printf("packed %s: %zu application keys, %d records with the fixed one, %d chunks "
              "(%zu bytes)\n",
              o.out.c_str(), config.appKeys.size(), back.records, image.chunks,
              image.image.size());
  std::printf("signing key: %s (%zu bytes, check digest %s)\n", key.origin.c_str(),
              key.bytes.size(), digest.c_str());
  return 0;
}

struct InspectOptions {
  std::string image, cert;
  bool showSecrets = false;
};

int Inspect(const InspectOptions& o) {
  const SigningKey key = LoadSigningKey(o.cert);
  const StoreReadBack r = ReadStore(Route::kImageFile, o.image, key.bytes);
  if (r.failed) {
    std::fprintf(stderr, "error: %s cannot be read with the key of %s: %s\n", o.image.c_str(),
                 key.origin.c_str(), Explain(r).c_str());
    return 1;
  }
  std::printf("%s read with the key of %s (%zu bytes, check digest %s)\n", o.image.c_str(),
              key.origin.c_str(), key.bytes.size(), KeyCheckDigest(key.bytes).c_str());
  PrintRecords(r, o.showSecrets);
  std::printf("%d records in the table (the fixed record included)\n", r.records);
  return Report(o.image, CheckComplete(r)) ? 0 : 1;
}

struct CheckOptions {
  std::string package, config;
  bool showSecrets = false;
};

int Check(const CheckOptions& o) {
  std::optional<AppConfig> config;
  if (!o.config.empty()) config = LoadConfigFile(o.config);
  if (::access(o.package.c_str(), R_OK) != 0) throw ToolError("cannot read " + o.package);
  bool ok = true;
  for (Route route : {Route::kPackageEntry, Route::kAssetCopy}) {
    const std::string what = o.package + ": " + RouteName(route);
    const StoreReadBack r = ReadStore(route, o.package);
    if (r.failed) {
      std::fprintf(stderr, "error: %s: %s\n", what.c_str(), Explain(r).c_str());
      ok = false;
      continue;
    }
    std::vector<std::string> problems = CheckComplete(r);
    if (config) {
      for (const std::string& p : CompareWithConfig(r, *config)) problems.push_back(p);
    }
    if (!Report(what, problems)) {
      ok = false;
      continue;
    }
    std::printf("%s: %zu application keys with their secrets, %d records read back "
                "(signing key %zu bytes, check digest %s)\n",
                what.c_str(), r.appKeys.size(), r.records, r.key.size(),
                KeyCheckDigest(r.key).c_str());
    if (o.showSecrets) PrintRecords(r, true);
  }
  if (ok) std::printf("OK: %s carries a store that its signing key reads%s\n", o.package.c_str(),
                      config ? ", as configured" : "");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace vraxeg::tool

int main(int argc, char** argv) {
  using namespace vraxeg::tool;
  CLI::App app{"vraxeg-tool: packs an app's configuration into the image its package carries "
               "(res/drawable/qz_11.jpg and assets/qz_11.jpg) and checks signed packages; on the "
               "server side it opens security-body tokens, SafeExtend envelopes and dynamic-store "
               "texts, and computes or verifies what the signing and encryption methods return."};
  app.footer(std::string(kConfigHelp) + "\n\n" + kCheckRecordHelp +
             "\nServer side: open-token, receiver-keygen, receiver-key, open-envelope, "
             "open-stored, sign, verify and serve exit 1 with the reason for a wrong key or "
             "damaged input; `vraxeg-tool <command> --help` gives each one's options and output.");
  app.require_subcommand(1);

  PackOptions pack;
  CLI::App* packCommand = app.add_subcommand(
      "pack", "write the image of a configuration for one signing certificate");
  packCommand->add_option("-c,--config", pack.config, "configuration file (JSON)")->required();
  packCommand->add_option("--cert", pack.cert, kCertificateSourceHelp)->required();
  packCommand->add_option("-o,--out", pack.out, "image file to write (qz_11.jpg)")->required();
  packCommand->add_option("--seed", pack.seed,
                          "seed of the filler bytes, for reproducible images (default: random)");
  packCommand->footer(std::string(kConfigHelp) + "\n\n" + kCheckRecordHelp);

  InspectOptions inspect;
  CLI::App* inspectCommand =
      app.add_subcommand("inspect", "decode an image with a certificate and list its records");
  inspectCommand->add_option("-i,--image", inspect.image, "image file")->required();
  inspectCommand->add_option("--cert", inspect.cert, kCertificateSourceHelp)->required();
  inspectCommand->add_flag("--show-secrets", inspect.showSecrets, "print secrets in the clear");
  inspectCommand->footer(kCheckRecordHelp);

  CheckOptions check;
  CLI::App* checkCommand = app.add_subcommand(
      "check", "confirm that a signed package's image and asset copy read back under its own "
               "signing key (run it in CI after signing)");
  checkCommand->add_option("-p,--package", check.package, "signed package (.apk)")->required();
  checkCommand->add_option("-c,--config", check.config,
                           "configuration the package must hold (optional)");
  checkCommand->add_flag("--show-secrets", check.showSecrets, "print the records, secrets included");
  checkCommand->footer(kCheckRecordHelp);

  std::vector<ServerCommand> serverCommands;
  AddBodyCommands(app, &serverCommands);
  AddReceiverCommands(app, &serverCommands);
  AddVerifyCommands(app, &serverCommands);

  CLI11_PARSE(app, argc, argv);
  try {
    if (*packCommand) return Pack(pack);
    if (*inspectCommand) return Inspect(inspect);
    if (*checkCommand) return Check(check);
    for (const ServerCommand& command : serverCommands) {
      if (*command.command) return command.run();
    }
  } catch (const ToolError& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 1;
}
