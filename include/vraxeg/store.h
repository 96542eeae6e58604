/* The protected configuration store: the readers through which it streams
 * its image, the one process-wide ImageSource, the package access routines
 * and the lookups other components reach by name. */
#ifndef VRAXEG_STORE_H_
#define VRAXEG_STORE_H_

#include <stdint.h>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/codes.h"
#include "vraxeg/error_record.h"
#include "vraxeg/export.h"
#include "vraxeg/store_query.h"

VRAXEG_BEGIN_C

/* libzip's handles, declared as libzip declares them so that a component
 * need not see <zip.h> to call the wrappers. */
struct zip;
struct zip_file;
struct zip_stat;

/* ---- Readers. */

#define VO_READER_PACKAGE_ENTRY 0xDA120001u
#define VO_READER_FILE 0xDA120002u
#define VO_READER_ASSET 0xDA120003u

/* The package entry that holds the image, and the file copy's path below the
 * application's data directory. */
#define VO_IMAGE_ENTRY_NAME "res/drawable/qz_11.jpg"
#define VO_IMAGE_FILE_SUFFIX "/seb/qz_11.jpg"
/* Bytes of the block that holds a PackageEntryReader's entry name. */
#define VO_IMAGE_ENTRY_NAME_BLOCK 64

typedef struct ImageReader ImageReader;
typedef struct ReaderOps ReaderOps;

/* ImageReader: the header every reader kind starts with, in this order. The
 * ImageSource allocates the reader (readerSize bytes, not cleared) and the
 * kind's initialiser fills it. */
struct ImageReader {
  char* name;           /* entry name or file path, owned; may be null */
  void* handle;         /* FileImageReader: the open FILE*; else null */
  int32_t reserved;     /* -1 for package and asset readers; unused */
  const ReaderOps* ops; /* the kind's operation table */
  uint32_t readerKind;  /* VO_READER_* */
};

/* ReaderOps: five operations in this order; every kind supplies all five.
 * Failures are reported in the ErrorRecord (any non-zero code). */
struct ReaderOps {
  /* open: prepares the image for reading. */
  void (*open)(ImageReader* reader, ErrorRecord* err);
  /* read: appends up to count bytes to chunk, which must have count bytes
   * of free room (else code -58, extra length + count, preserve capacity).
   * A read that yields nothing reports nothing. */
  void (*read)(ImageReader* reader, ByteBuffer* chunk, int count, ErrorRecord* err);
  /* size: bytes of the image, or -1. */
  int (*size)(ImageReader* reader, ErrorRecord* err);
  /* close: releases what open acquired; safe without a successful open.
   * The package and file readers ignore err. */
  int (*close)(ImageReader* reader, ErrorRecord* err);
  /* list: diagnostic; the store never calls it. */
  void (*list)(ImageReader* reader);
};

/* PackageEntryReader: streams the entry VO_IMAGE_ENTRY_NAME of the
 * application package (path from GlobalName slot 32). Eight words.
 * open fails with tag "ZipArchiveFileOpenERR": -59 another kind, -2 no
 * package path, -22 not opened (extra libzip's code, preserve errno +
 * 10000), -25 no image entry (extra libzip's code, preserve the entry count
 * + 10000); a failed file-state check keeps its own report, preserve +
 * 10000. read fails with tag "ZipArchiveFileReadERR": -2 count < 1, -58.
 * size is the entry's uncompressed size (0 before a successful open). list
 * writes one line per entry name ("NULL" for a nameless one, "NoFileEntry"
 * for none) to the file "ZipFileList" in the external storage directory.
 * A reader serves one load at a time. */
typedef struct PackageEntryReader {
  ImageReader header;
  char* packagePath;      /* owned */
  struct zip* archive;    /* open between open and close, else null; for a
                           * plain archive it holds only the entries a load
                           * reads (the image and the signature block) */
  struct zip_file* entry; /* open between open and close, else null */
} PackageEntryReader;

/* FileImageReader: reads a plain file copy of the image. Five words.
 * open (which does not reset the record) fails with tag "FileOpenERR": -59
 * another kind, -2 no path, -25 not readable (extra errno, preserve the
 * reader kind). read fails with -58, tag "FileReadERR", and reads nothing
 * while the record holds a failure. size rewinds the file. */
