/* GlobalName: the exported table of 77 operation slots. A caller reads a
 * slot, checks it for null, casts it to the slot's type and calls it. The
 * library calls its own operations through the same slots, so replacing a
 * slot redirects the library too. */
#ifndef VRAXEG_GLOBAL_NAME_H_
#define VRAXEG_GLOBAL_NAME_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/digest.h"
#include "vraxeg/export.h"
#include "vraxeg/file_io.h"
#include "vraxeg/logger.h"
#include "vraxeg/map.h"

VRAXEG_BEGIN_C

typedef void (*VoSlot)(void);

/* The values are indexes into GlobalName and are written out one by one, because a component
   compiled separately carries the number and not the name. Renumbering would make it fetch another
   operation: slots 46 and 47 both turn a buffer into a buffer, so swapping them would compile and
   run but decode where encoding was wanted. */
enum VoGlobalSlot {
  VO_SLOT_GET_APP_KEY = 0,
  /* A hole that keeps its number so that the entries after it stay put. It is null in the table,
     like slots 69 and 70, which is why a caller tests a slot before calling it. */
  VO_SLOT_EMPTY_1 = 1,
  VO_SLOT_GET_TTID = 2,
  VO_SLOT_GET_MMPID = 3,
  VO_SLOT_GET_EXTRA_DATA = 4,
  VO_SLOT_GET_CHECK_RECORD = 5,
  VO_SLOT_SIGN_MIXED = 6,
  VO_SLOT_SIGN_EXTERNAL_REQUEST = 7,
  VO_SLOT_SIGN_REQUEST = 8,
  VO_SLOT_ENCRYPT_WITH_DERIVED_KEY = 9,
  VO_SLOT_DECRYPT_WITH_DERIVED_KEY = 10,
  VO_SLOT_AES_ENCRYPT_BUFFER = 11,
  VO_SLOT_AES_DECRYPT_BUFFER = 12,
  VO_SLOT_RSA_PUBLIC_TRANSFORM = 13,
  VO_SLOT_RSA_PUBLIC_BLOCK = 14,
  VO_SLOT_NEW_AES_ECB_CIPHER = 15,
  VO_SLOT_FREE_AES_ECB_CIPHER = 16,
  VO_SLOT_MD5_DIGEST = 17,
  VO_SLOT_SHA1_DIGEST = 18,
  VO_SLOT_SHA1_RESET = 19,
  VO_SLOT_SHA1_RESULT = 20,
  VO_SLOT_SHA1_INPUT = 21,
  VO_SLOT_GET_PUBLIC_KEY = 22,
  VO_SLOT_SAFE_EXTEND_ENVELOPE = 23,
  VO_SLOT_NEW_CERTIFICATE = 24,
  VO_SLOT_FREE_CERTIFICATE = 25,
  VO_SLOT_NEW_TBS_CERTIFICATE = 26,
  VO_SLOT_FREE_TBS_CERTIFICATE = 27,
  VO_SLOT_INSTALL_CRASH_HANDLERS = 28,
  VO_SLOT_LOCATE_PACKAGE_FILE = 29,
  VO_SLOT_READ_SIGNING_BLOCK = 30,
  VO_SLOT_RETURN_ZERO = 31,
  VO_SLOT_APPEND_PACKAGE_CODE_PATH = 32,
  VO_SLOT_APPEND_PACKAGE_DATA_DIR = 33,
  VO_SLOT_HAVE_PACKAGE_INFO_INIT = 34,
  VO_SLOT_APPEND_DEVICE_IDS = 35,
  VO_SLOT_STORE_PACKAGE_INFO = 36,
  VO_SLOT_NEW_BUFFER_RSTREAM = 37,
  VO_SLOT_FREE_BUFFER_RSTREAM = 38,
  VO_SLOT_INIT_PAIR_TABLE = 39,
  VO_SLOT_CURRENT_TIME_SECONDS = 40,
  VO_SLOT_WALL_CLOCK_SECONDS = 41,
  VO_SLOT_INT_TO_TEXT = 42,
  VO_SLOT_INT64_TO_TEXT = 43,
  VO_SLOT_FLOAT_TO_TEXT = 44,
  VO_SLOT_FLOAT_TO_TEXT_AGAIN = 45,
  VO_SLOT_BASE64_DECODE = 46,
  VO_SLOT_BASE64_ENCODE = 47,
  VO_SLOT_SHA1_BASE64 = 48,
  VO_SLOT_XOR_INTERLEAVE = 49,
  VO_SLOT_SIGN_DISPATCHER = 50,
  VO_SLOT_NEW_PUBLIC_KEY_INFO = 51,
  VO_SLOT_FREE_PUBLIC_KEY_INFO = 52,
  VO_SLOT_NEW_ALGORITHM = 53,
  VO_SLOT_FREE_ALGORITHM = 54,
  VO_SLOT_NEW_INTEGER_FROM_ELEMENT = 55,
  VO_SLOT_NEW_INTEGER_FROM_VALUE = 56,
  VO_SLOT_FREE_INTEGER = 57,
  VO_SLOT_NEW_NAME = 58,
  VO_SLOT_FREE_NAME = 59,
  VO_SLOT_NEW_VALIDITY = 60,
  VO_SLOT_FREE_VALIDITY = 61,
  VO_SLOT_HEX_ENCODE_TEXT = 62,
  VO_SLOT_HEX_DECODE_TEXT = 63,
  VO_SLOT_HEX_DECODE = 64,
  VO_SLOT_HEX_APPEND = 65,
  VO_SLOT_HEX_ENCODE_TEXT_AGAIN = 66,
  VO_SLOT_HEX_ENCODE_LOWER = 67,
  VO_SLOT_HEX_ENCODE = 68,
  VO_SLOT_EMPTY_69 = 69,
  VO_SLOT_EMPTY_70 = 70,
  VO_SLOT_OBFUSCATION_A = 71,
  VO_SLOT_OBFUSCATION_B = 72,
  VO_SLOT_SIGN_MD5_SANDWICH = 73,
  VO_SLOT_SEAL_BODY = 74,
  VO_SLOT_ENCRYPT_WITH_SECRET = 75,
  VO_SLOT_DECRYPT_WITH_SECRET = 76,
  /* Not a slot but the array bound of GlobalName: one more than the highest index, 76 + 1 = 77. A
     slot added at the end has to raise it too. */
  VO_SLOT_COUNT = 77
};

