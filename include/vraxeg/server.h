/* The backend's side of the kit as a C library (libvraxeg-server): what a
 * server needs to check what the app signs, seals and encrypts, without a
 * process per request. Never part of the app library.
 *
 * An app is opened once from its packing configuration (the JSON file that
 * vraxeg-tool pack reads), its signing certificate and, for SafeExtend
 * envelopes, the receiving party's private key; then any number of threads
 * verify and open through it at once. Several apps are opened side by side,
 * each under its own name; the library keeps no global state, so two apps,
 * or two copies of one, never share anything but libgcrypt's set-up.
 *
 * Conventions:
 *   - Every routine that can fail returns a vraxeg_server_code and, when
 *     status is not null, fills it with that code and a message for a log
 *     or a user. Messages never hold a secret, a key, a signature value or
 *     any byte of what was opened.
 *   - Byte inputs are (pointer, length) pairs; a null pointer is a Java
 *     null where the routine says so, and otherwise refused. Texts marked
 *     "NUL-terminated" are C strings.
 *   - Results are caller-owned structs that the library fills; each has a
 *     *_clear routine that releases what the library allocated in it (and
 *     wipes opened contents) and leaves it zeroed. Clearing a zeroed or
 *     cleared struct does nothing. Initialise result structs to zero
 *     before the first call ({0}).
 *   - Thread safety: vraxeg_server_app_open and vraxeg_server_app_close
 *     must not race with other calls on the same app; every other routine
 *     only reads the app and may run on any number of threads at once.
 *
 * See docs/server_example.c for a complete program. */
#ifndef VRAXEG_SERVER_H_
#define VRAXEG_SERVER_H_

#include <stddef.h>
#include <stdint.h>

#include "vraxeg/export.h"

VRAXEG_BEGIN_C

/* VRAXEG_SERVER_CODES(X) calls X(name, value, meaning) once per code. */
#define VRAXEG_SERVER_CODES(X)                                                                   \
  X(VRAXEG_SERVER_OK, 0, "done; for a verification: the output matches")                         \
  X(VRAXEG_SERVER_MISMATCH, 1, "the app's output is not what the method returns")                \
  X(VRAXEG_SERVER_BAD_ARGUMENT, -1, "a required argument is null, empty or out of range")        \
  X(VRAXEG_SERVER_NO_MEMORY, -2, "memory could not be allocated")                                \
  X(VRAXEG_SERVER_CONFIG_INVALID, -3, "the configuration cannot be read or is refused")          \
  X(VRAXEG_SERVER_CERTIFICATE_INVALID, -4, "the certificate gives no key the library takes")     \
  X(VRAXEG_SERVER_RECEIVER_KEY_INVALID, -5, "the receiving party's key cannot be read")          \
  X(VRAXEG_SERVER_NO_CONFIG, -6, "the app was opened without a configuration")                   \
  X(VRAXEG_SERVER_NO_CERTIFICATE, -7, "the app was opened without a certificate")                \
  X(VRAXEG_SERVER_NO_RECEIVER_KEY, -8, "the app was opened without a receiving party's key")     \
  X(VRAXEG_SERVER_UNKNOWN_METHOD, -9, "no such signing or encryption method")                    \
  X(VRAXEG_SERVER_NOT_ENTITLED, -10,                                                             \
    "expected values are off for this app (VRAXEG_SERVER_ALLOW_EXPECTED)")                       \
  X(VRAXEG_SERVER_BAD_OUTPUT, -11, "the app's output given cannot be read")                      \
  X(VRAXEG_SERVER_NO_APP_KEY, -12, "the configuration holds no application key of that index")   \
  X(VRAXEG_SERVER_TOO_LARGE, -13, "the input is longer than any the kit makes")                  \
  X(VRAXEG_SERVER_TOKEN_TOO_SHORT, -20, "the token has no room for its version prefix")          \
  X(VRAXEG_SERVER_TOKEN_PREFIX_MISMATCH, -21,                                                    \
    "the token's version prefix is not the expected one")                                        \
  X(VRAXEG_SERVER_TOKEN_INVALID_SUITE, -22, "the suite does not name two known ciphers")         \
  X(VRAXEG_SERVER_TOKEN_EMPTY_BODY, -23, "the token is the prefix alone: the app's seal failed") \
  X(VRAXEG_SERVER_TOKEN_BAD_BASE64, -24, "the token is not the base64 of a sealed body")         \
  X(VRAXEG_SERVER_TOKEN_BAD_SIZE, -25, "no sealed body has this length for the suite")           \
  X(VRAXEG_SERVER_TOKEN_SECOND_LAYER, -26, "the second layer does not decrypt with this key")    \
  X(VRAXEG_SERVER_TOKEN_FIRST_LAYER, -27, "the first layer does not decrypt with this key")      \
  X(VRAXEG_SERVER_TOKEN_INFLATE, -28, "the body is not one complete compressed body")            \
  X(VRAXEG_SERVER_TOKEN_BAD_LAYOUT, -29, "the plain body does not split into its records")       \
  X(VRAXEG_SERVER_ENVELOPE_NOT_BASE64, -40, "the envelope text does not decode")                 \
  X(VRAXEG_SERVER_ENVELOPE_BAD_LENGTH, -41, "the envelope is not whole 128-byte blocks")         \
  X(VRAXEG_SERVER_ENVELOPE_WRONG_KEY, -42, "the envelope was made for another receiver key")     \
  X(VRAXEG_SERVER_ENVELOPE_NO_REPORT, -43, "no report under the texts a and b, or damage")       \
  X(VRAXEG_SERVER_STORED_NOT_BASE64, -60, "the stored text is not base64")                       \
  X(VRAXEG_SERVER_STORED_NOTHING_INSIDE, -61,                                                    \
    "the stored text decrypts to nothing: other device texts or certificate, or damage")         \
  X(VRAXEG_SERVER_STORED_NO_KEY, -62, "no key can be derived from these device texts")

