// The server library's C surface, through its shared library alone: opens
// and their refusals, the verdicts and their refusals, the entitlement to
// expected values, and apps used from many threads at once. What the
// verdicts say about real app outputs is checked against hashlib and the
// library's own tokens, envelopes and stored texts in server_example_test.
#include "vraxeg/server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::string Certificate() {
  return std::string(VRAXEG_TEST_DATA_DIR) + "/dynamic/signing_certificate.der";
}

class ServerApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vraxeg-server-api-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    config_ = Write("app.json",
                    R"({"appKeys": [{"key": "21646297", "secret": "s0"},
                                     {"key": "23015764", "secret": "s1"}]})",
                    0600);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string Write(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
    return path;
  }

  // Open opens an app, failing the test when it does not open.
  vraxeg_server_app* Open(unsigned flags, bool withCertificate = true) {
    vraxeg_server_app_options options{};
    options.name = "shop";
    options.config_path = config_.c_str();
    const std::string cert = Certificate();
    options.certificate_path = withCertificate ? cert.c_str() : nullptr;
    options.flags = flags;
    vraxeg_server_app* app = nullptr;
    vraxeg_server_status status{};
    EXPECT_EQ(vraxeg_server_app_open(&options, &app, &status), VRAXEG_SERVER_OK) << status.message;
    return app;
  }

  std::string dir_, config_;
};

// Views: the bytes must outlive the struct.
vraxeg_server_bytes Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

vraxeg_server_call Call(const char* method, std::string_view data) {
  vraxeg_server_call call{};
  call.method = method;
  call.data = Bytes(data);
  return call;
}

vraxeg_server_output Value(std::string_view bytes) {
  vraxeg_server_output output{};
  output.kind = VRAXEG_SERVER_VALUE;
  output.value = Bytes(bytes);
  return output;
}

std::string Expected(vraxeg_server_app* app, const vraxeg_server_call& call) {
  vraxeg_server_answer answer{};
  vraxeg_server_status status{};
  EXPECT_EQ(vraxeg_server_expected(app, &call, &answer, &status), VRAXEG_SERVER_OK)
      << status.message;
  std::string value(reinterpret_cast<const char*>(answer.value), answer.value_length);
  vraxeg_server_answer_clear(&answer);
  return value;
}

