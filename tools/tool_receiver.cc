// The receiving party of SafeExtend envelopes, and support's reading of
// dynamic-store texts.
#include <fcntl.h>
#include <gcrypt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/owned.h"
#include "core/secret.h"
#include "crypto/cipher.h"
#include "crypto/encoding.h"
#include "dynamic/stored_text_opener.h"
#include "store/envelope_opener.h"
#include "tool_config.h"
#include "tool_gcrypt.h"
#include "tool_keys.h"
#include "tool_receiver_key.h"
#include "tool_server.h"
#include "tool_server_app.h"
#include "tool_text.h"

namespace vraxeg::tool {
namespace {

constexpr unsigned kReceiverBits = 1024;

// SecretBytes: key material that is wiped when it goes.
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { Wipe(); }
  std::string& get() { return bytes_; }
  void Wipe() {
    if (!bytes_.empty()) SecureWipe(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  std::string bytes_;
};

Mpi NumberOf(gcry_sexp_t key, const char* name) {
  Sexp token(gcry_sexp_find_token(key, name, 0));
  if (token == nullptr) throw ToolError(std::string("the new key has no ") + name);
  Mpi value(gcry_sexp_nth_mpi(token.get(), 1, GCRYMPI_FMT_USG));
  if (value == nullptr) throw ToolError(std::string("the new key has no ") + name);
  return value;
}

void AppendLength(std::string& out, size_t length) {
  if (length < 0x80) {
    out += static_cast<char>(length);
    return;
  }
  std::string bytes;
  for (size_t n = length; n != 0; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
  out += static_cast<char>(0x80 | bytes.size());
  out += bytes;
}

void AppendElement(std::string& out, uint8_t tag, const std::string& content) {
  out += static_cast<char>(tag);
  AppendLength(out, content.size());
  out += content;
}

// AppendInteger writes a non-negative INTEGER in its shortest DER form.
void AppendInteger(std::string& out, gcry_mpi_t value) {
  unsigned char* bytes = nullptr;
  size_t count = 0;
  if (gcry_mpi_aprint(GCRYMPI_FMT_USG, &bytes, &count, value) != 0) {
    throw ToolError("cannot write the new key");
  }
  SecretBytes content;
  if (count == 0 || (bytes[0] & 0x80) != 0) content.get() += '\0';
  content.get().append(reinterpret_cast<const char*>(bytes), count);
  SecureWipe(bytes, count);
  gcry_free(bytes);
  AppendElement(out, 0x02, content.get());
}

// NewReceiverKeyDer: a new 1024-bit RSA key (exponent 65537) as the DER of
// a PKCS #8 PrivateKeyInfo, the form openssl writes.
void NewReceiverKeyDer(std::string* der) {
  if (!EnsureCipherLibrary()) throw ToolError("libgcrypt is older than the tool was built with");
  gcry_sexp_t parameters = nullptr;
  if (gcry_sexp_build(&parameters, nullptr, "(genkey (rsa (nbits 4:1024) (rsa-use-e 5:65537)))") !=
      0) {
    throw ToolError("cannot ask libgcrypt for an RSA key");
  }
  Sexp owned(parameters);
  gcry_sexp_t generated = nullptr;
  if (gcry_pk_genkey(&generated, parameters) != 0) throw ToolError("libgcrypt made no RSA key");
  Sexp pair(generated);
  Sexp secret(gcry_sexp_find_token(pair.get(), "private-key", 0));
  if (secret == nullptr) throw ToolError("libgcrypt made no private key");
  const Mpi n = NumberOf(secret.get(), "n"), e = NumberOf(secret.get(), "e"),
            d = NumberOf(secret.get(), "d"), p = NumberOf(secret.get(), "p"),
            q = NumberOf(secret.get(), "q");
  if (gcry_mpi_get_nbits(n.get()) != kReceiverBits)
    throw ToolError("the new modulus is not of 1024 bits");
  const Mpi pMinus1(gcry_mpi_snew(0)), qMinus1(gcry_mpi_snew(0)), dp(gcry_mpi_snew(0)),
      dq(gcry_mpi_snew(0)), qInverse(gcry_mpi_snew(0));
  gcry_mpi_sub_ui(pMinus1.get(), p.get(), 1);
  gcry_mpi_sub_ui(qMinus1.get(), q.get(), 1);
  gcry_mpi_mod(dp.get(), d.get(), pMinus1.get());
  gcry_mpi_mod(dq.get(), d.get(), qMinus1.get());
  if (!gcry_mpi_invm(qInverse.get(), q.get(), p.get()))
    throw ToolError("the new primes do not fit");

  // RSAPrivateKey (PKCS #1) inside PrivateKeyInfo (PKCS #8).
  SecretBytes numbers, rsaKey, info;
  numbers.get() = std::string("\x02\x01\x00", 3);
  for (gcry_mpi_t value :
       {n.get(), e.get(), d.get(), p.get(), q.get(), dp.get(), dq.get(), qInverse.get()}) {
    AppendInteger(numbers.get(), value);
  }
  AppendElement(rsaKey.get(), 0x30, numbers.get());
  info.get() = std::string("\x02\x01\x00", 3);
  // AlgorithmIdentifier: rsaEncryption, NULL parameters.
  info.get() += std::string("\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 15);
  AppendElement(info.get(), 0x04, rsaKey.get());
  der->clear();
  AppendElement(*der, 0x30, info.get());
}

std::string PemOf(const std::string& der) {
  ByteBufferPtr input = NewByteBuffer(static_cast<int>(der.size()));
  if (input == nullptr) throw ToolError("out of memory");
  input->append(input.get(), reinterpret_cast<const VoUInt8*>(der.data()),
                static_cast<int>(der.size()));
  ByteBufferPtr text(Base64Encode(input.get()));
  SecureWipe(input->data, static_cast<size_t>(input->length));
  if (text == nullptr) throw ToolError("cannot encode the new key");
  const std::string body(reinterpret_cast<const char*>(text->data),
                         static_cast<size_t>(text->length));
  SecureWipe(text->data, static_cast<size_t>(text->length));
  std::string pem = "-----BEGIN PRIVATE KEY-----\n";
  for (size_t i = 0; i < body.size(); i += 64) pem += body.substr(i, 64) + "\n";
  pem += "-----END PRIVATE KEY-----\n";
  return pem;
}

RsaPrivateKey LoadReceiverKey(const std::string& path) {
  SecretBytes pem;
  pem.get() = ReadFileBytes(path);
  RsaPrivateKey key;
  const KeyReadStatus status = ReadRsaPrivateKeyPem(pem.get(), &key);
  if (status != KeyReadStatus::kOk) {
    throw ToolError(path + ": " + KeyReadStatusText(status));
  }
  if (key.bits != kReceiverBits) {
    throw ToolError(path + ": a key of " + std::to_string(key.bits) +
                    " bits; a receiving party's key has 1024");
  }
  return key;
}

std::string KeyTextOf(const RsaPrivateKey& key, const std::string& origin) {
  const std::string text = ReceiverKeyText(key);
  if (text.empty()) {
    throw ToolError(origin + ": the public exponent does not fit the key text's 6 hex digits");
  }
  return text;
}

// ---- Commands.

struct KeygenOptions {
  std::string out;
};

int Keygen(const KeygenOptions& o) {
  const std::string text = NewReceiverKeyFile(o.out);
  std::fprintf(stderr, "wrote the private key to %s (mode 600); the key text follows\n",
               o.out.c_str());
  std::printf("%s\n", text.c_str());
  return 0;
}

struct KeyTextOptions {
  std::string key;
};

int KeyText(const KeyTextOptions& o) {
  std::printf("%s\n", KeyTextOf(LoadReceiverKey(o.key), o.key).c_str());
  return 0;
}

using Json = nlohmann::ordered_json;

Json TextJson(const std::string& text) {
  if (IsUtf8(text)) return text;
  return Json{{"hex", LowerHex(text)}};
}

void PrintJson(const Json& json) { std::printf("%s\n", json.dump(2).c_str()); }

// IsTime: the report's time line, decimal seconds since the epoch.
bool IsTime(const std::string& line) {
  return !line.empty() && line.size() <= 20 &&
         line.find_first_not_of("0123456789") == std::string::npos;
}

// EnvelopeJson names the report's lines: the component's data (hex), the
// application key, the time when the app had one (the third line is then a
// decimal number), the MMPid, and the lines of the extra data "SafeExtend".
Json EnvelopeJson(const std::vector<std::string>& lines) {
  const auto line = [&](size_t i) { return i < lines.size() ? TextJson(lines[i]) : Json(); };
  Json out;
  out["componentData"] = line(0);
  out["appKey"] = line(1);
  // The library writes the time whenever it reads the clock; the empty
  // lines at the end (an empty MMPid among them) are not in lines.
  const bool timed = lines.size() > 2 && IsTime(lines[2]);
  out["time"] = timed ? Json(std::stoll(lines[2])) : Json();
  const size_t mmpid = timed ? 3 : 2;
  out["mmpid"] = line(mmpid);
  out["extraLines"] = Json::array();
  for (size_t i = mmpid + 1; i < lines.size(); ++i) out["extraLines"].push_back(TextJson(lines[i]));
  out["lines"] = Json::array();
  for (const std::string& l : lines) out["lines"].push_back(TextJson(l));
  return out;
}

struct OpenEnvelopeOptions {
  std::string key, a, b;
  TextInput envelope;
  bool json = false;
};

int OpenEnvelope(const OpenEnvelopeOptions& o) {
  const std::string envelope = TakeInputAtMost(o.envelope, "--envelope", kMaxEnvelopeLength,
                                               "the longest envelope that is opened");
  const ServerApp app({"", "", o.key, false});
  vraxeg_server_envelope opened{};
  vraxeg_server_status status{};
  if (vraxeg_server_open_envelope(app.get(), BytesOf(std::string_view(envelope)),
                                  BytesOf(std::string_view(o.a)), BytesOf(std::string_view(o.b)),
                                  &opened, &status) != VRAXEG_SERVER_OK) {
    std::fprintf(stderr, "error: the envelope does not open: %s\n", status.message);
    return 1;
  }
  std::vector<std::string> lines;
  for (size_t i = 0; i < opened.line_count; ++i) {
    lines.emplace_back(opened.lines[i], opened.line_lengths[i]);
  }
  vraxeg_server_envelope_clear(&opened);
  if (o.json) {
    PrintJson(EnvelopeJson(lines));
  } else {
    for (const std::string& line : lines) std::printf("%s\n", Shown(line).c_str());
  }
  return 0;
}

struct TypeName {
  DynamicType type;
  const char* javaName;
  int serverType;
};

constexpr TypeName kTypeNames[] = {
    {DynamicType::kString, "String", VRAXEG_SERVER_TYPE_STRING},
    {DynamicType::kInt, "int", VRAXEG_SERVER_TYPE_INT},
    {DynamicType::kFloat, "float", VRAXEG_SERVER_TYPE_FLOAT},
    {DynamicType::kBoolean, "boolean", VRAXEG_SERVER_TYPE_BOOLEAN},
    {DynamicType::kLong, "long", VRAXEG_SERVER_TYPE_LONG},
    {DynamicType::kByteArray, "byte[]", VRAXEG_SERVER_TYPE_BYTE_ARRAY},
};

int ServerTypeOf(DynamicType type) {
  for (const TypeName& entry : kTypeNames) {
    if (entry.type == type) return entry.serverType;
  }
  return VRAXEG_SERVER_TYPE_NONE;
}

const char* JavaNameOf(DynamicType type) {
  for (const TypeName& entry : kTypeNames) {
    if (entry.type == type) return entry.javaName;
  }
  return "?";
}

DynamicType ParseType(const std::string& text) {
  for (const TypeName& entry : kTypeNames) {
    if (text == entry.javaName || text == TypeTag(entry.type)) return entry.type;
  }
  throw UsageError("--type: \"" + Shown(text) +
                   "\" is none of String int float boolean long "
                   "byte[] (or their tags LString I F Z J [B)");
}

struct OpenStoredOptions {
  std::string imei, imsi, cert, storageKey, type;
  TextInput stored;
  bool json = false;
};

int OpenStored(const OpenStoredOptions& o) {
  const std::string stored = TakeInputAtMost(o.stored, "--text", kMaxStoredTextLength,
                                             "the longest stored text that is opened");
  if (!o.storageKey.empty() && !o.type.empty()) {
    throw UsageError("give the type by --storage-key or by --type, not both");
  }
  std::optional<DynamicType> type;
  std::string key;
  if (!o.storageKey.empty()) {
    DynamicType split;
    if (!SplitStorageKey(o.storageKey, &key, &split)) {
      throw UsageError("--storage-key: \"" + Shown(o.storageKey) +
                       "\" does not end in '%' and a "
                       "type tag (LString I F Z J [B)");
    }
    type = split;
  } else if (!o.type.empty()) {
    type = ParseType(o.type);
  }
  std::string imei = o.imei, imsi = o.imsi;
  if (imei.empty() || imsi.empty()) {
    throw UsageError("--imei and --imsi must not be empty: the app stores nothing without them");
  }
  CutIdentifiersAsRecorded(&imei, &imsi);
  const ServerApp app({"", o.cert, "", false});
  vraxeg_server_stored opened{};
  vraxeg_server_status status{};
  if (vraxeg_server_open_stored(app.get(), imei.c_str(), imsi.c_str(),
                                BytesOf(std::string_view(stored)),
                                type ? ServerTypeOf(*type) : VRAXEG_SERVER_TYPE_NONE, &opened,
                                &status) != VRAXEG_SERVER_OK) {
    if (status.code == VRAXEG_SERVER_BAD_ARGUMENT || status.code == VRAXEG_SERVER_NO_MEMORY) {
      throw ToolError(status.message);
    }
    std::fprintf(stderr, "error: the stored text does not open: %s\n", status.message);
    return 1;
  }
  SecretBytes valueText, value;
  valueText.get().assign(opened.value_text, opened.value_text_length);
  if (opened.value != nullptr) value.get().assign(opened.value, opened.value_length);
  vraxeg_server_stored_clear(&opened);
  if (o.json) {
    Json out;
    out["key"] = key.empty() ? Json() : TextJson(key);
    out["valueText"] = TextJson(valueText.get());
    out["type"] = type ? Json(JavaNameOf(*type)) : Json();
    out["value"] = type ? TextJson(value.get()) : Json();
    PrintJson(out);
    return 0;
  }
  if (!key.empty()) std::printf("key: %s\n", Shown(key).c_str());
  std::printf("value text: %s\n", Shown(valueText.get()).c_str());
  if (type) {
    std::printf("%s value: %s\n", JavaNameOf(*type), Shown(value.get()).c_str());
  }
  return 0;
}

}  // namespace

void AddReceiverCommands(CLI::App& app, std::vector<ServerCommand>* commands) {
  auto keygen = std::make_shared<KeygenOptions>();
  CLI::App* keygenCommand = app.add_subcommand(
      "receiver-keygen",
      "make a new 1024-bit RSA key pair for the party that receives SafeExtend envelopes: write "
      "its private key (PKCS #8 PEM, mode 600) and print the key text the library is built with");
  keygenCommand->add_option("-o,--out", keygen->out, "private key file to create (never replaced)")
      ->required();
  keygenCommand->footer(
      "The key text is 256 hex digits of the modulus, a line feed and the exponent as 6 hex "
      "digits: the value of kSafeExtendReceiverKey in the profile the library is built with.");
  commands->push_back({keygenCommand, [keygen] { return Keygen(*keygen); }});

  auto keyText = std::make_shared<KeyTextOptions>();
  CLI::App* keyTextCommand =
      app.add_subcommand("receiver-key", "print the key text of a receiving party's private key");
  keyTextCommand
      ->add_option("-k,--key", keyText->key,
                   "private key (PEM: PRIVATE KEY or RSA PRIVATE KEY, unencrypted)")
      ->required();
  commands->push_back({keyTextCommand, [keyText] { return KeyText(*keyText); }});

  auto envelope = std::make_shared<OpenEnvelopeOptions>();
  CLI::App* envelopeCommand = app.add_subcommand(
      "open-envelope",
      "open a SafeExtend envelope with the receiving party's private key and print the report's "
      "lines");
  envelopeCommand
      ->add_option("-k,--key", envelope->key,
                   "private key (PEM: PRIVATE KEY or RSA PRIVATE KEY, unencrypted)")
      ->required();
  envelopeCommand->add_option("--a", envelope->a, "text A the component passed")->required();
  envelopeCommand->add_option("--b", envelope->b, "text B the component passed")->required();
  envelopeCommand->add_option("--envelope", envelope->envelope.text, "the envelope (base64 text)")
      ->each([envelope](const std::string&) { envelope->envelope.textGiven = true; });
  envelopeCommand->add_option("--envelope-file", envelope->envelope.file,
                              "file holding the envelope (\"-\": standard input; at most 1 MiB)");
  envelopeCommand->add_flag("--json", envelope->json, "print the report as JSON (below)");
  envelopeCommand->footer(
      "Report lines, in order: the lower-case hex of the component's data, the application key, "
      "the time in seconds (when the app had one), the MMPid, then the lines of the extra data "
      "\"SafeExtend\" ('&' starts a line). Another key, other texts A and B, or a damaged "
      "envelope: an error with exit code 1.\n"
      "JSON (--json): componentData, appKey, time (a number: the third line when it is a decimal "
      "number; else null), mmpid, extraLines [text], and lines (all of them, in "
      "order); a line that is not UTF-8 is {\"hex\": ...}.");
  commands->push_back({envelopeCommand, [envelope] { return OpenEnvelope(*envelope); }});

  auto stored = std::make_shared<OpenStoredOptions>();
  CLI::App* storedCommand = app.add_subcommand(
      "open-stored",
      "decrypt a text the dynamic data store kept (for support), given the device's texts and "
      "the app's certificate");
  storedCommand->add_option("--imei", stored->imei, "the device identifier (IMEI) text")
      ->required();
  storedCommand->add_option("--imsi", stored->imsi, "the subscriber identifier (IMSI) text")
      ->required();
  storedCommand->add_option("--cert", stored->cert, kCertificateSourceHelp)->required();
  storedCommand->add_option("--text", stored->stored.text, "the stored (base64) text")
      ->each([stored](const std::string&) { stored->stored.textGiven = true; });
  storedCommand->add_option("--text-file", stored->stored.file,
                            "file holding the stored text (\"-\": standard input; at most 16 "
                            "MiB)");
  storedCommand->add_option("--storage-key", stored->storageKey,
                            "the storage key it was kept under (volume%I): names the type");
  storedCommand->add_option("--type", stored->type,
                            "the value's type: String int float boolean long byte[] (or LString I "
                            "F Z J [B)");
  storedCommand->add_flag("--json", stored->json,
                          "print {key, valueText, type, value} as JSON (null where not known)");
  storedCommand->footer(
      "Prints the value text, and with a type the value the app's get method returns (a byte "
      "array in lower-case hex). Other device texts, another certificate or a damaged text: an "
      "error with exit code 1.");
  commands->push_back({storedCommand, [stored] { return OpenStored(*stored); }});
}

std::string NewReceiverKeyFile(const std::string& path) {
  SecretBytes der;
  NewReceiverKeyDer(&der.get());
  gcry_control(GCRYCTL_CLOSE_RANDOM_DEVICE, 0);
  RsaPrivateKey key;
  const KeyReadStatus status = ReadRsaPrivateKeyDer(
      reinterpret_cast<const uint8_t*>(der.get().data()), der.get().size(), &key);
  if (status != KeyReadStatus::kOk || key.bits != kReceiverBits) {
    throw ToolError(std::string("the new key does not read back: ") + KeyReadStatusText(status));
  }
  const std::string text = KeyTextOf(key, "the new key");
  SecretBytes pem;
  pem.get() = PemOf(der.get());
  WriteNewPrivateFile(path, pem.get(), "a key file");
  return text;
}

}  // namespace vraxeg::tool