typedef struct FileImageReader {
  ImageReader header;
} FileImageReader;

/* Reader sizes to hand to __SI_i__. The ImageSource never allocates less
 * than VO_PACKAGE_ENTRY_READER_SIZE, so a size computed for a 32-bit build
 * (20, 32, 40) cannot make an initialiser write past the block. */
#define VO_PACKAGE_ENTRY_READER_SIZE ((int)sizeof(PackageEntryReader))
#define VO_FILE_IMAGE_READER_SIZE ((int)sizeof(FileImageReader))

typedef void (*VoReaderInitFn)(ImageReader* reader, void* user);
typedef void (*VoReaderFinaliseFn)(ImageReader* reader);
typedef void (*VoSourceHookFn)(void* user);

typedef struct ImageSource ImageSource;

/* ImageSource: which reader the next store load uses; one per process, in
 * this order. acquire allocates the reader (-1 when readerSize <= 0 or the
 * allocation fails; 0 when one is already there); release frees it, sets
 * readerSize to 0 and then calls hook(user) when hook is set. A source is
 * therefore spent by one load until __SI_i__ arms it again. */
struct ImageSource {
  ImageReader* reader;
  void* user;
  int32_t readerSize;
  void* spare;
  VoReaderInitFn init;
  VoReaderFinaliseFn finalise;
  VoSourceHookFn hook;
  int (*acquire)(ImageSource* source);
  void (*release)(ImageSource* source);
};

/* __SI_i__ arms the ImageSource. With a non-null init it sets init,
 * finalise, readerSize, user and hook from the arguments; with a null init
 * it restores the PackageEntryReader (size VO_PACKAGE_ENTRY_READER_SIZE, no
 * user, no hook). Takes no lock: for the initialisation sequence, before
 * lookups run. */
VRAXEG_EXPORT void __SI_i__(VoReaderInitFn init, VoReaderFinaliseFn finalise, int readerSize,
                            void* user, VoSourceHookFn hook);

/* FileImageReader initialiser: user null, or a pointer to a text pointer
 * naming the file (copied); otherwise the path is the data directory
 * (GlobalName slot 33) + VO_IMAGE_FILE_SUFFIX. Null reader: nothing. */
VRAXEG_EXPORT void _D_E_VIdy_1m_nFo_(ImageReader* reader, void* user);
/* FileImageReader finaliser: frees the path. Null reader: nothing. */
VRAXEG_EXPORT void _D_E_VIdy_1n_nFo_(ImageReader* reader);

/* ---- libzip wrappers: each checks its pointer arguments and passes the
 * rest to libzip unchanged. Results for a null required pointer: */
VRAXEG_EXPORT struct zip* _S_Z_a__(const char* path, int flags, int* errorOut); /* zip_open; null */
VRAXEG_EXPORT int _S_Z_b__(struct zip* archive); /* zip_get_num_files; -1 */
VRAXEG_EXPORT struct zip_file* _S_Z_c__(struct zip* archive, const char* name,
                                        uint32_t flags); /* zip_fopen; null */
VRAXEG_EXPORT int _S_Z_d__(struct zip* archive);         /* zip_close; -1 */
VRAXEG_EXPORT int64_t _S_Z_e__(struct zip_file* entry, void* buffer,
                               uint64_t length);      /* zip_fread; -1 */
VRAXEG_EXPORT int _S_Z_f__(struct zip_file* entry);   /* zip_fclose; -1 */
VRAXEG_EXPORT void _S_Z_g__(struct zip_stat* record); /* zip_stat_init; null ignored */
VRAXEG_EXPORT int _S_Z_h__(struct zip* archive, const char* name, uint32_t flags,
                           struct zip_stat* record); /* zip_stat; -1 */
VRAXEG_EXPORT const char* _S_Z_i__(struct zip* archive, uint64_t index,
                                   uint32_t flags); /* zip_get_name; null */

/* ---- Package access. */

/* LocatePackageFile (_ZI_pa__, slot 29) returns the first existing path of
 * "/data/app/" + name + "-1.apk", "-2.apk", ".apk" as a malloc'd text the
 * caller frees, or null: for a null or empty name, a name holding '/' or
 * "..", or when none exists. */
