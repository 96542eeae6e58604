/* A co-loaded component written in plain C: it finds the library with
 * dlopen, reads GlobalName with dlsym and works only through the slots,
 * the exported constructors and the members of the structs they return. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vraxeg/vraxeg.h"

/* Tallies for the whole run. Only failed decides the exit status, and a missing routine adds one
   to it directly instead of going through CHECK. */
static int passed, failed;

/* A failed check is counted and the function carries on, so code that would dereference a null
   result needs its own guard after the CHECK. The do/while wrapper makes the macro a single
   statement that still takes a semicolon. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (cond) {                                                                \
      ++passed;                                                                \
    } else {                                                                   \
      ++failed;                                                                \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                          \
  } while (0)

/* Both are set by main before any of the check functions runs; Sym and SLOT read them without
   testing. */
static void* lib;
static VoSlot* table;

/* Reports a missing name but leaves the counters alone; the caller tests for NULL and raises
   failed itself. */
static void* Sym(const char* name) {
  void* p = dlsym(lib, name);
  if (p == NULL) fprintf(stderr, "missing symbol %s\n", name);
  return p;
}

/* The cast is unchecked, so type has to be the one that belongs to index. The macro picks up
   whatever table is in scope, which matters where a local variable has the same name. */
#define SLOT(type, index) ((type)table[index])

/* The lengths are compared first, so memcmp never reads past the buffer's content. The expected
   text is measured with strlen and so cannot contain a zero byte. */
static int BytesEqual(const ByteBuffer* bb, const char* text) {
  size_t n = strlen(text);
  return bb != NULL && (size_t)bb->length == n && memcmp(bb->data, text, n) == 0;
}

static void CheckByteBufferAndEncodings(void) {
  /* Buffers are created and freed through exported functions, as the slot table has no entry for
     either. */
  ByteBuffer* (*newByte)(void) = (ByteBuffer * (*)(void)) Sym("g_newByte");
  void (*freeByte)(ByteBuffer*) = (void (*)(ByteBuffer*))Sym("g_freeByte");
  if (newByte == NULL || freeByte == NULL) {
    ++failed;
    return;
  }
  ByteBuffer* bb = newByte();
  CHECK(bb != NULL && bb->capacity == 100 && bb->length == 0);
  bb->append(bb, (const VoUInt8*)"hello", 5);
  bb->appendByte(bb, '!');
  CHECK(BytesEqual(bb, "hello!"));
  CHECK(bb->indexOf(bb, 0, 'l') == 2);

  VoBufferToBufferFn encode = SLOT(VoBufferToBufferFn, VO_SLOT_BASE64_ENCODE);
  VoBufferToBufferFn decode = SLOT(VoBufferToBufferFn, VO_SLOT_BASE64_DECODE);
  CHECK(encode != NULL && decode != NULL);
  if (encode != NULL && decode != NULL) {
    ByteBuffer* b64 = encode(bb);
    /* Six bytes make two full groups of three, hence eight characters and no padding. */
    CHECK(BytesEqual(b64, "aGVsbG8h"));
    ByteBuffer* back = decode(b64);
    CHECK(BytesEqual(back, "hello!"));
    /* Encode and decode each hand back a new buffer that the caller frees; bb itself is left
       intact for the checks below. */
    freeByte(back);
    freeByte(b64);
  }

  VoHexEncodeFn hex = SLOT(VoHexEncodeFn, VO_SLOT_HEX_ENCODE);
  if (hex != NULL) {
    /* The count is passed explicitly because the input starts with a zero byte. The expected text
       also pins upper-case digits and the leading "00". */
    char* text = hex((const VoUInt8*)"\x00\xab\xff", 3);
    CHECK(text != NULL && strcmp(text, "00ABFF") == 0);
    free(text);
  } else {
    ++failed;
  }

  char* copy = bb->toCString(bb);
  CHECK(copy != NULL && strcmp(copy, "hello!") == 0);
  /* The copy is a plain C allocation, released with free and not with freeByte. */
  free(copy);
  freeByte(bb);
}