TEST_F(ServerApiTest, OpenRefusesWhatItCannotRead) {
  const std::string badJson = Write("bad.json", "{\"appKeys\": [", 0600);
  const std::string unknownMember = Write("member.json", R"({"appKeys": [], "colour": 1})", 0600);
  const std::string notCert = Write("not.der", "not a certificate", 0600);
  const std::string notKey = Write("not.pem", "-----BEGIN PRIVATE KEY-----\n!!\n", 0600);
  const std::string missing = dir_ + "/missing.json";
  struct Case {
    const char* what;
    const char* name;
    const char* config;
    const char* certificate;
    const char* receiverKey;
    unsigned flags;
    int code;
    const char* inMessage;
  } const kCases[] = {
      {"no name", nullptr, config_.c_str(), nullptr, nullptr, 0, VRAXEG_SERVER_BAD_ARGUMENT,
       "name"},
      {"empty name", "", config_.c_str(), nullptr, nullptr, 0, VRAXEG_SERVER_BAD_ARGUMENT, "name"},
      {"name with a slash", "a/b", config_.c_str(), nullptr, nullptr, 0, VRAXEG_SERVER_BAD_ARGUMENT,
       "name"},
      {"unknown flag", "shop", config_.c_str(), nullptr, nullptr, 4, VRAXEG_SERVER_BAD_ARGUMENT,
       "flags"},
      {"missing configuration", "shop", missing.c_str(), nullptr, nullptr, 0,
       VRAXEG_SERVER_CONFIG_INVALID, "missing.json"},
      {"configuration not JSON", "shop", badJson.c_str(), nullptr, nullptr, 0,
       VRAXEG_SERVER_CONFIG_INVALID, "not valid UTF-8 JSON"},
      {"configuration with an unknown member", "shop", unknownMember.c_str(), nullptr, nullptr, 0,
       VRAXEG_SERVER_CONFIG_INVALID, "colour"},
      {"certificate that is none", "shop", config_.c_str(), notCert.c_str(), nullptr, 0,
       VRAXEG_SERVER_CERTIFICATE_INVALID, "not.der"},
      {"receiver key that is none", "shop", nullptr, nullptr, notKey.c_str(), 0,
       VRAXEG_SERVER_RECEIVER_KEY_INVALID, "not.pem"},
      // The configuration is read first: its refusal stands.
      {"both bad", "shop", badJson.c_str(), notCert.c_str(), nullptr, 0,
       VRAXEG_SERVER_CONFIG_INVALID, "not valid UTF-8 JSON"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    vraxeg_server_app_options options{};
    options.name = c.name;
    options.config_path = c.config;
    options.certificate_path = c.certificate;
    options.receiver_key_path = c.receiverKey;
    options.flags = c.flags;
    vraxeg_server_app* app = reinterpret_cast<vraxeg_server_app*>(&options);
    vraxeg_server_status status{};
    EXPECT_EQ(vraxeg_server_app_open(&options, &app, &status), c.code);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(app, nullptr);
    EXPECT_NE(std::strstr(status.message, c.inMessage), nullptr) << status.message;
  }
  vraxeg_server_app* app = nullptr;
  EXPECT_EQ(vraxeg_server_app_open(nullptr, &app, nullptr), VRAXEG_SERVER_BAD_ARGUMENT);
}

TEST_F(ServerApiTest, MessagesNeverHoldTheSecrets) {
  // A refused configuration names the member, never the texts around it.
  const std::string config = Write(
      "secret.json", R"({"appKeys": [{"key": "21646297", "secret": "TOPSECRET", "x": 1}]})", 0600);
  vraxeg_server_app_options options{};
  options.name = "shop";
  options.config_path = config.c_str();
  vraxeg_server_app* app = nullptr;
  vraxeg_server_status status{};
  ASSERT_EQ(vraxeg_server_app_open(&options, &app, &status), VRAXEG_SERVER_CONFIG_INVALID);
  EXPECT_EQ(std::strstr(status.message, "TOPSECRET"), nullptr) << status.message;

  // A mismatch report carries no value either.
  vraxeg_server_app* shop = Open(VRAXEG_SERVER_ALLOW_EXPECTED);
  const vraxeg_server_call call = Call("getZubSignByte", "data");
  const std::string expected = Expected(shop, call);
  const vraxeg_server_output wrong = Value("0000");
  ASSERT_EQ(vraxeg_server_verify(shop, &call, &wrong, nullptr, &status), VRAXEG_SERVER_MISMATCH);
  EXPECT_EQ(std::strstr(status.message, expected.c_str()), nullptr);
  vraxeg_server_app_close(shop);
}

TEST_F(ServerApiTest, ReadableConfigurationIsReportedThroughWarn) {
  const std::string open =
      Write("open.json", R"({"appKeys": [{"key": "k", "secret": "s"}]})", 0644);
  for (const auto& [path, warned] : {std::pair{open, true}, std::pair{config_, false}}) {
    std::vector<std::string> warnings;
    vraxeg_server_app_options options{};
    options.name = "shop";
    options.config_path = path.c_str();
    options.warn = [](void* context, const char* message) {
      static_cast<std::vector<std::string>*>(context)->push_back(message);
    };
    options.warn_context = &warnings;
    vraxeg_server_app* app = nullptr;
    ASSERT_EQ(vraxeg_server_app_open(&options, &app, nullptr), VRAXEG_SERVER_OK);
    vraxeg_server_app_close(app);
    ASSERT_EQ(warnings.size(), warned ? 1u : 0u) << path;
    if (warned) {
      EXPECT_NE(warnings[0].find("mode 644"), std::string::npos) << warnings[0];
    }
  }
}

TEST_F(ServerApiTest, VerdictsAndTheirRefusals) {
  vraxeg_server_app* app = Open(VRAXEG_SERVER_ALLOW_EXPECTED);
  vraxeg_server_app* certless = Open(0, false);
  const vraxeg_server_call sign = Call("getZubSignByte", "a=1&b=2");
  const std::string signature = Expected(app, sign);
  ASSERT_EQ(signature.size(), 32u);
  std::string flipped = signature;
  flipped[31] = flipped[31] == '0' ? '1' : '0';
  const std::string firstChanged = "x" + signature.substr(1);
  const std::string shorter = signature.substr(0, 31);

  vraxeg_server_call nullData = sign;
  nullData.data = {nullptr, 0};
  vraxeg_server_call noKey = sign;
  noKey.index = 7;
  const vraxeg_server_call unknown = Call("getSomething", "x");
  const vraxeg_server_call check = Call("getCheckSignatureNative", "1");

  vraxeg_server_output null{};
  null.kind = VRAXEG_SERVER_NULL;
  vraxeg_server_output exception{};
  exception.kind = VRAXEG_SERVER_EXCEPTION;
  exception.exception_message = "functionName:_XX_222_V_:errorCode:-2:extraData:0:preserve:0";
  vraxeg_server_output noRecord = exception;
  noRecord.exception_message = "functionName:_NS_Pb_0_:errorCode:-111:extraData:0:preserve:0";
  vraxeg_server_output garbled = exception;
  garbled.exception_message = "NullPointerException";
  vraxeg_server_output badKind{};
  badKind.kind = 9;

  struct Case {
    const char* what;
    const vraxeg_server_app* app;
    const vraxeg_server_call* call;
    vraxeg_server_output output;
    int code;
    int expectedKind;  // -1: not set
  } const kCases[] = {
      {"the app's signature", app, &sign, Value(signature), VRAXEG_SERVER_OK, VRAXEG_SERVER_VALUE},
      {"one digit off", app, &sign, Value(flipped), VRAXEG_SERVER_MISMATCH, VRAXEG_SERVER_VALUE},
      {"the first character changed", app, &sign, Value(firstChanged), VRAXEG_SERVER_MISMATCH,
       VRAXEG_SERVER_VALUE},
      {"a prefix of it", app, &sign, Value(shorter), VRAXEG_SERVER_MISMATCH, VRAXEG_SERVER_VALUE},
      {"null for a value", app, &sign, null, VRAXEG_SERVER_MISMATCH, VRAXEG_SERVER_VALUE},
      {"null data raises", app, &nullData, exception, VRAXEG_SERVER_OK, VRAXEG_SERVER_EXCEPTION},
      {"null data, another code", app, &nullData, noRecord, VRAXEG_SERVER_MISMATCH,
       VRAXEG_SERVER_EXCEPTION},
      {"no application key 7", app, &noKey, noRecord, VRAXEG_SERVER_OK, VRAXEG_SERVER_EXCEPTION},
      {"unknown method", app, &unknown, Value("x"), VRAXEG_SERVER_UNKNOWN_METHOD, -1},
      {"no certificate to mix in", certless, &check, Value("x"), VRAXEG_SERVER_NO_CERTIFICATE, -1},
      {"not an exception of the kit", app, &sign, garbled, VRAXEG_SERVER_BAD_OUTPUT, -1},
      {"no such kind", app, &sign, badKind, VRAXEG_SERVER_BAD_OUTPUT, -1},
      {"null app", nullptr, &sign, Value(signature), VRAXEG_SERVER_BAD_ARGUMENT, -1},
      {"null call", app, nullptr, Value(signature), VRAXEG_SERVER_BAD_ARGUMENT, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    int kind = -1;
    vraxeg_server_status status{};
    EXPECT_EQ(vraxeg_server_verify(c.app, c.call, &c.output, &kind, &status), c.code)
        << status.message;
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(kind, c.expectedKind);
    EXPECT_STRNE(status.message, "");
  }
  vraxeg_server_app_close(certless);
  vraxeg_server_app_close(app);
}

TEST_F(ServerApiTest, ExpectedValuesOnlyWhenTheAppAllowsThem) {
  vraxeg_server_app* verifier = Open(0);
  vraxeg_server_app* signer = Open(VRAXEG_SERVER_ALLOW_EXPECTED);
  EXPECT_EQ(vraxeg_server_app_flags(verifier), 0u);
  EXPECT_STREQ(vraxeg_server_app_name(signer), "shop");
  const vraxeg_server_call call = Call("getZubSignByte", "a=1");
  vraxeg_server_answer answer{};
  vraxeg_server_status status{};
  EXPECT_EQ(vraxeg_server_expected(verifier, &call, &answer, &status), VRAXEG_SERVER_NOT_ENTITLED);
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_EQ(answer.kind, 0);

  // An exception answer carries its record and the Java message.
  vraxeg_server_call raises = call;
  raises.index = 5;
  ASSERT_EQ(vraxeg_server_expected(signer, &raises, &answer, &status), VRAXEG_SERVER_OK);
  EXPECT_EQ(answer.kind, VRAXEG_SERVER_EXCEPTION);
  EXPECT_STREQ(answer.tag, "_NS_Pb_0_");
  EXPECT_EQ(answer.code, -111);
  EXPECT_STREQ(answer.exception_message,
               "functionName:_NS_Pb_0_:errorCode:-111:extraData:0:preserve:0");
  // A second answer into the same struct releases the first.
  ASSERT_EQ(vraxeg_server_expected(signer, &call, &answer, &status), VRAXEG_SERVER_OK);
  EXPECT_EQ(answer.kind, VRAXEG_SERVER_VALUE);
  EXPECT_EQ(answer.exception_message, nullptr);
  vraxeg_server_answer_clear(&answer);
  vraxeg_server_answer_clear(&answer);
  vraxeg_server_app_close(signer);
  vraxeg_server_app_close(verifier);
}

TEST_F(ServerApiTest, OpenersRefuseWhatTheAppWasNotOpenedWith) {
  vraxeg_server_app_options options{};
  options.name = "bare";
  vraxeg_server_app* bare = nullptr;
  ASSERT_EQ(vraxeg_server_app_open(&options, &bare, nullptr), VRAXEG_SERVER_OK);
  vraxeg_server_app* shop = Open(0);
  const std::string token = "2.4AAAA";
  vraxeg_server_token_request request{};
  request.token = Bytes(token);
  request.imei = "356938035643809";
  request.imsi = "310150123456789";
  request.key_text = "k";
  request.suite = 0x00200001;
  vraxeg_server_token opened{};
  struct Case {
    const char* what;
    const vraxeg_server_app* app;
    int32_t index;
    const char* keyText;
    int code;
  } const kCases[] = {
      {"no certificate", bare, 0, "k", VRAXEG_SERVER_NO_CERTIFICATE},
      {"no such application key", shop, 2, "k", VRAXEG_SERVER_NO_APP_KEY},
      {"empty key text", shop, 0, "", VRAXEG_SERVER_BAD_ARGUMENT},
      {"a token that is no sealed body", shop, -1, "k", VRAXEG_SERVER_TOKEN_BAD_SIZE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    request.index = c.index;
    request.key_text = c.keyText;
    vraxeg_server_status status{};
    EXPECT_EQ(vraxeg_server_open_token(c.app, &request, &opened, &status), c.code)
        << status.message;
    EXPECT_EQ(opened.payload, nullptr);
  }
  vraxeg_server_envelope envelope{};
  vraxeg_server_status status{};
  EXPECT_EQ(
      vraxeg_server_open_envelope(shop, Bytes("AAAA"), Bytes("a"), Bytes("b"), &envelope, &status),
      VRAXEG_SERVER_NO_RECEIVER_KEY);
  vraxeg_server_stored stored{};
  EXPECT_EQ(vraxeg_server_open_stored(bare, "1", "2", Bytes("AAAA"), 0, &stored, &status),
            VRAXEG_SERVER_NO_CERTIFICATE);
  EXPECT_EQ(vraxeg_server_open_stored(shop, "", "2", Bytes("AAAA"), 0, &stored, &status),
            VRAXEG_SERVER_BAD_ARGUMENT);
  EXPECT_EQ(vraxeg_server_open_stored(shop, "1", "2", Bytes("!!!!"), 0, &stored, &status),
            VRAXEG_SERVER_STORED_NOT_BASE64);
  EXPECT_EQ(vraxeg_server_open_stored(shop, "1", "2", Bytes("AAAA"), 7, &stored, &status),
            VRAXEG_SERVER_BAD_ARGUMENT);
  vraxeg_server_app_close(shop);
  vraxeg_server_app_close(bare);
}

TEST(ServerCodesTest, EveryCodeHasItsName) {
#define VRAXEG_SERVER_CODE_CASE_(name, value, meaning) {value, #name, meaning},
  struct Row {
    int value;
    const char* name;
    const char* meaning;
  } const kRows[] = {VRAXEG_SERVER_CODES(VRAXEG_SERVER_CODE_CASE_)};
#undef VRAXEG_SERVER_CODE_CASE_
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(vraxeg_server_code_name(row.value), row.name);
    EXPECT_STREQ(vraxeg_server_code_meaning(row.value), row.meaning);
  }
  EXPECT_STREQ(vraxeg_server_code_name(12345), "VRAXEG_SERVER_UNKNOWN_CODE");
  EXPECT_STREQ(vraxeg_server_property_name(5), "imei");
  EXPECT_EQ(vraxeg_server_property_name(VRAXEG_SERVER_PROPERTY_COUNT), nullptr);
}

// Two apps side by side and many threads through each: every verdict is
// the one a single thread gives (ThreadSanitizer watches the sharing).
TEST_F(ServerApiTest, AppsAreSharedByThreads) {
  vraxeg_server_app* first = Open(VRAXEG_SERVER_ALLOW_EXPECTED);
  const std::string other =
      Write("other.json", R"({"appKeys": [{"key": "k", "secret": "other"}]})", 0600);
  vraxeg_server_app_options options{};
  options.name = "other";
  options.config_path = other.c_str();
  options.flags = VRAXEG_SERVER_ALLOW_EXPECTED;
  vraxeg_server_app* second = nullptr;
  ASSERT_EQ(vraxeg_server_app_open(&options, &second, nullptr), VRAXEG_SERVER_OK);
  std::vector<std::string> data, firstSignatures, secondSignatures;
  for (int i = 0; i < 16; ++i) {
    data.push_back("request-" + std::to_string(i));
    firstSignatures.push_back(Expected(first, Call("getZubSignByte", data.back())));
    secondSignatures.push_back(Expected(second, Call("getZubSignByte", data.back())));
    ASSERT_NE(firstSignatures.back(), secondSignatures.back());
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const size_t i = static_cast<size_t>((t + round) % 16);
        const vraxeg_server_call call = Call("getZubSignByte", data[i]);
        const bool useFirst = (round % 2) == 0;
        const vraxeg_server_output own = Value(useFirst ? firstSignatures[i] : secondSignatures[i]);
        const vraxeg_server_output others =
            Value(useFirst ? secondSignatures[i] : firstSignatures[i]);
        vraxeg_server_app* app = useFirst ? first : second;
        if (vraxeg_server_verify(app, &call, &own, nullptr, nullptr) != VRAXEG_SERVER_OK) ++wrong;
        if (vraxeg_server_verify(app, &call, &others, nullptr, nullptr) != VRAXEG_SERVER_MISMATCH) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  vraxeg_server_app_close(second);
  vraxeg_server_app_close(first);
}

}  // namespace
