/* The binary layout of every exported struct, checked by the compiler
 * wherever vraxeg/vraxeg.h is included: the size of each struct and the
 * offset of each member, for the two data models the kit is built for,
 * LP64 (64-bit Linux and Android) and ILP32 (32-bit ARM and x86). A
 * co-loaded component compiled on its own relies on these figures; a
 * change to any of them is a change of the binary interface. The ILP32
 * figures follow from the member types (pointers and long of 4 bytes, no
 * member wider than 4); the build proves them with -m32. */
#ifndef VRAXEG_LAYOUT_H_
#define VRAXEG_LAYOUT_H_

#include <stddef.h>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/certificate.h"
#include "vraxeg/cipher.h"
#include "vraxeg/compress.h"
#include "vraxeg/device.h"
#include "vraxeg/digest.h"
#include "vraxeg/error_record.h"
#include "vraxeg/file_io.h"
#include "vraxeg/init.h"
#include "vraxeg/logger.h"
#include "vraxeg/map.h"
#include "vraxeg/rsa.h"
#include "vraxeg/store.h"
#include "vraxeg/store_query.h"

/* VRAXEG_LAYOUT_PICK(lp64, ilp32): the figure of the data model being
 * compiled for. */
#if defined(__SIZEOF_POINTER__) && defined(__SIZEOF_LONG__)
#if __SIZEOF_POINTER__ == 8 && __SIZEOF_LONG__ == 8
#define VRAXEG_LAYOUT_PICK(lp64, ilp32) (lp64)
#elif __SIZEOF_POINTER__ == 4 && __SIZEOF_LONG__ == 4
/* The choice falls in the preprocessor, so only one figure of a pair reaches the compiler. A model
   with 8-byte pointers and a 4-byte long matches neither branch, leaves the macro undefined and
   ends at the #error below. */
#define VRAXEG_LAYOUT_PICK(lp64, ilp32) (ilp32)
#endif
#elif defined(__LP64__)
/* Reached only when the compiler does not predefine both size macros. Only LP64 can be recognised
   this way, so a 32-bit compiler without those macros stops at the #error. */
#define VRAXEG_LAYOUT_PICK(lp64, ilp32) (lp64)
#endif
#ifndef VRAXEG_LAYOUT_PICK
#error "the kit's structs are laid out for the LP64 and ILP32 data models only"
#endif

/* C before C11 has no static assertion: a negative array bound stops the
 * compiler there instead (the repeated extern declarations agree, and
 * nothing refers to them). */
#if defined(__cplusplus)
#define VRAXEG_LAYOUT_ASSERT(condition, what) static_assert(condition, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/* The keyword spelling works without including assert.h, which the lower-case macro would need in
   C11. */
#define VRAXEG_LAYOUT_ASSERT(condition, what) _Static_assert(condition, what)
#else
/* The message is dropped in this form, so a failure shows up only as an array of negative size,
   and the source line has to tell which member moved. An extern declaration reserves no storage,
   so the checks add nothing to the object file. */
#define VRAXEG_LAYOUT_ASSERT(condition, what) extern int VraxegLayoutCheck[(condition) ? 1 : -1]
#endif

/* VRAXEG_LAYOUT_SIZE(type, lp64, ilp32) and
 * VRAXEG_LAYOUT_OFFSET(type, member, lp64, ilp32): sizeof(type) and
 * offsetof(type, member) in bytes. */
