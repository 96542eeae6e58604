/*
 * Builds request signatures from an input, a secret and, for some forms, an application key that a
 * StoreQuery selects. SignDispatcher chooses a scheme by category and type, while the sandwich and
 * request routines can also be called directly; forms without a Runtime forward to the default
 * one. The usual path is argument checks, ResolveAppKey to settle query->index, a fetch of the
 * secret, then joining and digesting through replaceable slots. Failures go into the ErrorRecord,
 * which is tested before fetched texts are used. Parsing is done in place, so several routines
 * alter the buffers they are given.
 */
#include "store/signing.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/append_text.h"
#include "core/error_record.h"
#include "core/owned.h"
#include "core/secret.h"
#include "core/slots.h"
#include "crypto/encoding.h"
#include "crypto/md5.h"
#include "store/record_lookup.h"
#include "store/runtime.h"
#include "store/signing_support.h"
#include "vraxeg/digest.h"
#include "vraxeg/encoding.h"
#include "vraxeg/global_name.h"
#include "vraxeg/store.h"

namespace vraxeg {

bool Md5Of(const VoUInt8* bytes, int length, VoUInt8 (&out)[16]) {
  // An empty slot or a negative length returns false with out unwritten, which the callers report
  // as a digest not made.
  auto md5 = Slot<VO_SLOT_MD5_DIGEST>();
  if (md5 == nullptr || length < 0) return false;
  // Md5Digest reads a length of 0 as a NUL-terminated text; no bytes must
  // mean the empty message.
  md5(length > 0 ? bytes : nullptr, length, out);
  return true;
}

CText LowerHexOf(const VoUInt8* bytes, int length) {
  auto hex = Slot<VO_SLOT_HEX_ENCODE_LOWER>();
  // The encoder in the slot takes a ByteBuffer, so the bytes are first copied into one; a
  // SecretBuffer, since they may derive from a secret.
  SecretBuffer holder(g_newByteSize(length > 0 ? length : 0));
  if (hex == nullptr || holder == nullptr) return nullptr;
  holder->append(holder.get(), bytes, length);
  // An append that did not take all the bytes shows only in the length; without this test a
  // partial digest would be encoded.
  if (holder->length != length) return nullptr;
  return CText(hex(holder.get()));
}

bool AppendLowerHex(ByteBuffer* out, const VoUInt8* bytes, int length) {
  CText hex = LowerHexOf(bytes, length);
  // The encoder can be replaced, so its text is measured before 2 * length characters are read
  // from it: a 16-byte digest must come back as 32. A shorter text would be read past its end.
  if (hex == nullptr || std::strlen(hex.get()) != 2 * static_cast<size_t>(length)) return false;
  out->append(out, reinterpret_cast<const VoUInt8*>(hex.get()), 2 * length);
  return true;
}

char* TerminatedText(ByteBuffer* bb) {
  // The closing 0 stays in the buffer and counts in its length, so digesting bb afterwards would
  // include it. The returned pointer leads into bb's own storage and holds only while bb is
  // neither changed nor freed.
  const int before = bb->length;
  bb->appendByte(bb, 0);
  if (bb->length != before + 1 || bb->data == nullptr) return nullptr;
  return reinterpret_cast<char*>(bb->data);
}

int SplitText(char* text, char separator, int maxParts, char** parts) {
  int count = 0;
  char* part = text;
  // Separators are overwritten with 0 and the parts point into text, which must outlive them;
  // parts needs room for maxParts pointers. Leaving at maxParts before the next search keeps later
  // separators in the last part: "a&b&c" with 2 gives "a" and "b&c".
  while (count < maxParts) {
    parts[count++] = part;
    if (count == maxParts) break;
    char* next = std::strchr(part, separator);
    if (next == nullptr) break;
    *next = '\0';
    part = next + 1;
  }
  return count;
}

ByteBuffer* RuntimeAppKey(Runtime& runtime, StoreQuery* query, ErrorRecord* err) {
  auto getAppKey = Slot<VO_SLOT_GET_APP_KEY>();
  // The slot's signature has no place for a Runtime, so when it holds the library's own routine,
  // GetAppKey is called directly with the given one. A replacement is called through the slot. An
  // empty slot gives null without recording an error, so callers test the pointer as well as err.
  if (getAppKey == &_NS_Pd_0_) return GetAppKey(runtime, query, err);
  return getAppKey != nullptr ? getAppKey(query, err) : nullptr;
}

bool ResolveAppKey(StoreQuery* query, ErrorRecord* err) {
  return ResolveAppKey(DefaultRuntime(), query, err);
}

bool ResolveAppKey(Runtime& runtime, StoreQuery* query, ErrorRecord* err) {
  // extData wins over an index already set, and query->index is rewritten with what the search
  // finds; a failed search leaves it as it was. extData stays in place, so a second call, as when
  // SignDispatcher leads to SecretSandwich, searches again.
  if (query->extData != nullptr) {
    const int index = FindKeyIndex(runtime, query->extData, err);
    if (Failed(err)) return false;
    query->index = index;
  } else if (query->index == -1) {
    query->index = 0;
  }
  return true;
}

namespace {

constexpr size_t kRequestEntryLength = 18;

bool CheckThree(const void* a, const void* b, const void* c, ErrorRecord* err, const char* tag,
                int firstExtra = 0) {
  const void* required[] = {a, b, c};
  // The first null in argument order is reported, its position added to firstExtra: with
  // firstExtra 1, a null b gives 2.
  for (int i = 0; i < 3; ++i) {
    if (required[i] == nullptr) return Fail(err, tag, VO_NULL_ARGUMENT, firstExtra + i);
  }
  return true;
}

// The SHA-1 digest routine of the sandwich: the output's content becomes
// the 40 lower-hex digits, or nothing.
void Sha1LowerHexReplace(const void* bytes, int length, ByteBuffer* output) {
  auto sha1 = Slot<VO_SLOT_SHA1_DIGEST>();
  SecretBuffer copy(g_newByteSize(length > 0 ? length : 0));
  // Emptied before the slot and the copy are tested, so a failure leaves no digits behind and
  // SecretSandwich can tell it from the length.
  output->clear(output);
  if (sha1 == nullptr || copy == nullptr) return;
  copy->append(copy.get(), static_cast<const VoUInt8*>(bytes), length);
  VoUInt8 digest[20] = {};
  sha1(copy.get(), digest);
  AppendLowerHex(output, digest, sizeof(digest));
}

void Md5UpperHexAppend(const void* bytes, int length, ByteBuffer* output) {
  // Unlike the SHA-1 routine this one appends, so text already in output stays ahead of the
  // digits.
  Md5HexAppend(length > 0 ? bytes : nullptr, length, output);
}

// What the MD5 sandwich digests: the secret comes as it is lent.
struct Md5SandwichJob {
  const ByteBuffer* input;
  ByteBuffer* output;
};

// MD5 of secret || input || secret in 32 upper-hex digits, appended: what
// Md5UpperHexAppend gives for the joined bytes, without joining them.
void Md5SandwichFromSecret(void* context, const VoUInt8* secret, int length) {
  // context must point to an Md5SandwichJob. The secret is read only during this call, and both
  // outer parts point at the same lent bytes. Negative lengths count as empty, because a cast to
  // size_t would make them huge.
  const auto* job = static_cast<Md5SandwichJob*>(context);
  const size_t secretLength = length > 0 ? static_cast<size_t>(length) : 0;
  const size_t inputLength = job->input->length > 0 ? static_cast<size_t>(job->input->length) : 0;
  const Md5Part parts[] = {
      {secret, secretLength}, {job->input->data, inputLength}, {secret, secretLength}};
  VoUInt8 digest[kMd5DigestSize];
  Md5OfParts(parts, 3, digest);
  char digits[2 * kMd5DigestSize];
  HexUpperInto(digest, sizeof(digest), digits);
  SecureWipe(digest, sizeof(digest));
  // digits has room for exactly 32 characters and no closing 0, so its size, not strlen, gives the
  // length to append.
  job->output->append(job->output, reinterpret_cast<const VoUInt8*>(digits), sizeof(digits));
}

// The sandwich may stream its parts while the digest and both of
// Md5HexAppend's slots are the library's own.
bool StreamsMd5Sandwich(SandwichDigestFn digest) {
  // Streaming bypasses the slots, so a replaced MD5 or hex routine would no longer be called; any
  // other digest function expects the joined bytes. Each of these cases takes the joining path.
  return digest == &Md5UpperHexAppend && Slot<VO_SLOT_MD5_DIGEST>() == &_SaGMh__ &&
         Slot<VO_SLOT_HEX_ENCODE>() == &_h_x_5_e_;
}

struct SchemeRow {
  int category;
  int type;
  void (*scheme)(Runtime&, ByteBuffer*, ByteBuffer*, StoreQuery*, ErrorRecord*);
};

// The routine names are overloaded, and the type of the scheme member selects the forms that take
// a Runtime. A category and type without a row here make SignDispatcher return 0.
constexpr SchemeRow kSchemes[] = {
    {VO_SIGN_CATEGORY_VALUE, VO_SIGN_TYPE_DEFAULT, &SignValueWithSecret},
    {VO_SIGN_CATEGORY_SSO, VO_SIGN_TYPE_DEFAULT, &SignParametersSso},
    {VO_SIGN_CATEGORY_SHA1, VO_SIGN_TYPE_DEFAULT, &SignSha1Sandwich},
};

}  // namespace

void SecretSandwich(ByteBuffer* input, ByteBuffer* output, StoreQuery* query, ErrorRecord* err,
                    SandwichDigestFn digest) {
  SecretSandwich(DefaultRuntime(), input, output, query, err, digest);
}

void SecretSandwich(Runtime& runtime, ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                    ErrorRecord* err, SandwichDigestFn digest) {
  if (err == nullptr) return;
  if (!CheckThree(input, output, reinterpret_cast<const void*>(digest), err, kSecretSandwichTag))
    return;
  if (query == nullptr) return FailErrorRecord(err, kSecretSandwichTag, VO_NULL_ARGUMENT, 3);
  // On this path the secret is lent to the callback and never joined with the input in a buffer.
  // The callback returns nothing, so an empty output is the sign that no digest was made.
  if (StreamsMd5Sandwich(digest)) {
    if (!ResolveAppKey(runtime, query, err)) return;
    Md5SandwichJob job = {input, output};
    if (!LendSecret(runtime, query, &Md5SandwichFromSecret, &job, err)) return;
    if (output->length == 0) FailErrorRecord(err, kSecretSandwichTag, VO_DIGEST_NOT_MADE, 1);
    return;
  }
  SecretBuffer secret(g_newByte());
  if (secret == nullptr) return FailErrorRecord(err, kSecretSandwichTag, VO_NO_MEMORY);
  if (!ResolveAppKey(runtime, query, err)) return;
  GetSecret(runtime, secret.get(), query, err);
  if (Failed(err)) return;
  // Summed in 64 bits because two secrets and the input can exceed an int: a secret of 2^30 bytes
  // already makes 2^31. A total above INT32_MAX is reported as no memory instead of wrapping to a
  // small or negative size.
  const int64_t total = 2 * static_cast<int64_t>(secret->length) + input->length;
  SecretBuffer work(total <= INT32_MAX ? g_newByteSize(static_cast<int>(total)) : nullptr);
  if (work == nullptr) return FailErrorRecord(err, kSecretSandwichTag, VO_NO_MEMORY);
  work->append(work.get(), secret->data, secret->length);
  work->append(work.get(), input->data, input->length);
  work->append(work.get(), secret->data, secret->length);
  digest(work->data, work->length, output);
  work->clear(work.get());
  if (output->length == 0) FailErrorRecord(err, kSecretSandwichTag, VO_DIGEST_NOT_MADE, 1);
}

void SignValueWithSecret(ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                         ErrorRecord* err) {
  SignValueWithSecret(DefaultRuntime(), input, output, query, err);
}

void SignValueWithSecret(Runtime& runtime, ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                         ErrorRecord* err) {
  if (err == nullptr || !CheckThree(input, output, query, err, kSignValueTag)) return;
  // The caller's input loses its name and first '=' for good: "k=a=b" is left as "a=b".
  const int equals = input->indexOf(input, 0, '=');
  if (equals >= 0) input->removeRange(input, 0, equals + 1);
  output->clear(output);
  // Marks where the value ends and the secret will begin once GetSecret has added it to the same
  // buffer; the digest covers both, the value first.
  const int valueLength = input->length;
  GetSecret(runtime, input, query, err);
  if (Failed(err)) return;
  VoUInt8 digest[16];
  const bool digested = Md5Of(input->data, input->length, digest);
  // The secret went into the caller's buffer only to be digested; it must
  // not stay there.
  SecureWipe(input->data + valueLength, static_cast<size_t>(input->length - valueLength));
  // Setting the length back leaves the caller with just the value, as it stood before the secret
  // was added.
  input->length = valueLength;
  if (!digested || !AppendLowerHex(output, digest, sizeof(digest))) {
    output->clear(output);
    FailErrorRecord(err, kSignValueTag, VO_DIGEST_NOT_MADE, 1);
  }
}

void SignParametersSso(ByteBuffer* parameters, ByteBuffer* output, StoreQuery* query,
                       ErrorRecord* err) {
  SignParametersSso(DefaultRuntime(), parameters, output, query, err);
}

void SignParametersSso(Runtime& runtime, ByteBuffer* parameters, ByteBuffer* output,
                       StoreQuery* query, ErrorRecord* err) {
  if (err == nullptr || !CheckThree(parameters, output, query, err, kSignSsoTag)) return;
  // The parse uses up the caller's buffer: it gains a closing 0, and its separators are
  // overwritten. The value pointers below lead into it, so it must stay unchanged until the last
  // of them is appended.
  char* text = TerminatedText(parameters);
  if (text == nullptr) return FailErrorRecord(err, kSignSsoTag, VO_NO_MEMORY);
  char* parts[5];
  const int count = SplitText(text, '&', 5, parts);
  const char* sso = nullptr;
  const char* dev = nullptr;
  const char* time = nullptr;
  const char* imei = nullptr;
  const char* imsi = nullptr;
  for (int i = 0; i < count; ++i) {
    char* equals = std::strchr(parts[i], '=');
    // A part without '=' ends the parse and drops the names after it: in "SSO=a&x&DEV=b" only SSO
    // counts. SignExternalRequest skips such a part instead.
    if (equals == nullptr) break;
    *equals = '\0';
    const char* name = parts[i];
    const char* value = equals + 1;
    if (std::strcmp(name, "SSO") == 0) sso = value;
    if (std::strcmp(name, "DEV") == 0) dev = value;
    if (std::strcmp(name, "TIME") == 0) time = value;
    if (std::strcmp(name, "IMEI") == 0) imei = value;
    if (std::strcmp(name, "IMSI") == 0) imsi = value;
  }
  // output serves as the work buffer and is not emptied first, so whatever it holds on entry is
  // digested too. The order is fixed, with the secret between IMSI and TIME: "TIME=9&SSO=ab" and
  // the secret "k" make "abk9".
  AppendText(output, sso);
  AppendText(output, dev);
  AppendText(output, imei);
  AppendText(output, imsi);
  GetSecret(runtime, output, query, err);
  if (Failed(err)) return;
  AppendText(output, time);
  VoUInt8 digest[16];
  const bool digested = Md5Of(output->data, output->length, digest);
  // The joined text holds the secret, so it is cleared from the caller's buffer before success is
  // even looked at.
  output->clear(output);
  if (!digested) return FailErrorRecord(err, kSignSsoTag, VO_DIGEST_NOT_MADE, 1);
  // If the hex step fails, output is left holding these 16 raw bytes next to the recorded error;
  // otherwise the digits replace them.
  output->append(output, digest, sizeof(digest));
  CText hex = LowerHexOf(digest, sizeof(digest));
  if (hex == nullptr) return FailErrorRecord(err, kSignSsoTag, VO_DIGEST_NOT_MADE, 1);
  output->clear(output);
  AppendText(output, hex.get());
}

void SignSha1Sandwich(ByteBuffer* input, ByteBuffer* output, StoreQuery* query, ErrorRecord* err) {
  SignSha1Sandwich(DefaultRuntime(), input, output, query, err);
}

void SignSha1Sandwich(Runtime& runtime, ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                      ErrorRecord* err) {
  SecretSandwich(runtime, input, output, query, err, &Sha1LowerHexReplace);
}

void SignMd5Sandwich(ByteBuffer* input, ByteBuffer* output, StoreQuery* query, ErrorRecord* err) {
  SignMd5Sandwich(DefaultRuntime(), input, output, query, err);
}

void SignMd5Sandwich(Runtime& runtime, ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                     ErrorRecord* err) {
  // Only this digest function can take the streaming path; the SHA-1 sandwich passes another one
  // and is always joined.
  SecretSandwich(runtime, input, output, query, err, &Md5UpperHexAppend);
}

int SignDispatcher(ByteBuffer* input, ByteBuffer* output, StoreQuery* query, ErrorRecord* err) {
  return SignDispatcher(DefaultRuntime(), input, output, query, err);
}

int SignDispatcher(Runtime& runtime, ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                   ErrorRecord* err) {
  if (err == nullptr) return VO_NULL_ARGUMENT;
  if (!CheckThree(input, output, query, err, kSignDispatcherTag)) return VO_NULL_ARGUMENT;
  // Resolved before the table is searched, so an unknown extData is reported even for a pair that
  // no row supports. SignValueWithSecret and SignParametersSso do not call ResolveAppKey
  // themselves and rely on this step when dispatched.
  if (!ResolveAppKey(runtime, query, err)) return err->code;
  for (const SchemeRow& row : kSchemes) {
    if (row.category == query->category && row.type == query->type) {
      row.scheme(runtime, input, output, query, err);
      // The result is 1 for a scheme that ran without an error, otherwise the error's code; 0 is
      // kept for a pair that no row matches.
      return Failed(err) ? err->code : 1;
    }
  }
  return 0;
}

void SignRequest(ByteBuffer* input, ByteBuffer* output, ByteBuffer* extra, StoreQuery* query,
                 ErrorRecord* err) {
  SignRequest(DefaultRuntime(), input, output, extra, query, err);
}

void SignRequest(Runtime& runtime, ByteBuffer* input, ByteBuffer* output, ByteBuffer* extra,
                 StoreQuery* query, ErrorRecord* err) {
  if (err == nullptr) return;
  // The record is set up before the first check, because the Failed(err) tests below read whatever
  // it holds.
  ResetErrorRecord(err, kSignRequestTag, kRequestEntryLength);
  if (!CheckThree(input, output, extra, err, kSignRequestTag, 1)) return;
  if (query == nullptr) return FailErrorRecord(err, kSignRequestTag, VO_NULL_ARGUMENT, 0);
  SecretBuffer work(g_newByte());
  if (work == nullptr) return FailErrorRecord(err, kSignRequestTag, VO_NO_MEMORY);
  if (!ResolveAppKey(runtime, query, err)) return;
  GetSecret(runtime, work.get(), query, err);
  if (Failed(err)) return;
  ByteBufferPtr appKey(RuntimeAppKey(runtime, query, err));
  if (Failed(err)) return;
  // The contents are tested only after both lookups, so an error in fetching the application key
  // is reported ahead of an empty secret.
  if (work->length == 0) return FailErrorRecord(err, kSignRequestTag, VO_NO_SECRET);
  if (appKey == nullptr) return FailErrorRecord(err, kSignRequestTag, VO_NO_APP_KEY);
  VoUInt8 digest[16];
  if (!Md5Of(work->data, work->length, digest)) {
    return FailErrorRecord(err, kSignRequestTag, VO_DIGEST_NOT_MADE, 1);
  }
  CText secretHex = LowerHexOf(digest, sizeof(digest));
  SecureWipe(digest, sizeof(digest));
  if (secretHex == nullptr) return FailErrorRecord(err, kSignRequestTag, VO_DIGEST_NOT_MADE, 1);
  // The secret makes way for the text to sign: the application key, the hex digest of the secret,
  // input, then extra. The secret itself is not part of it, only its digest.
  work->clear(work.get());
  work->appendBuffer(work.get(), appKey.get());
  AppendText(work.get(), secretHex.get());
  SecureWipe(secretHex.get(), std::strlen(secretHex.get()));
  work->appendBuffer(work.get(), input);
  // Tested this late, an empty extra is reported only when both keys were found. Code 4 sets it
  // apart from a null extra, which gives 3.
  if (extra->length <= 0) return FailErrorRecord(err, kSignRequestTag, VO_NULL_ARGUMENT, 4);
  work->appendBuffer(work.get(), extra);
  const bool digested = Md5Of(work->data, work->length, digest);
  work->clear(work.get());
  if (!digested || !AppendLowerHex(output, digest, sizeof(digest))) {
    FailErrorRecord(err, kSignRequestTag, VO_DIGEST_NOT_MADE, 2);
  }
}

char* SignExternalRequest(ByteBuffer* parameters, ByteBuffer* data, StoreQuery* query,
                          ErrorRecord* err) {
  return SignExternalRequest(DefaultRuntime(), parameters, data, query, err);
}

char* SignExternalRequest(Runtime& runtime, ByteBuffer* parameters, ByteBuffer* data,
                          StoreQuery* query, ErrorRecord* err) {
  if (err == nullptr) return nullptr;
  ResetErrorRecord(err, kSignExternalRequestTag, kRequestEntryLength);
  // Codes 8 and 9 lie beyond the 0 to 7 that the checks of the named values use, so the extra
  // alone tells the cases apart.
  if (parameters == nullptr) return Fail(err, kSignExternalRequestTag, VO_NULL_ARGUMENT, 8);
  if (query == nullptr) return Fail(err, kSignExternalRequestTag, VO_NULL_ARGUMENT, 9);
  char* text = TerminatedText(parameters);
  if (text == nullptr) return Fail(err, kSignExternalRequestTag, VO_NO_MEMORY);
  enum { kApi, kV, kImei, kImsi, kTime, kEcode, kNames };
  // The order must match the enum above. The required names come first, so that the loops from
  // kApi to kImsi cover just these and n can serve as the error's extra.
  static constexpr const char* kNamesOf[kNames] = {"API", "V", "IMEI", "IMSI", "TIME", "ECODE"};
  const char* values[kNames] = {};
  char* parts[6];
  const int count = SplitText(text, '^', 6, parts);
  for (int i = 0; i < count; ++i) {
    char* equals = std::strchr(parts[i], '=');
    if (equals == nullptr) continue;
    *equals = '\0';
    for (int n = 0; n < kNames; ++n) {
      // The values point into parameters, which was cut up in place and must not change until the
      // signed text is complete. A repeated name keeps its last value.
      if (std::strcmp(parts[i], kNamesOf[n]) == 0) values[n] = equals + 1;
    }
  }
  // Null data, or data that cannot be terminated, signs as the empty text. Other data is measured
  // with strlen further down, so only the bytes before its first 0 count.
  const char* dataText = "";
  if (data != nullptr) {
    const char* terminated = TerminatedText(data);
    if (terminated != nullptr) dataText = terminated;
  }
  // Two passes let an absent name outrank an empty value: "API=1&V=&IMEI=2" reports the absent
  // IMSI as 3, not the empty V as 5.
  for (int n = kApi; n <= kImsi; ++n) {
    if (values[n] == nullptr) return Fail(err, kSignExternalRequestTag, VO_NULL_ARGUMENT, n);
  }
  for (int n = kApi; n <= kImsi; ++n) {
    if (values[n][0] == '\0') return Fail(err, kSignExternalRequestTag, VO_NULL_ARGUMENT, 4 + n);
  }
  SecretBuffer secret(g_newByte());
  if (secret == nullptr) return Fail(err, kSignExternalRequestTag, VO_NO_MEMORY, 1);
  SecretBuffer signedText(g_newByte());
  if (signedText == nullptr) return Fail(err, kSignExternalRequestTag, VO_NO_MEMORY, 2);
  ByteBuffer* t = signedText.get();
  // An ECODE leads the signed text together with its '&'; when absent or empty it leaves no
  // separator, and the text begins with the secret.
  if (values[kEcode] != nullptr && values[kEcode][0] != '\0') {
    AppendText(t, values[kEcode]);
    AppendText(t, "&");
  }
  if (!ResolveAppKey(runtime, query, err)) return nullptr;
  GetSecret(runtime, secret.get(), query, err);
  if (Failed(err)) return nullptr;
  if (secret->length == 0) return Fail(err, kSignExternalRequestTag, VO_NO_SECRET);
  t->appendBuffer(t, secret.get());
  AppendText(t, "&");
  ByteBufferPtr appKey(RuntimeAppKey(runtime, query, err));
  if (Failed(err)) return nullptr;
  if (appKey == nullptr || appKey->length == 0) {
    return Fail(err, kSignExternalRequestTag, VO_NO_APP_KEY);
  }
  VoUInt8 digest[16];
  // The application key enters only as the hex digits of its MD5, whereas the secret went in as it
  // is.
  if (!Md5Of(appKey->data, appKey->length, digest) || !AppendLowerHex(t, digest, sizeof(digest))) {
    return Fail(err, kSignExternalRequestTag, VO_DIGEST_NOT_MADE, 1);
  }
  AppendText(t, "&");
  for (int n = kApi; n <= kImsi; ++n) {
    AppendText(t, values[n]);
    AppendText(t, "&");
  }
  if (!Md5Of(reinterpret_cast<const VoUInt8*>(dataText), static_cast<int>(std::strlen(dataText)),
             digest) ||
      !AppendLowerHex(t, digest, sizeof(digest))) {
    return Fail(err, kSignExternalRequestTag, VO_DIGEST_NOT_MADE, 2);
  }
  AppendText(t, "&");
  AppendText(t, values[kTime]);
  CText result;
  // result stays null when either step fails. The signed text, which holds the secret, is cleared
  // before that is tested, so both outcomes leave it empty.
  if (Md5Of(t->data, t->length, digest)) result = LowerHexOf(digest, sizeof(digest));
  t->clear(t);
  if (result == nullptr) FailErrorRecord(err, kSignExternalRequestTag, VO_DIGEST_NOT_MADE, 3);
  // Ownership of the text passes to the caller, who has to free it; after a failure this is null
  // and err says why.
  return result.release();
}

}  // namespace vraxeg
