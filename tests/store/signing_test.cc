/*
 * Tests the request-signing operations over a sample store of application keys and secrets. Small
 * helpers wrap input text in buffers, run one operation on a given runtime and return its output
 * as a string, so most cases compare strings and the error record. The slot tests check that the
 * global function table points at these operations and that calls through it match direct calls on
 * a separate store. The remaining tests fix the signatures themselves, the inputs that sign alike,
 * what happens to the buffers and the query, and the order in which failures are found. The last
 * test swaps table entries to drive the failures of the operations' own helpers.
 */
#include "store/signing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/error_record.h"
#include "core/owned.h"
#include "store/secret_cipher.h"
#include "store/signing_test_support.h"
#include "vraxeg/encoding.h"
#include "vraxeg/global_name.h"

namespace vraxeg {
namespace {

using test::BufferOf;
using test::Bytes;
using test::ExpectRecord;
using test::InChild;
using test::ProcessSampleStore;
using test::Query;
using test::SampleStore;

// Tags that the operations put in the error record. A tag tells which routine failed, not which
// one was called: the dispatcher's SHA-1 scheme fails with kSandwichTag, and its value and SSO
// schemes have tags of their own.
constexpr char kSandwichTag[] = "_XXYYYA_EO__________";
constexpr char kRequestTag[] = "_XXYYYA_DO__________";
constexpr char kExternalTag[] = "_XXYYYA_CO__________";
constexpr char kDispatcherTag[] = "_XWQX_232_ZXFASDDAASFWE_";

// The operations on a runtime's store; the helpers' results are the output.
std::string Sandwich(Runtime& runtime, std::string_view input, Query query, ErrorRecord* err) {
  // The query comes in by value, so an index that the operation writes back changes only this copy
  // and one Query can serve several calls. A test that inspects the query or the input afterwards
  // has to call the operation itself.
  ByteBufferPtr in = BufferOf(input), out = NewByteBuffer();
  SignMd5Sandwich(runtime, in.get(), out.get(), query.get(), err);
  return Bytes(out.get());
}

// Returns the output bytes and hands the dispatcher's own return value out through result when the
// caller wants it. The two are separate answers: an unknown scheme returns 0 and leaves the output
// as it was.
std::string Dispatch(Runtime& runtime, std::string_view input, Query query, ErrorRecord* err,
                     int* result = nullptr) {
  ByteBufferPtr in = BufferOf(input), out = NewByteBuffer();
  const int r = SignDispatcher(runtime, in.get(), out.get(), query.get(), err);
  if (result != nullptr) *result = r;
  return Bytes(out.get());
}

// The argument order differs from SignRequest, which takes the output before the extra data.
std::string Request(Runtime& runtime, std::string_view input, std::string_view extra, Query query,
                    ErrorRecord* err) {
  ByteBufferPtr in = BufferOf(input), out = NewByteBuffer(), ex = BufferOf(extra);
  SignRequest(runtime, in.get(), out.get(), ex.get(), query.get(), err);
  return Bytes(out.get());
}

// A null data pointer passes a null buffer, which is a valid request without data. A failed call
// shows up as the text "<null>", so tests can tell it from an empty signature.
std::string External(Runtime& runtime, std::string_view parameters, const char* data, Query query,
                     ErrorRecord* err) {
  ByteBufferPtr params = BufferOf(parameters);
  ByteBufferPtr bytes = data != nullptr ? BufferOf(data) : nullptr;
  return test::TakeText(SignExternalRequest(runtime, params.get(), bytes.get(), query.get(), err));
}

// The operations are overloaded, with and without a Runtime, so their bare address is ambiguous.
// The parameter type SlotType<kSlot> selects the overload that belongs to the slot, and the cast
// makes it comparable with the untyped table entry.
template <VoGlobalSlot kSlot>
VoSlot Entry(SlotType<kSlot> fn) {
  return reinterpret_cast<VoSlot>(fn);
}

TEST(SigningTest, SlotsHoldTheOperations) {
  EXPECT_EQ(GlobalName[VO_SLOT_SIGN_DISPATCHER], Entry<VO_SLOT_SIGN_DISPATCHER>(&SignDispatcher));
  EXPECT_EQ(GlobalName[VO_SLOT_SIGN_MD5_SANDWICH],
            Entry<VO_SLOT_SIGN_MD5_SANDWICH>(&SignMd5Sandwich));
  EXPECT_EQ(GlobalName[VO_SLOT_SIGN_REQUEST], Entry<VO_SLOT_SIGN_REQUEST>(&SignRequest));
  EXPECT_EQ(GlobalName[VO_SLOT_SIGN_EXTERNAL_REQUEST],
            Entry<VO_SLOT_SIGN_EXTERNAL_REQUEST>(&SignExternalRequest));
}

// The routines the slots hold read the process's store, which loads once
// per process: in a child, each slot's answer equals its overload's on a
// runtime over the same image, successes and failures alike.
TEST(SigningTest, SlotsServeTheProcessStore) {
  // The own store is the reference: every block below calls the slot first, then the overload
  // taking a Runtime, and expects equal output and equal error records.
  InChild([] {
    ProcessSampleStore process;
    SampleStore own;
    // The queries cover a plain index, -1 for the default key, another index with the SHA-1
    // scheme, a key text that is found, one that is not, and an index past the stored keys.
    const Query kQueries[] = {Query(0),
                              Query(-1, 1),
                              Query(1, 2),
                              Query(0, 0, 0, "app-key-two"),
                              Query(0, 0, 0, "nobody"),
                              Query(7)};
    for (const Query& query : kQueries) {
      // The trace number joins index and category: index 1 with category 2 shows as 102, and index
      // -1 with category 1 as -99.
      SCOPED_TRACE(query.q.index * 100 + query.q.category);
      // Each input suits one scheme: the first has a value after '=', the second has SSO fields
      // split by '&', the third has external parameters split by '^'. Running all of them through
      // every operation also compares failures, since the first two have no API parameter for the
      // external request.
      for (const char* input : {"a=b=c", "SSO=s&DEV=d&TIME=t", "API=a^V=v^IMEI=e^IMSI=s^TIME=1"}) {
        SCOPED_TRACE(input);
        // Both records live through all the blocks for one input. They see the same sequence of
        // calls, so whatever one call leaves behind for the next is the same on both sides.
        ErrorRecord slotErr{}, ownErr{};
        const auto sameRecord = [&] {
          EXPECT_STREQ(slotErr.tag, ownErr.tag);
          EXPECT_EQ(slotErr.code, ownErr.code);
          EXPECT_EQ(slotErr.extra, ownErr.extra);
        };
        {
          // Input and query are fresh for each call because the operations may change them: the
          // value scheme rewrites its input, and a key text is resolved into the query's index.
          ByteBufferPtr in = BufferOf(input), out = NewByteBuffer();
          Query q = query;
          Slot<VO_SLOT_SIGN_MD5_SANDWICH>()(in.get(), out.get(), q.get(), &slotErr);
          EXPECT_EQ(Bytes(out.get()), Sandwich(own, input, query, &ownErr));
          sameRecord();
        }
        {
          // The return value is compared as well as the bytes, since the dispatcher reports
          // through both.
          ByteBufferPtr in = BufferOf(input), out = NewByteBuffer();
          Query q = query;
          const int r = Slot<VO_SLOT_SIGN_DISPATCHER>()(in.get(), out.get(), q.get(), &slotErr);
          int ownResult = 0;
          EXPECT_EQ(Bytes(out.get()), Dispatch(own, input, query, &ownErr, &ownResult));
          EXPECT_EQ(r, ownResult);
          sameRecord();
        }
        {
          ByteBufferPtr in = BufferOf(input), out = NewByteBuffer(), extra = BufferOf("k");
          Query q = query;
          Slot<VO_SLOT_SIGN_REQUEST>()(in.get(), out.get(), extra.get(), q.get(), &slotErr);
          EXPECT_EQ(Bytes(out.get()), Request(own, input, "k", query, &ownErr));
          sameRecord();
        }
        {
          ByteBufferPtr in = BufferOf(input), data = BufferOf("d");
          Query q = query;
          const std::string slotText = test::TakeText(
              Slot<VO_SLOT_SIGN_EXTERNAL_REQUEST>()(in.get(), data.get(), q.get(), &slotErr));
          EXPECT_EQ(slotText, External(own, input, "d", query, &ownErr));
          sameRecord();
        }
        {
          // This operation takes its output buffer first, unlike the other slots, so swapped
          // arguments would still compile.
          ByteBufferPtr in = BufferOf(input), out = NewByteBuffer(), ownOut = NewByteBuffer();
          Query q = query, ownQ = query;
          Slot<VO_SLOT_SIGN_MIXED>()(out.get(), in.get(), q.get(), &slotErr);
          SignMixed(own, ownOut.get(), in.get(), ownQ.get(), &ownErr);
          EXPECT_EQ(Bytes(out.get()), Bytes(ownOut.get()));
          sameRecord();
        }
        // The two slots share one function type, so a single typed call can serve both and the
        // loop variable decides which overload is the reference.
        for (VoGlobalSlot slot : {VO_SLOT_ENCRYPT_WITH_SECRET, VO_SLOT_DECRYPT_WITH_SECRET}) {
          const bool encrypt = slot == VO_SLOT_ENCRYPT_WITH_SECRET;
          // Decryption gets a fixed text instead of the loop's input, so it repeats the same case
          // for each of the three inputs; only encryption varies with them.
          const std::string data = encrypt ? std::string(input) : "BBz5Hl3fTwlHcxAHEHcQ0g==";
          ByteBufferPtr in = BufferOf(data), ownIn = BufferOf(data);
          Query q = query, ownQ = query;
          ByteBuffer* holder = nullptr;
          ByteBuffer* ownHolder = nullptr;
          const int code = SlotAs<VoSecretCryptFn>(slot)(in.get(), &holder, q.get(), &slotErr);
          const int ownCode =
              encrypt ? EncryptWithSecret(own, ownIn.get(), &ownHolder, ownQ.get(), &ownErr)
                      : DecryptWithSecret(own, ownIn.get(), &ownHolder, ownQ.get(), &ownErr);
          // The routines return a new buffer through the holder, or leave it null on failure.
          // Wrapping both here releases them even when an expectation below fails.
          ByteBufferPtr result(holder), ownResult(ownHolder);
          EXPECT_EQ(code, ownCode);
          EXPECT_EQ(result != nullptr ? Bytes(result.get()) : "<none>",
                    ownResult != nullptr ? Bytes(ownResult.get()) : "<none>");
          sameRecord();
        }
      }
    }
  });
}

// Expected values from Python's hashlib over the sample configuration
// (application key i "app-key-…", secret "secret-…").
TEST(SigningTest, SignaturesMatchHashlib) {
  SampleStore store;
  ErrorRecord err{};
  // The category picks the scheme: 0 signs the value, 1 the SSO fields, 2 the SHA-1 sandwich. For
  // "a=b=c" the signed value is "b=c", because only the first '=' splits. In "DEV=d&X&SSO=s" the
  // scan ends at X, so SSO is never read and only d counts.
  const struct {
    const char* name;
    std::string input;
    int category;
    const char* expected;
  } kDispatched[] = {
      {"value after the first '='", "a=b=c", 0, "2bf81525ecd691b78223fadff87c2499"},
      {"value without '='", "plain", 0, "1361bf946d59b1134c89e9e00b74bc00"},
      {"sso all parameters", "TIME=t1&IMSI=m1&SSO=s1&IMEI=i1&DEV=d1", 1,
       "09ff5d0b019ea3534f753c7606e956d5"},
      {"sso scan stops at a part without '='", "DEV=d&X&SSO=s", 1,
       "9b244607ba420f79eaf13962c14e03f2"},
      {"sso later name overrides", "SSO=s&SSO=t", 1, "5d30a2023df6ca3fb2c83591b25683ba"},
      {"sha1 sandwich", "abc", 2, "af5e53be3a23ea14a040a85d025bf9c5b9c21b7a"},
  };
  for (const auto& c : kDispatched) {
    SCOPED_TRACE(c.name);
    int result = 0;
    EXPECT_EQ(Dispatch(store, c.input, Query(0, c.category), &err, &result), c.expected);
    EXPECT_EQ(err.code, 0);
    EXPECT_EQ(result, 1);
  }

  // Unlike the dispatched schemes, this one answers in upper-case hex, and an empty input still
  // signs. The binary case is built with an explicit length of 4, because its first byte is 0 and
  // a plain literal would end there. Index -1 stands for index 0.
  const struct {
    std::string input;
    Query query;
    const char* expected;
  } kSandwiches[] = {
      {"", Query(0), "6ADC30EAC280FA8DBEC0AB922873C646"},
      {"abc", Query(-1), "F4CBB794E1849E3888DF1BCE48199F6F"},
      {std::string("\x00\x01\xff=", 4), Query(0), "791AD70BC8D82EA9FAF1F90AB0C5E5E3"},
      {"x=1&y=2", Query(0, 0, 0, "app-key-two"), "1D9EFA26213A1F29C435974187D12BD3"},
  };
  for (const auto& c : kSandwiches) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Sandwich(store, c.input, c.query, &err), c.expected);
    EXPECT_EQ(err.code, 0);
  }

