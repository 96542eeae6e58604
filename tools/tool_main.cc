// vraxeg-tool: packs an app's configuration into the image its package
// carries, and reads such images and signed packages back the way the
// library does; on the server side it opens what apps send (security
// bodies, SafeExtend envelopes, dynamic-store texts) and computes what the
// signing methods return.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "store/apk_signing_block.h"
#include "store/image_writer.h"
#include "tool_apk_verify.h"
#include "tool_cli.h"
#include "tool_config.h"
#include "tool_explain.h"
#include "tool_keys.h"
#include "tool_profile.h"
#include "tool_server.h"
#include "tool_store.h"
#include "tool_text.h"
#include "tool_x509.h"
#include "vraxeg/codes.h"

namespace vraxeg::tool {
namespace {

using Json = nlohmann::ordered_json;

// The same text stands in for every secret, whatever its length; Secret adds the byte count beside
// it.
constexpr char kMaskedSecret[] = "********";
// The asset route reads 14 chunks; an image must fit in them.
constexpr int kMaxImageChunks = 14;

// Shown both in the footer of pack and as a section of the tool's own help and manual. It ends
// without a line break, so whoever appends more text has to supply the blank line.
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

// Ends with a line break, unlike the configuration help, which is why the footers in main put one
// "\n" after it and two after the other.
constexpr char kCheckRecordHelp[] =
    R"(Check record: every image carries, under the key of the application-
signature check (lookup kind 5), the SHA-1 of the signing certificate's
public-key bytes as the library's key cache holds them (the subjectPublicKey
BIT STRING content: 0x00 and the DER of the RSA key), as 40 lower-case hex
digits. A package signed with another key does not match it.
)";

// Describes the choice ChooseSigningCertificate makes, in the footers of pack and check; a change
// to that rule has to be carried over here.
constexpr char kSignerHelp[] =
    R"(Which certificate: the one the platform verifies. With a v2/v3 signature
