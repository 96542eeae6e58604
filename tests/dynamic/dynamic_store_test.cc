#include "dynamic/dynamic_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/owned.h"
#include "dynamic/fake_preferences_jni.h"
#include "store/derived_key.h"
#include "store/protect_test_support.h"
#include "support/test_support.h"
#include "vraxeg/global_name.h"

namespace vraxeg {
namespace {

using test::BufferOf;
using test::Bytes;
using test::FakePreferencesJni;
using test::SlotSwap;

std::string g_imei = "356938035643809";
std::string g_imsi = "460001234567890";

void DeviceIds(ByteBuffer* imei, ByteBuffer* imsi) {
  imei->append(imei, reinterpret_cast<const VoUInt8*>(g_imei.data()), static_cast<int>(g_imei.size()));
  imsi->append(imsi, reinterpret_cast<const VoUInt8*>(g_imsi.data()), static_cast<int>(g_imsi.size()));
}

class DynamicStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_imei = "356938035643809";
    g_imsi = "460001234567890";
  }
  void TearDown() override { EXPECT_EQ(jni_.liveLocalRefs, 0) << "local references left"; }

  // The value text behind a stored entry, decrypted as the library does.
  std::string Opened(const std::string& storageKey) {
    auto it = jni_.preferences.find(storageKey);
    if (it == jni_.preferences.end()) return "<absent>";
    ByteBufferPtr a = BufferOf(g_imei), b = BufferOf(g_imsi), text = BufferOf(it->second);
    ByteBufferPtr out = NewByteBuffer();
    ErrorRecord err = {};
    DecryptWithDerivedKey(a.get(), b.get(), text.get(), out.get(), &err);
    return Bytes(out.get());
  }
  void ExpectFailure(const char* tag, int code, int extra = 0) {
    EXPECT_STREQ(err_.tag, tag);
    EXPECT_EQ(err_.code, code);
    EXPECT_EQ(err_.extra, extra);
    EXPECT_EQ(err_.preserve, 0);
  }
  jstring Key(const char* key) { return jni_.String(key); }

  SlotSwap publicKey_{VO_SLOT_GET_PUBLIC_KEY, &test::FixedPublicKey};
  SlotSwap deviceIds_{VO_SLOT_APPEND_DEVICE_IDS, &DeviceIds};
  FakePreferencesJni jni_;
  JNIEnv* env_ = jni_.env();
  jobject self_ = jni_.self();
  ErrorRecord err_ = {};
};

TEST_F(DynamicStoreTest, EveryTypeRoundTripsUnderItsStorageKey) {
  EXPECT_EQ(PutStringValue(env_, self_, Key("name"), jni_.String("h\xc3\xa9llo"), &err_), 0);
  EXPECT_EQ(PutIntValue(env_, self_, Key("volume"), -42, &err_), 0);
  EXPECT_EQ(PutFloatValue(env_, self_, Key("ratio"), 3.25f, &err_), 0);
  EXPECT_EQ(PutBooleanValue(env_, self_, Key("flag"), JNI_TRUE, &err_), 0);
  EXPECT_EQ(PutLongValue(env_, self_, Key("big"), -9000000000LL, &err_), 0);
  EXPECT_EQ(PutByteArrayValue(env_, self_, Key("blob"), jni_.Bytes(std::string("\x00\xff\x10", 3)),
                              &err_),
            0);
  EXPECT_EQ(err_.code, 0);

  // The Java side sees the storage keys and base64 texts of the value texts.
  EXPECT_EQ(jni_.preferences.size(), 6u);
  EXPECT_EQ(Opened("name%LString"), "h\xc3\xa9llo");
  EXPECT_EQ(Opened("volume%I"), "-42");
  EXPECT_EQ(Opened("ratio%F"), "3.250000");
  EXPECT_EQ(Opened("flag%Z"), "1");
  EXPECT_EQ(Opened("big%J"), "-9000000000");
  EXPECT_EQ(Opened("blob%[B"), "00ff10");
  EXPECT_EQ(jni_.preferences["volume%I"].size(), 24u);

  EXPECT_EQ(FakePreferencesJni::Content(GetStringValue(env_, self_, Key("name"), &err_)),
            "h\xc3\xa9llo");
  EXPECT_EQ(GetIntValue(env_, self_, Key("volume"), &err_), -42);
  EXPECT_EQ(GetFloatValue(env_, self_, Key("ratio"), &err_), 3.25f);
  EXPECT_EQ(GetBooleanValue(env_, self_, Key("flag"), &err_), JNI_TRUE);
  EXPECT_EQ(GetLongValue(env_, self_, Key("big"), &err_), -9000000000LL);
  EXPECT_EQ(FakePreferencesJni::Content(GetByteArrayValue(env_, self_, Key("blob"), &err_)),
            std::string("\x00\xff\x10", 3));
  EXPECT_EQ(err_.code, 0);
  jni_.liveLocalRefs -= 2;  // the two arrays returned to the caller
}