  EXPECT_EQ(Request(store, "data", "key", Query(0), &err), "c8310a4f58f54064a3989a3c4e7a62a1");
  EXPECT_EQ(err.code, 0);
  // API given twice: the later value counts; a part without '=' is skipped.
  for (const char* parameters :
       {"API=x^API=a^V=v^IMEI=e^IMSI=s^TIME=123", "junk^API=a^V=v^IMEI=e^IMSI=s^TIME=123"}) {
    // Both strings have exactly six parts, the most the split makes, so TIME still stands alone as
    // the sixth. One more part in front would push TIME into the remainder of the sixth part.
    SCOPED_TRACE(parameters);
    EXPECT_EQ(External(store, parameters, "payload", Query(0), &err),
              "7e1a6f6ad804414bc55526a79d74eb07");
    EXPECT_EQ(err.code, 0);
  }
  // TIME and the data buffer are both optional: this request has neither and still signs.
  EXPECT_EQ(External(store, "ECODE=E9^API=a2^V=v^IMEI=e^IMSI=s", nullptr, Query(0), &err),
            "85c7938961952f1834daf2c413b3ca78");
  EXPECT_EQ(err.code, 0);
}

// What the schemes leave out of the signed bytes: requests that differ
// only there sign alike, so the backend must read its fields from what the
// scheme signs, never from the rest of the request. Nothing in any scheme
// varies between calls: the same request always signs the same, and only a
// time or nonce inside the signed fields stops a replay.
TEST(SigningTest, DifferentRequestsThatSignAlike) {
  SampleStore store;
  using Signer = std::function<std::string(ErrorRecord*)>;
  // Each maker returns a deferred call. The input is captured by value because the Signer outlives
  // the maker's parameter, while the store is captured by reference and must outlive the table of
  // cases.
  const auto value = [&](std::string input) {
    return Signer(
        [&store, input](ErrorRecord* err) { return Dispatch(store, input, Query(0), err); });
  };
  const auto sso = [&](std::string input) {
    return Signer(
        [&store, input](ErrorRecord* err) { return Dispatch(store, input, Query(0, 1), err); });
  };
  // The token scheme needs two texts, the data and the key text, so that a case can move bytes
  // from one to the other.
  const auto token = [&](std::string input, std::string keyText) {
    return Signer([&store, input, keyText](ErrorRecord* err) {
      return Request(store, input, keyText, Query(0), err);
    });
  };
  const auto external = [&](std::string parameters) {
    return Signer([&store, parameters](ErrorRecord* err) {
      return External(store, parameters, "data", Query(0), err);
    });
  };
  const auto sandwich = [&](std::string input) {
    return Signer(
        [&store, input](ErrorRecord* err) { return Sandwich(store, input, Query(0), err); });
  };
  // The pairs differ in the request but not in the signed bytes. SSO values ab and c join to abc,
  // and so do a and bc. For the external request, a&b with v and a with b&v both become a&b&v once
  // joined by '&'.
  const struct {
    const char* name;
    Signer first;
    Signer second;
  } kCases[] = {
      {"value: the name before '=' is not signed", value("amount=100"), value("refund=100")},
      {"sso: the fields meet without separators", sso("SSO=ab&DEV=c"), sso("SSO=a&DEV=bc")},
      {"sso: names it does not know are not signed", sso("SSO=s&AMOUNT=1"),
       sso("SSO=s&AMOUNT=900")},
      {"sso: nothing after a part without '='", sso("SSO=s&X&TIME=1"), sso("SSO=s&X&TIME=2")},
      {"token: data and key text meet without a separator", token("ab", "c"), token("a", "bc")},
      {"external: an '&' inside a value moves the fields", external("API=a&b^V=v^IMEI=e^IMSI=s"),
       external("API=a^V=b&v^IMEI=e^IMSI=s")},
      {"external: names it does not know are not signed",
       external("API=a^V=v^IMEI=e^IMSI=s^TIME=1^AMOUNT=1"),
       external("API=a^V=v^IMEI=e^IMSI=s^TIME=1^AMOUNT=900")},
      {"sandwich: the same request signed again", sandwich("order=7&amount=100"),
       sandwich("order=7&amount=100")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ErrorRecord err{};
    // Both calls must succeed and the first must give text. Without these checks two failures
    // would return equal strings and the case would pass without comparing any signature.
    const std::string first = c.first(&err);
    EXPECT_EQ(err.code, 0);
    const std::string second = c.second(&err);
    EXPECT_EQ(err.code, 0);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
  }
}

TEST(SigningTest, BuffersAndQueryAfterSigning) {
  SampleStore store;
  ErrorRecord err{};
  // The key text resolves to its index, written back into the query.
  Query byText(7, 0, 0, "app-key-two");
  ByteBufferPtr in = BufferOf("a=b=c"), out = NewByteBuffer();
  // Index 7 lies past the stored keys, so the success and the index 2 that follows show that the
  // text decided, not the starting index.
  EXPECT_EQ(SignDispatcher(store, in.get(), out.get(), byText.get(), &err), 1);
  EXPECT_EQ(byText.q.index, 2);
  // The value scheme keeps the value in the input, and no secret.
  EXPECT_EQ(Bytes(in.get()), "b=c");
  // The read goes 10 bytes past the 3 bytes of "b=c", because a secret appended for hashing and
  // then cut off would remain in memory beyond the length. It relies on the buffer owning at least
  // 13 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in->data), 3 + 10).find("secret"),
            std::string::npos);

  Query minusOne(-1);
  ByteBufferPtr sandwich = BufferOf("held:");
  ByteBufferPtr data = BufferOf("abc");
  SignMd5Sandwich(store, data.get(), sandwich.get(), minusOne.get(), &err);
  // The default index -1 is written back as 0, the key it resolves to.
  EXPECT_EQ(minusOne.q.index, 0);
  // Appended to what the output held, in upper case.
  EXPECT_EQ(Bytes(sandwich.get()), "held:F4CBB794E1849E3888DF1BCE48199F6F");

  // SSO splits in place: a 0 byte is appended and separators become 0.
  ByteBufferPtr sso = BufferOf("SSO=s&DEV=d");
  ByteBufferPtr ssoOut = NewByteBuffer();
  Query zero(0, 1);
  SignDispatcher(store, sso.get(), ssoOut.get(), zero.get(), &err);
  // The 11 input bytes become 12 with the appended 0. The expected string needs its explicit
  // length, since it contains 0 bytes.
  EXPECT_EQ(Bytes(sso.get()), std::string("SSO\0s\0DEV\0d\0", 12));
  EXPECT_EQ(ssoOut->length, 32);

  // The SHA-1 sandwich replaces the output by exactly 40 digits.
  Query sha(0, 2);
  // A SHA-1 digest has 20 bytes, hence 40 digits. They are lower case, although the MD5 sandwich
  // writes upper case.
  std::string digits = Dispatch(store, "abc", sha, &err);
  EXPECT_EQ(digits.size(), 40u);
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// A scheme needs a known category and type 0; category 0 with type 1 has none. The result 0 with
// error code 0 means that nothing was signed, which is different from a failure. The key is still
// looked up first, as LookupFailuresPassThrough shows with category 3.
TEST(SigningTest, DispatcherWithoutSchemeDoesNothing) {
  SampleStore store;
  for (const auto& [category, type] : {std::pair{3, 0}, std::pair{0, 1}, std::pair{-1, 0}}) {
    SCOPED_TRACE(category * 10 + type);
    ErrorRecord err{};
    ByteBufferPtr in = BufferOf("x"), out = BufferOf("untouched");
    Query query(0, category, type);
    EXPECT_EQ(SignDispatcher(store, in.get(), out.get(), query.get(), &err), 0);
    EXPECT_EQ(Bytes(out.get()), "untouched");
    EXPECT_EQ(err.code, 0);
  }
}

// These overloads take no Runtime, and null arguments are rejected with -2 before the store
// matters. The record's extra field tells which argument was null, and each operation has its own
// numbering, which does not always follow the argument order: SignRequest reports its query as 0
// and its input as 1.
TEST(SigningTest, ArgumentFailures) {
  ByteBufferPtr in = BufferOf("x"), out = NewByteBuffer(), extra = BufferOf("k");
  Query query;
  ErrorRecord err{};
  EXPECT_EQ(SignDispatcher(nullptr, out.get(), query.get(), &err), -2);
  ExpectRecord(err, kDispatcherTag, -2, 0);
  EXPECT_EQ(SignDispatcher(in.get(), nullptr, query.get(), &err), -2);
  ExpectRecord(err, kDispatcherTag, -2, 1);
  EXPECT_EQ(SignDispatcher(in.get(), out.get(), nullptr, &err), -2);
  ExpectRecord(err, kDispatcherTag, -2, 2);
  // Without an error record only the return value can tell of the failure.
  EXPECT_EQ(SignDispatcher(in.get(), out.get(), query.get(), nullptr), -2);

  SignValueWithSecret(in.get(), out.get(), nullptr, &err);
  ExpectRecord(err, "_XWQX_233_ZXFASDDAASFWE_", -2, 2);
  SignParametersSso(nullptr, out.get(), query.get(), &err);
  ExpectRecord(err, "_XWQX_234_ZXFASDDAASFWE_", -2, 0);

  SignMd5Sandwich(nullptr, out.get(), query.get(), &err);
  ExpectRecord(err, kSandwichTag, -2, 0);
  SignMd5Sandwich(in.get(), nullptr, query.get(), &err);
  ExpectRecord(err, kSandwichTag, -2, 1);
  // The sandwich's extra value 2 belongs to the last argument of SecretSandwich, so a null query
  // is reported as 3.
  SecretSandwich(in.get(), out.get(), query.get(), &err, nullptr);
  ExpectRecord(err, kSandwichTag, -2, 2);
  SignMd5Sandwich(in.get(), out.get(), nullptr, &err);
  ExpectRecord(err, kSandwichTag, -2, 3);

  SignRequest(nullptr, out.get(), extra.get(), query.get(), &err);
  ExpectRecord(err, kRequestTag, -2, 1);
  SignRequest(in.get(), nullptr, extra.get(), query.get(), &err);
  ExpectRecord(err, kRequestTag, -2, 2);
  SignRequest(in.get(), out.get(), nullptr, query.get(), &err);
  ExpectRecord(err, kRequestTag, -2, 3);
  SignRequest(in.get(), out.get(), extra.get(), nullptr, &err);
  ExpectRecord(err, kRequestTag, -2, 0);

  // The data is null here too, but that is allowed, so the record names the parameters. The
  // numbers start at 8 because 0 to 7 are taken by the checks of single parameters.
  EXPECT_EQ(SignExternalRequest(nullptr, nullptr, query.get(), &err), nullptr);
  ExpectRecord(err, kExternalTag, -2, 8);
  EXPECT_EQ(SignExternalRequest(in.get(), nullptr, nullptr, &err), nullptr);
  ExpectRecord(err, kExternalTag, -2, 9);
  EXPECT_EQ(SignExternalRequest(in.get(), nullptr, query.get(), nullptr), nullptr);
  // One output buffer served all the calls above, so its length of 0 shows that no failure wrote
  // to it.
  EXPECT_EQ(out->length, 0);
}

TEST(SigningTest, ExternalRequestParameterChecksComeFirst) {
  // No store is needed: the parameters are checked before any lookup.
  test::TestRuntime runtime;
  // Values 0 to 3 mean that API, V, IMEI or IMSI is absent, and 4 to 7 that the same field is
  // empty. The first problem found is reported, so an empty text gives 0 though all four are
  // absent. The last case has an explicit length of 24: 16 bytes, the 0 byte, and 7 more that must
  // not be read.
  const struct {
    std::string parameters;
    int extra;
  } kCases[] = {
      {"", 0},
      {"V=v^IMEI=e^IMSI=s", 0},
      {"API=a^IMEI=e^IMSI=s", 1},
      {"API=a^V=v^IMSI=s", 2},
      {"API=a^V=v^IMEI=e", 3},
      {"API=^V=v^IMEI=e^IMSI=s", 4},
      {"API=a^V=^IMEI=e^IMSI=s", 5},
      {"API=a^V=v^IMEI=^IMSI=s", 6},
      {"API=a^V=v^IMEI=e^IMSI=", 7},
      // A sixth part keeps the rest: IMSI is inside TIME's value.
      {"API=a^V=v^IMEI=e^X=1^Y=2^TIME=1^IMSI=s", 3},
      // The text ends at its first 0 byte.
      {std::string("API=a^V=v^IMEI=e\0^IMSI=s", 24), 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.parameters);
    ErrorRecord err{};
    EXPECT_EQ(External(runtime, c.parameters, "d", Query(0), &err), "<null>");
    ExpectRecord(err, kExternalTag, -2, c.extra);
  }
}

TEST(SigningTest, LookupFailuresPassThrough) {
  SampleStore store;
  ErrorRecord err{};
  // No stored key has this text; FindKeyIndex's -111 ends every operation.
  for (int op = 0; op < 5; ++op) {
    SCOPED_TRACE(op);
    Query unknown(0, 0, 0, "no-such-key");
    switch (op) {
      case 0:
        Sandwich(store, "x", unknown, &err);
        break;
      case 1:
        Dispatch(store, "x", unknown, &err);
        break;
      case 2:
        Request(store, "x", "k", unknown, &err);
        break;
      case 3:
        // The parameters are complete, because their checks come before the lookup and would
        // otherwise hide its failure.
        External(store, "API=a^V=v^IMEI=e^IMSI=s", "d", unknown, &err);
        break;
      default:
        // Category 3 has no scheme, yet the unknown key still fails, so the lookup runs before the
        // scheme is chosen.
        Dispatch(store, "x", Query(0, 3, 0, "no-such-key"), &err);
        break;
    }
    ExpectRecord(err, "_NS_Pb_0_", -111);
  }
  // An index past the stored secrets.
  EXPECT_EQ(Sandwich(store, "x", Query(3), &err), "");
  ExpectRecord(err, "_NS_Pb_0_", -111);
  EXPECT_EQ(Dispatch(store, "x", Query(9, 1), &err), "");
  ExpectRecord(err, "_NS_Pb_0_", -111);
  // SignRequest checks the extra data after both lookups.
  EXPECT_EQ(Request(store, "x", "", Query(0), &err), "");
  ExpectRecord(err, kRequestTag, -2, 4);
  EXPECT_EQ(Request(store, "x", "", Query(5), &err), "");
  ExpectRecord(err, "_NS_Pb_0_", -111);
}

// Stand-ins that show the operations take their helpers from the table.
ByteBuffer* OtherAppKey(StoreQuery*, ErrorRecord* err) {
  // A replacement follows the helper's contract: it sets the record itself and returns a new
  // buffer that the caller takes over.
  ResetErrorRecord(err, "_NS_Pd_0_", 7);
  return test::NewBufferWith("app-key-zero-replaced");
}
ByteBuffer* FailingAppKey(StoreQuery*, ErrorRecord* err) {
  // The code -77 and the preserve value 2 are distinctive, so the test can see that the operation
  // passes the helper's record on instead of writing its own.
  FailErrorRecord(err, "_NS_Pd_0_", -77, 1, 2);
  return nullptr;
}
// Succeeds with an empty buffer instead of null, which the external request must refuse by itself
// with -303.
ByteBuffer* EmptyAppKey(StoreQuery*, ErrorRecord* err) {
  ResetErrorRecord(err, "_NS_Pd_0_", 7);
  return g_newByte();
}
char* NoHex(ByteBuffer*) { return nullptr; }
// Lower hex that serves the first g_hexCalls conversions and then fails.
int g_hexCalls = 0;
// The counter drops on each call, even below zero, so once the conversions run out they keep
// failing; a test must set it before each operation. The real encoder is called by name because
// the slot points to this function during the swap.
char* HexThenNone(ByteBuffer* bb) { return g_hexCalls-- > 0 ? _h_x_0_e_(bb) : nullptr; }

TEST(SigningTest, HelpersComeThroughTheTable) {
  SampleStore store;
  ErrorRecord err{};
  // The baseline signature with the real helpers. Each swap below has its own block, which limits
  // it to the calls inside.
  const std::string plain = Request(store, "data", "key", Query(0), &err);
  {
    test::SlotSwap slot(VO_SLOT_GET_APP_KEY, &OtherAppKey);
    // A different key must give a different token, which shows that the key from the table really
    // enters the signature.
    EXPECT_NE(Request(store, "data", "key", Query(0), &err), plain);
    EXPECT_EQ(err.code, 0);
  }
  {
    test::SlotSwap slot(VO_SLOT_GET_APP_KEY, &FailingAppKey);
    EXPECT_EQ(Request(store, "data", "key", Query(0), &err), "");
    EXPECT_STREQ(err.tag, "_NS_Pd_0_");
    EXPECT_EQ(err.code, -77);
    EXPECT_EQ(err.preserve, 2);
  }
  {
    test::SlotSwap slot(VO_SLOT_GET_APP_KEY, &EmptyAppKey);
    EXPECT_EQ(External(store, "API=a^V=v^IMEI=e^IMSI=s", "d", Query(0), &err), "<null>");
    ExpectRecord(err, kExternalTag, -303);
  }
  {
    // With no conversion served, each operation fails at its first one and reports -34 with extra
    // 1, under the tag of the routine that does the converting.
    test::SlotSwap slot(VO_SLOT_HEX_ENCODE_LOWER, &NoHex);
    EXPECT_EQ(Dispatch(store, "a=b", Query(0, 0), &err), "");
    ExpectRecord(err, "_XWQX_233_ZXFASDDAASFWE_", -34, 1);
    EXPECT_EQ(Dispatch(store, "abc", Query(0, 2), &err), "");
    ExpectRecord(err, kSandwichTag, -34, 1);
    EXPECT_EQ(Request(store, "data", "key", Query(0), &err), "");
    ExpectRecord(err, kRequestTag, -34, 1);
    EXPECT_EQ(External(store, "API=a^V=v^IMEI=e^IMSI=s", "d", Query(0), &err), "<null>");
    ExpectRecord(err, kExternalTag, -34, 1);
  }
  {
    // The later conversions of each operation, one at a time.
    test::SlotSwap slot(VO_SLOT_HEX_ENCODE_LOWER, &HexThenNone);
    // The token takes two conversions: the first is served, the second fails and is reported as 2.
    g_hexCalls = 1;
    EXPECT_EQ(Request(store, "data", "key", Query(0), &err), "");
    ExpectRecord(err, kRequestTag, -34, 2);
    // The external request takes three conversions. One served call makes the second fail with
    // extra 2, and two served calls make the third fail with extra 3.
    for (int served : {1, 2}) {
      g_hexCalls = served;
      EXPECT_EQ(External(store, "API=a^V=v^IMEI=e^IMSI=s", "d", Query(0), &err), "<null>");
      ExpectRecord(err, kExternalTag, -34, 1 + served);
    }
    g_hexCalls = 0;
    // The output holds 16 bytes, the size of a raw MD5 digest, where success would leave 32
    // digits. A caller must therefore check the record and not take a filled output for a
    // signature.
    EXPECT_EQ(Dispatch(store, "SSO=s", Query(0, 1), &err).size(), 16u);
    ExpectRecord(err, "_XWQX_234_ZXFASDDAASFWE_", -34, 1);
  }
  {
    // Here the table entry itself is null, so the operation has to test the slot before calling
    // it. This is the upper-case encoder, which the MD5 sandwich uses, and the cast gives nullptr
    // the slot's function type.
    test::SlotSwap slot(VO_SLOT_HEX_ENCODE, static_cast<VoHexEncodeFn>(nullptr));
    EXPECT_EQ(Sandwich(store, "abc", Query(0), &err), "");
    ExpectRecord(err, kSandwichTag, -34, 1);
  }
}

}  // namespace
}  // namespace vraxeg