that is the v3.1 or v3 signer for the device's SDK level, else the v2
signer. A v1 block (META-INF/*.RSA) is taken when its key is that signer's
or that of a certificate in the signer's v3 rotation lineage (after a key
rotation: the original key); any other v1 block means the package was
re-signed with another key while keeping the original v1 block, and it is
refused. Without a v1 block the lineage's first (original) certificate is
taken, else the signer's. Only RSA keys: an EC or DSA signer is refused. For
an App Bundle pack for the store's app signing certificate, not the upload
key that signs the bundle.
)";

// The field names repeat those Inspect and RecordsJson write, so a field renamed there needs the
// same change here.
constexpr char kRecordsJsonHelp[] =
    R"(JSON (--json): image, certificate (where the key was taken from), keyBytes,
checkDigest; appKeys [{index, key}]; secrets [{index, decodes, length, and
secret with --show-secrets}]; ttid, mmpid (null when absent); extraData
[{name, value}]; checkRecord; records (the table's count, the fixed record
included); problems [text]; ok. A text that is not UTF-8 is {"hex": ...}.)";

// The first paragraph states the rule the route loop in Check applies to a missing copy, and the
// second lists the fields Check and VerifyPackage write. Both have to follow that code.
constexpr char kCheckJsonHelp[] =
    R"(A copy of the image missing from the package is a warning while the other
copy loads: the library reads the image entry, and the asset copy when it
cannot open the package file itself. Both missing is an error.

JSON (--json): package, bundle, sdk; signers [{scheme, index, algorithms,
certificate {subject, sha256, keyAlgorithm}, minSdk, maxSdk, lineage}];
v1Block (certificate and origin, or null); boundCertificate (the one the
library binds to) or uploadCertificate (of a bundle); checkedFor; routes
[{route, present, ok, problems, and the records as inspect --json gives
them}]; configured; warnings; ok. Errors and warnings are also written to
standard error; a refusal before the report (an unreadable or re-signed
package) prints no JSON.)";

constexpr char kFilesHelp[] =
    R"(the configuration (mode 600), certificates (PEM or DER), signature
blocks (META-INF/*.RSA) and packages are only read; pack writes its image
beside itself first (OUT.partial) and renames it into place; receiver-keygen
never replaces a file.)";

constexpr char kEnvironmentHelp[] =
    R"(TMPDIR (check --sdk writes a property file there for the
library); VRAXEG_SYSTEM_PROPERTIES (a property file, whose
ro.build.version.sdk is the device SDK level check takes without --sdk).)";

constexpr char kSeeAlsoHelp[] =
    R"(README.md (Concepts, the commands), docs/error-codes.md (every
code the library reports), `vraxeg-tool explain`, `vraxeg-tool completion`
(bash completion) and `vraxeg-tool manual` (this help as a manual page).)";

// What --help shows after the commands, and the manual page's sections.
constexpr HelpSection kToolSections[] = {
    {"CONFIGURATION FILE", "", kConfigHelp},
    {"CHECK RECORD", "", kCheckRecordHelp},
    {"EXIT STATUS", "Exit status (every command):\n", kExitStatusHelp},
    {"ENVIRONMENT", "Environment: ", kEnvironmentHelp},
    {"FILES", "Files: ", kFilesHelp},
    {"SEE ALSO", "See also: ", kSeeAlsoHelp},
};

// A 32-byte secret gives "******** (32 bytes; --show-secrets prints it)". The length stays visible
// so that a truncated or empty secret can be noticed without printing it.
std::string Secret(const std::string& secret, bool show) {
  if (show) return Shown(secret);
  return std::string(kMaskedSecret) + " (" + std::to_string(secret.size()) +
         " bytes; --show-secrets prints it)";
}

// A text as JSON: itself when it is UTF-8, else {"hex": ...}.
Json TextJson(const std::string& text) {
  // The JSON library throws when it serializes a string that is not UTF-8, so one odd record would
  // lose the whole report at dump time. Text that comes out of an image therefore goes through
  // here.
  if (IsUtf8(text)) return text;
  return Json{{"hex", LowerHex(text)}};
}

// Prints one complete document followed by a line break. The ordered type keeps the fields in the
// order they were added.
void PrintJson(const Json& json) { std::printf("%s\n", json.dump(2).c_str()); }

// RecordsJson: the records of a read-back; a secret is its length alone
// unless shown.
Json RecordsJson(const StoreReadBack& r, bool showSecrets) {
  Json out;
  // Lists are created as arrays before they are filled, so an empty one prints as [] and not as
  // null.
  out["appKeys"] = Json::array();
  for (size_t i = 0; i < r.appKeys.size(); ++i) {
    out["appKeys"].push_back({{"index", i}, {"key", TextJson(r.appKeys[i])}});
  }
  out["secrets"] = Json::array();
  for (size_t i = 0; i < r.secrets.size(); ++i) {
    // A secret that does not decode keeps its place with decodes false and no length, so the index
    // still matches the application key at the same position.
    Json secret{{"index", i}, {"decodes", r.secrets[i].has_value()}};
    if (r.secrets[i]) {
      secret["length"] = r.secrets[i]->size();
      if (showSecrets) secret["secret"] = TextJson(*r.secrets[i]);
    }
    out["secrets"].push_back(secret);
  }
  // An absent text is written as null instead of being left out, so a reader finds the field in
  // every report.
  out["ttid"] = r.ttid ? TextJson(*r.ttid) : Json();
  out["mmpid"] = r.mmpid ? TextJson(*r.mmpid) : Json();
  out["extraData"] = Json::array();
  for (const auto& [name, value] : r.extraData) {
    out["extraData"].push_back({{"name", TextJson(name)}, {"value", TextJson(value)}});
  }
  out["checkRecord"] = r.check ? TextJson(*r.check) : Json();
  out["records"] = r.records;
  return out;
}

// Starts from an array for the same reason as the record lists: no problems must print as [].
Json ProblemsJson(const std::vector<std::string>& problems) {
  Json out = Json::array();
  for (const std::string& p : problems) out.push_back(p);
  return out;
}

// Problems of a read-back against what it must hold. Messages name the
// record, never a secret.
std::vector<std::string> CompareWithConfig(const StoreReadBack& r, const AppConfig& config) {
  std::vector<std::string> problems;
  // The count is compared on its own because the loop below runs over the configured keys only.
  // Four keys read back with three configured would otherwise pass unnoticed.
  if (r.appKeys.size() != config.appKeys.size()) {
    problems.push_back(std::to_string(r.appKeys.size()) + " application keys read back, " +
                       std::to_string(config.appKeys.size()) + " configured");
  }
  for (size_t i = 0; i < config.appKeys.size(); ++i) {
    const std::string n = std::to_string(i);
    if (i < r.appKeys.size() && r.appKeys[i] != config.appKeys[i].key) {
      problems.push_back("application key " + n + " differs from the configuration");
    }
    // Covers a secret past the end of the list as well as one that is there but does not decode;
    // only after this test may the value be dereferenced.
    if (i >= r.secrets.size() || !r.secrets[i]) {
      problems.push_back("secret " + n + " does not read back");
    } else if (*r.secrets[i] != config.appKeys[i].secret) {
      problems.push_back("secret " + n + " differs from the configuration");
    }
  }
  // Only a surplus is reported here, because a shortage has already been named index by index in
  // the loop above.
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
  // Pairs are compared by position, name and value together, so the same extra data in another
  // order counts as different. The loop stops at the shorter list; the count test above has dealt
  // with the rest.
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
  // An image without keys gives the loop below nothing to look at, so it would pass as complete if
  // this were not tested separately.
  if (r.appKeys.empty()) problems.push_back("no application key reads back");
  for (size_t i = 0; i < r.appKeys.size(); ++i) {
    if (i >= r.secrets.size() || !r.secrets[i] || r.secrets[i]->empty()) {
      problems.push_back("secret " + std::to_string(i) + " does not read back");
    }
  }
  // A value that comes back empty is taken as one that was not read; the configuration allows only
  // non-empty texts, so none is empty by intent.
  for (const auto& [name, value] : r.extraData) {
    if (value.empty()) problems.push_back("extra data \"" + Shown(name) + "\" does not read back");
  }
  // The digest is computed from the key the store was actually read with, not from one the caller
  // had in mind. A match therefore shows that the image was packed for that same key.
  const std::string digest = KeyCheckDigest(r.key);
  if (!r.check) {
    problems.push_back("the image holds no check record");
  } else if (*r.check != digest) {
    problems.push_back("the check record does not match the signing key: the image was packed "
                       "for another certificate");
  }
  return problems;
}

// The widths are chosen so that values start after 20 characters: "  app key " plus 9 digits and a
// space, "  secret " plus 10 and a space, and the fixed labels padded to match. Extra data is not
// aligned, since its names vary in length.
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

// Returns true when there is nothing to report, so callers use it as the verdict as well as the
// printer. The lines go to standard error and leave JSON on standard output intact.
bool Report(const std::string& what, const std::vector<std::string>& problems) {
  for (const std::string& p : problems)
    std::fprintf(stderr, "error: %s: %s\n", what.c_str(), p.c_str());
  return problems.empty();
}

// ---- Commands.

struct PackOptions {
  // main binds these fields to the command line by reference, so they are filled during parsing
  // and the object has to live until then.
  std::string config, cert, out;
  // Zero is also the value left when --seed is absent, so giving --seed 0 is the same as giving no
  // seed.
  uint32_t seed = 0;
  bool development = false;
  bool json = false;
};

// Builds the image in memory, writes it under a temporary name, reads it back with the same key
// and only then moves it to its final name. Until that last step an image already at the output
// path stays as it was. A failed read-back returns 1, while refusals before it are thrown and end
// in main.
int Pack(const PackOptions& o) {
  // The profile is checked before any file is opened, so a refused profile costs no work and
  // leaves nothing on disk.
  GuardPackProfile(o.development);
  const AppConfig config = LoadConfigFile(o.config);
  const SigningKey key = LoadSigningKey(o.cert);
  // This digest goes into the image as its check record, and CheckComplete recomputes it from the
  // key after the read-back.
  const std::string digest = KeyCheckDigest(key.bytes);
  ImageWriteOptions options;
  options.seed = o.seed;
  // The limit is passed to the writer so that a configuration too large for the asset route is
  // refused now instead of producing an image only one route could read.
  options.maxChunks = kMaxImageChunks;
  const ImageWriteResult image = WriteImage(ImageContentOf(config, digest), key.bytes, options);
  if (!image.ok()) throw ToolError("refused: " + image.message);

  // Load the image once the way an app would before it replaces anything.
  const std::string temporary = o.out + ".partial";
  // The temporary name only adds a suffix to the output path, so both lie in the same directory
  // and the rename below does not have to cross file systems.
  WriteFileBytes(temporary, image.image);
  StoreReadBack back;
  try {
    // If reading throws, the temporary file is removed before the exception goes on to main, which
    // knows nothing of the file.
    back = ReadStore(Route::kImageFile, temporary, key.bytes);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  std::vector<std::string> problems;
  // After a failed read there are no records worth comparing; a list of differences would only
  // hide the actual reason.
  if (back.failed) {
    problems.push_back(Explain(back));
  } else {
    // Two different questions are asked: whether the records equal the configuration, and whether
    // the image stands on its own, with a check record that fits the key.
    problems = CompareWithConfig(back, config);
    for (const std::string& p : CheckComplete(back)) problems.push_back(p);
  }
  if (!Report("the packed image does not read back", problems)) {
    ::unlink(temporary.c_str());
    return 1;
  }
  // On a POSIX system rename replaces an existing file in one step, so a reader sees either the
  // old image or the complete new one.
  if (::rename(temporary.c_str(), o.out.c_str()) != 0) {
    // errno is saved first because the unlink that follows may change it, and the message would
    // then give the wrong reason.
    const int error = errno;
    ::unlink(temporary.c_str());
    throw ToolError("cannot write " + o.out + ": " + std::strerror(error));
  }
  // Success is reported only after the rename, so output on standard output means the file is in
  // place under its final name.
  if (o.json) {
    PrintJson({{"image", o.out},
               {"appKeys", config.appKeys.size()},
               {"records", back.records},
               {"chunks", image.chunks},
               {"bytes", image.image.size()},
               {"certificate", key.origin},
               {"keyBytes", key.bytes.size()},
               {"checkDigest", digest}});
    return 0;
  }
  std::printf("packed %s: %zu application keys, %d records with the fixed one, %d chunks "
              "(%zu bytes)\n",
              o.out.c_str(), config.appKeys.size(), back.records, image.chunks, image.image.size());
  std::printf("signing key: %s (%zu bytes, check digest %s)\n", key.origin.c_str(),
              key.bytes.size(), digest.c_str());
  return 0;
}

struct InspectOptions {
  std::string image, cert;
  bool showSecrets = false;
  bool json = false;
};

// Reads one image with the key of one certificate and lists what it holds. An image that cannot be
// read at all ends with a message and no JSON; one that reads but is incomplete is still listed in
// full, with its problems, and returns 1.
int Inspect(const InspectOptions& o) {
  const SigningKey key = LoadSigningKey(o.cert);
  const StoreReadBack r = ReadStore(Route::kImageFile, o.image, key.bytes);
  if (r.failed) {
    std::fprintf(stderr, "error: %s cannot be read with the key of %s: %s\n", o.image.c_str(),
                 key.origin.c_str(), ExplainRead(r, Route::kImageFile, o.image).c_str());
    return 1;
  }
  const std::vector<std::string> problems = CheckComplete(r);
  if (o.json) {
    Json out{{"image", o.image},
             {"certificate", key.origin},
             {"keyBytes", key.bytes.size()},
             {"checkDigest", KeyCheckDigest(key.bytes)}};
    // Adds the record fields behind the four already present, so the report opens with the image
    // and the key. Names must not clash, as update would overwrite the earlier value.
    out.update(RecordsJson(r, o.showSecrets));
    out["problems"] = ProblemsJson(problems);
    out["ok"] = problems.empty();
    PrintJson(out);
  } else {
    std::printf("%s read with the key of %s (%zu bytes, check digest %s)\n", o.image.c_str(),
                key.origin.c_str(), key.bytes.size(), KeyCheckDigest(key.bytes).c_str());
    PrintRecords(r, o.showSecrets);
    std::printf("%d records in the table (the fixed record included)\n", r.records);
  }
  // The problems also go to standard error in JSON mode, so a log shows them even when the
  // document is piped elsewhere.
  return Report(o.image, problems) ? 0 : 1;
}

struct CheckOptions {
  // Only package is required. An empty config means no comparison with a configuration, and an
  // empty cert means the package's own key.
  std::string package, config, cert;
  int sdk = 0;  // 0: the device level the library reads (the newest on a host)
  bool showSecrets = false;
  bool json = false;
};

// Begins in mid-sentence because Check puts the package path in front of it.
constexpr char kBundleNeedsCert[] =
    "is an App Bundle: the store re-signs the APKs it delivers with the app signing key, so "
    "its image must be packed for that certificate, not for the upload key that signs the "
    "bundle; give the store's app signing (distribution) certificate with --cert";

std::string Described(const CertificateInfo& c) {
  return c.subject + ", certificate SHA-256 " + c.sha256;
}

Json CertificateJson(const CertificateInfo& c) {
  return {{"subject", c.subject}, {"sha256", c.sha256}, {"keyAlgorithm", c.keyAlgorithmName}};
}

// The origin is kept beside the certificate because the same one can be reached through the v1
// block or through a signer, and the report should say which.
Json CertificateJson(const std::string& der, const std::string& origin) {
  Json out = CertificateJson(ReadCertificate(der, origin));
  out["origin"] = origin;
  return out;
}

// The separator is chosen before each name is added, so one algorithm gives "a" and two give "a,
// b"; an empty list gives an empty text.
std::string AlgorithmsText(const std::vector<uint32_t>& algorithms) {
  std::string text;
  for (uint32_t a : algorithms) text += (text.empty() ? "" : ", ") + AlgorithmName(a);
  return text;
}

// VerifyPackage verifies the package's v2/v3 signatures, reports them and
// the v1 block (as lines, or into *report when it is given), and returns
// the certificate the library binds to. Throws ToolError for what the
// library or the platform would refuse.
ChosenCertificate VerifyPackage(const std::string& path, int sdk, Json* report) {
  const PackageSigning signing = ReadPackageSigning(path);
  // Created even if no signer follows, so a package with only a v1 block reports an empty list
  // instead of lacking the field.
  if (report != nullptr) (*report)["signers"] = Json::array();
  if (signing.block.HasScheme()) {
    // ReadPackageSigning has already closed its own handle on the package, and verification needs
    // the file's contents, so it is opened again here.
    PackageFile file(path.c_str());
    for (const SignerReport& s : VerifyApkSignatures(file, signing.block, path)) {
      if (report != nullptr) {
        Json signer{{"scheme", SchemeName(s.scheme)}, {"index", s.index}};
        signer["algorithms"] = Json::array();
        for (uint32_t a : s.verified) signer["algorithms"].push_back(AlgorithmName(a));
        signer["certificate"] = CertificateJson(s.certificate);
        // Only v3 signers carry an SDK range, so the two fields are left out for v2 instead of
        // being given made-up limits.
        if (s.scheme != ApkScheme::kV2) {
          signer["minSdk"] = s.minSdk;
          signer["maxSdk"] = s.maxSdk;
        }
        signer["lineage"] = Json::array();
        for (const CertificateInfo& c : s.lineage) signer["lineage"].push_back(CertificateJson(c));
        (*report)["signers"].push_back(signer);
        // In JSON mode nothing may be printed as a line, so the text output below is skipped for
        // this signer.
        continue;
      }
      std::string line = path + ": signature scheme " + SchemeName(s.scheme) + ": signer " +
                         std::to_string(s.index) + " verified (" + AlgorithmsText(s.verified) +
                         "): " + Described(s.certificate);
      if (s.scheme != ApkScheme::kV2) line += ", " + SdkRangeText(s.minSdk, s.maxSdk);
      std::printf("%s\n", line.c_str());
      // Numbered from 1 for the reader, the first being the original certificate of the rotation.
      for (size_t i = 0; i < s.lineage.size(); ++i) {
        std::printf("%s:   lineage %zu%s: %s\n", path.c_str(), i + 1, i == 0 ? " (original)" : "",
                    Described(s.lineage[i]).c_str());
      }
    }
  } else if (report == nullptr) {
    std::printf("%s: no v2/v3 signing block; only its v1 block, whose signature the tool does "
                "not verify\n",
                path.c_str());
  }
  if (report != nullptr) {
    (*report)["v1Block"] =
        signing.v1Certificate ? CertificateJson(*signing.v1Certificate, signing.v1Entry) : Json();
  } else if (signing.v1Certificate) {
    std::printf("%s: v1 block %s: %s\n", path.c_str(), signing.v1Entry.c_str(),
                DescribeCertificate(*signing.v1Certificate).c_str());
  }
  // The choice comes after the output, so in text mode the signers and the v1 block are already on
  // screen when a re-signed package is refused. In JSON mode the exception leaves before the
  // report is printed.
  return ChooseSigningCertificate(signing, path, sdk);
}

// A warning does not change the exit status. It always goes to standard error, and also into the
// report when there is one.
void Warn(const std::string& message, Json* report) {
  std::fprintf(stderr, "warning: %s\n", message.c_str());
  if (report != nullptr) (*report)["warnings"].push_back(message);
}

// Checks a package in three stages: settle which key counts, find the package's own signer, then
// read the store through both of its routes with that key. Route failures are collected so that
// one run shows them all, while a package whose signatures are refused ends the check by
// exception. The result is 0 only if no route failed and at least one copy is present.
int Check(const CheckOptions& o) {
  std::optional<AppConfig> config;
  if (!o.config.empty()) config = LoadConfigFile(o.config);
  struct stat st {};
  if (::access(o.package.c_str(), R_OK) != 0 || ::stat(o.package.c_str(), &st) != 0) {
    throw ToolError("cannot read " + o.package + ": " + std::strerror(errno));
  }
  // A directory passes both access and stat, so it needs a test of its own to get a clear message
  // here instead of a confusing one from the zip reader.
  if (S_ISDIR(st.st_mode))
    throw ToolError("cannot read " + o.package + ": " + std::strerror(EISDIR));
  // The override is set before the level is read on the next line and stays in place until Check
  // returns, so the reads further down run under the same level as the choice of signer.
  std::optional<SdkLevelOverride> sdkLevel;
  if (o.sdk > 0) sdkLevel.emplace(o.sdk);
  const int sdk = DeviceSdkLevel();
  const bool bundle = IsAppBundle(o.package);
  // From here on a bundle always comes with a certificate, which is why the bundle branch below
  // can use given without testing it.
  if (bundle && o.cert.empty()) throw UsageError(o.package + " " + kBundleNeedsCert);
  std::optional<SigningKey> given;
  // The same SDK level is passed on, because the certificate source may itself be a package whose
  // signer depends on the level.
  if (!o.cert.empty()) given = LoadSigningKey(o.cert, sdk);
  Json json{{"package", o.package}, {"bundle", bundle}, {"sdk", sdk}};
  json["warnings"] = Json::array();
  // A null report means text mode. VerifyPackage and Warn decide from this pointer alone whether
  // to fill in the document.
  Json* report = o.json ? &json : nullptr;
  // Silent in JSON mode, so that standard output carries one document and nothing else.
  const auto say = [&](const std::string& line) {
    if (!o.json) std::printf("%s\n", line.c_str());
  };

  // The package's own key, as the library takes it; the routes below
  // explain a key the cache refuses.
  std::string ownKey;
  // ownProblem keeps the reason the package's own key was refused. It is held back instead of
  // thrown so that the routes are still read and can show it with their other problems.
  std::string ownOrigin, ownProblem;
  if (bundle) {
    say(o.package + ": an App Bundle; its image is checked for " + given->origin +
        ", as the store signs the APKs it delivers");
    // The bundle's own signature is the upload key's, which no device
    // sees: reported, never a reason to refuse.
    try {
      const PackageSigning signing = ReadPackageSigning(o.package);
      if (signing.v1Certificate) {
        say(o.package + ": signed (upload key) by " + signing.v1Entry + ": " +
            DescribeCertificate(*signing.v1Certificate));
        // Stored before the key is taken from the certificate: if that key is refused, say because
        // it is too long, the certificate is still in the report and the refusal becomes a
        // warning.
        json["uploadCertificate"] = CertificateJson(*signing.v1Certificate, signing.v1Entry);
        ownKey = KeyOfCertificate(*signing.v1Certificate, signing.v1Entry).bytes;
      }
    } catch (const ToolError& e) {
      Warn(e.what(), report);
    }
    // ownKey is empty when the bundle is unsigned or its key was refused, and then there is
    // nothing to compare.
    if (!ownKey.empty() && ownKey == given->bytes) {
      Warn(given->origin + " is the bundle's own upload key; unless the app signing key is the "
                           "same, pack for the store's app signing certificate",
           report);
    }
  } else {
    // Stands outside the try block on purpose: for a package, unlike a bundle, a refused signature
    // means the library would not accept it either, so the check ends here.
    const ChosenCertificate chosen = VerifyPackage(o.package, sdk, report);
    ownOrigin = chosen.origin;
    try {
      ownKey = KeyOfCertificate(chosen.certificate, chosen.origin).bytes;
    } catch (const ToolError& e) {
      ownProblem = e.what();
    }
    say(o.package + ": the library binds to " + chosen.origin + ": " +
        DescribeCertificate(chosen.certificate));
    json["boundCertificate"] = CertificateJson(chosen.certificate, chosen.origin);
    // Only a warning, because checking an image for a key that will be applied later is a valid
    // use of --cert. When the package's own key could not be had, nothing is said.
    if (given && !ownKey.empty() && ownKey != given->bytes) {
      Warn(o.package + " is signed with another key than " + given->origin +
               ": the image is checked for " + given->origin +
               ", but this package as it stands reads it with its own key; it passes on a "
               "device only once re-signed with that key",
           report);
    }
  }
  json["checkedFor"] = given ? given->origin : ownOrigin;

  bool ok = true;
  int missing = 0;
  // Left empty without --cert, so no key is imposed on the read. The key that was used then comes
  // back in r.key and is compared with ownKey below.
  const std::string keyBytes = given ? given->bytes : std::string();
  // The order matters: index 0 is the image entry and index 1 the asset copy, and the wording of
  // the missing-copy warning depends on it.
  const Route routes[2] = {bundle ? Route::kBundleEntry : Route::kPackageEntry,
                           bundle ? Route::kBundleAsset : Route::kAssetCopy};
  json["routes"] = Json::array();
  for (Route route : routes) {
    const std::string what = o.package + ": " + RouteName(route);
    const StoreReadBack r = ReadStore(route, o.package, keyBytes);
    Json routeJson{{"route", RouteName(route)}, {"present", true}};
    // Pushes a copy of routeJson, so every other field of the route has to be set before this is
    // called. Each path through the loop calls it once.
    const auto done = [&](bool routeOk, const std::vector<std::string>& problems) {
      routeJson["ok"] = routeOk;
      routeJson["problems"] = ProblemsJson(problems);
      json["routes"].push_back(routeJson);
    };
    // A missing copy is no failure while the other one loads: the library
    // reads the image entry, and the asset copy when the package cannot be
    // opened natively.
    if (r.failed && r.err.code == VO_IMAGE_ENTRY_MISSING && r.stage != "signing key") {
      // Counted instead of failed at once, since one missing copy is acceptable and only the total
      // after the loop tells whether both are gone. The same code from the signing-key stage is
      // kept out by the condition above and handled as an error.
      ++missing;
      routeJson["present"] = false;
      Warn(what + ": not in the package; " +
               (route == routes[0] ? "the library falls back to the asset copy"
                                   : "the library reads the image entry, and has no copy to "
                                     "fall back to when it cannot open the package file"),
           report);
      // The route counts as ok although present is false; a reader of the JSON has to look at both
      // fields.
      done(true, {});
      continue;
    }
    if (r.failed) {
      const std::string problem = ExplainRead(r, route, o.package);
      std::fprintf(stderr, "error: %s: %s\n", what.c_str(), problem.c_str());
      ok = false;
      done(false, {problem});
      continue;
    }
    std::vector<std::string> problems = CheckComplete(r);
    if (config) {
      for (const std::string& p : CompareWithConfig(r, *config)) problems.push_back(p);
    }
    // Matters only when the package's own key is the one being checked. With --cert the store is
    // read with the given key, so a refused own key is no obstacle.
    if (!given && !ownProblem.empty()) problems.push_back(ownProblem);
    // Compares the tool's choice of key with the one the read reports. The two are worked out
    // separately, so a difference means the tool described another signer than the one in use.
    if (!given && !ownKey.empty() && r.key != ownKey) {
      problems.push_back("the library read another key than that of " + ownOrigin);
    }
    if (!Report(what, problems)) {
      ok = false;
      // A failed route is entered with its problems but without its records, which are added only
      // below for a route that passed.
      done(false, problems);
      continue;
    }
    routeJson["keyBytes"] = r.key.size();
    routeJson["checkDigest"] = KeyCheckDigest(r.key);
    routeJson.update(RecordsJson(r, o.showSecrets));
    done(true, {});
    say(what + ": " + std::to_string(r.appKeys.size()) + " application keys with their secrets, " +
        std::to_string(r.records) + " records read back (signing key " +
        std::to_string(r.key.size()) + " bytes, check digest " + KeyCheckDigest(r.key) + ")");
    // Records are listed only on request, so the masking in PrintRecords is not needed here and
    // true is passed.
    if (o.showSecrets && !o.json) PrintRecords(r, true);
  }
  // Each missing copy passed as ok on its own, so without this test a package holding no image at
  // all would be reported as good.
  if (missing == 2) {
    std::fprintf(stderr, "error: %s holds neither %s nor %s: pack the image and put it there\n",
                 o.package.c_str(), RouteName(routes[0]), RouteName(routes[1]));
    ok = false;
  }
  json["configured"] = config.has_value();
  json["ok"] = ok;
  // The document is printed for failed checks too, with ok false. In text mode a failure prints no
  // closing line here, as its errors are already on standard error.
  if (o.json) {
    PrintJson(json);
  } else if (ok) {
    // The text built for the key is a temporary that lasts until printf returns, so the pointer
    // taken from it is valid for this call only.
    std::printf("OK: %s carries a store that %s reads%s\n", o.package.c_str(),
                given ? ("the key of " + given->origin).c_str() : "its signing key",
                config ? ", as configured" : "");
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace vraxeg::tool

// Only setting up the options can throw past the handlers below (out of
// memory, a malformed option): terminate is the answer to that.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  using namespace vraxeg::tool;
  // Reports and errors keep their order when both go to one log.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  CLI::App app{"vraxeg-tool: packs an app's configuration into the image its package carries "
               "(res/drawable/qz_11.jpg and assets/qz_11.jpg) and checks signed packages; on the "
               "server side it opens security-body tokens, SafeExtend envelopes and dynamic-store "
               "texts, and computes or verifies what the signing and encryption methods return.",
               "vraxeg-tool"};
  app.footer(HelpFooter(kToolSections));
  // Exactly one command has to be given, so after a successful parse one of the tests further down
  // finds its command.
  app.require_subcommand(1);
  app.set_version_flag("--version", VersionText(), "print the tool's version and its profile");
  // Set to the default first, because the option writes to it only when given; SetMaxInput then
  // takes the value in either case.
  size_t maxInput = kDefaultMaxInput;
  app.add_option("--max-input", maxInput,
                 "the largest file or standard input a command reads, in bytes (default "
                 "16777216); a larger one is refused before it is read")
      ->check(PositiveWhole());
  bool verbose = false;
  app.add_flag("-v,--verbose", verbose,
               "add the library's whole record (its internal tags) to the reason of a failure");
  // --max-input may follow the command, as its own options do.
  app.fallthrough();

  // The commands have to be added after app.fallthrough(), because CLI11 hands that setting to a
  // subcommand when it is created.
  PackOptions pack;
  CLI::App* packCommand =
      app.add_subcommand("pack", "write the image of a configuration for one signing certificate");
  packCommand->add_option("-c,--config", pack.config, "configuration file (JSON)")->required();
  packCommand->add_option("--cert", pack.cert, kCertificateSourceHelp)->required();
  packCommand->add_option("-o,--out", pack.out, "image file to write (qz_11.jpg)")->required();
  packCommand->add_option("--seed", pack.seed,
                          "seed of the filler bytes, for reproducible images (default: random)");
  packCommand->add_flag("--development", pack.development,
                        "pack under the development profile, whose values are public (refused "
                        "without it)");
  packCommand->add_flag("--json", pack.json,
                        "print what was packed as JSON: image, appKeys, records, chunks, bytes, "
                        "certificate, keyBytes, checkDigest");
  // The joints differ because the configuration text has no final line break and the check-record
  // text has one; both give one blank line.
  packCommand->footer(std::string(kConfigHelp) + "\n\n" + kCheckRecordHelp + "\n" + kSignerHelp);

  // Each option object is declared in main itself, since CLI11 keeps references to its fields and
  // writes to them while parsing.
  InspectOptions inspect;
  CLI::App* inspectCommand =
      app.add_subcommand("inspect", "decode an image with a certificate and list its records");
  inspectCommand->add_option("-i,--image", inspect.image, "image file")->required();
  inspectCommand->add_option("--cert", inspect.cert, kCertificateSourceHelp)->required();
  inspectCommand->add_flag("--show-secrets", inspect.showSecrets, "print secrets in the clear");
  inspectCommand->add_flag("--json", inspect.json, "print the records as JSON (below)");
  inspectCommand->footer(std::string(kRecordsJsonHelp) + "\n\n" + kCheckRecordHelp);

  CheckOptions check;
  CLI::App* checkCommand = app.add_subcommand(
      "check", "verify a signed package's v2/v3 signatures, name the signer the library binds "
               "to, and confirm that its image and asset copy read back under that key (run it "
               "in CI after signing)");
  checkCommand
      ->add_option("-p,--package", check.package, "signed package (.apk) or App Bundle (.aab)")
      ->required();
  checkCommand->add_option("-c,--config", check.config,
                           "configuration the package must hold (optional)");
  checkCommand->add_option("--cert", check.cert,
                           "check the image for this certificate instead of the package's own "
                           "signer (required for an App Bundle: the store's app signing "
                           "certificate); a certificate, signature block or signed package");
  // Accepting only positive numbers keeps 0 free to mean that no level was given, which is how
  // Check reads it.
  checkCommand
      ->add_option("--sdk", check.sdk,
                   "device SDK level that picks among v3.1/v3 signers (default: the "
                   "newest)")
      ->check(PositiveWhole());
  checkCommand->add_flag("--show-secrets", check.showSecrets,
                         "print the records, secrets included");
  checkCommand->add_flag("--json", check.json, "print the report as JSON (below)");
  checkCommand->footer(std::string(kCheckJsonHelp) + "\n\n" + kCheckRecordHelp + "\n" +
                       kSignerHelp);

  // The functions below add their commands to app and put an entry for each into this list, which
  // is searched after the built-in commands.
  std::vector<ServerCommand> serverCommands;
  AddBodyCommands(app, &serverCommands);
  AddReceiverCommands(app, &serverCommands);
  AddVerifyCommands(app, &serverCommands);
  AddExplainCommand(app, &serverCommands);
  AddProfileCommands(app, &serverCommands);

  // Needed only so that the option has somewhere to store its value and can reject other shells;
  // the value itself is not looked at again.
  std::string shell = "bash";
  CLI::App* completionCommand = app.add_subcommand(
      "completion", "print the shell completion of every command and option (bash): source it, "
                    "or install it as /usr/share/bash-completion/completions/vraxeg-tool");
  completionCommand->add_option("--shell", shell, "the shell (bash, the only one)")
      ->check(CLI::IsMember({"bash"}));
  CLI::App* manualCommand = app.add_subcommand(
      "manual", "print the manual page of every command and option (roff, section 1): read it "
                "with man -l, or install it as /usr/share/man/man1/vraxeg-tool.1");

  // Parsing has its own handler because CLI11 also reports --help and --version as exceptions, and
  // UsageFailure turns each into the right output and exit status.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return UsageFailure(app, e);
  }
  // Both settings have to be in force before a command runs, since the first thing most of them do
  // is read a file.
  SetMaxInput(maxInput);
  SetVerbose(verbose);
  // An App tests true once it was named on the command line. Completion and manual are written
  // from app itself, so they have to run after every command and option is registered.
  if (*completionCommand) {
    std::fputs(BashCompletion(app).c_str(), stdout);
    return kExitOk;
  }
  if (*manualCommand) {
    std::fputs(ManualPage(app,
                          "pack an app's configuration into its package and check signed "
                          "packages; open and verify what apps send to their backend",
                          VRAXEG_VERSION, kToolSections)
                   .c_str(),
               stdout);
    return kExitOk;
  }
  // Commands return their own status for problems they have reported themselves; whatever they
  // throw is printed here, once, and mapped to a status.
  try {
    if (*packCommand) return Pack(pack);
    if (*inspectCommand) return Inspect(inspect);
    if (*checkCommand) return Check(check);
    for (const ServerCommand& command : serverCommands) {
      if (*command.command) return command.run();
    }
  } catch (const UsageError& e) {
    // The last parsed command is named so that the hint leads to the help that lists the option in
    // question.
    const std::vector<CLI::App*> parsed = app.get_subcommands();
    std::fprintf(stderr, "error: %s\n`vraxeg-tool %s --help` lists its options\n", e.what(),
                 parsed.empty() ? "" : parsed.back()->get_name().c_str());
    return kExitUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return kExitRefused;
  }
  // Reached only if no entry matched the parsed command; that counts as a refusal, not as success.
  return kExitRefused;
}
