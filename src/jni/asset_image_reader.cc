// The image as the asset qz_11.jpg, read through the application's
// AssetManager: the route of last resort when neither the package entry
// nor the file copy can be read.
#include <cstdlib>

#include "core/error_record.h"
#include "core/hidden_name.h"
#include "jni/exceptions.h"
#include "jni/java_sources.h"
#include "jni/marshal.h"
#include "jni/scoped.h"

namespace vraxeg {
namespace {

// The cast checks nothing and holds only for a reader that is the header at the start of an
// AssetImageReader. AssetOpen compares readerKind before it touches a field beyond that header.
AssetImageReader* AsAsset(ImageReader* reader) {
  return reinterpret_cast<AssetImageReader*>(reader);
}

// A failed Java step: its code, and no exception left for the next call.
void FailJavaStep(JNIEnv* env, ErrorRecord* err, const char* tag, int code) {
  FailErrorRecord(err, tag, code);
  // JNI forbids most calls while an exception is pending, so it must go before the next lookup.
  // With none pending this does nothing.
  env->ExceptionClear();
}

// OpenManager leaves a global reference to the AssetManager in the reader,
// or a failure in err.
void OpenManager(AssetImageReader* self, ErrorRecord* err) {
  JNIEnv* env = self->env;
  ScopedLocalRef<jclass> contextClass(env, env->GetObjectClass(self->context));
  if (!contextClass) return FailJavaStep(env, err, kAssetManagerTag, VO_JAVA_NO_OBJECT_CLASS);
  ComposedName getAssetsName(HiddenName("getAssets"));
  jmethodID getAssets = env->GetMethodID(contextClass.get(), getAssetsName.c_str(),
                                         "()Landroid/content/res/AssetManager;");
  if (getAssets == nullptr) return FailJavaStep(env, err, kAssetManagerTag, VO_JAVA_NO_METHOD);
  ScopedLocalRef<jobject> manager(env, env->CallObjectMethod(self->context, getAssets));
  if (!manager || env->ExceptionCheck()) {
    return FailJavaStep(env, err, kAssetManagerTag, VO_JAVA_NULL_RESULT);
  }
  // The local reference ends with this scope, but open, read and close are separate calls. The
  // global one keeps the manager usable between them until DropManager deletes it.
  self->assetManager = env->NewGlobalRef(manager.get());
  if (self->assetManager == nullptr) FailJavaStep(env, err, kAssetManagerTag, VO_JAVA_NULL_RESULT);
}

// Runs after a failed OpenStream as well as at close; the null left behind makes a second run
// harmless.
void DropManager(AssetImageReader* self) {
  if (self->assetManager != nullptr) self->env->DeleteGlobalRef(self->assetManager);
  self->assetManager = nullptr;
}

void OpenStream(AssetImageReader* self, ErrorRecord* err) {
  JNIEnv* env = self->env;
  ScopedLocalRef<jclass> managerClass(env, env->GetObjectClass(self->assetManager));
  if (!managerClass) return FailJavaStep(env, err, kAssetOpenTag, VO_JAVA_NO_OBJECT_CLASS);
  ComposedName openName(HiddenName("open"));
  jmethodID open = env->GetMethodID(managerClass.get(), openName.c_str(),
                                    "(Ljava/lang/String;)Ljava/io/InputStream;");
  if (open == nullptr) return FailJavaStep(env, err, kAssetOpenTag, VO_JAVA_NO_METHOD);
  ComposedName assetName(HiddenName("qz_11.jpg"));
  ScopedLocalRef<jstring> name(env, env->NewStringUTF(assetName.c_str()));
  if (!name) return FailJavaStep(env, err, kAssetOpenTag, VO_JAVA_STRING_NOT_MADE);
  ScopedLocalRef<jobject> stream(env, env->CallObjectMethod(self->assetManager, open, name.get()));
  // The exception is tested before the null result because they mean different things: open throws
  // when the asset is missing or unreadable, while a null without an exception is reported as
  // VO_JAVA_NULL_RESULT.
  if (env->ExceptionCheck()) return FailJavaStep(env, err, kAssetOpenTag, VO_ASSET_NOT_OPENED);
  if (!stream) return FailJavaStep(env, err, kAssetOpenTag, VO_JAVA_NULL_RESULT);
  self->assetStream = env->NewGlobalRef(stream.get());
  if (self->assetStream == nullptr) FailJavaStep(env, err, kAssetOpenTag, VO_JAVA_NULL_RESULT);
}

void AssetOpen(ImageReader* reader, ErrorRecord* err) {
  if (reader == nullptr) return FailErrorRecord(err, kAssetOpenTag, VO_NULL_ARGUMENT);
  AssetImageReader* self = AsAsset(reader);
  if (reader->readerKind != VO_READER_ASSET) {
    return FailErrorRecord(err, kAssetOpenTag, VO_WRONG_READER_KIND);
  }
  if (self->env == nullptr || self->context == nullptr) {
    return FailErrorRecord(err, kAssetOpenTag, VO_NULL_ARGUMENT);
  }
  // A reader that already holds both references, from an earlier open or from
  // InitAssetImageReader, is left as it is and err is not touched.
  if (self->assetManager != nullptr && self->assetStream != nullptr) return;
  // OpenManager and OpenStream return nothing and report only through the record, so one is needed
  // here even when the caller passed none.
  ErrorRecord local = {};
  if (err == nullptr) err = &local;
  if (self->assetManager == nullptr) {
    OpenManager(self, err);
    if (Failed(err)) return;
  }
  OpenStream(self, err);
  // A manager without its stream would be deleted twice by close.
  if (Failed(err)) DropManager(self);
}

// Reads at most count bytes in one Java call and needs a stream opened before. Java zeroes a new
// array, so with a count of 4096 and 1000 bytes read, chunk receives 4096 bytes, the last 3096 of
// them zero.
void AssetRead(ImageReader* reader, ByteBuffer* chunk, int count, ErrorRecord* err) {
  AssetImageReader* self = reader == nullptr ? nullptr : AsAsset(reader);
  if (self == nullptr || chunk == nullptr || self->assetStream == nullptr || count <= 0 ||
      self->env == nullptr) {
    return FailErrorRecord(err, kAssetReadTag, VO_NULL_ARGUMENT);
  }
  JNIEnv* env = self->env;
  ScopedLocalRef<jclass> streamClass(env, env->GetObjectClass(self->assetStream));
  if (!streamClass) return FailJavaStep(env, err, kAssetReadTag, VO_JAVA_NO_OBJECT_CLASS);
  ComposedName readName(HiddenName("read"));
  jmethodID read = env->GetMethodID(streamClass.get(), readName.c_str(), "([BII)I");
  if (read == nullptr) return FailJavaStep(env, err, kAssetReadTag, VO_JAVA_NO_METHOD);
  ScopedLocalRef<jbyteArray> array(env, env->NewByteArray(count));
  if (!array) return FailJavaStep(env, err, kAssetReadTag, VO_JAVA_NO_ARRAY);
  // At the end of the stream read returns -1: nothing is appended and err stays as it was, so the
  // end shows only as a chunk that did not grow.
  const jint got = env->CallIntMethod(self->assetStream, read, array.get(), 0, count);
  ClearPendingException(env);
  // The whole array goes in: a short read leaves a zero tail, as a short
  // chunk of the package entry would.
  if (got > 0) AppendJavaBytes(env, array.get(), chunk);
}

// A fixed size that uses neither argument, so it can be asked before the reader is opened.
int AssetSize(ImageReader* /*reader*/, ErrorRecord* /*err*/) { return VO_ASSET_IMAGE_SIZE; }

// Returns -1 only without a reader or an env. Otherwise it returns 0 even when a step failed, and
// the failure is found in err alone.
int AssetClose(ImageReader* reader, ErrorRecord* err) {
  if (reader == nullptr) return -1;
  AssetImageReader* self = AsAsset(reader);
  JNIEnv* env = self->env;
  if (env == nullptr) return -1;
  if (self->assetStream == nullptr) {
    // Keep the report of the step that left the stream unopened.
    if (!Failed(err)) FailErrorRecord(err, kAssetCloseTag, VO_NULL_ARGUMENT);
    env->ExceptionClear();
  } else {
    ScopedLocalRef<jclass> streamClass(env, env->GetObjectClass(self->assetStream));
    ComposedName closeName(HiddenName("close"));
    jmethodID close = streamClass ? env->GetMethodID(streamClass.get(), closeName.c_str(), "()V")
                                  : nullptr;
    if (close == nullptr) {
      if (!Failed(err)) {
        FailErrorRecord(err, kAssetCloseTag,
                        streamClass ? VO_JAVA_NO_METHOD : VO_JAVA_NO_OBJECT_CLASS);
      }
      env->ExceptionClear();
    } else {
      env->CallVoidMethod(self->assetStream, close);
      ClearPendingException(env);
    }
    // Reached whether or not Java's close could be found or threw, so the global reference is
    // released on each of these paths. The null then sends a second close into the branch above
    // instead of deleting the reference twice.
    env->DeleteGlobalRef(self->assetStream);
    self->assetStream = nullptr;
  }
  DropManager(self);
  return 0;
}

void AssetList(ImageReader* /*reader*/) {}

// The entries are positional: open, read, size, close and list must stay in the order of the
// ReaderOps fields.
const ReaderOps kAssetReaderOps = {AssetOpen, AssetRead, AssetSize, AssetClose, AssetList};

}  // namespace

const ReaderOps* AssetImageReaderOps() { return &kAssetReaderOps; }

// Copies the references as they are. AssetClose deletes assetManager and assetStream as global
// references, so any passed in must be global and become the reader's to release. context is only
// borrowed and must stay valid until the manager has been fetched.
void InitAssetImageReader(ImageReader* reader, void* user) {
  if (reader == nullptr || user == nullptr) return;
  const auto* from = static_cast<const AssetReaderUser*>(user);
  AssetImageReader* self = AsAsset(reader);
  self->header.name = nullptr;
  self->header.handle = nullptr;
  self->header.reserved = -1;
  self->header.ops = &kAssetReaderOps;
  self->header.readerKind = VO_READER_ASSET;
  // A JNIEnv belongs to one thread, so open, read and close have to run on the thread this one
  // came from.
  self->env = from->env;
  self->context = from->context;
  self->assetManager = from->assetManager;
  self->assetStream = from->assetStream;
}

// Frees the name alone, which must therefore come from malloc or be null. The Java references are
// released by AssetClose, so close comes first.
void FinaliseAssetImageReader(ImageReader* reader) {
  if (reader == nullptr || reader->name == nullptr) return;
  std::free(reader->name);
  reader->name = nullptr;
}

}  // namespace vraxeg
