/* The demo app's co-loaded native component: it reaches the library only
 * through dlopen of the copy the JVM already loaded, GlobalName and the
 * exported ByteBuffer constructors, and asks slot 23 for an envelope. */
#include <dlfcn.h>
#include <jni.h>
#include <stdlib.h>

#include "vraxeg/vraxeg.h"

JNIEXPORT jstring JNICALL Java_com_velmor_demo_SafeExtendComponent_envelope(
    JNIEnv* env, jclass self, jstring libraryPath, jbyteArray data, jstring a, jstring b) {
  (void)self;
  if (libraryPath == NULL || data == NULL || a == NULL || b == NULL) return NULL;
  const char* path = (*env)->GetStringUTFChars(env, libraryPath, NULL);
  if (path == NULL) return NULL;
  /* RTLD_NOLOAD: the library the app loaded, never a second copy. */
  void* lib = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  (*env)->ReleaseStringUTFChars(env, libraryPath, path);
  if (lib == NULL) return NULL;

  jstring result = NULL;
  VoSlot* table = (VoSlot*)dlsym(lib, "GlobalName");
  ByteBuffer* (*newByte)(void) = (ByteBuffer * (*)(void)) dlsym(lib, "g_newByte");
  void (*freeByte)(ByteBuffer*) = (void (*)(ByteBuffer*))dlsym(lib, "g_freeByte");
  VoSafeExtendEnvelopeFn envelope =
      table != NULL ? (VoSafeExtendEnvelopeFn)table[VO_SLOT_SAFE_EXTEND_ENVELOPE] : NULL;
  ByteBuffer* bytes = newByte != NULL ? newByte() : NULL;
  const char* textA = (*env)->GetStringUTFChars(env, a, NULL);
  const char* textB = textA != NULL ? (*env)->GetStringUTFChars(env, b, NULL) : NULL;
  jbyte* content = (*env)->GetByteArrayElements(env, data, NULL);
  if (envelope != NULL && bytes != NULL && textB != NULL && content != NULL) {
    bytes->append(bytes, (const VoUInt8*)content, (*env)->GetArrayLength(env, data));
    ErrorRecord err = {0};
    /* The marker only has to be there. */
    char* text = envelope(table, bytes, textA, textB, &err);
    if (text != NULL) {
      result = (*env)->NewStringUTF(env, text);
      free(text);
    }
  }
  if (content != NULL) (*env)->ReleaseByteArrayElements(env, data, content, JNI_ABORT);
  if (textB != NULL) (*env)->ReleaseStringUTFChars(env, b, textB);
  if (textA != NULL) (*env)->ReleaseStringUTFChars(env, a, textA);
  if (bytes != NULL && freeByte != NULL) freeByte(bytes);
  dlclose(lib);
  return result;
}