#define VRAXEG_LAYOUT_SIZE(type, lp64, ilp32) \
  VRAXEG_LAYOUT_ASSERT(sizeof(type) == VRAXEG_LAYOUT_PICK(lp64, ilp32), "size of " #type)
/* The # operator builds the message from the arguments, for example "offset of ByteBuffer.length".
   offsetof cannot be applied to a bit-field, so turning a checked member into one breaks the build
   here. */
#define VRAXEG_LAYOUT_OFFSET(type, member, lp64, ilp32)                           \
  VRAXEG_LAYOUT_ASSERT(offsetof(type, member) == VRAXEG_LAYOUT_PICK(lp64, ilp32), \
                       "offset of " #type "." #member)

/* vraxeg/byte_buffer.h */
VRAXEG_LAYOUT_SIZE(ByteBuffer, 112, 60);
/* One pointer, two 4-byte integers and twelve word-sized members: 8 + 4 + 4 + 12 * 8 = 112 on LP64
   and 4 + 4 + 4 + 12 * 4 = 60 on ILP32. Length and capacity share one 8-byte word on LP64, so the
   larger figure is not twice the smaller. */
VRAXEG_LAYOUT_OFFSET(ByteBuffer, data, 0, 0);
VRAXEG_LAYOUT_OFFSET(ByteBuffer, length, 8, 4);
VRAXEG_LAYOUT_OFFSET(ByteBuffer, capacity, 12, 8);
VRAXEG_LAYOUT_OFFSET(ByteBuffer, append, 16, 12);
VRAXEG_LAYOUT_OFFSET(ByteBuffer, appendByte, 24, 16);
VRAXEG_LAYOUT_OFFSET(ByteBuffer, grow, 32, 20);
VRAXEG_LAYOUT_OFFSET(ByteBuffer, byteAt, 40, 24);
VRAXEG_LAYOUT_OFFSET(ByteBuffer, indexOf, 48, 28);
VRAXEG_LAYOUT_OFFSET(ByteBuffer, clear, 56, 32);
VRAXEG_LAYOUT_OFFSET(ByteBuffer, toCString, 64, 36);
VRAXEG_LAYOUT_OFFSET(ByteBuffer, clone, 72, 40);
VRAXEG_LAYOUT_OFFSET(ByteBuffer, setByte, 80, 44);
VRAXEG_LAYOUT_OFFSET(ByteBuffer, appendBuffer, 88, 48);
VRAXEG_LAYOUT_OFFSET(ByteBuffer, replaceByte, 96, 52);
VRAXEG_LAYOUT_OFFSET(ByteBuffer, removeRange, 104, 56);

/* vraxeg/certificate.h */
VRAXEG_LAYOUT_SIZE(DerHeader, 12, 12);
/* Three 4-byte integers and no pointer, so both data models give the same figures. */
VRAXEG_LAYOUT_OFFSET(DerHeader, totalLength, 0, 0);
VRAXEG_LAYOUT_OFFSET(DerHeader, headerLength, 4, 4);
VRAXEG_LAYOUT_OFFSET(DerHeader, contentLength, 8, 8);

VRAXEG_LAYOUT_SIZE(CertificateObject, 48, 24);
/* Six members of one word, 6 * 8 = 48 and 6 * 4 = 24. In a struct made only of words the LP64
   figure is twice the ILP32 one, a quick test for a mistyped pair. */
VRAXEG_LAYOUT_OFFSET(CertificateObject, tbsCertificate, 0, 0);
VRAXEG_LAYOUT_OFFSET(CertificateObject, signatureAlgorithm, 8, 4);
VRAXEG_LAYOUT_OFFSET(CertificateObject, signature, 16, 8);
VRAXEG_LAYOUT_OFFSET(CertificateObject, parse, 24, 12);
VRAXEG_LAYOUT_OFFSET(CertificateObject, getPublicKeyInfo, 32, 16);
VRAXEG_LAYOUT_OFFSET(CertificateObject, getPublicKey, 40, 20);

VRAXEG_LAYOUT_SIZE(TbsCertificateObject, 64, 32);
VRAXEG_LAYOUT_OFFSET(TbsCertificateObject, version, 0, 0);
VRAXEG_LAYOUT_OFFSET(TbsCertificateObject, serialNumber, 8, 4);
VRAXEG_LAYOUT_OFFSET(TbsCertificateObject, signature, 16, 8);
VRAXEG_LAYOUT_OFFSET(TbsCertificateObject, issuer, 24, 12);
VRAXEG_LAYOUT_OFFSET(TbsCertificateObject, validity, 32, 16);
VRAXEG_LAYOUT_OFFSET(TbsCertificateObject, subject, 40, 20);
VRAXEG_LAYOUT_OFFSET(TbsCertificateObject, subjectPublicKeyInfo, 48, 24);
VRAXEG_LAYOUT_OFFSET(TbsCertificateObject, parse, 56, 28);

VRAXEG_LAYOUT_SIZE(IntegerObject, 32, 16);
VRAXEG_LAYOUT_OFFSET(IntegerObject, value, 0, 0);
VRAXEG_LAYOUT_OFFSET(IntegerObject, parse, 8, 4);
VRAXEG_LAYOUT_OFFSET(IntegerObject, set, 16, 8);
VRAXEG_LAYOUT_OFFSET(IntegerObject, get, 24, 12);

VRAXEG_LAYOUT_SIZE(AlgorithmObject, 40, 20);
VRAXEG_LAYOUT_OFFSET(AlgorithmObject, value, 0, 0);
VRAXEG_LAYOUT_OFFSET(AlgorithmObject, parseOid, 8, 4);
VRAXEG_LAYOUT_OFFSET(AlgorithmObject, setBuffer, 16, 8);
VRAXEG_LAYOUT_OFFSET(AlgorithmObject, setBytes, 24, 12);
VRAXEG_LAYOUT_OFFSET(AlgorithmObject, get, 32, 16);

VRAXEG_LAYOUT_SIZE(NameObject, 80, 40);
VRAXEG_LAYOUT_OFFSET(NameObject, first, 0, 0);
VRAXEG_LAYOUT_OFFSET(NameObject, second, 8, 4);
VRAXEG_LAYOUT_OFFSET(NameObject, third, 16, 8);
VRAXEG_LAYOUT_OFFSET(NameObject, parse, 24, 12);
VRAXEG_LAYOUT_OFFSET(NameObject, getFirst, 32, 16);
VRAXEG_LAYOUT_OFFSET(NameObject, getSecond, 40, 20);
VRAXEG_LAYOUT_OFFSET(NameObject, getThird, 48, 24);
/* The setters run third, first, second, unlike the getters before them. Sorting them would leave
   the size at 80 and 40, and only these offset checks would stop it. */
VRAXEG_LAYOUT_OFFSET(NameObject, setThird, 56, 28);
VRAXEG_LAYOUT_OFFSET(NameObject, setFirst, 64, 32);
VRAXEG_LAYOUT_OFFSET(NameObject, setSecond, 72, 36);

VRAXEG_LAYOUT_SIZE(ValidityObject, 24, 12);
VRAXEG_LAYOUT_OFFSET(ValidityObject, notBefore, 0, 0);
VRAXEG_LAYOUT_OFFSET(ValidityObject, notAfter, 8, 4);
VRAXEG_LAYOUT_OFFSET(ValidityObject, parse, 16, 8);

VRAXEG_LAYOUT_SIZE(PublicKeyInfoObject, 24, 12);
VRAXEG_LAYOUT_OFFSET(PublicKeyInfoObject, algorithm, 0, 0);
VRAXEG_LAYOUT_OFFSET(PublicKeyInfoObject, publicKey, 8, 4);
VRAXEG_LAYOUT_OFFSET(PublicKeyInfoObject, parse, 16, 8);

/* vraxeg/cipher.h */
VRAXEG_LAYOUT_SIZE(CipherJob, 80, 48);
/* Four 4-byte members fill bytes 0 to 15 in both models, so iv starts at 16 in both. The eight
   members from iv on take a word each: 16 + 8 * 8 = 80 and 16 + 8 * 4 = 48. Where such a member is
   a plain int, LP64 pads it with 4 bytes. */
VRAXEG_LAYOUT_OFFSET(CipherJob, algorithm, 0, 0);
VRAXEG_LAYOUT_OFFSET(CipherJob, mode, 4, 4);
VRAXEG_LAYOUT_OFFSET(CipherJob, flags, 8, 8);
VRAXEG_LAYOUT_OFFSET(CipherJob, padding, 12, 12);
VRAXEG_LAYOUT_OFFSET(CipherJob, iv, 16, 16);
VRAXEG_LAYOUT_OFFSET(CipherJob, ivLength, 24, 20);
VRAXEG_LAYOUT_OFFSET(CipherJob, key, 32, 24);
VRAXEG_LAYOUT_OFFSET(CipherJob, keyLength, 40, 28);
VRAXEG_LAYOUT_OFFSET(CipherJob, input, 48, 32);
VRAXEG_LAYOUT_OFFSET(CipherJob, inputLength, 56, 36);
VRAXEG_LAYOUT_OFFSET(CipherJob, output, 64, 40);
VRAXEG_LAYOUT_OFFSET(CipherJob, outputLength, 72, 44);

VRAXEG_LAYOUT_SIZE(AesEcbCipher, 32, 16);
VRAXEG_LAYOUT_OFFSET(AesEcbCipher, handle, 0, 0);
VRAXEG_LAYOUT_OFFSET(AesEcbCipher, setKey, 8, 4);
VRAXEG_LAYOUT_OFFSET(AesEcbCipher, encrypt, 16, 8);
VRAXEG_LAYOUT_OFFSET(AesEcbCipher, decrypt, 24, 12);

/* vraxeg/compress.h */
VRAXEG_LAYOUT_SIZE(VoBytePair, 16, 8);
/* The size is also the step between neighbours in an array of pairs, 16 or 8 bytes, so a wrong
   size would misplace the entries after the first. */
VRAXEG_LAYOUT_OFFSET(VoBytePair, bytes, 0, 0);
VRAXEG_LAYOUT_OFFSET(VoBytePair, count, 8, 4);

/* vraxeg/device.h */
VRAXEG_LAYOUT_SIZE(VoResourceUsage, 144, 72);
/* Eighteen members of type long size, 18 * 8 = 144 and 18 * 4 = 72, in the member order of the
   Linux struct rusage with its two time values split into seconds and microseconds. Reordering
   them would break that match. */
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, userSeconds, 0, 0);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, userMicroseconds, 8, 4);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, systemSeconds, 16, 8);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, systemMicroseconds, 24, 12);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, maxResidentSet, 32, 16);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, sharedMemory, 40, 20);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, unsharedData, 48, 24);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, unsharedStack, 56, 28);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, minorFaults, 64, 32);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, majorFaults, 72, 36);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, swaps, 80, 40);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, blockInputs, 88, 44);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, blockOutputs, 96, 48);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, messagesSent, 104, 52);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, messagesReceived, 112, 56);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, signals, 120, 60);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, voluntarySwitches, 128, 64);
VRAXEG_LAYOUT_OFFSET(VoResourceUsage, involuntarySwitches, 136, 68);

