// The dynamic data store as CImplDynamicData runs it: the store's typed
// operations over the calling object's Java-backed preferences (a fake
// JNIEnv standing in for the VM), and the steps that carry Java values.
// Only the frame (null key, initialisation, raising) is left to the JVM
// tests.
#include "dynamic/dynamic_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "core/owned.h"
#include "dynamic/fake_preferences.h"
#include "dynamic/fake_preferences_jni.h"
#include "jni/cimpl_dynamic_data.h"
#include "jni/joined_key_memo.h"
#include "store/derived_key.h"
#include "store/protect_test_support.h"
#include "support/test_support.h"
#include "vraxeg/global_name.h"

namespace vraxeg {
namespace {

using test::BufferOf;
using test::Bytes;
using test::FakePreferences;
using test::FakePreferencesJni;
using test::SlotSwap;

// These are globals because the device id slot takes a plain function, which cannot reach the
// fixture. Changing them in a test turns the fake into another device.
std::string g_imei = "356938035643809";
std::string g_imsi = "460001234567890";

// Appends whatever the globals hold at the moment of the call, so an emptied global gives an empty
// id and a changed one takes effect at the next put or get.
void DeviceIds(ByteBuffer* imei, ByteBuffer* imsi) {
  imei->append(imei, reinterpret_cast<const VoUInt8*>(g_imei.data()),
               static_cast<int>(g_imei.size()));
  imsi->append(imsi, reinterpret_cast<const VoUInt8*>(g_imsi.data()),
               static_cast<int>(g_imsi.size()));
}

class DynamicStoreTest : public ::testing::Test {
 protected:
  // Tests change these texts and need not put them back, as SameKeyKeepsOneValuePerType does with
  // the last digit of g_imsi, so each test starts by setting both again.
  void SetUp() override {
    g_imei = "356938035643809";
    g_imsi = "460001234567890";
  }
  // Holds the library to releasing every local reference it takes, on failing paths too. A test
  // that receives a reference as a result has to take it off the count itself.
  void TearDown() override { EXPECT_EQ(jni_.liveLocalRefs, 0) << "local references left"; }

  // The value text behind a stored entry, decrypted as the library does.
  std::string Opened(const std::string& storageKey) {
    // The marker keeps an entry that was never written apart from one that opens to an empty text.
    auto it = jni_.preferences.find(storageKey);
    if (it == jni_.preferences.end()) return "<absent>";
    // The key is derived from the ids as they stand now, so a text opens here only while the
    // globals hold what they held at the put.
    ByteBufferPtr a = BufferOf(g_imei), b = BufferOf(g_imsi), text = BufferOf(it->second);
    ByteBufferPtr out = NewByteBuffer();
    ErrorRecord err = {};
    DecryptWithDerivedKey(a.get(), b.get(), text.get(), out.get(), &err);
    return Bytes(out.get());
  }
  // A call that leaves out extra still checks it, against 0. Since err_ is shared by the whole
  // test, this must follow the failing call directly, before another operation writes its own
  // record.
  void ExpectFailure(const char* tag, int code, int extra = 0) {
    EXPECT_STREQ(err_.tag, tag);
    EXPECT_EQ(err_.code, code);
    EXPECT_EQ(err_.extra, extra);
    EXPECT_EQ(err_.preserve, 0);
  }
  // Makes a new Java string object each time, even for equal text. The memo tests depend on that,
  // because the memo goes by object and not by characters.
  jstring Key(const char* key) { return jni_.String(key); }

