// JNI_OnLoad and JNI_OnUnload against a scripted VM: order, names and
// signatures of the 27 bindings, and every failure row of the load.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "jni/fake_jni.h"

namespace vraxeg {
namespace {

using testing::FakeJni;

constexpr char kDC[] = "Lcom/velmor/securityjni/tools/DataContext;";
constexpr char kImpl[] = "com/velmor/securityjni/impl/";

struct ExpectedClass {
  std::string name;
  std::vector<std::pair<std::string, std::string>> methods;
};

std::vector<ExpectedClass> Table() {
  const std::string dc = kDC, s = "Ljava/lang/String;", impl = kImpl;
  return {
      {impl + "CImplSecurityCheck", {{"getCheckSignatureNative", "(" + s + dc + ")" + s}}},
      {impl + "CImplStaticData",
       {{"getAppKeyByte", "(" + dc + ")[B"},
        {"getTtidByte", "()[B"},
        {"getMMPidByte", "()[B"},
        {"getExtraDataByte", "(" + s + ")[B"}}},
      {impl + "CImplSecretUtil",
       {{"getSignNative", "([B[B" + dc + ")" + s},
        {"getZubToken", "([B" + s + dc + ")" + s},
        {"getZubSignByte", "([B" + dc + ")[B"},
        {"getExternalSignByte", "([B" + dc + ")[B"}}},
      {impl + "CImplDynamicData",
       {{"putStringNative", "(" + s + s + ")I"},
        {"putIntNative", "(" + s + "I)I"},
        {"putFloatNative", "(" + s + "F)I"},
        {"putBooleanNative", "(" + s + "Z)I"},
        {"putLongNative", "(" + s + "J)I"},
        {"putByteArrayNative", "(" + s + "[B)I"},
        {"getStringByte", "(" + s + ")[B"},
        {"getIntNative", "(" + s + ")I"},
        {"getFloatNative", "(" + s + ")F"},
        {"getLongNative", "(" + s + ")J"},
        {"getBooleanNative", "(" + s + ")Z"},
        {"getByteArrayNative", "(" + s + ")[B"}}},
      {impl + "CImplSecurityBody",
       {{"getSecBodyDataNative",
         "([B" + s + "Lcom/velmor/security/ProtocalEntry;" + dc + "Landroid/content/Context;)[B"}}},
      {impl + "CImplUtilKQ", {{"PutN", "([B" + dc + ")[B"}, {"GetN", "([B" + dc + ")[B"}}},
      {"com/velmor/securityjni/GlobalInit", {{"InitData", "(Landroid/content/ContextWrapper;)V"}}},
      {"com/velmor/securityjni/test/pubkey/SecurityTestCode",
       {{"getPublicKeyStatic", "()Lcom/velmor/securityjni/tools/RetObject;"},
        {"getPublicKeyParse", "()Lcom/velmor/securityjni/tools/RetObject;"}}},
  };
}

std::vector<std::string> ClassNames(size_t first, size_t last) {
  std::vector<std::string> out;
  const auto table = Table();
  for (size_t i = first; i < last; ++i) out.push_back(table[i].name);
  return out;
}

TEST(JniLoadTest, BindsThe27MethodsInTableOrder) {
  FakeJni jni;
  EXPECT_EQ(JNI_OnLoad(jni.vm(), nullptr), JNI_VERSION_1_4);
  const auto table = Table();
  ASSERT_EQ(jni.registered.size(), table.size());
  size_t count = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    EXPECT_EQ(jni.registered[i].className, table[i].name);
    EXPECT_EQ(jni.registered[i].methods, table[i].methods);
    count += jni.registered[i].methods.size();
  }
  EXPECT_EQ(count, 27u);
  EXPECT_EQ(jni.lookedUp, ClassNames(0, 8));  // loading looks up nothing else
  EXPECT_FALSE(jni.calledWithPending);
}

TEST(JniLoadTest, FailuresStopAtOnceAndUndoNothing) {
  const auto table = Table();
  const struct {
    const char* name;
    jint getEnvResult;
    std::string missing;
    std::string failRegistration;
    size_t registeredBefore;
    size_t lookedUp;
  } kCases[] = {
      {"GetEnv fails", JNI_EDETACHED, "", "", 0, 0},
      {"GetEnv answers another version", JNI_EVERSION, "", "", 0, 0},
      {"CImplSecretUtil missing", JNI_OK, table[2].name, "", 2, 3},
      {"first class missing", JNI_OK, table[0].name, "", 0, 1},
      {"last class missing", JNI_OK, table[7].name, "", 7, 8},
      {"RegisterNatives fails", JNI_OK, "", table[3].name, 3, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeJni jni;
    jni.getEnvResult = c.getEnvResult;
    if (!c.missing.empty()) jni.missingClasses.insert(c.missing);
    jni.failRegistrationOf = c.failRegistration;
    EXPECT_EQ(JNI_OnLoad(jni.vm(), nullptr), -1);
    EXPECT_EQ(jni.registered.size(), c.registeredBefore);
    EXPECT_EQ(jni.lookedUp, ClassNames(0, c.lookedUp));  // later classes untouched
    EXPECT_TRUE(jni.unregistered.empty());
    EXPECT_FALSE(jni.calledWithPending);
  }
  EXPECT_EQ(JNI_OnLoad(nullptr, nullptr), -1);
}

TEST(JniUnloadTest, UnregistersEveryClassFound) {
  const auto table = Table();
  for (size_t missing = 0; missing <= table.size(); ++missing) {
    SCOPED_TRACE(missing);
    FakeJni jni;
    std::vector<std::string> expected = ClassNames(0, 8);
    if (missing < table.size()) {
      jni.missingClasses.insert(table[missing].name);
      expected.erase(expected.begin() + static_cast<long>(missing));
    }
    JNI_OnUnload(jni.vm(), nullptr);
    EXPECT_EQ(jni.lookedUp, ClassNames(0, 8));
    EXPECT_EQ(jni.unregistered, expected);
    // The missing class's lookup failure does not reach the next lookup.
    EXPECT_FALSE(jni.calledWithPending);
    EXPECT_FALSE(jni.pending);
  }
}

TEST(JniUnloadTest, GetEnvFailureUnregistersNothing) {
  FakeJni jni;
  jni.getEnvResult = JNI_EDETACHED;
  JNI_OnUnload(jni.vm(), nullptr);
  EXPECT_TRUE(jni.lookedUp.empty());
  JNI_OnUnload(nullptr, nullptr);
}

}  // namespace
}  // namespace vraxeg