VRAXEG_EXPORT char* _ZI_pa__(const char* packageName);

/* The code of the package integrity check of ReadSigningBlock (named in
 * vraxeg/codes.h), VO_PACKAGE_DUPLICATE_ENTRY: the archive holds two
 * entries of the same name (a second image or signature block hidden
 * behind a duplicate). Tag VO_PACKAGE_INTEGRITY_TAG, extra the index of the
 * later entry, preserve the index of the earlier one. The initialisation
 * sequence skips the store when it sees this code. */

/* The codes of the package's signer check (the certificate provider of
 * vraxeg/public_key.h), tag VO_PACKAGE_SIGNER_TAG. The key the store binds
 * to must be one the platform verified: the v2/v3 signer or a certificate
 * of its v3 rotation lineage. Like the integrity check's, these codes make
 * initialisation skip the store and every fallback source.
 * - VO_PACKAGE_RESIGNED: the v1 block's certificate is not among them (a
 *   re-signed package that kept the original v1 block); extra the scheme
 *   of the verified signer (2, 3 or 31).
 * - VO_SIGNING_BLOCK_DAMAGED: the signing block before the central
 *   directory does not parse; extra says where (1 end record, 2 central
 *   directory bounds, 3 block size, 4 pairs, 5 scheme block, 6 no signer,
 *   7 read).
 * - VO_PACKAGE_SIGNER_NOT_RSA: the certificate taken from the signing
 *   block (no v1 block) holds a key that is not RSA, which the store cannot
 *   bind to; extra the scheme it was taken from.
 * - VO_PACKAGE_NO_VERIFIED_SIGNER: v3 signers only, none for this SDK
 *   level (ro.build.version.sdk); extra the level.
 * The codes and the tag are named in vraxeg/codes.h. */

/* ReadSigningBlock (_ZI_pc__, slot 30) returns a new ByteBuffer with the
 * bytes of the package's first entry whose name is 5..127 characters long
 * and ends in ".RSA" in any case; null with a failure in err otherwise:
 * -4 / -26 tag "_ZI_pe__" (no buffer, no package path); the file-state
 * check's report; -22, -23, -57, -24, -51, -15, -4 tag "_ZI_pf__" (open,
 * nameless entry, no block, fopen, stat, read, allocation; a block over
 * 16 MiB counts as an allocation failure); VO_PACKAGE_DUPLICATE_ENTRY.
 * The package path comes from GlobalName slot 32. No shared state: any
 * thread; a null err is allowed. */
VRAXEG_EXPORT ByteBuffer* _ZI_pc__(ErrorRecord* err);

/* _ZI_pd__ (slot 31) returns 0. */
VRAXEG_EXPORT int _ZI_pd__(void);

/* ---- Lookups. Each returns a new ByteBuffer that the caller releases, or
 * null with a failure in err. The first lookup loads the store (at most
 * four tries in the life of the library, under the store's load lock). */

/* GetAppKey (_NS_Pd_0_, slot 0): application key number query->index.
 * Null query: -2, tag "_NS_Pd_0_". No such key: -111, tag "_NS_Pb_0_". */
VRAXEG_EXPORT ByteBuffer* _NS_Pd_0_(StoreQuery* query, ErrorRecord* err);

/* Slots 2 (ttid, "_NS_Pf_0_"), 3 (MMPid, "_NS_Pg_0_"), 4 (extra data named
 * query->extData, at most its first 100 bytes; -2 extra 1 without a name,
 * -112 for "AppSecret", tag "_NS_Ph_0_") and 5 (the record of the
 * application-signature check, "_NS_Pi_0_") take the same arguments: -2 with
 * the tag given for a null query, -111 tag "_NS_Pb_0_" when nothing is
 * stored under the key, a failed load's report otherwise. The lookups set
 * query->kind and change nothing else; they may run on any thread and
 * accept a null err. */
typedef ByteBuffer* (*VoStoreLookupFn)(StoreQuery* query, ErrorRecord* err);
typedef char* (*VoLocatePackageFileFn)(const char* packageName);
typedef ByteBuffer* (*VoReadSigningBlockFn)(ErrorRecord* err);
typedef int (*VoReturnZeroFn)(void);

VRAXEG_END_C

#endif /* VRAXEG_STORE_H_ */