/* NOLINTNEXTLINE(bugprone-macro-parentheses): name is an enumerator. */
#define VRAXEG_SERVER_CODE_ENUM_(name, value, meaning) name = value,
typedef enum vraxeg_server_code {
  VRAXEG_SERVER_CODES(VRAXEG_SERVER_CODE_ENUM_)
} vraxeg_server_code;
#undef VRAXEG_SERVER_CODE_ENUM_

/* vraxeg_server_code_name returns the code's name ("VRAXEG_SERVER_MISMATCH"),
 * or "VRAXEG_SERVER_UNKNOWN_CODE" for a value that is none. Static text. */
VRAXEG_EXPORT const char* vraxeg_server_code_name(int code);

/* vraxeg_server_code_meaning returns the code's meaning in English (static
 * text; "unknown code" for a value that is none). */
VRAXEG_EXPORT const char* vraxeg_server_code_meaning(int code);

/* vraxeg_server_status: the code of the last call and its message,
 * NUL-terminated (cut at 511 bytes). */
typedef struct vraxeg_server_status {
  int code;
  char message[512];
} vraxeg_server_status;

/* ---- Opening an app. */

typedef struct vraxeg_server_app vraxeg_server_app;

/* Flags of vraxeg_server_app_options. */
/* WARNING: vraxeg_server_expected then hands out what the app's methods
 * return, signatures included: whoever reaches that can sign requests as
 * the app. Set it only where the caller may sign (a local tool). */
#define VRAXEG_SERVER_ALLOW_EXPECTED 1u

typedef struct vraxeg_server_app_options {
  /* NUL-terminated, 1 to 64 bytes of letters, digits, '.', '-' and '_':
   * the name the app is known by (in a service's requests, in logs). */
  const char* name;
  /* The packing configuration (JSON, vraxeg-tool pack's format); null when
   * the app only opens tokens with a given secret, or stored texts. */
  const char* config_path;
  /* The signing certificate: a certificate (PEM or DER), a PKCS #7
   * signature block or a signed package, taken as the library takes it;
   * null when no routine used needs it (getCheckSignatureNative, tokens,
   * stored texts do). */
  const char* certificate_path;
  /* The receiving party's 1024-bit RSA private key (PEM, unencrypted);
   * null when the app opens no envelope. */
  const char* receiver_key_path;
  unsigned flags;       /* VRAXEG_SERVER_ALLOW_EXPECTED or 0 */
  size_t max_file_size; /* the largest file read, in bytes; 0: 16 MiB */
  /* Called (when not null) during the open for what is not wrong enough
   * to refuse, such as a configuration file that other users may read;
   * the message names the file, never a secret. */
  void (*warn)(void* context, const char* message);
  void* warn_context;
} vraxeg_server_app_options;

