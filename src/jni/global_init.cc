// Native method of GlobalInit: InitData records the package information
// and the application context.
#include <jni.h>

#include <cstring>

#include "core/owned.h"
#include "core/slots.h"
#include "jni/exceptions.h"
#include "jni/jni_cache.h"
#include "jni/marshal.h"
#include "jni/native_class.h"
#include "jni/scoped.h"
#include "vraxeg/device.h"
#include "vraxeg/global_name.h"

namespace vraxeg {
namespace {

constexpr int kClassWalkLimit = 10;
constexpr char kStringResult[] = "()Ljava/lang/String;";

// PlatformClass walks up from the context's class and takes the class
// three steps below the end of the walk: for an application context that
// is ContextWrapper, whose own getters the app cannot override. Null when
// the walk is shorter.
ScopedLocalRef<jclass> PlatformClass(JNIEnv* env, jobject context) {
  jclass walk[kClassWalkLimit + 1] = {};
  walk[0] = env->GetObjectClass(context);
  int end = 0;  // walk[end] is the null superclass, or the tenth step
  while (walk[end] != nullptr && end < kClassWalkLimit) {
    walk[end + 1] = env->GetSuperclass(walk[end]);
    ++end;
  }
  const int chosen = end - 3;
  ScopedLocalRef<jclass> result(env, nullptr);
  for (int i = 0; i <= end; ++i) {
    if (walk[i] == nullptr) continue;
    if (i == chosen) {
      result.reset(walk[i]);
    } else {
      env->DeleteLocalRef(walk[i]);
    }
  }
  return result;
}

// CallStringGetter calls a "()Ljava/lang/String;" method of the platform
// class non-virtually; null when it is missing or fails.
ScopedLocalRef<jstring> CallStringGetter(JNIEnv* env, jobject context, jclass platform,
                                         const char* name) {
  jmethodID method = env->GetMethodID(platform, name, kStringResult);
  ClearPendingException(env);
  if (method == nullptr) return ScopedLocalRef<jstring>(env, nullptr);
  ScopedLocalRef<jstring> value(
      env, static_cast<jstring>(env->CallNonvirtualObjectMethod(context, platform, method)));
  if (ClearPendingException(env)) value.reset();
  return value;
}

// RecordPackageInfo stores the package path, data directory and device
// identifiers; false when not even the two text buffers could be made.
bool RecordPackageInfo(JNIEnv* env, jobject self, jobject context) {
  ByteBufferPtr codePath = NewByteBuffer();
  ByteBufferPtr dataDir = NewByteBuffer();
  if (codePath == nullptr || dataDir == nullptr) return false;
  if (context != nullptr) {
    ScopedLocalRef<jclass> platform = PlatformClass(env, context);
    if (platform) {
      ComposedName pathName(HiddenName("getPackageCodePath"));
      ScopedLocalRef<jstring> path =
          CallStringGetter(env, context, platform.get(), pathName.c_str());
      if (path) {
        AppendJavaString(env, path.get(), codePath.get());
        ComposedName packageName(HiddenName("getPackageName"));
        ScopedLocalRef<jstring> name =
            CallStringGetter(env, context, platform.get(), packageName.c_str());
        if (name) {
          ComposedName prefix(HiddenName("/data/data/"));
          dataDir->append(dataDir.get(), reinterpret_cast<const VoUInt8*>(prefix.c_str()), 11);
          AppendJavaString(env, name.get(), dataDir.get());
        }
      }
    }
  }
  codePath->appendByte(codePath.get(), 0);
  dataDir->appendByte(dataDir.get(), 0);

  ByteBufferPtr imei = NewByteBuffer();
  ByteBufferPtr imsi = NewByteBuffer();
  if (imei == nullptr || imsi == nullptr) return true;
  FetchDeviceIds(env, self, context, imei.get(), imsi.get());
  char mac[32] = {};
  _D_E_VIdy_1o_nFo_(mac, sizeof(mac));
  auto store = Slot<VO_SLOT_STORE_PACKAGE_INFO>();
  if (store != nullptr) {
    store(reinterpret_cast<const char*>(codePath->data),
          reinterpret_cast<const char*>(dataDir->data), imei.get(), imsi.get(), mac);
  }
  return true;
}

void KeepApplicationContext(JNIEnv* env, jobject context) {
  JniCache& cache = GetJniCache();
  // Only a call that stored no package information comes here twice.
  if (cache.applicationContext != nullptr) env->DeleteGlobalRef(cache.applicationContext);
  cache.applicationContext = nullptr;
  if (context == nullptr) return;
  ScopedLocalRef<jclass> contextClass(env, env->GetObjectClass(context));
  jmethodID method = nullptr;
  if (contextClass) {
    ComposedName name(HiddenName("getApplicationContext"));
    method = env->GetMethodID(contextClass.get(), name.c_str(), "()Landroid/content/Context;");
  }
  if (method != nullptr && !env->ExceptionCheck()) {
    ScopedLocalRef<jobject> application(env, env->CallObjectMethod(context, method));
    if (application && !env->ExceptionCheck()) {
      cache.applicationContext = env->NewGlobalRef(application.get());
      return;
    }
  }
  env->ExceptionClear();
}

void InitDataHandler(JNIEnv* env, jobject self, jobject context) {
  if (env == nullptr) return;
  auto haveInfo = Slot<VO_SLOT_HAVE_PACKAGE_INFO_INIT>();
  if (haveInfo != nullptr && haveInfo() == 1) return;
  if (!RecordPackageInfo(env, self, context)) return;
  KeepApplicationContext(env, context);
}

}  // namespace

NativeClassTable GlobalInitTable() {
  static const NativeMethodSpec kMethods[] = {
      VRAXEG_NATIVE("InitData", "(Landroid/content/ContextWrapper;)V", InitDataHandler),
  };
  return {HiddenName("com/velmor/securityjni/GlobalInit"), kMethods, 1};
}

}  // namespace vraxeg