VRAXEG_LAYOUT_SIZE(VoReservedRecord, 112, 56);
/* The single member can only prove where the record starts; the size check does the rest and fixes
   it at 14 words, 112 or 56 bytes. */
VRAXEG_LAYOUT_OFFSET(VoReservedRecord, word, 0, 0);

VRAXEG_LAYOUT_SIZE(MediaRecord, 20, 20);
VRAXEG_LAYOUT_OFFSET(MediaRecord, availableInternalMemory, 0, 0);
VRAXEG_LAYOUT_OFFSET(MediaRecord, totalInternalMemory, 4, 4);
/* From here ten one-byte members follow at offsets 8 to 17, a current volume and then its maximum
   for each of the five streams. One byte is all the room a volume has. */
VRAXEG_LAYOUT_OFFSET(MediaRecord, alarmVolume, 8, 8);
VRAXEG_LAYOUT_OFFSET(MediaRecord, alarmVolumeMax, 9, 9);
VRAXEG_LAYOUT_OFFSET(MediaRecord, callVolume, 10, 10);
VRAXEG_LAYOUT_OFFSET(MediaRecord, callVolumeMax, 11, 11);
VRAXEG_LAYOUT_OFFSET(MediaRecord, musicVolume, 12, 12);
VRAXEG_LAYOUT_OFFSET(MediaRecord, musicVolumeMax, 13, 13);
VRAXEG_LAYOUT_OFFSET(MediaRecord, ringVolume, 14, 14);
VRAXEG_LAYOUT_OFFSET(MediaRecord, ringVolumeMax, 15, 15);
VRAXEG_LAYOUT_OFFSET(MediaRecord, systemVolume, 16, 16);
VRAXEG_LAYOUT_OFFSET(MediaRecord, systemVolumeMax, 17, 17);
/* Two bytes that bring the record from 18 to 20, a multiple of the 4-byte alignment of the first
   members. Without them the compiler would add the same two bytes as unnamed padding. */