/* vraxeg_server_app_open reads the files options name, in the order
 * configuration, certificate, receiver key, and sets *app to a new app on
 * VRAXEG_SERVER_OK; on failure *app is set to null and status names the
 * file and what is wrong with it. The options and their texts are not
 * kept. The app holds the secrets of the configuration (wiped at close)
 * and reads no file after the open. */
VRAXEG_EXPORT int vraxeg_server_app_open(const vraxeg_server_app_options* options,
                                         vraxeg_server_app** app, vraxeg_server_status* status);

/* vraxeg_server_app_close releases the app and wipes its secrets; null is
 * ignored. No call on the app may be running or follow. */
VRAXEG_EXPORT void vraxeg_server_app_close(vraxeg_server_app* app);

/* vraxeg_server_app_name returns the name given at open; it lives as long
 * as the app. */
VRAXEG_EXPORT const char* vraxeg_server_app_name(const vraxeg_server_app* app);

/* vraxeg_server_app_flags returns the flags given at open. */
VRAXEG_EXPORT unsigned vraxeg_server_app_flags(const vraxeg_server_app* app);

/* ---- The signing and encryption methods. */

/* vraxeg_server_bytes: a Java byte array or String as bytes (a String as
 * the modified UTF-8 the JNI layer reads); data null is a Java null. */
typedef struct vraxeg_server_bytes {
  const uint8_t* data;
  size_t length;
} vraxeg_server_bytes;

/* vraxeg_server_call: one call of a method of the kit with its arguments.
 * method (NUL-terminated) is one of getZubSignByte getExternalSignByte
 * getZubToken getSignNative getCheckSignatureNative PutN GetN. data is the
 * method's data (getCheckSignatureNative: its text; GetN: the base64
 * text), key_text getZubToken's key text, parameters getSignNative's
 * parameter text; index, category, type and ext_data the DataContext's
 * fields (index -1 reads as 0; ext_data ends at its first 0 byte). */
typedef struct vraxeg_server_call {
  const char* method;
  vraxeg_server_bytes data;
  vraxeg_server_bytes key_text;
  vraxeg_server_bytes parameters;
  vraxeg_server_bytes ext_data;
  int32_t index;
  int32_t category;
  int32_t type;
} vraxeg_server_call;

/* What a method call ends in. */
typedef enum vraxeg_server_kind {
  VRAXEG_SERVER_VALUE = 0,     /* it returned a value */
  VRAXEG_SERVER_NULL = 1,      /* it returned null without an exception */
  VRAXEG_SERVER_EXCEPTION = 2, /* it raised java.lang.Exception */
} vraxeg_server_kind;

/* vraxeg_server_output: what the app's call gave, as the backend received
 * it. kind VALUE: value holds the array's or String's bytes; EXCEPTION:
 * exception_message (NUL-terminated) is the exception's message,
 * "functionName:<tag>:errorCode:<n>:extraData:<n>:preserve:<n>"; NULL:
 * nothing else is read. */
typedef struct vraxeg_server_output {
  int kind;
  vraxeg_server_bytes value;
  const char* exception_message;
} vraxeg_server_output;

/* vraxeg_server_verify compares the app's output of call with what the
 * method returns for the same arguments under the app's configuration:
 * VRAXEG_SERVER_OK when they are the same (same kind, and the same bytes
 * or the same exception record, compared in constant time),
 * VRAXEG_SERVER_MISMATCH when not, or a failure code (no configuration,
 * unknown method, getCheckSignatureNative without a certificate, an
 * exception message that is none of the kit's). When expected_kind is not
 * null it receives the kind the method answers with (a vraxeg_server_kind)
 * on OK and MISMATCH; the value itself is never given out. */