TEST_F(DynamicStoreTest, SameKeyKeepsOneValuePerType) {
  PutIntValue(env_, self_, Key("k"), 7, &err_);
  PutBooleanValue(env_, self_, Key("k"), JNI_FALSE, &err_);
  PutLongValue(env_, self_, Key("k"), 1LL << 40, &err_);
  EXPECT_EQ(GetIntValue(env_, self_, Key("k"), &err_), 7);
  EXPECT_EQ(GetBooleanValue(env_, self_, Key("k"), &err_), JNI_FALSE);
  EXPECT_EQ(GetLongValue(env_, self_, Key("k"), &err_), 1LL << 40);
  EXPECT_EQ(err_.code, 0);
  // Another device's texts derive another key: the value does not open.
  g_imsi = "460001234567891";
  EXPECT_EQ(GetIntValue(env_, self_, Key("k"), &err_), -1);
  EXPECT_NE(err_.code, 0);
}

TEST_F(DynamicStoreTest, GetsWithoutAValueGiveTheirDefaults) {
  EXPECT_EQ(GetIntValue(env_, self_, Key("never"), &err_), -1);
  ExpectFailure("_XX_AAA_D_DDsc45df_", -212);
  EXPECT_EQ(GetFloatValue(env_, self_, Key("never"), &err_), -1.0f);
  EXPECT_EQ(GetLongValue(env_, self_, Key("never"), &err_), -1);
  EXPECT_EQ(GetBooleanValue(env_, self_, Key("never"), &err_), JNI_FALSE);
  EXPECT_EQ(GetByteArrayValue(env_, self_, Key("never"), &err_), nullptr);
  ExpectFailure("_XX_AAA_D_DDsc45df_", -212);
  EXPECT_EQ(GetStringValue(env_, self_, Key("never"), &err_), nullptr);
  ExpectFailure("_XX_AAA_W_DDsc45df_", -205);

  // A null key (or null value) ends the call before anything is touched.
  ErrorRecord untouched = {};
  std::strcpy(untouched.tag, "before");
  EXPECT_EQ(PutIntValue(env_, self_, nullptr, 1, &untouched), -2);
  EXPECT_EQ(PutStringValue(env_, self_, Key("k"), nullptr, &untouched), -2);
  EXPECT_EQ(PutByteArrayValue(env_, self_, Key("k"), nullptr, &untouched), -2);
  EXPECT_EQ(GetFloatValue(env_, self_, nullptr, &untouched), -1.0f);
  EXPECT_EQ(GetStringValue(env_, self_, nullptr, &untouched), nullptr);
  EXPECT_STREQ(untouched.tag, "before");
}

TEST_F(DynamicStoreTest, EmptyValuesAreRejectedByTheEncryption) {
  EXPECT_EQ(PutStringValue(env_, self_, Key("e"), jni_.String(""), &err_), -2);
  ExpectFailure("_X_AA_32_", -2, 4);
  EXPECT_EQ(PutByteArrayValue(env_, self_, Key("e"), jni_.Bytes(""), &err_), -2);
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
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    jni_.preferences[c.storageKey] = c.stored;
    EXPECT_EQ(GetIntValue(env_, self_, Key("v"), &err_), -1);
    ExpectFailure(c.tag, c.code);
  }
  // Texts that are not what the type writes read as C reads them.
  DynamicPut(env_, self_, Key("n"), "12 apples", "I", &err_);
  EXPECT_EQ(GetIntValue(env_, self_, Key("n"), &err_), 12);
  DynamicPut(env_, self_, Key("n"), "none", "F", &err_);
  EXPECT_EQ(GetFloatValue(env_, self_, Key("n"), &err_), 0.0f);
  DynamicPut(env_, self_, Key("b"), "yes", "Z", &err_);
  EXPECT_EQ(GetBooleanValue(env_, self_, Key("b"), &err_), JNI_FALSE);
  ExpectFailure("_XX_AAA_A_DDsc45df_", -207);
  DynamicPut(env_, self_, Key("x"), "zz0aq", "[B", &err_);
  EXPECT_EQ(GetByteArrayValue(env_, self_, Key("x"), &err_), nullptr);
  ExpectFailure("_XX_AAA_B_DDsc45df_", -208);
}

