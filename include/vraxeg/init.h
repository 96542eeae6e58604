/* The library's lazy initialisation: the one sequence every native method
 * (but the two diagnostics of SecurityTestCode) runs first, the
 * application-signature check whose result it replays into every call, and
 * the Java-backed fallbacks it installs for the public key and the image
 * while the first initialisation runs. */
#ifndef VRAXEG_INIT_H_
#define VRAXEG_INIT_H_

#include <stdint.h>

#include "vraxeg/codes.h"
#include "vraxeg/error_record.h"
#include "vraxeg/export.h"
#include "vraxeg/store.h"
#include "vraxeg/store_query.h"

VRAXEG_BEGIN_C

/* EnsureInitialised (__JIa__) resets err to the entry tag "T-__JIa", runs
 * the initialisation sequence once per process (the first caller's env and
 * calling object reach the Java side: the object's InitGlobalData is called
 * and must hand the application context to GlobalInit.InitData) and then
 * copies the cached code, extra and preserve of the application-signature
 * check into err. Callers test err->code afterwards: non-zero means every
 * native call of this process fails with that code. The sequence itself
 * never fails and never runs twice; other threads wait for the first run.
 *
 * A null env before the first run starts nothing: err gets -2, tag
 * "__JIa__" (a later call with an env initialises). After the first run a
 * null env still replays the check. A null err is allowed; a null calling
 * object skips the Java callback. Thread-safe. */
VRAXEG_EXPORT void __JIa__(JNIEnv* env, jobject object, ErrorRecord* err);

/* The application-signature check. On its first run it takes the package
 * public key (GlobalName slot 22) and the check record of the store (slot
 * 5, lookup kind 5), the record even when there is no key (inside the
 * initialisation, this is where the fallback sources serve the store), and
 * passes only when the record holds the check digest of that key: the 40
 * lower-case hex digits of the SHA-1 of the key bytes exactly as the key
 * cache holds them, which the packing tool writes. It fails with the tag
 * VO_APP_CHECK_TAG and preserve 0 and the first of (vraxeg/codes.h):
 * - VO_APP_CHECK_NO_PUBLIC_KEY: no public key; extra is the key cache's
 *   code (0 when it simply had none).
 * - VO_APP_CHECK_NO_RECORD: no check record; extra is the store's code (a
 *   failed load, -111 no record).
 * - VO_APP_CHECK_MISMATCH: the record is not the digest of this key
 *   (another signer, another image); extra is the record's length.
 * - VO_APP_CHECK_NO_MEMORY: no working buffer, or the digest could not be
 *   made (slots 18, 67); extra 1 for the buffer, 2 for the digest. */
#define VO_APP_CHECK_NO_MEMORY VO_NO_MEMORY

/* ---- The Java-backed fallbacks (installed by the first initialisation
 * only, and removed before it returns). A key failure with one of the
 * package checks' codes (VO_PACKAGE_DUPLICATE_ENTRY, VO_PACKAGE_RESIGNED ..
 * VO_PACKAGE_NO_VERIFIED_SIGNER of vraxeg/store.h) installs none of them
 * and skips the store: the check then fails with VO_APP_CHECK_NO_PUBLIC_KEY
 * and that code as extra. ---- */

/* JavaKeyContext: the context of the ReflectionKeyProvider, four words in
 * this order. status collects the bits of failed steps (1 class, 2
 * method, 4 object, 8 null result, 16 object class, 32 signatures field or
 * GET_SIGNATURES, 64 no superclass, 128 null signatures, 256 no
 * signature, 512 null first signature). */
typedef struct JavaKeyContext {
  JNIEnv* env;
  void* spare;
  jobject context; /* the application context */
  intptr_t status;
} JavaKeyContext;

/* AssetReaderUser: what the AssetImageReader's initialiser copies, in this
 * order. */
typedef struct AssetReaderUser {
  JNIEnv* env;
  jobject context; /* the application context */
  jobject assetManager;
  jobject assetStream;
} AssetReaderUser;

/* AssetImageReader: reads the image as the asset "qz_11.jpg" through the
 * application's AssetManager (kind VO_READER_ASSET). The two references
 * are global and exist only between open and close. size is always
 * VO_ASSET_IMAGE_SIZE. Codes (Java-step convention): open -59 wrong kind,
 * -2 no env or context, 16 / 2 / 8 tag "GetGlobalAssertManager" for the
 * AssetManager, 16 / 2 / -44 / -61 / 8 tag "ReflectAssertOpen" for the
 * stream; read -2, 16, 2, 1024 tag "ReflectAssertRead"; close -2 (nothing
 * open; only when err holds no earlier failure), 16, 2 tag
 * "ReflectAssertClose". No Java exception is left pending. */
typedef struct AssetImageReader {
  ImageReader header;
  JNIEnv* env;
  jobject context;
  jobject assetManager;
  jobject assetStream;
} AssetImageReader;

/* 14 chunks of 1024 bytes, whatever the asset's length. */
#define VO_ASSET_IMAGE_SIZE 14336
#define VO_ASSET_IMAGE_READER_SIZE ((int)sizeof(AssetImageReader))

VRAXEG_END_C

#endif /* VRAXEG_INIT_H_ */