VRAXEG_LAYOUT_OFFSET(MediaRecord, reserved, 18, 18);

VRAXEG_LAYOUT_SIZE(MediaInfoMethods, 120, 60);
VRAXEG_LAYOUT_OFFSET(MediaInfoMethods, clazz, 0, 0);
/* Takes a whole word up to the first method at 16 or 8, whatever its own width; a 4-byte flag is
   followed by 4 bytes of padding on LP64. */
VRAXEG_LAYOUT_OFFSET(MediaInfoMethods, ready, 8, 4);
VRAXEG_LAYOUT_OFFSET(MediaInfoMethods, getAvailableInternalMemorySize, 16, 8);
VRAXEG_LAYOUT_OFFSET(MediaInfoMethods, getTotalInternalMemorySize, 24, 12);
VRAXEG_LAYOUT_OFFSET(MediaInfoMethods, getCurrentAlarmVolume, 32, 16);
VRAXEG_LAYOUT_OFFSET(MediaInfoMethods, getCurrentCallVolume, 40, 20);
VRAXEG_LAYOUT_OFFSET(MediaInfoMethods, getCurrentMusicVolume, 48, 24);
VRAXEG_LAYOUT_OFFSET(MediaInfoMethods, getCurrentRingVolume, 56, 28);
VRAXEG_LAYOUT_OFFSET(MediaInfoMethods, getCurrentSystemVolume, 64, 32);
/* The maximum getters repeat the order of the current ones five words later: alarm is at 32 and 72
   on LP64 (32 + 5 * 8), at 16 and 36 on ILP32. MediaRecord interleaves the two instead, so an
   index into one does not fit the other. */
