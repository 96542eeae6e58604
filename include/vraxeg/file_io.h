/* Null-tolerant stdio wrappers, memory guards, the three streams and the
 * file-system helpers. */
#ifndef VRAXEG_FILE_IO_H_
#define VRAXEG_FILE_IO_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/export.h"

VRAXEG_BEGIN_C

/* File wrappers: each answers a null pointer argument with its failure
 * value (null or -1) and otherwise returns what the C library returns. */
VRAXEG_EXPORT FILE* VoFileOpen(const char* path, const char* mode);
VRAXEG_EXPORT FILE* VoFileOpenRead(const char* path); /* "rb" */
VRAXEG_EXPORT FILE* VoFileCreate(const char* path);   /* "wb+" */
VRAXEG_EXPORT int VoFileClose(FILE* file);
VRAXEG_EXPORT long VoFileRead(void* buffer, size_t size, size_t count, FILE* file);
VRAXEG_EXPORT long VoFileWrite(const void* data, size_t size, size_t count, FILE* file);
VRAXEG_EXPORT int VoFileFlush(FILE* file);
VRAXEG_EXPORT int VoFileSeek(FILE* file, long offset, int whence);
VRAXEG_EXPORT int VoFileSeekBegin(FILE* file);
VRAXEG_EXPORT int VoFileSeekCurrent(FILE* file);
VRAXEG_EXPORT int VoFileSeekEnd(FILE* file);
VRAXEG_EXPORT long VoFileCurrentPos(FILE* file);
/* VoFileSizeDirect leaves the file positioned at its end. */
VRAXEG_EXPORT long VoFileSizeDirect(FILE* file);
VRAXEG_EXPORT long VoFileSize(const char* path);
/* VoFileExist: 0 when path can be opened for reading, otherwise -1. */
VRAXEG_EXPORT int VoFileExist(const char* path);
VRAXEG_EXPORT int VoFileRemove(const char* path);

/* Memory guards. Sec_malloc(0) is null; Sec_realloc never allocates from
 * null and never frees on size 0; Sec_memcmp of zero bytes or with a null
 * pointer is -1 (a difference). */
VRAXEG_EXPORT void* Sec_malloc(size_t size);
VRAXEG_EXPORT void Sec_free(void* pointer);
VRAXEG_EXPORT void* Sec_realloc(void* pointer, size_t size);
VRAXEG_EXPORT void* Sec_memset(void* buffer, int value, size_t count);
VRAXEG_EXPORT void* Sec_memcpy(void* destination, const void* source, size_t count);
VRAXEG_EXPORT void* Sec_memmove(void* destination, const void* source, size_t count);
VRAXEG_EXPORT int Sec_memcmp(const void* a, const void* b, size_t count);

typedef struct FileReadStream FileReadStream;
typedef struct BufferReadStream BufferReadStream;
typedef struct FileWriteStream FileWriteStream;

/* Five words. readLine returns the bytes appended before the line feed
 * (which is consumed), or -1 when the file ends first. */
struct FileReadStream {
  FILE* file;                                          /* owned */
  int (*readByte)(FileReadStream* self, VoUInt8* out); /* 1, 0 at end, -1 null */
  void (*read)(FileReadStream* self, ByteBuffer* destination, int count);
  int (*readLine)(FileReadStream* self, ByteBuffer* destination);
  void (*readBlock)(FileReadStream* self, ByteBuffer* destination, int count);
};

/* Five words; the members sit one word later than in FileReadStream.
 * readByte returns -1 at the end and for a 0xFF byte (which it still
 * stores and passes). readLine returns the count of a last unterminated
 * line, 0 at the very end. */
struct BufferReadStream {
  ByteBuffer* buffer; /* private copy, owned */
  int32_t position;
  int (*readByte)(BufferReadStream* self, VoUInt8* out);
  int (*read)(BufferReadStream* self, ByteBuffer* destination, int count);
  int (*readLine)(BufferReadStream* self, ByteBuffer* destination);
};

/* Six words. Nothing flushes by itself. */
struct FileWriteStream {
  FILE* file; /* owned */
  int (*writeByte)(FileWriteStream* self, const VoUInt8* byte);
  /* write stops before the first byte >= 0x80 and at the source's end. */
  void (*write)(FileWriteStream* self, ByteBuffer* source, int count);
  /* writeLine writes the bytes and a line feed; returns the line feed's
   * write count. */
  int (*writeLine)(FileWriteStream* self, ByteBuffer* source);
  int (*writeBuffer)(FileWriteStream* self, ByteBuffer* source);
  int (*flush)(FileWriteStream* self);
};

/* Read streams. mode: 1 text ("rt"), 2 binary ("rb"); others fail. */
VRAXEG_EXPORT FileReadStream* g_newFileRStream(const char* path);
VRAXEG_EXPORT FileReadStream* g_newFileRStreamMode(const char* path, int mode);
VRAXEG_EXPORT void g_freeFileRStream(FileReadStream** stream);
/* g_newBufferRStream copies source (null gives an empty stream). */
VRAXEG_EXPORT BufferReadStream* g_newBufferRStream(ByteBuffer* source);
VRAXEG_EXPORT void g_freeBufferRStream(BufferReadStream** stream);

/* Write streams append to an existing file and create a missing one.
 * mode: 1 text, 2 binary; g_newFileWStream is mode 1. */
VRAXEG_EXPORT FileWriteStream* g_newFileWStreamMode(const char* path, int mode);
VRAXEG_EXPORT FileWriteStream* g_newFileWStream(const char* path);
VRAXEG_EXPORT void g_freeFileWStream(FileWriteStream** stream);

/* statPath (stat) and statDescriptor (fstat): the C library's result. */
VRAXEG_EXPORT int _D_E_VIdy_2b_nFo_(const char* path, struct stat* record);
VRAXEG_EXPORT int _D_E_VIdy_2a_nFo_(int descriptor, struct stat* record);
/* checkFileReadable: 0 when path exists and others may read it; otherwise
 * fills record with tag "_D_E_VIdy_2c_nFo_": -2 null path, -52 stat failed
 * (extra errno), -53 others-may-read bit clear (extra the mode word). Judge
 * by the record's code: a null path returns 0. */
VRAXEG_EXPORT int _D_E_VIdy_2c_nFo_(const char* path, ErrorRecord* record);
/* appendExternalStorageDir: $EXTERNAL_STORAGE + "/" when set and not
 * empty, else "/mnt/sdcard/"; no terminator. 0, or -1 for null. */
VRAXEG_EXPORT int _D_E_VIdy_2d_nFo_(ByteBuffer* buffer);
/* copyErrorRecord: copies at most 47 tag characters (zero-padded) and the
 * three values; returns destination. */
VRAXEG_EXPORT ErrorRecord* _D_E_VIdy_2g_nFo_(ErrorRecord* destination, const ErrorRecord* source);

VRAXEG_END_C

#endif /* VRAXEG_FILE_IO_H_ */
