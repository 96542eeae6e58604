/* Device properties and the security body.
 *
 * The device facts that go into the security body, each written into a
 * ByteBuffer in a fixed binary form: system properties, the identifiers and
 * hardware address recorded at initialisation, the process's resource
 * usage, and memory and volume figures from the Java utility classes. All
 * integers written are 32-bit big-endian; texts are written without their
 * terminating zero unless a zero byte is stated.
 *
 * None of the device routines reports through an ErrorRecord: a property
 * that is not set, a missing utility class or a Java method that returns
 * nothing shows up as an empty text, -1 or 0xFF, so every section keeps its
 * layout. Every routine does nothing (or returns its failure value) for a
 * null argument.
 *
 * Threads: the readers and writers hold no lock. The two method records are
 * resolved once by the initialisation sequence and read without a lock
 * afterwards; a caller that resolves them itself must do so before other
 * threads read them. */
#ifndef VRAXEG_DEVICE_H_
#define VRAXEG_DEVICE_H_

#include <stdint.h>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/export.h"
#include "vraxeg/store_query.h"

VRAXEG_BEGIN_C

/* Bytes of a system-property value buffer, terminating zero included. */
#define VO_PROPERTY_VALUE_MAX 92

/* ---- records ---- */

/* VoResourceUsage: the process's resource usage as getrusage reports it, 18
 * words in the platform record's order. appendUsageRecord writes the low 32
 * bits of each word, 72 bytes. */
typedef struct VoResourceUsage {
  long userSeconds;
  long userMicroseconds;
  long systemSeconds;
  long systemMicroseconds;
  long maxResidentSet;
  long sharedMemory;
  long unsharedData;
  long unsharedStack;
  long minorFaults;
  long majorFaults;
  long swaps;
  long blockInputs;
  long blockOutputs;
  long messagesSent;
  long messagesReceived;
  long signals;
  long voluntarySwitches;
  long involuntarySwitches;
} VoResourceUsage;

/* VoReservedRecord: 14 words the library only ever clears; appended as 56
 * bytes. */
typedef struct VoReservedRecord {
  long word[14];
} VoReservedRecord;

/* MediaRecord: 20 bytes in this order. -1 and 0xFF mean that the
 * MediaInfoUtil class is not available. Each volume is the low 8 bits of
 * the Java method's int. */
typedef struct MediaRecord {
  int32_t availableInternalMemory; /* getAvailableInternalMemorySize, or -1 */
  int32_t totalInternalMemory;     /* getTotalInternalMemorySize, or -1 */
  uint8_t alarmVolume;             /* or 0xFF */
  uint8_t alarmVolumeMax;          /* or 0xFF */
  uint8_t callVolume;
  uint8_t callVolumeMax;
  uint8_t musicVolume;
  uint8_t musicVolumeMax;
  uint8_t ringVolume;
  uint8_t ringVolumeMax;
  uint8_t systemVolume;
  uint8_t systemVolumeMax;
  uint8_t reserved[2]; /* zero */
} MediaRecord;

/* MediaInfoMethods (the object _g_d_0_ata_): the class
 * com/velmor/security/morvane/util/MediaInfoUtil as a global reference, a
 * ready flag (1 once every method was found) and its static methods, in
 * this order. Fifteen words on a 32-bit target (60 bytes). */
typedef struct MediaInfoMethods {
  jclass clazz;
  int ready;
  jmethodID getAvailableInternalMemorySize; /* "()I" */
  jmethodID getTotalInternalMemorySize;     /* "()I" */
  jmethodID getCurrentAlarmVolume;          /* "(Landroid/content/Context;)I", as below */
  jmethodID getCurrentCallVolume;
  jmethodID getCurrentMusicVolume;
  jmethodID getCurrentRingVolume;
  jmethodID getCurrentSystemVolume;
  jmethodID getMaxAlarmVolume;
  jmethodID getMaxCallVolume;
  jmethodID getMaxMusicVolume;
  jmethodID getMaxRingVolume;
  jmethodID getMaxSystemVolume;
  jmethodID getDisplayInfo; /* "(Landroid/content/Context;)Ljava/lang/String;"; never called */
} MediaInfoMethods;

/* DeviceInfoMethods (the object _g_d_1_ata_): the class
 * com/velmor/security/morvane/util/DeviceInfoUtil, the ready flag and its
 * static methods, in this order. Seventeen words on a 32-bit target (68
 * bytes). getIMEI, getIMSI and getMACAddress take the Context
 * ("(Landroid/content/Context;)Ljava/lang/String;"); the others take no
 * argument ("()Ljava/lang/String;"). */