VRAXEG_LAYOUT_OFFSET(MediaInfoMethods, getMaxAlarmVolume, 72, 36);
VRAXEG_LAYOUT_OFFSET(MediaInfoMethods, getMaxCallVolume, 80, 40);
VRAXEG_LAYOUT_OFFSET(MediaInfoMethods, getMaxMusicVolume, 88, 44);
VRAXEG_LAYOUT_OFFSET(MediaInfoMethods, getMaxRingVolume, 96, 48);
VRAXEG_LAYOUT_OFFSET(MediaInfoMethods, getMaxSystemVolume, 104, 52);
VRAXEG_LAYOUT_OFFSET(MediaInfoMethods, getDisplayInfo, 112, 56);

VRAXEG_LAYOUT_SIZE(DeviceInfoMethods, 136, 68);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, clazz, 0, 0);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, ready, 8, 4);
/* The getters follow in alphabetical order. A new one put in its alphabetical place shifts those
   behind it; put at the end it leaves these offsets alone and changes only the size, now 17 words. */
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, getBoard, 16, 8);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, getBrand, 24, 12);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, getDevice, 32, 16);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, getDisplay, 40, 20);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, getFirmwareVersion, 48, 24);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, getIMEI, 56, 28);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, getIMSI, 64, 32);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, getLocale, 72, 36);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, getMACAddress, 80, 40);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, getManufacturer, 88, 44);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, getModel, 96, 48);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, getProduct, 104, 52);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, getRelease, 112, 56);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, getSDKVersion, 120, 60);
VRAXEG_LAYOUT_OFFSET(DeviceInfoMethods, getTags, 128, 64);

/* vraxeg/digest.h */
VRAXEG_LAYOUT_SIZE(Sha1Context, 104, 104);
VRAXEG_LAYOUT_OFFSET(Sha1Context, digestWords, 0, 0);
/* The message length is kept as two 4-byte halves. A single 64-bit member would have to start at
   24 on LP64 instead of 20, and the two models would no longer agree. */
VRAXEG_LAYOUT_OFFSET(Sha1Context, lengthLow, 20, 20);
VRAXEG_LAYOUT_OFFSET(Sha1Context, lengthHigh, 24, 24);
VRAXEG_LAYOUT_OFFSET(Sha1Context, block, 28, 28);
/* The five digest words take 20 bytes, the two length halves 8 and the 64-byte SHA-1 block follows
   at 28, so this index lands at 28 + 64 = 92. Three 4-byte members then complete the 104 bytes. */
VRAXEG_LAYOUT_OFFSET(Sha1Context, blockIndex, 92, 92);
VRAXEG_LAYOUT_OFFSET(Sha1Context, computed, 96, 96);
VRAXEG_LAYOUT_OFFSET(Sha1Context, corrupted, 100, 100);

/* vraxeg/error_record.h */
VRAXEG_LAYOUT_SIZE(ErrorRecord, 60, 60);
VRAXEG_LAYOUT_OFFSET(ErrorRecord, tag, 0, 0);
/* Follows directly from VO_ERROR_TAG_SIZE: the tag fills bytes 0 to 47. Raising that constant to
   64 would move code to 64 and the size to 76, and these checks would fail until the figures are
   changed on purpose. */