VRAXEG_EXPORT int vraxeg_server_verify(const vraxeg_server_app* app, const vraxeg_server_call* call,
                                       const vraxeg_server_output* output, int* expected_kind,
                                       vraxeg_server_status* status);

/* vraxeg_server_answer: what a method returns. kind VALUE: value and
 * value_length (allocated; a 0 byte follows the value); EXCEPTION: tag
 * (NUL-terminated), code, extra, preserve and exception_message (allocated,
 * the Java message). */
typedef struct vraxeg_server_answer {
  int kind;
  uint8_t* value;
  size_t value_length;
  char tag[48];
  int32_t code;
  int32_t extra;
  int32_t preserve;
  char* exception_message;
} vraxeg_server_answer;

/* vraxeg_server_expected fills *answer with what the method returns for
 * call (releasing what *answer held). Only for an app opened with
 * VRAXEG_SERVER_ALLOW_EXPECTED: otherwise VRAXEG_SERVER_NOT_ENTITLED and
 * nothing is computed. Failures as vraxeg_server_verify's. */
VRAXEG_EXPORT int vraxeg_server_expected(const vraxeg_server_app* app,
                                         const vraxeg_server_call* call,
                                         vraxeg_server_answer* answer,
                                         vraxeg_server_status* status);

/* vraxeg_server_answer_clear releases and wipes what *answer holds. */
VRAXEG_EXPORT void vraxeg_server_answer_clear(vraxeg_server_answer* answer);

/* ---- Security-body tokens. */

#define VRAXEG_SERVER_PROPERTY_COUNT 15

/* vraxeg_server_token_request: what the backend knows of one request.
 * token: as the app sent it (version prefix and base64), at most 24 MiB.
 * imei, imsi: the device texts the app recorded (NUL-terminated; cut as
 * the app cuts them: both to 15 bytes when either is over 31). key_text
 * (NUL-terminated, not empty): the key text the app passed. suite: the
 * ProtocalEntry suite. prefix: the three version characters the token
 * must carry, or null for any. secret: the extData text of the request's
 * DataContext, or the application key it selected; when secret.data is
 * null, the application key of index (-1 reads as 0) of the app's
 * configuration. */
typedef struct vraxeg_server_token_request {
  vraxeg_server_bytes token;
  const char* imei;
  const char* imsi;
  const char* key_text;
  int32_t suite;
  const char* prefix;
  vraxeg_server_bytes secret;
  int32_t index;
} vraxeg_server_token_request;

/* vraxeg_server_token: every field of an opened body. */
typedef struct vraxeg_server_token {
  char version_prefix[4];
  uint32_t usage[18];    /* the app's resource usage words, in record order */
  uint32_t reserved[14]; /* the reserved record */
  int32_t available_internal_memory;
  int32_t total_internal_memory;
  /* alarm, alarm max, call, call max, music, music max, ring, ring max,
   * system, system max. */
  uint8_t volumes[10];
  uint8_t media_reserved[2];
  uint8_t* payload; /* allocated; the caller's payload */
  size_t payload_length;
  /* Allocated, NUL-terminated (a field may hold other 0 bytes: use the
   * lengths), in vraxeg_server_property_name order. */
  char* properties[VRAXEG_SERVER_PROPERTY_COUNT];
  size_t property_lengths[VRAXEG_SERVER_PROPERTY_COUNT];
  /* 1 when the body's imei and imsi fields are the texts given (after the
   * cut). The body key reads only a few sums of its material, so a token
   * may open under slightly different texts: do not trust one that
   * opened with 0 here. */
  int identifiers_agree;
} vraxeg_server_token;

/* vraxeg_server_property_name returns the name of property field i
 * ("board", "brand", ..., "imei", "imsi", "empty", ...), or null when i is
 * VRAXEG_SERVER_PROPERTY_COUNT or more. */
VRAXEG_EXPORT const char* vraxeg_server_property_name(size_t i);

/* vraxeg_server_open_token opens a token into *token (releasing what it
 * held; written only on VRAXEG_SERVER_OK). Failures: BAD_ARGUMENT (null
 * or empty texts, an empty secret), NO_CERTIFICATE, NO_CONFIG or
 * NO_APP_KEY (secret from the configuration), TOO_LARGE, and the
 * VRAXEG_SERVER_TOKEN_ codes. */