/* Types of the slots that hold runtime operations. */
typedef void (*VoMd5DigestFn)(const void* bytes, int length, VoUInt8* out);
typedef void (*VoSha1DigestFn)(ByteBuffer* buffer, VoUInt8* out);
/* Slots 19, 21 and 20 work on one caller-held Sha1Context: reset first, then input as often as
   there is data, then result. */
typedef Sha1Context* (*VoSha1ResetFn)(Sha1Context* context);
typedef int (*VoSha1ResultFn)(Sha1Context* context);
typedef void (*VoSha1InputFn)(Sha1Context* context, const VoUInt8* bytes, unsigned int length);
typedef char* (*VoSha1Base64Fn)(ByteBuffer* buffer);
typedef void (*VoInstallCrashHandlersFn)(VoSignalHandler handler, VoSignalHandler* previous,
                                         int count);
typedef void (*VoAppendBufferFn)(ByteBuffer* out);
typedef int (*VoHavePackageInfoInitFn)(void);
typedef void (*VoAppendDeviceIdsFn)(ByteBuffer* imeiOut, ByteBuffer* imsiOut);
typedef void (*VoStorePackageInfoFn)(const char* codePath, const char* dataDir, ByteBuffer* imei,
                                     ByteBuffer* imsi, const char* mac);
typedef BufferReadStream* (*VoNewBufferRStreamFn)(ByteBuffer* source);
typedef void (*VoFreeBufferRStreamFn)(BufferReadStream** stream);
typedef PairTable* (*VoInitPairTableFn)(PairTable* table);
/* The result is long, so it has 8 bytes on LP64 and 4 on ILP32. The cast must say long and not a
   fixed width. */
typedef long (*VoSecondsFn)(void);
typedef char* (*VoIntToTextFn)(int32_t value);
/* The 64-bit value comes in two halves, high * 2^32 + low, with the sign in high alone: 4294967297
   is low 1 and high 1, and -1 is low 0xFFFFFFFF and high -1. */
typedef char* (*VoInt64ToTextFn)(uint32_t low, int32_t high);
typedef char* (*VoFloatToTextFn)(double value);
typedef ByteBuffer* (*VoBufferToBufferFn)(ByteBuffer* buffer);
typedef ByteBuffer* (*VoXorInterleaveFn)(const char* a, const char* b);
typedef char* (*VoTextToTextFn)(const char* text);
/* The result type decides the release: the hex decoder's ByteBuffer goes to g_freeByte, while the
   char* texts of the encoders go to free(). */
typedef ByteBuffer* (*VoTextToBufferFn)(const char* text);
typedef void (*VoHexAppendFn)(ByteBuffer* source, ByteBuffer* destination);
typedef char* (*VoBufferToTextFn)(ByteBuffer* buffer);
typedef char* (*VoHexEncodeFn)(const VoUInt8* bytes, int length);

/* The table itself; writable, statically initialised, empty slots null. */
VRAXEG_EXPORT extern VoSlot GlobalName[VO_SLOT_COUNT];

VRAXEG_END_C

#endif /* VRAXEG_GLOBAL_NAME_H_ */