TEST_F(DynamicStoreTest, ArgumentAndDeviceFailures) {
  jstring key = Key("k");
  const struct {
    JNIEnv* env;
    jobject object;
    jstring key;
    const char* value;
    const char* tag;
    int extra;
  } kPuts[] = {
      {nullptr, self_, key, "v", "I", 0}, {env_, nullptr, key, "v", "I", 1},
      {env_, self_, nullptr, "v", "I", 2}, {env_, self_, key, nullptr, "I", 3},
      {env_, self_, key, "v", nullptr, 4},
  };
  for (const auto& c : kPuts) {
    SCOPED_TRACE(c.extra);
    DynamicPut(c.env, c.object, c.key, c.value, c.tag, &err_);
    ExpectFailure("_XX_AAA_E_DDsc45df_", -2, c.extra);
    if (c.extra < 4) {
      CText text(DynamicGet(c.env, c.object, c.key, c.extra == 3 ? nullptr : "I", &err_));
      EXPECT_EQ(text, nullptr);
      ExpectFailure("_XX_AAA_F_DDsc45df_", -2, c.extra);
    }
  }
  // Until the package information is recorded the device texts are empty.
  for (std::string* empty : {&g_imei, &g_imsi}) {
    const std::string saved = *empty;
    empty->clear();
    EXPECT_EQ(PutIntValue(env_, self_, Key("k"), 1, &err_), -210);
    ExpectFailure("_XX_AAA_E_DDsc45df_", -210, 0);
    EXPECT_EQ(GetIntValue(env_, self_, Key("k"), &err_), -1);
    ExpectFailure("_XX_AAA_F_DDsc45df_", -210, 1);
    *empty = saved;
  }
  SlotSwap noIds(VO_SLOT_APPEND_DEVICE_IDS, static_cast<VoAppendDeviceIdsFn>(nullptr));
  EXPECT_EQ(PutIntValue(env_, self_, Key("k"), 1, &err_), -210);
}

TEST_F(DynamicStoreTest, JavaSideFailures) {
  const struct {
    const char* name;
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
    jni_.preferences.clear();
    jstring key = Key("k");
    jstring value = jni_.String("v");
    jni_.*c.fault = true;
    EXPECT_EQ(PutStringValue(env_, self_, key, value, &err_), c.putCode);
    EXPECT_STREQ(err_.tag, c.putTag);
    EXPECT_EQ(GetStringValue(env_, self_, key, &err_), nullptr);  // -205 hides the cause ...
    ExpectFailure("_XX_AAA_W_DDsc45df_", -205);
    EXPECT_EQ(GetIntValue(env_, self_, key, &err_), -1);  // ... the typed gets keep it
    EXPECT_STREQ(err_.tag, c.getTag);
    EXPECT_EQ(err_.code, c.getCode);
    EXPECT_FALSE(jni_.exceptionPending);
    jni_.*c.fault = false;
  }
  jni_.noByteElements = true;
  EXPECT_EQ(PutByteArrayValue(env_, self_, Key("k"), jni_.Bytes("ab"), &err_), -41);
  ExpectFailure("_XX_AAA_V_DDsc45df_", -41);
  jni_.noByteElements = false;

  PutByteArrayValue(env_, self_, Key("k"), jni_.Bytes("ab"), &err_);
  PutStringValue(env_, self_, Key("k"), jni_.String("ab"), &err_);
  jni_.noNewArray = true;
  EXPECT_EQ(GetByteArrayValue(env_, self_, Key("k"), &err_), nullptr);
  ExpectFailure("_XX_AAA_B_DDsc45df_", -42);
  EXPECT_EQ(GetStringValue(env_, self_, Key("k"), &err_), nullptr);
  ExpectFailure("_XX_AAA_W_DDsc45df_", -43);
}

TEST_F(DynamicStoreTest, IntTextFailure) {
  SlotSwap noText(VO_SLOT_INT_TO_TEXT, static_cast<VoIntToTextFn>(nullptr));
  EXPECT_EQ(PutIntValue(env_, self_, Key("k"), 1, &err_), -201);
  ExpectFailure("_XX_AAA_R_DDsc45df_", -201);
  SlotSwap noFloat(VO_SLOT_FLOAT_TO_TEXT, static_cast<VoFloatToTextFn>(nullptr));
  EXPECT_EQ(PutFloatValue(env_, self_, Key("k"), 1, &err_), -202);
  SlotSwap noLong(VO_SLOT_INT64_TO_TEXT, static_cast<VoInt64ToTextFn>(nullptr));
  EXPECT_EQ(PutLongValue(env_, self_, Key("k"), 1, &err_), -203);
  SlotSwap noHex(VO_SLOT_HEX_ENCODE_LOWER, static_cast<VoBufferToTextFn>(nullptr));
  EXPECT_EQ(PutByteArrayValue(env_, self_, Key("k"), jni_.Bytes("a"), &err_), -34);
  EXPECT_TRUE(jni_.preferences.empty());
}

}  // namespace
}  // namespace vraxeg