VRAXEG_LAYOUT_OFFSET(ErrorRecord, code, 48, 48);
VRAXEG_LAYOUT_OFFSET(ErrorRecord, extra, 52, 52);
VRAXEG_LAYOUT_OFFSET(ErrorRecord, preserve, 56, 56);

/* vraxeg/file_io.h */
VRAXEG_LAYOUT_SIZE(FileReadStream, 40, 20);
VRAXEG_LAYOUT_OFFSET(FileReadStream, file, 0, 0);
VRAXEG_LAYOUT_OFFSET(FileReadStream, readByte, 8, 4);
VRAXEG_LAYOUT_OFFSET(FileReadStream, read, 16, 8);
VRAXEG_LAYOUT_OFFSET(FileReadStream, readLine, 24, 12);
VRAXEG_LAYOUT_OFFSET(FileReadStream, readBlock, 32, 16);

VRAXEG_LAYOUT_SIZE(BufferReadStream, 40, 20);
VRAXEG_LAYOUT_OFFSET(BufferReadStream, buffer, 0, 0);
VRAXEG_LAYOUT_OFFSET(BufferReadStream, position, 8, 4);
/* position has 4 bytes, so LP64 pads it to put this pointer at 16. In FileReadStream readByte is
   at 8, where this struct holds position; a pointer to one stream type must therefore not be used
   as the other. */
VRAXEG_LAYOUT_OFFSET(BufferReadStream, readByte, 16, 8);
VRAXEG_LAYOUT_OFFSET(BufferReadStream, read, 24, 12);
VRAXEG_LAYOUT_OFFSET(BufferReadStream, readLine, 32, 16);

VRAXEG_LAYOUT_SIZE(FileWriteStream, 48, 24);
VRAXEG_LAYOUT_OFFSET(FileWriteStream, file, 0, 0);
VRAXEG_LAYOUT_OFFSET(FileWriteStream, writeByte, 8, 4);
VRAXEG_LAYOUT_OFFSET(FileWriteStream, write, 16, 8);
VRAXEG_LAYOUT_OFFSET(FileWriteStream, writeLine, 24, 12);
VRAXEG_LAYOUT_OFFSET(FileWriteStream, writeBuffer, 32, 16);
VRAXEG_LAYOUT_OFFSET(FileWriteStream, flush, 40, 20);

/* vraxeg/init.h */
VRAXEG_LAYOUT_SIZE(JavaKeyContext, 32, 16);
/* The checks see sizes and offsets, not types. Were status a 4-byte int, LP64 would still give
   offset 24 and, after padding, size 32, so a change of member type needs care even when this
   block compiles. */
VRAXEG_LAYOUT_OFFSET(JavaKeyContext, env, 0, 0);
VRAXEG_LAYOUT_OFFSET(JavaKeyContext, spare, 8, 4);
VRAXEG_LAYOUT_OFFSET(JavaKeyContext, context, 16, 8);
VRAXEG_LAYOUT_OFFSET(JavaKeyContext, status, 24, 12);

VRAXEG_LAYOUT_SIZE(AssetReaderUser, 32, 16);
VRAXEG_LAYOUT_OFFSET(AssetReaderUser, env, 0, 0);
VRAXEG_LAYOUT_OFFSET(AssetReaderUser, context, 8, 4);
VRAXEG_LAYOUT_OFFSET(AssetReaderUser, assetManager, 16, 8);
VRAXEG_LAYOUT_OFFSET(AssetReaderUser, assetStream, 24, 12);

VRAXEG_LAYOUT_SIZE(AssetImageReader, 72, 36);
/* The ImageReader comes first, at offset 0, so a pointer to the whole reader is also a pointer to
   its header. The four own members start right behind it: 40 + 4 * 8 = 72 and 20 + 4 * 4 = 36,
   which is also what VO_ASSET_IMAGE_READER_SIZE yields. */
VRAXEG_LAYOUT_OFFSET(AssetImageReader, header, 0, 0);
/* The members from here repeat AssetReaderUser in the same order, moved by the size of the header:
   0, 8, 16, 24 become 40, 48, 56, 64 on LP64. */