typedef struct DeviceInfoMethods {
  jclass clazz;
  int ready;
  jmethodID getBoard;
  jmethodID getBrand;
  jmethodID getDevice;
  jmethodID getDisplay;
  jmethodID getFirmwareVersion;
  jmethodID getIMEI;
  jmethodID getIMSI;
  jmethodID getLocale;
  jmethodID getMACAddress;
  jmethodID getManufacturer;
  jmethodID getModel;
  jmethodID getProduct;
  jmethodID getRelease;
  jmethodID getSDKVersion;
  jmethodID getTags;
} DeviceInfoMethods;

/* The two process-wide method records. The initialisation sequence
 * resolves _g_d_0_ata_ once; it never resolves _g_d_1_ata_. */
VRAXEG_EXPORT extern MediaInfoMethods _g_d_0_ata_;
VRAXEG_EXPORT extern DeviceInfoMethods _g_d_1_ata_;

/* ---- system properties ---- */

/* getSystemProperty copies the value of the system property name into value
 * (at least VO_PROPERTY_VALUE_MAX bytes, zero-terminated) and returns its
 * length; 0 when the property is not set. -1 for a null argument. Off the
 * device the values come from the property file named by the environment
 * variable VRAXEG_SYSTEM_PROPERTIES (src/platform/system_property.h). */
VRAXEG_EXPORT int _D_E_VIdy_1f_nFo_(const char* name, char* value);

/* emulatorProperty returns the numeric value (atoi) of "ro.kernel.qemu":
 * 1 on the emulator, 0 when the property is not set. */
VRAXEG_EXPORT int _D_E_VIdy_1g_nFo_(void);

/* appendPropertySection appends the property section: a 2-byte big-endian
 * length that counts the whole section (these two bytes included, modulo
 * 65536), then fifteen fields, each followed by a zero byte:
 * ro.product.board, ro.product.brand, ro.product.device,
 * ro.build.display.id, ro.build.version.incremental, the recorded IMEI, the
 * recorded IMSI, an empty field, the recorded hardware-address text (its
 * line feed kept), ro.product.manufacturer, ro.product.model,
 * ro.product.name, ro.build.version.release, ro.build.version.sdk,
 * ro.build.tags. A property that is not set, or an identifier not yet
 * recorded, gives an empty field. The int is ignored. */
VRAXEG_EXPORT void _D_E_VIdy_1e_nFo_(ByteBuffer* out, int ignored);

/* ---- hardware address ---- */

/* readMacAddressFile reads "/sys/class/net/wlan0/address", or when that
 * cannot be opened "/sys/class/net/eth0/address", in text mode: at most
 * size - 1 bytes into destination, then a zero byte when at least one byte
 * was read (otherwise destination is untouched). Returns 0 when the wlan0
 * file was read, 1 when the eth0 file was used or neither could be opened,
 * -1 for a null destination or a size below 1. */
VRAXEG_EXPORT int _D_E_VIdy_1o_nFo_(char* destination, int size);

/* readMacAddressByIoctl asks the kernel for the hardware address of the
 * named interface (at most its first 15 characters) through an IPv4 stream
 * socket and writes "xx:xx:xx:xx:xx:xx" (lower case), cut to size - 1
 * characters, and a zero byte. 0, or -1 when the socket cannot be opened,
 * the ioctl fails or an argument is null or size is below 1. The socket is
 * closed on every path. */
VRAXEG_EXPORT int _D_E_VIdy_1p_nFo_(char* destination, int size, const char* interfaceName);

/* ---- resource usage and reserved records ---- */

/* readResourceUsage fills record for the calling process; getrusage's
 * result (0), or -1 (record untouched when null). */
VRAXEG_EXPORT int _D_E_VIdy_1a_nFo_(VoResourceUsage* record);
/* appendUsageRecord appends the 18 words big-endian (72 bytes). */
VRAXEG_EXPORT void _D_E_VIdy_1b_nFo_(const VoResourceUsage* record, ByteBuffer* out);
/* clearReservedRecord zeroes the 14 words and returns record. */
VRAXEG_EXPORT VoReservedRecord* _D_E_VIdy_1c_nFo_(VoReservedRecord* record);
/* appendReservedRecord appends the 14 words big-endian (56 bytes). */
VRAXEG_EXPORT void _D_E_VIdy_1d_nFo_(const VoReservedRecord* record, ByteBuffer* out);

/* ---- Java utility classes ---- */

/* resolveMediaInfo finds the MediaInfoUtil class (kept as a global
 * reference) and looks up its thirteen static methods, clearing any
 * pending Java exception after each lookup. 0 when every method was found
 * (ready is then set), -2 when the record was already ready (nothing is
 * redone), -1 for a null record or env, a missing class or a missing
 * method (a later call tries the lookups again). The int is ignored. */