  SlotSwap publicKey_{VO_SLOT_GET_PUBLIC_KEY, &test::FixedPublicKey};
  SlotSwap deviceIds_{VO_SLOT_APPEND_DEVICE_IDS, &DeviceIds};
  FakePreferencesJni jni_;
  JNIEnv* env_ = jni_.env();
  jobject self_ = jni_.self();
  ErrorRecord err_ = {};
};

// Each value goes from its type to a text, is encrypted, and is stored under the key, a percent
// sign and the type tag. Both ends are checked: the stored entry is opened by hand first, then
// read back through the matching get.
TEST_F(DynamicStoreTest, EveryTypeRoundTripsUnderItsStorageKey) {
  JavaPreferences name(env_, self_, Key("name")), volume(env_, self_, Key("volume")),
      ratio(env_, self_, Key("ratio")), flag(env_, self_, Key("flag")),
      big(env_, self_, Key("big")), blob(env_, self_, Key("blob"));
  EXPECT_EQ(PutJavaString(env_, &name, jni_.String("h\xc3\xa9llo"), &err_), 0);
  EXPECT_EQ(PutIntValue(&volume, -42, &err_), 0);
  // 3.25 has an exact binary form, so it survives the trip through "3.250000" and can be compared
  // with EXPECT_EQ.
  EXPECT_EQ(PutFloatValue(&ratio, 3.25f, &err_), 0);
  EXPECT_EQ(PutBooleanValue(&flag, JNI_TRUE, &err_), 0);
  EXPECT_EQ(PutLongValue(&big, -9000000000LL, &err_), 0);
  // The length is given because the first byte is 0 and would end a C string. The three bytes
  // become the six hex digits 00ff10 before encryption.
  EXPECT_EQ(PutJavaByteArray(env_, &blob, jni_.Bytes(std::string("\x00\xff\x10", 3)), &err_), 0);
  EXPECT_EQ(err_.code, 0);

  // The Java side sees the storage keys and base64 texts of the value texts.
  EXPECT_EQ(jni_.preferences.size(), 6u);
  EXPECT_EQ(Opened("name%LString"), "h\xc3\xa9llo");
  EXPECT_EQ(Opened("volume%I"), "-42");
  EXPECT_EQ(Opened("ratio%F"), "3.250000");
  EXPECT_EQ(Opened("flag%Z"), "1");
  EXPECT_EQ(Opened("big%J"), "-9000000000");
  EXPECT_EQ(Opened("blob%[B"), "00ff10");
  // 24 base64 characters carry 16 to 18 bytes, while the three bytes of "-42" alone would need
  // only 4 characters, so the entry is more than the encoded plain text.
  EXPECT_EQ(jni_.preferences["volume%I"].size(), 24u);

  EXPECT_EQ(FakePreferencesJni::Content(GetJavaString(env_, self_, &name, &err_)), "h\xc3\xa9llo");
  EXPECT_EQ(GetIntValue(&volume, &err_), -42);
  EXPECT_EQ(GetFloatValue(&ratio, &err_), 3.25f);
  EXPECT_TRUE(GetBooleanValue(&flag, &err_));
  EXPECT_EQ(GetLongValue(&big, &err_), -9000000000LL);
  EXPECT_EQ(FakePreferencesJni::Content(GetJavaByteArray(env_, &blob, &err_)),
            std::string("\x00\xff\x10", 3));
  EXPECT_EQ(err_.code, 0);
  jni_.liveLocalRefs -= 2;  // the two arrays returned to the caller
}

TEST_F(DynamicStoreTest, SameKeyKeepsOneValuePerType) {
  JavaPreferences k(env_, self_, Key("k"));
  PutIntValue(&k, 7, &err_);
  PutBooleanValue(&k, JNI_FALSE, &err_);
  // 2 to the power 40 does not fit in 32 bits, so a long that passed through the int path would
  // come back changed.
  PutLongValue(&k, 1LL << 40, &err_);
  EXPECT_EQ(GetIntValue(&k, &err_), 7);
  EXPECT_FALSE(GetBooleanValue(&k, &err_));
  EXPECT_EQ(GetLongValue(&k, &err_), 1LL << 40);
  EXPECT_EQ(err_.code, 0);
  // Another device's texts derive another key: the value does not open.
  g_imsi = "460001234567891";
  // -1 is also a value a caller could have stored. Only the error code tells the failure from a
  // real -1.
  EXPECT_EQ(GetIntValue(&k, &err_), -1);
  EXPECT_NE(err_.code, 0);
}

// The storage key takes no part in the encryption: whoever can write the
// preferences can move a text to another key, where it opens, and equal
// values show as equal texts. The key needs only the device texts and the
// package's public key, all of them readable on the device.
TEST_F(DynamicStoreTest, StoredTextsAreNotBoundToTheirKey) {
  JavaPreferences price(env_, self_, Key("price")), discount(env_, self_, Key("discount")),
      limit(env_, self_, Key("limit"));
  EXPECT_EQ(PutIntValue(&price, 100, &err_), 0);
  EXPECT_EQ(PutIntValue(&discount, 5, &err_), 0);
  EXPECT_EQ(PutIntValue(&limit, 100, &err_), 0);
  // Equal plain texts under the same derived key give the same stored text, so the encryption adds
  // nothing that varies from one put to the next.
  EXPECT_EQ(jni_.preferences["limit%I"], jni_.preferences["price%I"]);

  jni_.preferences["discount%I"] = jni_.preferences["price%I"];
  EXPECT_EQ(GetIntValue(&discount, &err_), 100);
  EXPECT_EQ(err_.code, 0);
}

// Each type has its own answer for a missing value: -1 for the numbers, false for a boolean and
// null for the objects. The code -212 in the record is what marks it as missing.
TEST_F(DynamicStoreTest, GetsWithoutAValueGiveTheirDefaults) {
  JavaPreferences never(env_, self_, Key("never"));
  EXPECT_EQ(GetIntValue(&never, &err_), -1);
  ExpectFailure("_XX_AAA_D_DDsc45df_", -212);
  EXPECT_EQ(GetFloatValue(&never, &err_), -1.0f);
  EXPECT_EQ(GetLongValue(&never, &err_), -1);
  EXPECT_FALSE(GetBooleanValue(&never, &err_));
  EXPECT_EQ(GetJavaByteArray(env_, &never, &err_), nullptr);
  ExpectFailure("_XX_AAA_D_DDsc45df_", -212);
  EXPECT_EQ(GetJavaString(env_, self_, &never, &err_), nullptr);
  ExpectFailure("_XX_AAA_D_DDsc45df_", -212);

  // A null String or array value ends a put before anything is touched.
  ErrorRecord untouched = {};
  std::strcpy(untouched.tag, "before");
  // The return value is -2 as for other bad arguments, but the record is not written. The tag set
  // beforehand proves that, so a caller has to look at the return value here.
  EXPECT_EQ(PutJavaString(env_, &never, nullptr, &untouched), -2);
  EXPECT_EQ(PutJavaByteArray(env_, &never, nullptr, &untouched), -2);
  EXPECT_STREQ(untouched.tag, "before");
  EXPECT_TRUE(jni_.preferences.empty());
}

// An empty value is not treated like a null one: it passes the first check and reaches the
// encryption, which refuses it and fills the record. An empty array takes the same way, as its hex
// text is empty too.
TEST_F(DynamicStoreTest, EmptyValuesAreRejectedByTheEncryption) {
  JavaPreferences e(env_, self_, Key("e"));
  EXPECT_EQ(PutJavaString(env_, &e, jni_.String(""), &err_), -2);
  ExpectFailure("_X_AA_32_", -2, 4);
  EXPECT_EQ(PutJavaByteArray(env_, &e, jni_.Bytes(""), &err_), -2);
  ExpectFailure("_X_AA_32_", -2, 4);
  EXPECT_TRUE(jni_.preferences.empty());
}

TEST_F(DynamicStoreTest, BadStoredTexts) {
  const struct {
    const char* name;
    const char* storageKey;
    const char* stored;
    const char* tag;
    int code;
  } kCases[] = {
      {"not base64", "v%I", "**", "_X_YY_32_", -45},
      {"decrypts to nothing", "v%I", "aGVsbG8gd29ybGQhISEhIQ==", "_XX_AAA_F_DDsc45df_", -206},
  };
  JavaPreferences v(env_, self_, Key("v"));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Written straight into the fake's map, past the encryption, to give the get a stored text
    // that no put would leave there.
    jni_.preferences[c.storageKey] = c.stored;
    EXPECT_EQ(GetIntValue(&v, &err_), -1);
    ExpectFailure(c.tag, c.code);
  }
  // Texts that are not what the type writes read as C reads them.
  JavaPreferences n(env_, self_, Key("n")), b(env_, self_, Key("b")), x(env_, self_, Key("x"));
  // DynamicPut takes the value as text and encrypts it unchecked, so the entry opens properly and
  // only the conversion to the type is under test.
  DynamicPut(&n, "12 apples", "I", &err_);
  EXPECT_EQ(GetIntValue(&n, &err_), 12);
  DynamicPut(&n, "none", "F", &err_);
  EXPECT_EQ(GetFloatValue(&n, &err_), 0.0f);
  DynamicPut(&b, "1x", "Z", &err_);
  EXPECT_TRUE(GetBooleanValue(&b, &err_));
  DynamicPut(&b, "yes", "Z", &err_);
  EXPECT_FALSE(GetBooleanValue(&b, &err_));
  // False is the answer both for a stored false and for a text that is no number. The first leaves
  // code 0, the second reports -207.
  ExpectFailure("_XX_AAA_A_DDsc45df_", -207);
  // Five characters cannot pair up into bytes, and z and q are no hex digits, so the get returns
  // null instead of a partial array.
  DynamicPut(&x, "zz0aq", "[B", &err_);
  EXPECT_EQ(GetJavaByteArray(env_, &x, &err_), nullptr);
  ExpectFailure("_XX_AAA_B_DDsc45df_", -208);
}

TEST_F(DynamicStoreTest, ArgumentAndDeviceFailures) {
  JavaPreferences k(env_, self_, Key("k"));
  // The extra field tells which argument was null. A get has no value argument, so the type tag
  // that is 4 for a put is 3 for a get, and the row with the null value has no get to try.
  const struct {
    Preferences* preferences;
    const char* value;
    const char* typeTag;
    int extra;
  } kPuts[] = {{nullptr, "v", "I", 1}, {&k, nullptr, "I", 3}, {&k, "v", nullptr, 4}};
  for (const auto& c : kPuts) {
    SCOPED_TRACE(c.extra);
    DynamicPut(c.preferences, c.value, c.typeTag, &err_);
    ExpectFailure("_XX_AAA_E_DDsc45df_", -2, c.extra);
    if (c.value != nullptr) {
      EXPECT_EQ(DynamicGet(c.preferences, c.typeTag, &err_), nullptr);
      ExpectFailure("_XX_AAA_F_DDsc45df_", -2, c.extra == 4 ? 3 : c.extra);
    }
  }
  // The Java side's own pieces are checked where the key is joined.
  jstring key = Key("k");
  const struct {
    JNIEnv* env;
    jobject object;
    jstring key;
    int extra;
  } kJavaSides[] = {{nullptr, self_, key, 0}, {env_, nullptr, key, 1}, {env_, self_, nullptr, 2}};
  for (const auto& c : kJavaSides) {
    SCOPED_TRACE(c.extra);
    // The constructor takes null pieces without complaint. The fault shows when the put joins the
    // storage key, with extra 0 for the environment, 1 for the object and 2 for the key.
    JavaPreferences preferences(c.env, c.object, c.key);
    EXPECT_EQ(PutIntValue(&preferences, 1, &err_), -2);
    ExpectFailure("__JIb__", -2, c.extra);
  }
  // Until the package information is recorded the device texts are empty.
  for (std::string* empty : {&g_imei, &g_imsi}) {
    const std::string saved = *empty;
    empty->clear();
    EXPECT_EQ(PutIntValue(&k, 1, &err_), -210);
    ExpectFailure("_XX_AAA_E_DDsc45df_", -210, 0);
    EXPECT_EQ(GetIntValue(&k, &err_), -1);
    ExpectFailure("_XX_AAA_F_DDsc45df_", -210, 1);
    *empty = saved;
  }
  // With no function in the slot the ids stay empty, so this ends in the same code as empty texts.
  SlotSwap noIds(VO_SLOT_APPEND_DEVICE_IDS, static_cast<VoAppendDeviceIdsFn>(nullptr));
  EXPECT_EQ(PutIntValue(&k, 1, &err_), -210);
}

TEST_F(DynamicStoreTest, JavaSideFailures) {
  // Put and get run under the same fault, and the rows differ in where it bites. Without SetString
  // the put fails with -31, so the get finds nothing and reports -212. Without GetString the put
  // succeeds and the get fails with -31. Unreadable characters stop a put at the value, which is
  // read first, but a get at the key.
  const struct {
    const char* name;
    // Points at the fake's flag for this row, so one loop can raise each fault and lower it again.
    bool FakePreferencesJni::*fault;
    const char* putTag;
    int putCode;
    const char* getTag;
    int getCode;
  } kCases[] = {
      {"no class", &FakePreferencesJni::noClass, "_XX_AAA_C_DDsc45df_", -32, "_XX_AAA_D_DDsc45df_",
       -32},
      {"no SetString", &FakePreferencesJni::noSetString, "_XX_AAA_C_DDsc45df_", -31,
       "_XX_AAA_D_DDsc45df_", -212},
      {"no GetString", &FakePreferencesJni::noGetString, "T-_XX_AAA_C_DDsc45d", 0,
       "_XX_AAA_D_DDsc45df_", -31},
      {"key characters unreadable", &FakePreferencesJni::noUtfChars, "_XX_AAA_Q_DDsc45df_", -33,
       "__JIb__", -33},
      {"no Java strings", &FakePreferencesJni::noNewString, "__JIb__", -44, "__JIb__", -44},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // An entry left by an earlier row could otherwise answer a get that is expected to find
    // nothing.
    jni_.preferences.clear();
    JavaPreferences k(env_, self_, Key("k"));
    jstring value = jni_.String("v");
    jni_.*c.fault = true;
    EXPECT_EQ(PutJavaString(env_, &k, value, &err_), c.putCode);
    EXPECT_STREQ(err_.tag, c.putTag);
    EXPECT_EQ(GetJavaString(env_, self_, &k, &err_), nullptr);
    EXPECT_STREQ(err_.tag, c.getTag);
    EXPECT_EQ(err_.code, c.getCode);
    // The int get goes through the same Java calls as the String get, so it must leave the same
    // tag and code.
    EXPECT_EQ(GetIntValue(&k, &err_), -1);
    EXPECT_STREQ(err_.tag, c.getTag);
    EXPECT_EQ(err_.code, c.getCode);
    // Most JNI calls are not allowed while an exception is pending, so the store has to clear the
    // one a failed lookup raises before it goes on.
    EXPECT_FALSE(jni_.exceptionPending);
    jni_.*c.fault = false;
  }
  JavaPreferences k(env_, self_, Key("k"));
  jni_.noByteElements = true;
  EXPECT_EQ(PutJavaByteArray(env_, &k, jni_.Bytes("ab"), &err_), -41);
  ExpectFailure("_XX_AAA_V_DDsc45df_", -41);
  jni_.noByteElements = false;

  // Both values are stored while the fake still works, so the gets below get as far as building
  // their result and fail there.
  PutJavaByteArray(env_, &k, jni_.Bytes("ab"), &err_);
  PutJavaString(env_, &k, jni_.String("ab"), &err_);
  jni_.noNewArray = true;
  EXPECT_EQ(GetJavaByteArray(env_, &k, &err_), nullptr);
  ExpectFailure("_XX_AAA_B_DDsc45df_", -42);
  EXPECT_FALSE(jni_.exceptionPending);
  // A String result is built by way of a byte array, so the same fault stops it, with its own tag
  // and -43 in place of -42.
  EXPECT_EQ(GetJavaString(env_, self_, &k, &err_), nullptr);
  ExpectFailure("_XX_AAA_W_DDsc45df_", -43);
  EXPECT_FALSE(jni_.exceptionPending);
}

// Each outcome of the preferences becomes the store's own code.
TEST(DynamicStoreOutcomeTest, EachOutcomeHasItsCode) {
  using Outcome = Preferences::Outcome;
  // This test has no fixture and fills the slots itself. The ids may be what an earlier test left
  // in the globals, which does no harm as each put and its get see the same ones.
  SlotSwap publicKey{VO_SLOT_GET_PUBLIC_KEY, &test::FixedPublicKey};
  SlotSwap deviceIds{VO_SLOT_APPEND_DEVICE_IDS, &DeviceIds};
  // A get does not keep all outcomes apart: a request that was not handed over reads as a missing
  // value, -212, though the put reports -44 for it.
  const struct {
    const char* name;
    Outcome outcome;
    const char* putTag;
    int putCode;
    const char* getTag;  // none after a get that succeeded
    int getCode;
  } kCases[] = {
      {"done", Outcome::kDone, "T-_XX_AAA_C_DDsc45d", 0, nullptr, 0},
      {"not handed over", Outcome::kNotHandedOver, "_XX_AAA_E_DDsc45df_", -44,
       "_XX_AAA_D_DDsc45df_", -212},
      {"no storage", Outcome::kNoStorage, "_XX_AAA_C_DDsc45df_", -32, "_XX_AAA_D_DDsc45df_", -32},
      {"no operation", Outcome::kNoOperation, "_XX_AAA_C_DDsc45df_", -31, "_XX_AAA_D_DDsc45df_",
       -31},
      {"no value", Outcome::kNoValue, "_XX_AAA_C_DDsc45df_", -212, "_XX_AAA_D_DDsc45df_", -212},
      {"unreadable", Outcome::kUnreadable, "_XX_AAA_E_DDsc45df_", -33, "_XX_AAA_F_DDsc45df_", -33},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> storage;
    FakePreferences k(&storage, "k");
    ErrorRecord err = {};
    k.setOutcome = c.outcome;
    EXPECT_EQ(PutIntValue(&k, 5, &err), c.putCode);
    EXPECT_STREQ(err.tag, c.putTag);
    k.setOutcome = Outcome::kDone;
    // Stores a good value after the forced failure, so the get that follows is decided by
    // getOutcome alone and not by an empty storage.
    ASSERT_EQ(PutIntValue(&k, 5, &err), 0);
    k.getOutcome = c.outcome;
    EXPECT_EQ(GetIntValue(&k, &err), c.outcome == Outcome::kDone ? 5 : -1);
    if (c.getTag != nullptr) {
      EXPECT_STREQ(err.tag, c.getTag);
    }
    EXPECT_EQ(err.code, c.getCode);
  }
  // A storage key that could not be made, with nothing reported, is -209.
  std::map<std::string, std::string> storage;
  FakePreferences k(&storage, "k");
  k.joins = false;
  ErrorRecord err = {};
  EXPECT_EQ(PutIntValue(&k, 5, &err), -209);
  EXPECT_STREQ(err.tag, "_XX_AAA_E_DDsc45df_");
  EXPECT_EQ(GetIntValue(&k, &err), -1);
  EXPECT_STREQ(err.tag, "_XX_AAA_F_DDsc45df_");
  EXPECT_EQ(err.code, -209);
  EXPECT_EQ(err.extra, 1);
}

TEST_F(DynamicStoreTest, ValueTextFailures) {
  JavaPreferences k(env_, self_, Key("k"));
  // Each conversion to text has its own code: -201 for int, -202 for float, -203 for long and -34
  // for the hex text of an array. Conversion comes before storing, so the map stays empty.
  SlotSwap noText(VO_SLOT_INT_TO_TEXT, static_cast<VoIntToTextFn>(nullptr));
  EXPECT_EQ(PutIntValue(&k, 1, &err_), -201);
  ExpectFailure("_XX_AAA_R_DDsc45df_", -201);
  SlotSwap noFloat(VO_SLOT_FLOAT_TO_TEXT, static_cast<VoFloatToTextFn>(nullptr));
  EXPECT_EQ(PutFloatValue(&k, 1, &err_), -202);
  SlotSwap noLong(VO_SLOT_INT64_TO_TEXT, static_cast<VoInt64ToTextFn>(nullptr));
  EXPECT_EQ(PutLongValue(&k, 1, &err_), -203);
  SlotSwap noHex(VO_SLOT_HEX_ENCODE_LOWER, static_cast<VoBufferToTextFn>(nullptr));
  EXPECT_EQ(PutJavaByteArray(env_, &k, jni_.Bytes("a"), &err_), -34);
  EXPECT_TRUE(jni_.preferences.empty());
}

// The memo of a thread's last storage key: a put or get of the same key
// object and type reads no key characters, anything else joins anew, and
// every join lands under its own storage key.
TEST_F(DynamicStoreTest, AJoinedKeyIsKeptForTheSameKeyObjectAndType) {
  JoinedKeyMemo memo;
  jstring key = Key("k");
  // Counts how often the fake has handed out the characters of this text, which happens once for
  // each join of the key.
  auto reads = [this](const std::string& text) {
    return std::count(jni_.charactersRead.begin(), jni_.charactersRead.end(), text);
  };
  // The memo holds one join at a time. Going to the long type replaces the int join, so coming
  // back to int has to read the characters again even though the first step had joined the same
  // key.
  const struct {
    const char* name;
    jstring key;
    bool longValue;
    bool joinsAnew;
  } kSteps[] = {
      {"first join", key, false, true},
      {"same object and type", key, false, false},
      {"another type", key, true, true},
      {"back to the first type", key, false, true},
      {"same text, other object", Key("k"), false, true},
  };
  int64_t value = 0;
  for (const auto& c : kSteps) {
    SCOPED_TRACE(c.name);
    const auto before = reads("k");
    // A new object for every step, so a join that is reused can only have come from the memo.
    JavaPreferences preferences(env_, self_, c.key, &memo);
    // The value grows from 1 to 5 over the steps, so an entry left by an earlier step cannot pass
    // for the new one.
    ++value;
    if (c.longValue) {
      EXPECT_EQ(PutLongValue(&preferences, value, &err_), 0);
      EXPECT_EQ(GetLongValue(&preferences, &err_), value);
      EXPECT_EQ(Opened("k%J"), std::to_string(value));
    } else {
      EXPECT_EQ(PutIntValue(&preferences, static_cast<int32_t>(value), &err_), 0);
      EXPECT_EQ(GetIntValue(&preferences, &err_), value);
      EXPECT_EQ(Opened("k%I"), std::to_string(value));
    }
    EXPECT_EQ(reads("k") - before, c.joinsAnew ? 1 : 0);  // the put joins, the get reuses it
  }
  EXPECT_EQ(jni_.preferences.size(), 2u);
  EXPECT_EQ(jni_.liveGlobalRefs, 2);  // the key, weakly, and its join
  memo.Forget(env_);
  EXPECT_EQ(jni_.liveGlobalRefs, 0);
}

TEST_F(DynamicStoreTest, AJoinedKeyWhoseKeyWasCollectedMatchesNoKey) {
  JoinedKeyMemo memo;
  JavaPreferences first(env_, self_, Key("gone"), &memo);
  ASSERT_EQ(PutIntValue(&first, 1, &err_), 0);
  // Stands in for the garbage collector taking the key: the memo still holds its join, but its
  // weak reference no longer leads to an object.
  jni_.ClearWeakReferences();
  // A cleared weak reference is the same object as null.
  JavaPreferences nullKey(env_, self_, nullptr, &memo);
  EXPECT_EQ(PutIntValue(&nullKey, 2, &err_), -2);
  ExpectFailure("__JIb__", -2, 2);
  JavaPreferences other(env_, self_, Key("other"), &memo);
  EXPECT_EQ(PutIntValue(&other, 3, &err_), 0);
  EXPECT_EQ(Opened("other%I"), "3");
  // A held join does not stand in for a missing calling object.
  jstring held = Key("held");
  JavaPreferences holding(env_, self_, held, &memo);
  ASSERT_EQ(PutIntValue(&holding, 5, &err_), 0);
  // Key object and type both match what the memo holds, so only a separate check of the calling
  // object can stop this put.
  JavaPreferences noObject(env_, nullptr, held, &memo);
  EXPECT_EQ(PutIntValue(&noObject, 6, &err_), -2);
  ExpectFailure("__JIb__", -2, 1);
  // Had the null key matched the cleared reference, the 2 put above would have landed here in
  // place of the 1.
  EXPECT_EQ(Opened("gone%I"), "1");
  memo.Forget(env_);
  EXPECT_EQ(jni_.liveGlobalRefs, 0);
}

// A call nested on the same thread gets no memo; a thread that ends leaves
// its references to the next memo use, which deletes them.
TEST_F(DynamicStoreTest, TheThreadsMemoIsLentOnceAndOutlivesNoThread) {
  {
    const LentJoinedKeyMemo outer;
    const LentJoinedKeyMemo nested;
    EXPECT_NE(outer.get(), nullptr);
    EXPECT_EQ(nested.get(), nullptr);
  }
  // The temporary gives the memo back at the end of the statement. It is handed out here because
  // both earlier borrowers are gone.
  EXPECT_NE(LentJoinedKeyMemo().get(), nullptr);

  jstring key = Key("t");
  // The fake's environment is used from both threads, where a real one belongs to a single thread.
  // The main thread goes straight to join, so the two never use it at the same time.
  std::thread worker([&] {
    const LentJoinedKeyMemo lent;
    JavaPreferences preferences(env_, self_, key, lent.get());
    EXPECT_EQ(PutIntValue(&preferences, 4, &err_), 0);
  });
  worker.join();
  EXPECT_EQ(Opened("t%I"), "4");
  // The weak key and its join outlive the worker and still count as live here.
  EXPECT_EQ(jni_.liveGlobalRefs, 2);
  JoinedKeyMemo memo;
  // This memo is new and has nothing to find, so the answer is null. The call matters for its side
  // effect: it brings an environment with which the ended thread's references are deleted.
  EXPECT_EQ(memo.Find(env_, key, "I"), nullptr);
  EXPECT_EQ(jni_.liveGlobalRefs, 0);
}

}  // namespace
}  // namespace vraxeg
