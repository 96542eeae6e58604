// The bridge's exported routines on the paths a real JVM does not take on
// demand: null arguments, a missing class or method, strings that cannot
// be read or made. The JVM tests (java/tests) cover the working paths.
#include "vraxeg/jni_bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/error_record.h"
#include "core/owned.h"
#include "jni/exceptions.h"
#include "jni/fake_jni.h"
#include "jni/marshal.h"
#include "vraxeg/global_name.h"

namespace vraxeg {
namespace {

using testing::FakeJni;

// Builds a record by hand instead of through the library's own reset or failure helpers, so each
// field holds exactly what the case passes. A tag longer than the field is cut: the record starts
// zeroed and the copy stops one byte short of the end, which keeps the text terminated.
ErrorRecord Record(const char* tag, int code, int extra = 0, int preserve = 0) {
  ErrorRecord r = {};
  std::strncpy(r.tag, tag, sizeof(r.tag) - 1);
  r.code = code;
  r.extra = extra;
  r.preserve = preserve;
  return r;
}

// The return value tells the caller whether an exception was found: 0 leaves the environment and
// the callback alone, 1 means it was cleared and the callback ran once. The first call runs with
// nothing pending, so the zero counts show that the pending state is tested before anything is
// cleared.
TEST(CeProcessTest, ClearsOnlyWhatIsPending) {
  FakeJni jni;
  // Static so that the lambda can reach it without a capture; a lambda with captures would not
  // convert to a plain function pointer. A static also outlives one run of the test, hence the
  // separate assignment that resets it.
  static int callbacks;
  callbacks = 0;
  auto callback = [](void*) { ++callbacks; };
  EXPECT_EQ(CE_process(jni.env(), callback), 0);
  EXPECT_EQ(jni.clears, 0);
  EXPECT_EQ(callbacks, 0);
  jni.pending = true;
  EXPECT_EQ(CE_process(jni.env(), callback), 1);
  EXPECT_FALSE(jni.pending);
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(jni.liveLocalRefs, 0);  // the fetched exception is not kept
  EXPECT_EQ(CE_process(nullptr, callback), 0);
}

TEST(CeProcessThrowNewTest, RaisesTheErrorText) {
  FakeJni jni;
  // The message joins the record's four fields in the order tag, code, extra, preserve, each after
  // its label, and zero fields are written out too.
  const ErrorRecord r = Record("NativeDeEnTool", -41);
  EXPECT_EQ(CE_processThrowNew(jni.env(), &r), 1);
  ASSERT_EQ(jni.thrown.size(), 1u);
  EXPECT_EQ(jni.thrown[0].first, "java/lang/Exception");
  EXPECT_EQ(jni.thrown[0].second,
            "functionName:NativeDeEnTool:errorCode:-41:extraData:0:preserve:0");
  EXPECT_TRUE(jni.pending);  // left for the Java caller
  EXPECT_EQ(jni.liveLocalRefs, 0);
}

TEST(CeProcessThrowNewTest, RaisesNothing) {
  // Extra and preserve are set although the code is 0: the code alone decides whether something is
  // raised.
  const ErrorRecord success = Record("STTT_PPP_PS__", 0, 3, 4);
  const ErrorRecord failure = Record("x", -1);
  {
    FakeJni jni;
    EXPECT_EQ(CE_processThrowNew(jni.env(), &success), 0);
    EXPECT_EQ(CE_processThrowNew(jni.env(), nullptr), 0);
    EXPECT_EQ(CE_processThrowNew(nullptr, &failure), 0);
    // One check serves the three calls above: each must give up before it looks up the exception
    // class.
    EXPECT_TRUE(jni.lookedUp.empty());
  }
  {
    FakeJni jni;
    // With the class absent there is nothing to throw, so the result is 0, the same as for a
    // record that holds no failure.
    jni.missingClasses.insert("java/lang/Exception");
    EXPECT_EQ(CE_processThrowNew(jni.env(), &failure), 0);
    EXPECT_TRUE(jni.thrown.empty());
    EXPECT_FALSE(jni.pending);  // the lookup's own failure is cleared
  }
}

// A report is a static call whose four strings are, in order, a category, a stage, the record's
// text and a version. The class and string references made for it must be released again, since a
// native caller may report several times before it returns to Java.
TEST(ReportToJavaTest, CallsTheProxyWithFourTexts) {
  FakeJni jni;
  const ErrorRecord r = Record("InitDataProc", -31, 2);
  ReportToJava(jni.env(), &r);
  ASSERT_EQ(jni.staticCalls.size(), 1u);
  EXPECT_EQ(jni.staticCalls[0].className,
            "com/velmor/securityjni/pellowen/VoSecurityPellowenProxy");
  EXPECT_EQ(jni.staticCalls[0].method, "PellowenUpload");
  EXPECT_EQ(jni.staticCalls[0].arguments,
            (std::vector<std::string>{
                "SecurityException", "INIT",
                "functionName:InitDataProc:errorCode:-31:extraData:2:preserve:0", "1.1.0"}));
  EXPECT_EQ(jni.liveLocalRefs, 0);
}

TEST(ReportToJavaTest, AMissingProxyLeavesNothingPending) {
  const ErrorRecord r = Record("InitDataProc", -31);
  // Each row breaks one later step of the report: finding the class, finding the method, making
  // the strings. The call is given up in all three.
  const struct {
    const char* name;
    bool classMissing;
    bool methodMissing;
    bool stringsFail;
  } kCases[] = {{"proxy class absent", true, false, false},
                {"PellowenUpload absent", false, true, false},
                {"texts not made", false, false, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeJni jni;
    if (c.classMissing)
      jni.missingClasses.insert("com/velmor/securityjni/pellowen/VoSecurityPellowenProxy");
    if (c.methodMissing) jni.missingMethods.insert("PellowenUpload");
    jni.failNewStringUTF = c.stringsFail;
    ReportToJava(jni.env(), &r);
    EXPECT_TRUE(jni.staticCalls.empty());
    EXPECT_FALSE(jni.pending);
    // JNI permits only a few functions while an exception is pending, so a failed step has to be
    // cleared before the next JNI call and not merely by the end.
    EXPECT_FALSE(jni.calledWithPending);
    EXPECT_EQ(jni.liveLocalRefs, 0);
  }
}

// A null argument gives code -2 with its position in extra, counted from 0: a null string is the
// third argument, hence -2 and 2. Failures of the JNI calls themselves have codes of their own,
// -33 for reading the characters and -44 for making the result, with extra 0.
TEST(JoinKeyTextTest, FailureCodes) {
  const struct {
    const char* name;
    bool nullEnv, nullObject, nullString, nullText, charsFail, newStringFails;
    int code, extra;
  } kCases[] = {
      {"env null", true, false, false, false, false, false, -2, 0},
      {"object null", false, true, false, false, false, false, -2, 1},
      {"string null", false, false, true, false, false, false, -2, 2},
      {"text null", false, false, false, true, false, false, -2, 3},
      {"characters unavailable", false, false, false, false, true, false, -33, 0},
      {"NewStringUTF failed", false, false, false, false, false, true, -44, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeJni jni;
    jobject object = jni.NewObjectRef("calling object");
    jstring volume = jni.NewString("volume");
    jni.failGetStringUTFChars = c.charsFail;
    jni.failNewStringUTF = c.newStringFails;
    ErrorRecord r = {};
    // The record starts under another tag, so the checks below show that a failure replaces what
    // the caller had put there.
    ResetErrorRecord(&r, "caller", 6);
    EXPECT_EQ(__JIb__(c.nullEnv ? nullptr : jni.env(), c.nullObject ? nullptr : object,
                      c.nullString ? nullptr : volume, c.nullText ? nullptr : "I", &r),
              nullptr);
    EXPECT_STREQ(r.tag, "__JIb__");
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.extra, c.extra);
    EXPECT_EQ(r.preserve, 0);
    EXPECT_FALSE(jni.pending);
  }
  EXPECT_EQ(__JIb__(nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);  // no record: nothing written
}

// The separator is written even for an empty key, giving "%LString". The two-byte character checks
// that text outside ASCII comes through unchanged, with a short key and with one of 300
// characters.
TEST(JoinKeyTextTest, JoinsWithAPercentSign) {
  const std::string longKey(300, 'k');  // past the stack area
  const struct {
    std::string key;
    const char* text;
  } kCases[] = {
      {"volume", "I"},           {"", "LString"},          {longKey, "I"},
      {"volume", "caf\xc3\xa9"}, {longKey, "caf\xc3\xa9"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key.substr(0, 12) + " " + c.text);
    FakeJni jni;
    ErrorRecord r = {};
    ResetErrorRecord(&r, "caller", 6);
    jstring joined = __JIb__(jni.env(), jni.NewObjectRef("o"), jni.NewString(c.key), c.text, &r);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(reinterpret_cast<testing::FakeRef*>(joined)->text, c.key + "%" + c.text);
    // A reset puts "T-" before the name, while a failure writes the bare "__JIb__", so the prefix
    // shows that no failure was recorded.
    EXPECT_STREQ(r.tag, "T-caller");  // not reset on entry
    EXPECT_FALSE(jni.pending);
  }
}

// Looking up the class, looking up its constructor and creating the object fail in turn. Each
// gives null with the exception cleared, so the Java caller receives null and no exception. JNI
// names constructors "<init>", which is why the missing method is listed that way.
TEST(MakeRetObjectTest, NullWhenTheClassCannotBeUsed) {
  const ErrorRecord r = Record("STTT_PPP_XY__", -27);
  const struct {
    const char* name;
    bool classMissing, constructorMissing, newObjectFails;
  } kCases[] = {{"class absent", true, false, false},
                {"constructor absent", false, true, false},
                {"not constructed", false, false, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeJni jni;
    if (c.classMissing) jni.missingClasses.insert("com/velmor/securityjni/tools/RetObject");
    if (c.constructorMissing) jni.missingMethods.insert("<init>");
    jni.failNewObject = c.newObjectFails;
    EXPECT_EQ(_TO_pf__(jni.env(), jni.NewObjectRef("o"), &r, nullptr), nullptr);
    EXPECT_FALSE(jni.pending);
    EXPECT_FALSE(jni.calledWithPending);
  }
}

// One fake serves every call here, so the closing checks on lookups and pending exceptions cover
// the whole test: arguments are refused before any class is looked up.
TEST(MarshalTest, NullArgumentsGiveTheFailureValue) {
  FakeJni jni;
  JNIEnv* env = jni.env();
  ByteBufferPtr bb = NewByteBuffer();
  const ErrorRecord r = Record("x", -1);
  EXPECT_EQ(_TO_pb__(nullptr, nullptr, "text"), nullptr);
  EXPECT_EQ(_TO_pb__(env, nullptr, nullptr), nullptr);
  EXPECT_EQ(_TO_pa__(nullptr, nullptr, jni.NewString("s")), nullptr);
  EXPECT_EQ(_TO_pa__(env, nullptr, nullptr), nullptr);
  // These routines return nothing, so a refusal shows only in the buffer staying empty; the length
  // check after the group covers all of them.
  _TO_pi__(nullptr, nullptr, jni.NewString("s"), bb.get());
  _TO_pi__(env, nullptr, nullptr, bb.get());
  _TO_pi__(env, nullptr, jni.NewString("s"), nullptr);
  JByteArrayTopByteNMA(nullptr, nullptr, bb.get());
  JByteArrayTopByteNMA(env, nullptr, bb.get());
  JByteArrayTopByteNMA(env, nullptr, nullptr);
  EXPECT_EQ(bb->length, 0);
  EXPECT_EQ(_TO_pc__(nullptr, nullptr, nullptr), nullptr);
  ByteBufferPtr empty(_TO_pc__(env, nullptr, nullptr));  // a null array: an empty buffer
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->length, 0);
  EXPECT_EQ(_TO_pd__(nullptr, jni.NewObjectRef("o"), bb.get()), nullptr);
  EXPECT_EQ(_TO_pd__(env, nullptr, bb.get()), nullptr);
  EXPECT_EQ(_TO_pd__(env, jni.NewObjectRef("o"), nullptr), nullptr);
  // Relies on bb still being empty after the calls above. An empty buffer gives null just as a
  // null one does.
  EXPECT_EQ(_TO_pd__(env, jni.NewObjectRef("o"), bb.get()), nullptr);  // empty buffer
  EXPECT_EQ(_TO_pe__(nullptr, jni.NewObjectRef("o"), "t"), nullptr);
  EXPECT_EQ(_TO_pe__(env, nullptr, "t"), nullptr);
  EXPECT_EQ(_TO_pe__(env, jni.NewObjectRef("o"), nullptr), nullptr);
  EXPECT_EQ(_TO_pf__(nullptr, nullptr, &r, nullptr), nullptr);
  EXPECT_EQ(_TO_pf__(env, nullptr, nullptr, nullptr), nullptr);
  ByteBufferPtr imei = NewByteBuffer(), imsi = NewByteBuffer();
  _TO_ph__(nullptr, jni.NewObjectRef("o"), nullptr, imei.get(), imsi.get());
  _TO_ph__(env, nullptr, nullptr, imei.get(), imsi.get());
  _TO_ph__(env, jni.NewObjectRef("o"), nullptr, nullptr, imsi.get());
  _TO_pg__(nullptr, jni.NewObjectRef("o"), imei.get(), imsi.get());
  _TO_pg__(env, jni.NewObjectRef("o"), imei.get(), nullptr);
  EXPECT_EQ(imei->length + imsi->length, 0);
  // The two routines with an integer result answer -1 on refusal, the two with a pointer result
  // answer null.
  EXPECT_EQ(_D_E_VIdy_1v_nFo_(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(_D_E_VIdy_1w_nFo_(env, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(_D_E_VIdy_1x_nFo_(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(_D_E_VIdy_1y_nFo_(env, nullptr, nullptr, nullptr), nullptr);
  EXPECT_TRUE(jni.lookedUp.empty());
  EXPECT_FALSE(jni.pending);
}

// A full query carries hooks that fill and release its extData; a plain one has neither and starts
// with no extData.
TEST(StoreQueryTest, ShapesAndRelease) {
  StoreQuery full = FullQuery();
  EXPECT_EQ(full.kind, 0xFFu);
  EXPECT_EQ(full.release, &ReleaseExtData);
  EXPECT_EQ(full.fill, &FillExtData);
  StoreQuery plain = PlainQuery();
  EXPECT_EQ(plain.release, nullptr);
  EXPECT_EQ(plain.fill, nullptr);
  EXPECT_EQ(plain.extData, nullptr);
  {
    QueryRelease release(&full);
    // Allocated after the guard was made, so the guard has to read extData when it goes out of
    // scope, and it must also reset the field to null.
    full.extData = static_cast<char*>(std::malloc(8));
  }
  EXPECT_EQ(full.extData, nullptr);
  ReleaseExtData(nullptr);
  // extData is already null here, so releasing a second time must be harmless.
  ReleaseExtData(&full);
  FillQueryFromDataContext(nullptr, nullptr, nullptr);
  FillExtData(nullptr, nullptr, nullptr, nullptr);
}

TEST(ObfuscationLayerTest, SlotsAndCfRoutinesAnswerZero) {
  // The table stores every routine under one generic function type, hence the casts. Slot A holds
  // the routine numbered 6 and slot B the one numbered 5, not the other way round.
  EXPECT_EQ(GlobalName[VO_SLOT_OBFUSCATION_A], reinterpret_cast<VoSlot>(&_t_o_X_6_s_));
  EXPECT_EQ(GlobalName[VO_SLOT_OBFUSCATION_B], reinterpret_cast<VoSlot>(&_t_o_X_5_s_));
  int probe = 7;
  // The last pair are not usable addresses: reading or writing through them would normally crash,
  // so the routines must ignore their arguments. The probe, still 7 at the end, shows that nothing
  // was written through a valid pointer either.
  void* const kArgs[][2] = {{nullptr, nullptr},
                            {&probe, nullptr},
                            {&probe, &probe},
                            {reinterpret_cast<void*>(-1), reinterpret_cast<void*>(1)}};
  using CfFn = void* (*)(void*, void*);
  const CfFn kRoutines[] = {CF_000_GAK_V_pB, CF_001_GAS_V_pB,   CF_002_GT_V_pB,
                            CF_003_GP_V_pB,  CF_004_GEV_UI8_pB, CF_005_GPK_V_pB};
  for (const auto& args : kArgs) {
    EXPECT_EQ(_t_o_X_5_s_(args[0], args[1]), 0);
    EXPECT_EQ(_t_o_X_6_s_(args[0], args[1]), 0);
    for (CfFn routine : kRoutines) EXPECT_EQ(routine(args[0], args[1]), nullptr);
  }
  EXPECT_EQ(probe, 7);
}

}  // namespace
}  // namespace vraxeg
