// Test-only native of com.velmor.kittest.FileSizeLimit: the soft limit on
// the size of the files this process writes. A write past it fails with
// EFBIG, as one on a full disk fails with ENOSPC, and it binds root too;
// the JVM ignores the SIGXFSZ that comes with it.
#include <jni.h>
#include <sys/resource.h>

extern "C" {

JNIEXPORT jlong JNICALL Java_com_velmor_kittest_FileSizeLimit_swap(JNIEnv*, jclass, jlong bytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return -2;
  const jlong previous = limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<jlong>(limit.rlim_cur);
  limit.rlim_cur = bytes < 0 ? RLIM_INFINITY : static_cast<rlim_t>(bytes);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return -2;
  return previous;
}

}  // extern "C"