VRAXEG_LAYOUT_OFFSET(AssetImageReader, env, 40, 20);
VRAXEG_LAYOUT_OFFSET(AssetImageReader, context, 48, 24);
VRAXEG_LAYOUT_OFFSET(AssetImageReader, assetManager, 56, 28);
VRAXEG_LAYOUT_OFFSET(AssetImageReader, assetStream, 64, 32);

/* vraxeg/logger.h */
VRAXEG_LAYOUT_SIZE(Logger, 88, 44);
VRAXEG_LAYOUT_OFFSET(Logger, stream, 0, 0);
VRAXEG_LAYOUT_OFFSET(Logger, errorText, 8, 4);
VRAXEG_LAYOUT_OFFSET(Logger, warnText, 16, 8);
VRAXEG_LAYOUT_OFFSET(Logger, infoText, 24, 12);
VRAXEG_LAYOUT_OFFSET(Logger, debugText, 32, 16);
VRAXEG_LAYOUT_OFFSET(Logger, verboseText, 40, 20);
/* The format members repeat the levels of the text members five words later, 8 + 40 = 48 and 4 +
   20 = 24. A new level has to go into both runs and moves this one. */
VRAXEG_LAYOUT_OFFSET(Logger, errorFormat, 48, 24);
VRAXEG_LAYOUT_OFFSET(Logger, warnFormat, 56, 28);
VRAXEG_LAYOUT_OFFSET(Logger, infoFormat, 64, 32);
VRAXEG_LAYOUT_OFFSET(Logger, debugFormat, 72, 36);
VRAXEG_LAYOUT_OFFSET(Logger, verboseFormat, 80, 40);

/* vraxeg/map.h */
VRAXEG_LAYOUT_SIZE(MapEntry, 16, 8);
VRAXEG_LAYOUT_OFFSET(MapEntry, key, 0, 0);
VRAXEG_LAYOUT_OFFSET(MapEntry, value, 8, 4);

VRAXEG_LAYOUT_SIZE(Map, 96, 52);
/* Starts like ByteBuffer with a pointer and two 4-byte integers, then has ten word-sized members:
   16 + 10 * 8 = 96 and 12 + 10 * 4 = 52. */
VRAXEG_LAYOUT_OFFSET(Map, entries, 0, 0);
VRAXEG_LAYOUT_OFFSET(Map, capacity, 8, 4);
VRAXEG_LAYOUT_OFFSET(Map, count, 12, 8);
VRAXEG_LAYOUT_OFFSET(Map, put, 16, 12);
VRAXEG_LAYOUT_OFFSET(Map, valueAt, 24, 16);
VRAXEG_LAYOUT_OFFSET(Map, keyAt, 32, 20);
VRAXEG_LAYOUT_OFFSET(Map, get, 40, 24);
VRAXEG_LAYOUT_OFFSET(Map, clear, 48, 28);
VRAXEG_LAYOUT_OFFSET(Map, entryArray, 56, 32);
VRAXEG_LAYOUT_OFFSET(Map, putAll, 64, 36);
VRAXEG_LAYOUT_OFFSET(Map, toJson, 72, 40);
VRAXEG_LAYOUT_OFFSET(Map, loadFile, 80, 44);
VRAXEG_LAYOUT_OFFSET(Map, loadBuffer, 88, 48);

VRAXEG_LAYOUT_SIZE(PairTable, 504, 256);
VRAXEG_LAYOUT_OFFSET(PairTable, slots, 0, 0);
/* The slots lie inside the struct and not behind a pointer, 60 words of them: 480 / 8 or 240 / 4.
   Changing their number therefore moves the four members from here on and changes the binary
   interface. */
VRAXEG_LAYOUT_OFFSET(PairTable, capacity, 480, 240);
VRAXEG_LAYOUT_OFFSET(PairTable, count, 484, 244);
VRAXEG_LAYOUT_OFFSET(PairTable, put, 488, 248);
VRAXEG_LAYOUT_OFFSET(PairTable, get, 496, 252);

/* vraxeg/rsa.h */
VRAXEG_LAYOUT_SIZE(RsaPublicKey, 258, 258);
/* A 2-byte count followed by two arrays of 128 bytes, room for 1024 bits each: 2 + 128 = 130 and
   130 + 128 = 258. Nothing in it is aligned to more than 2 bytes, so no padding follows and the
   models agree. */