static void CheckDigests(void) {
  static const VoUInt8 kMd5Abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                      0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  static const uint32_t kSha1Abc[5] = {0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D};
  VoMd5DigestFn md5 = SLOT(VoMd5DigestFn, VO_SLOT_MD5_DIGEST);
  VoSha1ResetFn reset = SLOT(VoSha1ResetFn, VO_SLOT_SHA1_RESET);
  VoSha1InputFn input = SLOT(VoSha1InputFn, VO_SLOT_SHA1_INPUT);
  VoSha1ResultFn result = SLOT(VoSha1ResultFn, VO_SLOT_SHA1_RESULT);
  if (md5 == NULL || reset == NULL || input == NULL || result == NULL) {
    ++failed;
    return;
  }
  VoUInt8 out[16];
  /* A length of 0 does not mean empty input here: the expected digest is that of the three bytes
     "abc", so the routine measures the text itself. */
  md5("abc", 0, out);
  CHECK(memcmp(out, kMd5Abc, 16) == 0);

  Sha1Context ctx;
  /* The context is an uninitialised local, so reset must come before the first input. */
  CHECK(reset(&ctx) == &ctx);
  input(&ctx, (const VoUInt8*)"ab", 2);
  input(&ctx, (const VoUInt8*)"c", 1);
  /* The two inputs of 2 and 1 bytes add up to 3 buffered bytes, and the length is kept in bits: 3
     * 8 = 24. */
  CHECK(ctx.blockIndex == 3 && ctx.lengthLow == 24 && ctx.lengthHigh == 0);
  CHECK(result(&ctx) == 1);
  /* The digest is compared as 32-bit words, so the host's byte order plays no part. */
  CHECK(memcmp(ctx.digestWords, kSha1Abc, sizeof(kSha1Abc)) == 0);
  /* Once result has closed the digest, further input marks the context corrupted, and the next
     result returns 0 instead of 1. */
  input(&ctx, (const VoUInt8*)"d", 1);
  CHECK(ctx.corrupted == 1 && result(&ctx) == 0);
}

static void CheckRuntime(void) {
  VoIntToTextFn intToText = SLOT(VoIntToTextFn, VO_SLOT_INT_TO_TEXT);
  VoInt64ToTextFn int64ToText = SLOT(VoInt64ToTextFn, VO_SLOT_INT64_TO_TEXT);
  VoFloatToTextFn floatToText = SLOT(VoFloatToTextFn, VO_SLOT_FLOAT_TO_TEXT_AGAIN);
  VoSecondsFn now = SLOT(VoSecondsFn, VO_SLOT_CURRENT_TIME_SECONDS);
  CHECK(intToText != NULL && int64ToText != NULL && floatToText != NULL && now != NULL);
  /* CHECK does not stop the function, so this return is what keeps the calls below off a null
     pointer. */
  if (intToText == NULL || int64ToText == NULL || floatToText == NULL || now == NULL) return;
  char* t = intToText(-45);
  CHECK(strcmp(t, "-45") == 0);
  free(t);
  /* The low word comes first and the high word second: 0 and 0x80000000 join to -2^63, the
     smallest 64-bit value. */
  t = int64ToText(0u, (int32_t)0x80000000u);
  CHECK(strcmp(t, "-9223372036854775808") == 0);
  free(t);
  /* 16777217 is 2^24 + 1, which a float cannot hold. The expected 16777216 shows that the double
     argument is narrowed to float before it is printed. */
  t = floatToText(16777217.0);
  CHECK(strcmp(t, "16777216.000000") == 0);
  free(t);
  /* The bound tells seconds since the epoch apart from a count since boot; it needs a machine
     whose clock is set. */
  CHECK(now() > 1700000000L);
}