VRAXEG_EXPORT int _D_E_VIdy_1j_nFo_(MediaInfoMethods* methods, JNIEnv* env, int ignored);

/* readMediaInfo fills fields 1 to 12 of record: with a ready record each
 * from its static method (memory sizes without arguments, volumes with the
 * context); otherwise -1 and 0xFF. A Java exception thrown by a utility
 * method is cleared and that figure reads as -1 (0xFF for a volume).
 * Nothing when an argument is null. */
VRAXEG_EXPORT void _D_E_VIdy_1k_nFo_(MediaInfoMethods* methods, JNIEnv* env, jobject context,
                                     MediaRecord* record);

/* appendMediaRecord appends the two integers big-endian and the twelve bytes
 * that follow them: 20 bytes. */
VRAXEG_EXPORT void _D_E_VIdy_1l_nFo_(const MediaRecord* record, ByteBuffer* out);

/* resolveDeviceInfo: as resolveMediaInfo, for DeviceInfoUtil. */
VRAXEG_EXPORT int _D_E_VIdy_1h_nFo_(DeviceInfoMethods* methods, JNIEnv* env, int ignored);

/* appendDeviceInfoSection appends a 2-byte length as in the property
 * section and then the fifteen texts of the DeviceInfoMethods order, each
 * followed by a zero byte. A null result, a thrown exception (cleared) or a
 * record that is not ready gives an empty text. Nothing when an argument is
 * null. */
VRAXEG_EXPORT void _D_E_VIdy_1i_nFo_(DeviceInfoMethods* methods, JNIEnv* env, jobject context,
                                     ByteBuffer* out);

/* ---- security body ---- */

/* The body key: 64 bytes; the first layer is given all of them, the second
 * layer bytes 32 to 63. */
#define VO_BODY_KEY_SIZE 64

/* checkSuite returns 0 when the low 16 bits of suite name exactly one known
 * first-layer flag and the high 16 bits exactly one known second-layer
 * flag, otherwise -1.
 *
 *   low half:  0x0001 AES128, 0x0002 AES192, 0x0004 AES256,
 *              0x0008 CAMELLIA128, 0x0010 CAMELLIA192, 0x0020 CAMELLIA256,
 *              0x0040 SEED, 0x0080 SERPENT128, 0x0100 SERPENT192,
 *              0x0200 SERPENT256, 0x0400 TWOFISH128, 0x0800 TWOFISH
 *   high half: 0x0001 CAST5, 0x0002 IDEA, 0x0004 3DES, 0x0008 DES,
 *              0x0010 BLOWFISH, 0x0020 ARCFOUR */
VRAXEG_EXPORT int _E_S_Xdy_125_C_(int32_t suite);

/* sealedSize returns 16 * (length / 16 + 1), plus 8 unless the second layer
 * of suite is ARCFOUR: the size of the sealed body for a compressed body of
 * length bytes. -1 for a negative length or one whose sealed size does not
 * fit an int. */
VRAXEG_EXPORT int _E_S_Xdy_130_C_(int32_t length, int32_t suite);

/* GetSecBodyKey resets err (tag "T-GetSec") and appends the 64-byte body key
 * to key (capacity 64 expected; it grows otherwise). The key material is the
 * recorded IMEI, the recorded IMSI, keyText, the package public key
 * (GlobalName slot 22) and the secret: query->extData when set, otherwise
 * the application key of the query (slot 0; an index of -1 reads as 0).
 * Nothing is appended when the public key or the application key is not
 * available (err then holds their failure, or code 0 when the public key
 * is merely absent), when the material is empty, or for a null key,
 * keyText, query or err. The bytes of the material are wiped when
 * released. */
VRAXEG_EXPORT void GetSecBodyKey(ByteBuffer* key, ByteBuffer* keyText, int32_t suite,
                                 StoreQuery* query, ErrorRecord* err);

/* sealBody (GlobalName slot 74) seals a compressed body: it derives the body
 * key (GetSecBodyKey), encrypts the body with the first-layer cipher (ECB,
 * PKCS #7) and that result with the second-layer cipher (ECB, PKCS #7, or
 * ARCFOUR as a stream), and replaces output's content by the base64 text of
 * the sealed body. Nothing happens when output's capacity is below
 * sealedSize(compressed->length, suite) or an argument is null. When the key
 * cannot be derived (err holds why, or code 0 for an absent public key) or
 * an encryption fails, output is left empty and err unchanged by the
 * encryption: the caller's token is then the version prefix alone. */
typedef void (*VoSealBodyFn)(ByteBuffer* compressed, ByteBuffer* keyText, int32_t suite,
                             ByteBuffer* output, StoreQuery* query, ErrorRecord* err);

VRAXEG_END_C

#endif /* VRAXEG_DEVICE_H_ */