VRAXEG_LAYOUT_OFFSET(RsaPublicKey, bits, 0, 0);
VRAXEG_LAYOUT_OFFSET(RsaPublicKey, modulus, 2, 2);
VRAXEG_LAYOUT_OFFSET(RsaPublicKey, exponent, 130, 130);

/* vraxeg/store.h */
VRAXEG_LAYOUT_SIZE(ImageReader, 40, 20);
/* This struct is the header of the readers below and of AssetImageReader. A member added here
   moves their own members too, so packagePath and env would have to be refigured with it. */
VRAXEG_LAYOUT_OFFSET(ImageReader, name, 0, 0);
VRAXEG_LAYOUT_OFFSET(ImageReader, handle, 8, 4);
VRAXEG_LAYOUT_OFFSET(ImageReader, reserved, 16, 8);
VRAXEG_LAYOUT_OFFSET(ImageReader, ops, 24, 12);
VRAXEG_LAYOUT_OFFSET(ImageReader, readerKind, 32, 16);

VRAXEG_LAYOUT_SIZE(ReaderOps, 40, 20);
VRAXEG_LAYOUT_OFFSET(ReaderOps, open, 0, 0);
VRAXEG_LAYOUT_OFFSET(ReaderOps, read, 8, 4);
VRAXEG_LAYOUT_OFFSET(ReaderOps, size, 16, 8);
VRAXEG_LAYOUT_OFFSET(ReaderOps, close, 24, 12);
VRAXEG_LAYOUT_OFFSET(ReaderOps, list, 32, 16);

VRAXEG_LAYOUT_SIZE(PackageEntryReader, 64, 32);
VRAXEG_LAYOUT_OFFSET(PackageEntryReader, header, 0, 0);
VRAXEG_LAYOUT_OFFSET(PackageEntryReader, packagePath, 40, 20);
VRAXEG_LAYOUT_OFFSET(PackageEntryReader, archive, 48, 24);
VRAXEG_LAYOUT_OFFSET(PackageEntryReader, entry, 56, 28);

VRAXEG_LAYOUT_SIZE(FileImageReader, 40, 20);
/* The size equals that of ImageReader, which shows that this reader adds no member of its own. */
VRAXEG_LAYOUT_OFFSET(FileImageReader, header, 0, 0);

VRAXEG_LAYOUT_SIZE(ImageSource, 72, 36);
/* Nine words, 72 and 36 bytes. AssetImageReader happens to have the same size, so the size check
   alone would not notice if the two were mixed up. */
VRAXEG_LAYOUT_OFFSET(ImageSource, reader, 0, 0);
VRAXEG_LAYOUT_OFFSET(ImageSource, user, 8, 4);
VRAXEG_LAYOUT_OFFSET(ImageSource, readerSize, 16, 8);
VRAXEG_LAYOUT_OFFSET(ImageSource, spare, 24, 12);
VRAXEG_LAYOUT_OFFSET(ImageSource, init, 32, 16);
VRAXEG_LAYOUT_OFFSET(ImageSource, finalise, 40, 20);
VRAXEG_LAYOUT_OFFSET(ImageSource, hook, 48, 24);
VRAXEG_LAYOUT_OFFSET(ImageSource, acquire, 56, 28);
VRAXEG_LAYOUT_OFFSET(ImageSource, release, 64, 32);

/* vraxeg/store_query.h */
VRAXEG_LAYOUT_SIZE(StoreQuery, 48, 28);
VRAXEG_LAYOUT_OFFSET(StoreQuery, index, 0, 0);
VRAXEG_LAYOUT_OFFSET(StoreQuery, category, 4, 4);
VRAXEG_LAYOUT_OFFSET(StoreQuery, type, 8, 8);
/* The three 4-byte members before it end at 12. ILP32 continues there, while LP64 skips 4 bytes to
   align an 8-byte member at 16, so the size is 16 + 4 * 8 = 48 against 12 + 4 * 4 = 28. */
VRAXEG_LAYOUT_OFFSET(StoreQuery, extData, 16, 12);
VRAXEG_LAYOUT_OFFSET(StoreQuery, kind, 24, 16);
VRAXEG_LAYOUT_OFFSET(StoreQuery, release, 32, 20);
VRAXEG_LAYOUT_OFFSET(StoreQuery, fill, 40, 24);

#endif /* VRAXEG_LAYOUT_H_ */