static void CheckPairTableAndStreams(void) {
  VoInitPairTableFn init = SLOT(VoInitPairTableFn, VO_SLOT_INIT_PAIR_TABLE);
  if (init != NULL) {
    /* This local hides the slot table inside the block, so SLOT cannot be used here. */
    PairTable table;
    CHECK(init(&table) == &table && table.capacity == 30 && table.count == 0);
    table.put(&table, (const VoUInt8*)"key", 3, (const VoUInt8*)"\x01\x02", 2);
    const VoUInt8* value = table.get(&table, (const VoUInt8*)"key", 3);
    /* get returns a pointer to the value bytes only. The two bytes before them hold the value's
       length, high byte first: 0 and 2 for this two-byte value. */
    CHECK(value != NULL && value[0] == 1 && value[1] == 2 && value[-2] == 0 && value[-1] == 2);
    /* A stored key that merely begins with the requested bytes is no match. */
    CHECK(table.get(&table, (const VoUInt8*)"ke", 2) == NULL);
  } else {
    ++failed;
  }

  VoNewBufferRStreamFn openStream = SLOT(VoNewBufferRStreamFn, VO_SLOT_NEW_BUFFER_RSTREAM);
  VoFreeBufferRStreamFn closeStream = SLOT(VoFreeBufferRStreamFn, VO_SLOT_FREE_BUFFER_RSTREAM);
  ByteBuffer* (*newByte)(void) = (ByteBuffer * (*)(void)) Sym("g_newByte");
  void (*freeByte)(ByteBuffer*) = (void (*)(ByteBuffer*))Sym("g_freeByte");
  if (openStream == NULL || closeStream == NULL || newByte == NULL || freeByte == NULL) {
    ++failed;
    return;
  }
  ByteBuffer* source = newByte();
  /* Five bytes give three lines: "ab", an empty one, and "c" with no line feed after it. */
  source->append(source, (const VoUInt8*)"ab\n\nc", 5);
  BufferReadStream* stream = openStream(source);
  ByteBuffer* line = newByte();
  CHECK(stream != NULL && stream->readLine(stream, line) == 2 && BytesEqual(line, "ab"));
  /* Emptied by hand so that the later comparison with "c" sees no trace of "ab". */
  line->clear(line);
  CHECK(stream->readLine(stream, line) == 0);
  CHECK(stream->readLine(stream, line) == 1 && BytesEqual(line, "c"));
  /* Closing takes the address of the pointer and sets it to NULL. The source buffer survives the
     stream and is reused below. */
  closeStream(&stream);
  CHECK(stream == NULL);

  Map* (*newMap)(void) = (Map * (*)(void)) Sym("g_newMap");
  void (*freeMap)(Map**) = (void (*)(Map**))Sym("g_freeMap");
  if (newMap != NULL && freeMap != NULL) {
    Map* map = newMap();
    source->clear(source);
    source->append(source, (const VoUInt8*)"a\t1\nb\t2\n", 8);
    map->loadBuffer(map, source);
    CHECK(map->count == 2 && strcmp(map->get(map, "b"), "2") == 0);
    char* json = map->toJson(map);
    CHECK(json != NULL && strcmp(json, "{\"a\":\"1\",\"b\":\"2\"}") == 0);
    free(json);
    freeMap(&map);
    CHECK(map == NULL);
  } else {
    ++failed;
  }

  void (*compress)(ByteBuffer*, ByteBuffer*) =
      (void (*)(ByteBuffer*, ByteBuffer*))Sym("_D_E_VIdy_1q_nFo_");
  int (*decompress)(ByteBuffer*, ByteBuffer**) =
      (int (*)(ByteBuffer*, ByteBuffer**))Sym("_D_E_VIdy_1s_nFo_");
  if (compress != NULL && decompress != NULL) {
    ByteBuffer* packed = newByte();
    /* Source still holds the 8 bytes of map text from the block above, and the next two checks
       depend on that. */
    compress(source, packed);
    /* Byte 3 equals the source's length of 8, and the compressed data starts at byte 4 with 0x78,
       a usual first byte of a zlib stream. */
    CHECK(packed->length > 4 && packed->data[3] == 8 && packed->data[4] == 0x78);
    ByteBuffer* restored = NULL;
    CHECK(decompress(packed, &restored) == 0 && BytesEqual(restored, "a\t1\nb\t2\n"));
    freeByte(restored);
    freeByte(packed);
  } else {
    ++failed;
  }
  freeByte(line);
  freeByte(source);
}

/* Returns 2 for a missing argument, 1 when the library or its table cannot be found or a check
   failed, and 0 otherwise. */
int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s path/to/libVRAXeg-1.1.1.so\n", argv[0]);
    return 2;
  }
  /* RTLD_NOW resolves every function at load, so an unresolved symbol shows up here and not in the
     middle of a check. */
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  /* GlobalName is an array, so the symbol's address is already that of its first entry and needs
     no further dereference. */
  table = (VoSlot*)dlsym(lib, "GlobalName");
  CHECK(table != NULL);
  if (table == NULL) return 1;
  CHECK(table[VO_SLOT_EMPTY_1] == NULL && table[VO_SLOT_EMPTY_69] == NULL &&
        table[VO_SLOT_EMPTY_70] == NULL);
  CHECK(table[VO_SLOT_FLOAT_TO_TEXT] == table[VO_SLOT_FLOAT_TO_TEXT_AGAIN]);
  CheckByteBufferAndEncodings();
  CheckDigests();
  CheckRuntime();
  CheckPairTableAndStreams();
  /* Comes after every check, since the table and all the function pointers lie inside the library. */
  dlclose(lib);
  printf("c_api: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
