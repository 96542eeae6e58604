#include "store/server_verify.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/error_record.h"
#include "core/owned.h"
#include "store/secret_cipher.h"
#include "store/signing.h"
#include "store/signing_test_support.h"

namespace vraxeg::server {

void PrintTo(const Answer& a, std::ostream* os) {
  switch (a.kind) {
    case AnswerKind::kValue:
      *os << "value \"" << ::testing::PrintToString(a.value) << "\"";
      break;
    case AnswerKind::kNull:
      *os << "null";
      break;
    case AnswerKind::kException:
      *os << a.ExceptionText();
      break;
  }
}

namespace {

using test::BufferOf;
using test::Bytes;
using test::SampleServerConfig;
using test::SampleStore;

using Bytes_ = std::optional<std::string>;

// ---- The library's side, the operations the methods' handlers call,
// read the way the handlers read them (a DataContext's index -1 read as 0,
// a failure raised from the record, an empty signature raised as -304), on
// a runtime of the test's own.

struct LibQuery {
  StoreQuery q{};
  std::string ext;
  explicit LibQuery(const CallContext& c) {
    q.index = c.index == -1 ? 0 : c.index;
    q.category = c.category;
    q.type = c.type;
    q.kind = VO_STORE_QUERY_KIND_UNSET;
    if (c.extData.has_value()) {
      ext = c.extData->substr(0, c.extData->find('\0'));
      q.extData = ext.data();
    }
  }
};

Answer Raised(const ErrorRecord& err) {
  Answer a = Answer::Exception(err.tag, err.code, err.extra);
  a.preserve = err.preserve;
  return a;
}

Answer LibSignByte(Runtime& runtime, VoGlobalSlot slot, const char* tag, const std::string& data,
                   const CallContext& c) {
  LibQuery query(c);
  ErrorRecord err{};
  ByteBufferPtr in = BufferOf(data), out = NewByteBuffer();
  if (slot == VO_SLOT_SIGN_DISPATCHER) {
    SignDispatcher(runtime, in.get(), out.get(), &query.q, &err);
  } else {
    SignMd5Sandwich(runtime, in.get(), out.get(), &query.q, &err);
  }
  if (err.code != 0) return Raised(err);
  if (out->length == 0) return Answer::Exception(tag, -304, 0);
  return Answer::Value(Bytes(out.get()));
}

Answer LibZubToken(Runtime& runtime, const std::string& data, const std::string& key,
                   const CallContext& c) {
  LibQuery query(c);
  ErrorRecord err{};
  ByteBufferPtr in = BufferOf(data), out = NewByteBuffer(), extra = BufferOf(key);
  SignRequest(runtime, in.get(), out.get(), extra.get(), &query.q, &err);
  if (err.code != 0) return Raised(err);
  return Answer::Value(Bytes(out.get()));
}

Answer LibSignNative(Runtime& runtime, const std::string& parameters, const std::string& data,
                     const CallContext& c) {
  LibQuery query(c);
  ErrorRecord err{};
  ByteBufferPtr params = BufferOf(parameters), bytes = BufferOf(data);
  CText text(SignExternalRequest(runtime, params.get(), bytes.get(), &query.q, &err));
  if (err.code != 0) return Raised(err);
  if (text == nullptr) return Answer::Exception("_XX_220_V_", -301, 0);
  return Answer::Value(text.get());
}

Answer LibCheckSignature(Runtime& runtime, const std::string& text, const CallContext& c) {
  LibQuery query(c);
  ErrorRecord err{};
  ByteBufferPtr in = BufferOf(text), out = NewByteBuffer();
  SignMixed(runtime, out.get(), in.get(), &query.q, &err);
  if (err.code != 0) return Raised(err);
  return Answer::Value(Bytes(out.get()));
}

Answer LibCrypt(Runtime& runtime, VoGlobalSlot slot, const std::string& data,
                const CallContext& c) {
  LibQuery query(c);
  ErrorRecord err{};
  ByteBufferPtr in = BufferOf(data);
  ByteBuffer* holder = nullptr;
  if (slot == VO_SLOT_ENCRYPT_WITH_SECRET) {
    EncryptWithSecret(runtime, in.get(), &holder, &query.q, &err);
  } else {
    DecryptWithSecret(runtime, in.get(), &holder, &query.q, &err);
  }
  ByteBufferPtr result(holder);
  if (err.code != 0) return Raised(err);
  if (result == nullptr || result->length == 0) return Answer::Null();
  return Answer::Value(Bytes(result.get()));
}

std::vector<CallContext> Contexts() {
  std::vector<CallContext> contexts;
  for (int index : {0, -1, 1, 2, 3, 13, -2, 256}) contexts.push_back(CallContext{index, 0, 0, {}});
  for (const char* ext : {"app-key-one", "app-key-two", "nobody", ""}) {
    contexts.push_back(CallContext{0, 0, 0, std::string(ext)});
  }
  contexts.push_back(CallContext{0, 0, 0, std::string("app-key-two\0tail", 16)});
  for (int category : {1, 2, 3}) contexts.push_back(CallContext{1, category, 0, {}});
  contexts.push_back(CallContext{0, 1, 1, {}});
  contexts.push_back(CallContext{2, 2, 0, std::string("app-key-zero")});
  return contexts;
}

std::string Describe(const CallContext& c) {
  return "index " + std::to_string(c.index) + " category " + std::to_string(c.category) + " type " +
         std::to_string(c.type) +
         (c.extData.has_value() ? " extData " + ::testing::PrintToString(*c.extData) : "");
}

void ExpectSame(const Answer& server, const Answer& library) {
  EXPECT_EQ(server, library);
  EXPECT_TRUE(AnswersMatch(server, library));
}

// Every method, every context, every input: the library's answer equals
// the server's.
TEST(ServerVerifyTest, LibraryEqualsServer) {
  SampleStore store;
  const ServerConfig config = SampleServerConfig();
  std::vector<std::string> inputs = test::InputTable();
  inputs.push_back("SSO=s&DEV=d&IMEI=i&IMSI=m&TIME=9");
  inputs.push_back("API=a^V=v^IMEI=e^IMSI=s");
  inputs.push_back("ECODE=x^API=a^V=1.0^IMEI=e^IMSI=s^TIME=2^more");
  for (const CallContext& c : Contexts()) {
    SCOPED_TRACE(Describe(c));
    for (const std::string& input : inputs) {
      SCOPED_TRACE(::testing::PrintToString(input.substr(0, 60)));
      ExpectSame(GetZubSignByte(config, input, c),
                 LibSignByte(store, VO_SLOT_SIGN_MD5_SANDWICH, "_XX_222_V_", input, c));
      ExpectSame(GetExternalSignByte(config, input, c),
                 LibSignByte(store, VO_SLOT_SIGN_DISPATCHER, "getExternalSignNative", input, c));
      for (const std::string& key : {std::string("key"), std::string(""), input}) {
        ExpectSame(GetZubToken(config, input, key, c), LibZubToken(store, input, key, c));
      }
      ExpectSame(GetSignNative(config, input, "payload", c),
                 LibSignNative(store, input, "payload", c));
      ExpectSame(GetSignNative(config, "API=a^V=v^IMEI=e^IMSI=s^TIME=1", input, c),
                 LibSignNative(store, "API=a^V=v^IMEI=e^IMSI=s^TIME=1", input, c));
      ExpectSame(GetCheckSignatureNative(config, input, c), LibCheckSignature(store, input, c));
      const Answer put = PutN(config, input, c);
      ExpectSame(put, LibCrypt(store, VO_SLOT_ENCRYPT_WITH_SECRET, input, c));
      ExpectSame(GetN(config, input, c), LibCrypt(store, VO_SLOT_DECRYPT_WITH_SECRET, input, c));
      if (put.kind == AnswerKind::kValue) {
        const Answer back = GetN(config, put.value, c);
        ExpectSame(back, LibCrypt(store, VO_SLOT_DECRYPT_WITH_SECRET, put.value, c));
        EXPECT_EQ(back, Answer::Value(input));
      }
    }
  }
}

// Odd base64 texts: the server reads them as the library does.
TEST(ServerVerifyTest, BaseSixtyFourReadingEqualsTheLibrary) {
  SampleStore store;
  const ServerConfig config = SampleServerConfig();
  const std::string good = "BBz5Hl3fTwlHcxAHEHcQ0g==";
  const std::string texts[] = {
      good,
      " BBz5Hl3f\r\nTwlHcxAH EHcQ0g==\t",
      "BBz5Hl3fTwlHcxAHEHcQ0g",
      "BBz5Hl3fTwlHcxAHEHcQ0g=",
      "BBz5Hl3fTwlHcxAHEHcQ0g===",
      "BBz5Hl3fTwlHcxAHEHcQ0g= =",
      "BBz5Hl3fTwlHcxAHEHcQ0gAA",
      "BBz5Hl3fTwlHcxAHEHcQ0g==BBz5",
      "BBz5Hl3fTwlHcxAH=HcQ0g==",
      "====",
      "    ",
      std::string("BBz5Hl3fTwlHcxAH\0HcQ0g==", 24),
      "hlvC3Fesd746AIJXuatwod/esr9VOJmN6sqXr1U7jok=",
      "hlvC3Fesd746AIJXuatwod/esr9VOJmN6sqXr1U7jok",
      "hlvC3Fesd746AIJXuatwod/esr9VOJmN6sqXr1U7jo==",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    for (int index : {0, 1}) {
      const CallContext c{index, 0, 0, {}};
      ExpectSame(GetN(config, text, c), LibCrypt(store, VO_SLOT_DECRYPT_WITH_SECRET, text, c));
    }
  }
}

// Known answers from Python's hashlib and openssl enc over the sample
// configuration; no store is involved.
TEST(ServerVerifyTest, KnownAnswers) {
  const ServerConfig config = SampleServerConfig();
  const CallContext zero{};
  EXPECT_EQ(GetZubSignByte(config, "abc", zero), Answer::Value("F4CBB794E1849E3888DF1BCE48199F6F"));
  EXPECT_EQ(GetZubSignByte(config, "x=1&y=2", CallContext{0, 0, 0, std::string("app-key-two")}),
            Answer::Value("1DA2212940CC90361E97B9495ABE53C7"));
  EXPECT_EQ(GetExternalSignByte(config, "a=b=c", zero),
            Answer::Value("2bf81525ecd691b78223fadff87c2499"));
  EXPECT_EQ(GetExternalSignByte(config, "DEV=d&X&SSO=s", CallContext{0, 1, 0, {}}),
            Answer::Value("9b244607ba420f79eaf13962c14e03f2"));
  EXPECT_EQ(GetExternalSignByte(config, "abc", CallContext{0, 2, 0, {}}),
            Answer::Value("af5e53be3a23ea14a040a85d025bf9c5b9c21b7a"));
  EXPECT_EQ(GetZubToken(config, "data", "key", zero),
            Answer::Value("c8310a4f58f54064a3989a3c4e7a62a1"));
  EXPECT_EQ(GetSignNative(config, "API=x^API=a^V=v^IMEI=e^IMSI=s^TIME=123", "payload", zero),
            Answer::Value("7e1a6f6ad804414bc55526a79d74eb07"));
  EXPECT_EQ(GetSignNative(config, "ECODE=E9^API=a2^V=v^IMEI=e^IMSI=s", std::nullopt, zero),
            Answer::Value("85c7938961952f1834daf2c413b3ca78"));
  EXPECT_EQ(GetCheckSignatureNative(config, "12345", zero),
            Answer::Value("e6c96855fb4335e9e5ce6fd3c43fb2ae"));
  EXPECT_EQ(PutN(config, "hello", zero), Answer::Value("BBz5Hl3fTwlHcxAHEHcQ0g=="));
  EXPECT_EQ(PutN(config, "0123456789abcdef", zero),
            Answer::Value("hlvC3Fesd746AIJXuatwod/esr9VOJmN6sqXr1U7jok="));
  EXPECT_EQ(
      GetN(config, "pDgUSB5TmQSY2MaaIknPZA==", CallContext{0, 0, 0, std::string("app-key-two")}),
      Answer::Value("hello"));
}

// The methods' own argument failures, which the handlers raise before any
// operation runs.
TEST(ServerVerifyTest, NullArgumentsAndFailureTexts) {
  const ServerConfig config = SampleServerConfig();
  const CallContext zero{};
  const struct {
    Answer answer;
    const char* text;  // null: no exception
  } kCases[] = {
      {GetZubSignByte(config, std::nullopt, zero),
       "functionName:_XX_222_V_:errorCode:-2:extraData:0:preserve:0"},
      {GetExternalSignByte(config, std::nullopt, zero),
       "functionName:getExternalSignNative:errorCode:-2:extraData:0:preserve:0"},
      {GetExternalSignByte(config, "x", CallContext{0, 3, 0, {}}),
       "functionName:getExternalSignNative:errorCode:-304:extraData:0:preserve:0"},
      {GetZubToken(config, std::nullopt, "k", zero),
       "functionName:_XX_221_V_:errorCode:-2:extraData:1:preserve:0"},
      {GetZubToken(config, "d", std::nullopt, zero),
       "functionName:_XX_221_V_:errorCode:-33:extraData:3:preserve:0"},
      {GetZubToken(config, "d", "", zero),
       "functionName:_XXYYYA_DO__________:errorCode:-2:extraData:4:preserve:0"},
      {GetSignNative(config, std::nullopt, std::nullopt, zero),
       "functionName:_XXYYYA_CO__________:errorCode:-2:extraData:0:preserve:0"},
      {GetCheckSignatureNative(config, std::nullopt, zero),
       "functionName:_CF_200_V_:errorCode:-33:extraData:0:preserve:0"},
      {GetZubSignByte(config, "d", CallContext{0, 0, 0, std::string("nobody")}),
       "functionName:_NS_Pb_0_:errorCode:-111:extraData:0:preserve:0"},
      {PutN(config, std::nullopt, zero), nullptr},
      {PutN(config, "", zero), nullptr},
      {GetN(config, std::nullopt, zero), nullptr},
      {GetN(config, "not base64", zero), nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "null");
    if (c.text == nullptr) {
      EXPECT_EQ(c.answer.kind, AnswerKind::kNull);
    } else {
      EXPECT_EQ(c.answer.kind, AnswerKind::kException);
      EXPECT_EQ(c.answer.ExceptionText(), c.text);
    }
  }
  // Without the package key the mixed signature cannot be computed.
  ServerConfig keyless = config;
  keyless.publicKey.clear();
  EXPECT_EQ(GetCheckSignatureNative(keyless, "1", zero).ExceptionText(),
            "functionName:_SCD_a_2AS_:errorCode:-34:extraData:0:preserve:0");
}

TEST(ServerVerifyTest, ConstantTimeComparison) {
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals(std::string("a\0b", 3), std::string("a\0b", 3)));
  EXPECT_FALSE(ConstantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abcd"));
  EXPECT_FALSE(ConstantTimeEquals("F4CB", "f4cb"));
  EXPECT_TRUE(AnswersMatch(Answer::Null(), Answer::Null()));
  EXPECT_FALSE(AnswersMatch(Answer::Null(), Answer::Value("")));
  EXPECT_FALSE(AnswersMatch(Answer::Value("x"), Answer::Value("y")));
  EXPECT_FALSE(AnswersMatch(Answer::Exception("t", -2, 0), Answer::Exception("t", -2, 1)));
  EXPECT_TRUE(AnswersMatch(Answer::Exception("t", -2, 1), Answer::Exception("t", -2, 1)));
}

}  // namespace
}  // namespace vraxeg::server