VRAXEG_EXPORT int vraxeg_server_open_token(const vraxeg_server_app* app,
                                           const vraxeg_server_token_request* request,
                                           vraxeg_server_token* token,
                                           vraxeg_server_status* status);

/* vraxeg_server_token_clear releases and wipes what *token holds. */
VRAXEG_EXPORT void vraxeg_server_token_clear(vraxeg_server_token* token);

/* ---- SafeExtend envelopes. */

/* vraxeg_server_envelope: the report an envelope carries, split into its
 * lines: the lower-case hex of the component's data, the application key,
 * the time in seconds (when the app had one), the MMPid, then the lines of
 * the extra data "SafeExtend". */
typedef struct vraxeg_server_envelope {
  char* report; /* allocated, NUL-terminated; line feeds included */
  size_t report_length;
  size_t line_count;
  char** lines; /* allocated, each NUL-terminated, pointing into their own blocks */
  size_t* line_lengths;
} vraxeg_server_envelope;

/* vraxeg_server_open_envelope opens envelope (base64 text, at most 1 MiB)
 * with the app's receiver key and the texts a and b the component passed,
 * into *out (written only on OK). Failures: NO_RECEIVER_KEY,
 * TOO_LARGE, BAD_ARGUMENT, and the VRAXEG_SERVER_ENVELOPE_ codes. */
VRAXEG_EXPORT int vraxeg_server_open_envelope(const vraxeg_server_app* app,
                                              vraxeg_server_bytes envelope, vraxeg_server_bytes a,
                                              vraxeg_server_bytes b, vraxeg_server_envelope* out,
                                              vraxeg_server_status* status);

/* vraxeg_server_envelope_clear releases and wipes what *envelope holds. */
VRAXEG_EXPORT void vraxeg_server_envelope_clear(vraxeg_server_envelope* envelope);

/* ---- Dynamic-store texts. */

/* The value types of the dynamic store, by their storage-key tags. */
typedef enum vraxeg_server_value_type {
  VRAXEG_SERVER_TYPE_NONE = 0,       /* not known: only the value text */
  VRAXEG_SERVER_TYPE_STRING = 1,     /* LString */
  VRAXEG_SERVER_TYPE_INT = 2,        /* I */
  VRAXEG_SERVER_TYPE_FLOAT = 3,      /* F */
  VRAXEG_SERVER_TYPE_BOOLEAN = 4,    /* Z */
  VRAXEG_SERVER_TYPE_LONG = 5,       /* J */
  VRAXEG_SERVER_TYPE_BYTE_ARRAY = 6, /* [B */
} vraxeg_server_value_type;

/* vraxeg_server_stored: an opened text. value_text is what the store's
 * get reads (allocated, NUL-terminated, may hold 0 bytes); value, for a
 * type other than NONE, the value the app's get of that type returns, as
 * text (the string, the number as C reads it, "true" / "false", or the
 * bytes in lower-case hex); null for NONE. */
typedef struct vraxeg_server_stored {
  char* value_text;
  size_t value_text_length;
  char* value;
  size_t value_length;
} vraxeg_server_stored;

/* vraxeg_server_open_stored decrypts stored (base64 text, at most 16 MiB)
 * under the key of the device texts imei and imsi (NUL-terminated, not
 * empty, cut as for tokens) and the app's certificate, into *out (written
 * only on OK). Failures: BAD_ARGUMENT, NO_CERTIFICATE, TOO_LARGE and the
 * VRAXEG_SERVER_STORED_ codes. */
VRAXEG_EXPORT int vraxeg_server_open_stored(const vraxeg_server_app* app, const char* imei,
                                            const char* imsi, vraxeg_server_bytes stored, int type,
                                            vraxeg_server_stored* out,
                                            vraxeg_server_status* status);

/* vraxeg_server_stored_clear releases and wipes what *stored holds. */
VRAXEG_EXPORT void vraxeg_server_stored_clear(vraxeg_server_stored* stored);

VRAXEG_END_C

#endif /* VRAXEG_SERVER_H_ */
