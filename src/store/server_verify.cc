/*
 * Recomputes, from a plain configuration of application keys, secrets and a public key, the value,
 * null or exception expected of the signing and encryption methods. A method checks its arguments,
 * turns the call context into an index and the texts stored under it, joins those with the input,
 * and passes the result through Digest and Hex or through AesCbc and Base64. Failures travel as
 * finished Answer objects inside Lookup and Resolved, so the order of the checks decides which
 * exception a call with several faults reports. Nothing is kept between calls, and AnswersMatch
 * compares an expected answer with an actual one.
 */
#include "store/server_verify.h"

#include <gcrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error_record.h"
#include "crypto/cipher.h"
#include "store/store_profile.h"

namespace vraxeg::server {
namespace {

// ---- Encodings and digests of the verifying side.

std::string Hex(std::string_view bytes, bool upper) {
  // The high nibble comes first, so the byte 0x3F gives "3f", or "3F" with upper. The loop reads
  // through unsigned char because a signed char of 0x80 or more could shift to a negative index.
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The output is sized from the algorithm, 16 bytes for MD5 and 20 for SHA-1, since
// gcry_md_hash_buffer writes the full digest without being told how much room there is. The
// library set-up has to come before the first call into it.
std::string Digest(int algorithm, std::string_view bytes) {
  EnsureCipherLibrary();
  std::string out(gcry_md_get_algo_dlen(algorithm), '\0');
  gcry_md_hash_buffer(algorithm, out.data(), bytes.data(), bytes.size());
  return out;
}

std::string Md5(std::string_view bytes) { return Digest(GCRY_MD_MD5, bytes); }
std::string Sha1(std::string_view bytes) { return Digest(GCRY_MD_SHA1, bytes); }

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  // Each round packs three bytes into 24 bits and emits four 6-bit digits from the top. "Man" is
  // 4D 61 6E, and the shifts 18, 12, 6 and 0 give 19, 22, 5 and 46, which is "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) |
                       uint8_t(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kBase64Alphabet[(v >> shift) & 63];
  }
  // One byte left over needs two digits and two pads, so "M" gives "TQ=="; two bytes need three
  // digits and one pad, so "Ma" gives "TWE=". The first digit needs no mask because v stays below
  // 2^24.
  if (bytes.size() - i == 1) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool IsSpace(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

// The library's reading of base64: whitespace anywhere is skipped; the
// trailing '=' (at most two) must fit the characters before them; an
// incomplete last group without padding is dropped; fewer than four
// characters in all is no text.
std::optional<std::string> Unbase64(std::string_view text) {
  // The raw length counts here, whitespace and padding included: "TQ" is refused, while "TQ"
  // followed by two newlines goes on and decodes to an empty string.
  if (text.size() < 4) return std::nullopt;
  size_t end = text.size();
  int pads = 0;
  // Whitespace may stand between the pads: "TQ=", a newline and "=" count as two pads and leave
  // end at 2. An '=' further forward is not reached here and is refused by the alphabet search
  // below.
  while (end > 0 && (text[end - 1] == '=' || IsSpace(text[end - 1]))) {
    if (text[end - 1] == '=') ++pads;
    --end;
  }
  if (pads > 2) return std::nullopt;
  std::vector<int> values;
  for (size_t i = 0; i < end; ++i) {
    if (IsSpace(text[i])) continue;
    const char* at = std::strchr(kBase64Alphabet, text[i]);
    // strchr also finds the 0 that ends the alphabet, so without the first test a 0 byte in the
    // text would be taken for a digit of value 64.
    if (text[i] == '\0' || at == nullptr) return std::nullopt;
    values.push_back(static_cast<int>(at - kBase64Alphabet));
  }
  const size_t tail = values.size() % 4;
  if ((pads == 1 && tail != 3) || (pads == 2 && tail != 2)) return std::nullopt;
  std::string out;
  size_t i = 0;
  for (; i + 4 <= values.size(); i += 4) {
    const uint32_t v = (values[i] << 18) | (values[i + 1] << 12) | (values[i + 2] << 6) |
                       values[i + 3];
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
  }
  // Three digits hold 18 bits, of which the last two are unused. "TWE=" has the digits 19, 22 and
  // 4, so v is 0x13584; v >> 10 gives 4D and the low byte of v >> 2 gives 61.
  if (pads == 1) {
    const uint32_t v = (values[i] << 12) | (values[i + 1] << 6) | values[i + 2];
    out += static_cast<char>(v >> 10);
    out += static_cast<char>(v >> 2);
  } else if (pads == 2) {
    const uint32_t v = (values[i] << 6) | values[i + 1];
    out += static_cast<char>(v >> 4);
  }
  return out;
}

// The text a C routine sees in bytes: up to the first 0 byte.
std::string CText(std::string_view bytes) {
  const size_t nul = bytes.find('\0');
  return std::string(nul == std::string_view::npos ? bytes : bytes.substr(0, nul));
}

// AES-128 CBC, key and IV alike, without padding (added and removed here).
std::optional<std::string> AesCbc(const std::string& key, std::string bytes, bool encrypt) {
  EnsureCipherLibrary();
  gcry_cipher_hd_t handle = nullptr;
  if (gcry_cipher_open(&handle, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC, 0) != 0) {
    return std::nullopt;
  }
  // The null input with length 0 tells libgcrypt to work in place on bytes, which is this
  // function's own copy. Without padding, CBC takes only whole 16-byte blocks; PutN pads to that
  // size and GetN tests for it before calling. The key must hold at least 16 bytes.
  bool ok = gcry_cipher_setkey(handle, key.data(), 16) == 0 &&
            gcry_cipher_setiv(handle, key.data(), 16) == 0;
  if (ok) {
    ok = (encrypt ? gcry_cipher_encrypt(handle, bytes.data(), bytes.size(), nullptr, 0)
                  : gcry_cipher_decrypt(handle, bytes.data(), bytes.size(), nullptr, 0)) == 0;
  }
  // Closed before the result is looked at, so a failed key, IV or cipher step leaks no handle.
  gcry_cipher_close(handle);
  if (!ok) return std::nullopt;
  return bytes;
}

// ---- The store as the configuration describes it.

struct Lookup {
  // When true, value holds the text that was found; when false, failure is the answer the calling
  // method returns unchanged.
  bool ok = false;
  std::string value;
  Answer failure;
};

Lookup Found(std::string value) { return Lookup{true, std::move(value), {}}; }
Lookup NotFound() { return Lookup{false, {}, Answer::Exception(kRecordLookupTag, VO_NO_RECORD)}; }

// Record keys carry the index in one byte: "QZ" '0' + index, and
// 0x80 | (index + 1) in a secret's key.
Lookup AppKeyOf(const ServerConfig& config, int index) {
  // Only the low byte is compared, so an index wraps at 256: 256 finds entry 0, and -1 would match
  // only entry 255. The first match wins.
  for (size_t j = 0; j < config.appKeys.size(); ++j) {
    if (static_cast<uint8_t>('0' + j) == static_cast<uint8_t>('0' + index)) {
      return Found(config.appKeys[j].appKey);
    }
  }
  return NotFound();
}

Lookup SecretOf(const ServerConfig& config, int index) {
  // The key byte keeps seven bits of index + 1, so indices 128 apart share a secret: 0 and 128
  // both give 0x81. Application keys wrap at 256 instead. The 64-bit parameter keeps n + 1 from
  // overflowing at the largest int.
  const auto byteOf = [](int64_t n) { return static_cast<uint8_t>(0x80 | ((n + 1) & 0xFF)); };
  for (size_t j = 0; j < config.appKeys.size(); ++j) {
    if (byteOf(static_cast<int64_t>(j)) == byteOf(index)) return Found(config.appKeys[j].secret);
  }
  return NotFound();
}

// Only -1 is mapped; any other value passes unchanged and is left to the lookups to match or
// refuse.
int ContextIndex(const CallContext& context) { return context.index == -1 ? 0 : context.index; }

// The application key resolution of the signing methods: the stored key
// equal to extData, else the index. Returns the index or a failure.
struct Resolved {
  bool ok = false;
  int index = 0;
  Answer failure;
};

Resolved Resolve(const ServerConfig& config, const CallContext& context) {
  // extData takes precedence: once it is present context.index is ignored, even when the text is
  // empty. An index taken from the context is not tested here, so an unknown one surfaces later,
  // in SecretOf.
  if (!context.extData.has_value()) return Resolved{true, ContextIndex(context), {}};
  const std::string wanted = CText(*context.extData);
  for (size_t j = 0; j < config.appKeys.size(); ++j) {
    // Both sides are cut at their first 0 byte before the comparison, and of equal keys the lowest
    // index wins.
    if (CText(config.appKeys[j].appKey) == wanted) return Resolved{true, static_cast<int>(j), {}};
  }
  return Resolved{false, 0, Answer::Exception(kRecordLookupTag, VO_NO_RECORD)};
}

// Resolve and fetch the secret: the secret, or the failure answer.
Lookup ResolvedSecret(const ServerConfig& config, const CallContext& context,
                      int* index = nullptr) {
  const Resolved resolved = Resolve(config, context);
  if (!resolved.ok) return Lookup{false, {}, resolved.failure};
  // Written only once the key is resolved, so that GetZubToken and GetSignNative can look up the
  // application key with the index that selected the secret.
  if (index != nullptr) *index = resolved.index;
  return SecretOf(config, resolved.index);
}

// Splits text at separator into at most maxParts parts, the last keeping
// any further separators.
std::vector<std::string> Split(const std::string& text, char separator, size_t maxParts) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Stopping one short of maxParts leaves the rest for the final push: "a&b&c" with 2 gives "a"
  // and "b&c". An empty text gives one empty part, so the result always has an element.
  while (parts.size() + 1 < maxParts) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) break;
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::string SsoSigned(const std::string& parameters, const std::string& secret) {
  // The values are joined in a fixed order, whatever order they arrive in: SSO, DEV, IMEI, IMSI,
  // the secret, then TIME. With the secret "k", "TIME=9&SSO=ab" gives "abk9". An absent name adds
  // nothing, and a repeated one keeps its last value.
  std::optional<std::string> sso, dev, time, imei, imsi;
  for (const std::string& part : Split(CText(parameters), '&', 5)) {
    const size_t equals = part.find('=');
    // A part without '=' ends the parse, so "SSO=a&x&DEV=b" yields only SSO. GetSignNative skips
    // such a part and goes on.
    if (equals == std::string::npos) break;
    const std::string name = part.substr(0, equals);
    const std::string value = part.substr(equals + 1);
    if (name == "SSO") sso = value;
    if (name == "DEV") dev = value;
    if (name == "TIME") time = value;
    if (name == "IMEI") imei = value;
    if (name == "IMSI") imsi = value;
  }
  return sso.value_or("") + dev.value_or("") + imei.value_or("") + imsi.value_or("") + secret +
         time.value_or("");
}

// InterleaveTens of the mixed signature: a is padded with zero bytes to
// ten bytes per byte of b.
std::string InterleaveTens(std::string a, const std::string& b) {
  // The padding keeps the append offsets below within a. With 25 bytes in a and two in b the
  // result is 10 + 1 + 10 + 1 + 5 = 27 bytes, and the closing zero makes it 28, so that the caller
  // can split it into equal halves.
  if (a.size() < 10 * b.size()) a.resize(10 * b.size(), '\0');
  std::string out;
  for (size_t g = 0; g < b.size(); ++g) {
    out.append(a, 10 * g, 10);
    out += b[g];
  }
  out.append(a, 10 * b.size());
  if ((a.size() + b.size()) % 2 != 0) out += '\0';
  return out;
}

std::string XorInterleave(const std::string& a, const std::string& b) {
  std::string out;
  // Each byte of a is followed by its XOR with b. When a is longer, its next byte goes ahead of
  // the tab; when b is longer, the tab comes first. For "ab" and "a" the result is 61 00 62 09.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    out += a[i];
    out += static_cast<char>(a[i] ^ b[i]);
  }
  if (b.size() > n) {
    out += '\t';
    out.append(b, n);
  } else if (a.size() > n) {
    out += a[n];
    out += '\t';
    out.append(a, n + 1);
  }
  return out;
}

// The first 16 hex characters are used as text, not decoded to eight bytes, which gives AesCbc the
// 16 bytes it reads.
std::string SecretKeyOf(const std::string& secret) { return Hex(Md5(secret), false).substr(0, 16); }

}  // namespace

Answer Answer::Value(std::string bytes) {
  Answer a;
  a.kind = AnswerKind::kValue;
  a.value = std::move(bytes);
  return a;
}

Answer Answer::Null() { return Answer{}; }

Answer Answer::Exception(std::string tag, int code, int extra) {
  Answer a;
  a.kind = AnswerKind::kException;
  a.tag = std::move(tag);
  a.code = code;
  a.extra = extra;
  return a;
}

std::string Answer::ExceptionText() const {
  char text[512];
  // snprintf cuts the message at 511 characters, so an overlong tag is shortened rather than
  // written past the buffer.
  std::snprintf(text, sizeof(text), "functionName:%s:errorCode:%d:extraData:%d:preserve:%d",
                tag.c_str(), code, extra, preserve);
  return text;
}

Answer GetZubSignByte(const ServerConfig& config, const std::optional<std::string>& data,
                      const CallContext& context) {
  // Null data is tested before the key, so a call with null data and an unknown key reports the
  // argument. Empty data is accepted and signs the secret written twice.
  if (!data.has_value()) return Answer::Exception(kZubSignTag, VO_NULL_ARGUMENT, 0);
  const Lookup secret = ResolvedSecret(config, context);
  if (!secret.ok) return secret.failure;
  return Answer::Value(Hex(Md5(secret.value + *data + secret.value), true));
}

Answer GetExternalSignByte(const ServerConfig& config, const std::optional<std::string>& data,
                           const CallContext& context) {
  if (!data.has_value()) return Answer::Exception(kExternalSignTag, VO_NULL_ARGUMENT, 0);
  const Resolved resolved = Resolve(config, context);
  if (!resolved.ok) return resolved.failure;
  // A type other than 0 becomes row -1, so one range test covers both fields. It stands between
  // Resolve and SecretOf: an unknown extData is reported before an unsupported pair, but an index
  // without a secret only after it.
  const int row = context.type == 0 ? context.category : -1;
  if (row < 0 || row > 2) return Answer::Exception(kExternalSignTag, VO_SIGNATURE_EMPTY, 0);
  const Lookup secret = SecretOf(config, resolved.index);
  if (!secret.ok) return secret.failure;
  switch (row) {
    case 0: {
      // Only the first '=' separates, so "k=a=b" signs "a=b"; without one the whole data is
      // signed.
      const size_t equals = data->find('=');
      const std::string value = equals == std::string::npos ? *data : data->substr(equals + 1);
      return Answer::Value(Hex(Md5(value + secret.value), false));
    }
    case 1:
      return Answer::Value(Hex(Md5(SsoSigned(*data, secret.value)), false));
    default:
      return Answer::Value(Hex(Sha1(secret.value + *data + secret.value), false));
  }
}

Answer GetZubToken(const ServerConfig& config, const std::optional<std::string>& data,
                   const std::optional<std::string>& keyText, const CallContext& context) {
  if (!data.has_value()) return Answer::Exception(kZubTokenTag, VO_NULL_ARGUMENT, 1);
  if (!keyText.has_value()) return Answer::Exception(kZubTokenTag, VO_JAVA_TEXT_UNREADABLE, 3);
  int index = 0;
  const Lookup secret = ResolvedSecret(config, context, &index);
  if (!secret.ok) return secret.failure;
  const Lookup appKey = AppKeyOf(config, index);
  if (!appKey.ok) return appKey.failure;
  // Tested after both lookups, so an unknown key is reported ahead of an empty keyText. The
  // exception carries the signing request's tag, not this method's own.
  if (keyText->empty()) return Answer::Exception(kSignRequestTag, VO_NULL_ARGUMENT, 4);
  const std::string signedText = appKey.value + Hex(Md5(secret.value), false) + *data + *keyText;
  return Answer::Value(Hex(Md5(signedText), false));
}

Answer GetSignNative(const ServerConfig& config, const std::optional<std::string>& parameters,
                     const std::optional<std::string>& data, const CallContext& context) {
  static const char* const kNames[] = {"API", "V", "IMEI", "IMSI", "TIME", "ECODE"};
  std::optional<std::string> values[6];
  // A null parameters reads as an empty text and so ends as a missing API below. At most six parts
  // are cut, so any later '^' stays in the sixth value.
  for (const std::string& part : Split(CText(parameters.value_or("")), '^', 6)) {
    const size_t equals = part.find('=');
    if (equals == std::string::npos) continue;
    for (int n = 0; n < 6; ++n) {
      if (part.compare(0, equals, kNames[n]) == 0 && equals == std::strlen(kNames[n])) {
        values[n] = part.substr(equals + 1);
      }
    }
  }
  // Absent names are looked for before empty values, with extra 0 to 3 for absent and 4 to 7 for
  // empty. "API=&V=1" therefore reports the absent IMEI as 2, not the empty API as 4. TIME and
  // ECODE are optional.
  for (int n = 0; n < 4; ++n) {
    if (!values[n].has_value())
      return Answer::Exception(kSignExternalRequestTag, VO_NULL_ARGUMENT, n);
  }
  for (int n = 0; n < 4; ++n) {
    if (values[n]->empty())
      return Answer::Exception(kSignExternalRequestTag, VO_NULL_ARGUMENT, 4 + n);
  }
  int index = 0;
  const Lookup secret = ResolvedSecret(config, context, &index);
  if (!secret.ok) return secret.failure;
  const Lookup appKey = AppKeyOf(config, index);
  if (!appKey.ok) return appKey.failure;
  std::string t;
  if (values[5].has_value() && !values[5]->empty()) t = *values[5] + "&";
  t += secret.value + "&" + Hex(Md5(appKey.value), false) + "&";
  for (int n = 0; n < 4; ++n) t += *values[n] + "&";
  // Null data is digested as the empty message, and other data only up to its first 0 byte.
  // Without a TIME the signed text ends in '&'.
  t += Hex(Md5(CText(data.value_or(""))), false) + "&" + values[4].value_or("");
  return Answer::Value(Hex(Md5(t), false));
}

Answer GetCheckSignatureNative(const ServerConfig& config, const std::optional<std::string>& text,
                               const CallContext& context) {
  if (!text.has_value()) return Answer::Exception(kCheckSignatureTag, VO_JAVA_TEXT_UNREADABLE, 0);
  // The stored key is looked up even when extData replaces it, so an unknown index fails in either
  // case. Here extData is used directly as the key and is not searched for among the stored ones,
  // as Resolve does.
  const Lookup appKey = AppKeyOf(config, ContextIndex(context));
  if (!appKey.ok) return appKey.failure;
  if (config.publicKey.empty()) return Answer::Exception(kSignMixedTag, VO_DIGEST_NOT_MADE);
  const std::string& input = *text;
  const std::string key = context.extData.has_value() ? CText(*context.extData) : appKey.value;
  // The cut applies to the joined text: when input holds a 0 byte, the key and the second copy of
  // input drop out entirely.
  const std::string mixedKey = CText(input + key + input);

  std::string m = InterleaveTens(Hex(config.publicKey, false), input);
  const size_t half = m.size() / 2;
  // The first half is folded into the second and stays unchanged itself. InterleaveTens returns an
  // even length, so the two halves cover all of m.
  for (size_t i = 0; i < half; ++i) m[half + i] = static_cast<char>(m[half + i] ^ m[i]);
  // strtoll takes a leading decimal number and ignores the rest: "12ab" gives 12 and "ab" gives 0.
  // Numbers out of range clamp to the limits of long long.
  const long long n = std::strtoll(CText(input).c_str(), nullptr, 10);
  const auto last = static_cast<char>(static_cast<uint8_t>(n % profile::kSignMixedModulus));
  // Only whole groups of eight are masked. A 28-byte m has three of them, and its last four bytes
  // reach SHA-1 as the fold left them.
  for (size_t group = 0; group + 8 <= m.size(); group += 8) {
    for (size_t i = 0; i < 7; ++i)
      m[group + i] = static_cast<char>(m[group + i] ^ profile::kSignMixedPattern[i]);
    m[group + 7] = static_cast<char>(m[group + 7] ^ last);
  }
  const std::string mixedDigest = Hex(Sha1(m), false);
  return Answer::Value(Hex(Md5(XorInterleave(mixedKey, mixedDigest)), false));
}

Answer PutN(const ServerConfig& config, const std::optional<std::string>& data,
            const CallContext& context) {
  if (!data.has_value()) return Answer::Null();
  const Lookup secret = ResolvedSecret(config, context);
  if (!secret.ok) return secret.failure;
  // Null data is answered before the lookup but empty data after it, so empty data with an unknown
  // key raises the exception instead of returning null.
  if (data->empty()) return Answer::Null();
  // The pad is 1 to 16 bytes, never 0: five bytes of data get eleven bytes of 0x0B, and 16 bytes
  // get a whole extra block of 0x10.
  const size_t pad = 16 - data->size() % 16;
  const std::optional<std::string> ciphertext =
      AesCbc(SecretKeyOf(secret.value), *data + std::string(pad, static_cast<char>(pad)), true);
  if (!ciphertext.has_value()) return Answer::Null();
  return Answer::Value(Base64(*ciphertext));
}

Answer GetN(const ServerConfig& config, const std::optional<std::string>& data,
            const CallContext& context) {
  if (!data.has_value()) return Answer::Null();
  const Lookup secret = ResolvedSecret(config, context);
  if (!secret.ok) return secret.failure;
  const std::optional<std::string> ciphertext = Unbase64(*data);
  // Whole blocks are needed for the cipher call, and refusing an empty ciphertext also ensures
  // that plain->back() below has a byte to read.
  if (!ciphertext.has_value() || ciphertext->empty() || ciphertext->size() % 16 != 0) {
    return Answer::Null();
  }
  std::optional<std::string> plain = AesCbc(SecretKeyOf(secret.value), *ciphertext, false);
  if (!plain.has_value()) return Answer::Null();
  // The facade's PKCS #7 check: a last byte q of 0 keeps everything; q up
  // to the whole length is removed when the last q bytes all hold q.
  const size_t q = static_cast<uint8_t>(plain->back());
  // A block ending in 03 03 03 loses three bytes; one ending in 02 03 03 fails the check and is
  // emptied. A lone block of sixteen 0x10 bytes is valid but leaves nothing, so it too ends as
  // null.
  if (q != 0) {
    bool valid = q <= plain->size();
    for (size_t i = 0; valid && i < q; ++i) {
      valid = static_cast<uint8_t>((*plain)[plain->size() - 1 - i]) == q;
    }
    plain->resize(valid ? plain->size() - q : 0);
  }
  if (plain->empty()) return Answer::Null();
  return Answer::Value(std::move(*plain));
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences gather by OR, so the loop runs to the end wherever the first one lies; volatile
  // keeps the compiler from cutting it short.
  volatile uint8_t difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference = difference | static_cast<uint8_t>(a[i] ^ b[i]);
  }
  return difference == 0;
}

bool AnswersMatch(const Answer& expected, const Answer& actual) {
  if (expected.kind != actual.kind) return false;
  switch (expected.kind) {
    case AnswerKind::kValue:
      return ConstantTimeEquals(expected.value, actual.value);
    case AnswerKind::kException:
      // Comparing the messages covers tag, code, extra and preserve together. The value field of
      // an exception plays no part here, though operator== does look at it.
      return ConstantTimeEquals(expected.ExceptionText(), actual.ExceptionText());
    case AnswerKind::kNull:
      return true;
  }
  return false;
}

}  // namespace vraxeg::server
