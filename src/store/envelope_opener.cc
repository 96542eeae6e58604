/*
 * Opens a sealed report offline with an RSA private key and the two texts it was sealed under. A
 * key arrives as PEM or DER, passes through ReadDer and ReadPkcs1 and comes out as fixed 128-byte
 * big-endian numbers, which ModExp turns into digit arrays for the arithmetic.
 * OpenSafeExtendEnvelope then undoes the layers in order: base64, RSA block by block, and AES
 * under a key made from the two texts. RSA here carries no padding record, so the length of the
 * last piece is found by trial, with DecryptReport as the judge. Results come back as status
 * values; no state is kept between calls.
 */
#include "store/envelope_opener.h"

#include <cstring>
#include <memory>

#include "core/byte_reader.h"
#include "core/owned.h"
#include "core/secret.h"
#include "crypto/encoding.h"
#include "crypto/nn.h"
#include "store/derived_key.h"
#include "store/safe_extend.h"
#include "vraxeg/cipher.h"

namespace vraxeg {
namespace {

// The width of each number here and the upper limit on keys: 128 bytes are 1024 bits, and a longer
// number is refused as kTooLarge.
constexpr size_t kNumberBytes = 128;
constexpr size_t kAesBlock = 16;

// What openssl writes is strict DER: definite lengths only.
using Element = ByteReader::DerElement;

// ReadUnsigned takes a non-negative INTEGER and writes it right-aligned
// into 128 bytes.
KeyReadStatus ReadUnsigned(ByteReader* der, uint8_t* out) {
  Element value;
  // DER integers are signed, so a set top bit in the first byte means a negative number, which no
  // RSA field may be.
  if (!der->ReadDerTagged(0x02, &value) || value.content.empty() ||
      (static_cast<uint8_t>(value.content[0]) & 0x80) != 0) {
    return KeyReadStatus::kNotRsaKey;
  }
  std::string_view digits = value.content;
  while (digits.size() > 1 && digits[0] == 0) digits.remove_prefix(1);
  // Measured after the sign zeros are gone: a 1024-bit modulus has its top bit set and so takes
  // 129 content bytes, 00 first, yet fits. An exponent of 65537 leaves 01 00 01, written after 125
  // zero bytes.
  if (digits.size() > kNumberBytes) return KeyReadStatus::kTooLarge;
  ByteWriter number(out, kNumberBytes);
  number.WriteZeros(kNumberBytes - digits.size());
  number.WriteBytes(digits);
  return KeyReadStatus::kOk;
}

// Content bytes only, without tag and length, because ReadDer compares them with an element's
// content.
constexpr uint8_t kRsaEncryptionOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

// Starts as zero and is wiped at scope end, since it may hold the private exponent or a decrypted
// block.
struct Number {
  NnDigit d[kNnMaxDigits] = {};
  ~Number() { SecureWipe(d, sizeof(d)); }
};

// out = in^exponent mod n, all 128-byte big-endian.
void ModExp(uint8_t* out, const uint8_t* in, const uint8_t* exponent, const uint8_t* modulus) {
  Number b, e, n, r;
  NnDecode(b.d, kNnMaxDigits, in, kNumberBytes);
  NnDecode(e.d, kNnMaxDigits, exponent, kNumberBytes);
  NnDecode(n.d, kNnMaxDigits, modulus, kNumberBytes);
  // The modulus's own digit count sets the working size, so a zero modulus must not get here;
  // ReadPkcs1 checks the bit count before its first call.
  const unsigned nDigits = NnDigits(n.d, kNnMaxDigits);
  NnModExp(r.d, b.d, e.d, NnDigits(e.d, kNnMaxDigits), n.d, nDigits);
  NnEncode(out, kNumberBytes, r.d, nDigits);
}

// The exponents of a genuine key undo each other; a key whose halves were
// mixed up would open nothing and say so only later.
bool ExponentsMatch(const RsaPrivateKey& key) {
  // The probe is the number 2: raised to the public and then the private exponent it must come
  // back as 2. That needs a modulus above 2, which the 16-bit minimum in ReadPkcs1 ensures.
  uint8_t probe[kNumberBytes] = {};
  probe[kNumberBytes - 1] = 2;
  uint8_t sealed[kNumberBytes];
  uint8_t back[kNumberBytes];
  ModExp(sealed, probe, key.publicExponent, key.modulus);
  ModExp(back, sealed, key.privateExponent, key.modulus);
  const bool match = std::memcmp(back, probe, kNumberBytes) == 0;
  SecureWipe(back, sizeof(back));
  return match;
}

// Takes version, modulus, public and private exponent in that order, as PKCS #1 lays them out. The
// primes and the values after them are left unread, since ModExp works without them.
KeyReadStatus ReadPkcs1(ByteReader der, RsaPrivateKey* key) {
  Element sequence;
  if (!der.ReadDerTagged(0x30, &sequence)) return KeyReadStatus::kNotRsaKey;
  ByteReader body(sequence.content);
  // Gathered in a local so that *key changes only after every check has passed; its destructor
  // wipes the private exponent on each return.
  RsaPrivateKey read;
  uint8_t version[kNumberBytes];
  KeyReadStatus status = ReadUnsigned(&body, version);
  if (status != KeyReadStatus::kOk) return status;
  for (uint8_t i : version) {
    if (i != 0) return KeyReadStatus::kNotRsaKey;  // two-prime keys only
  }
  for (uint8_t* field : {read.modulus, read.publicExponent, read.privateExponent}) {
    status = ReadUnsigned(&body, field);
    if (status != KeyReadStatus::kOk) return status;
  }
  Number n;
  NnDecode(n.d, kNnMaxDigits, read.modulus, kNumberBytes);
  read.bits = NnBits(n.d, kNnMaxDigits);
  // The size test comes first so that ExponentsMatch never runs on a zero or tiny modulus. Keys
  // shorter than 1024 bits still pass here; ReceiverKeyText and OpenSafeExtendEnvelope turn them
  // away.
  if (read.bits < 16 || !ExponentsMatch(read)) return KeyReadStatus::kNotRsaKey;
  *key = read;
  return KeyReadStatus::kOk;
}

KeyReadStatus ReadDer(const uint8_t* der, size_t length, RsaPrivateKey* key) {
  // Kept unread, because the PKCS #1 path must start again from the outer SEQUENCE after the
  // probing below has moved past it.
  const ByteReader top(der, length);
  ByteReader first = top;
  Element outer;
  if (!first.ReadDerTagged(0x30, &outer)) return KeyReadStatus::kNotRsaKey;
  // PKCS #8 holds an algorithm SEQUENCE after the version; PKCS #1 a
  // second INTEGER (the modulus).
  ByteReader probe(outer.content);
  Element version, algorithm;
  if (probe.ReadDerTagged(0x02, &version) && probe.ReadDerTagged(0x30, &algorithm)) {
    ByteReader identifier(algorithm.content);
    Element oid, wrapped;
    const std::string_view rsaEncryption(reinterpret_cast<const char*>(kRsaEncryptionOid),
                                         sizeof(kRsaEncryptionOid));
    // The OCTET STRING of PKCS #8 holds a complete PKCS #1 structure, so both forms end in
    // ReadPkcs1.
    if (!identifier.ReadDerTagged(0x06, &oid) || oid.content != rsaEncryption ||
        !probe.ReadDerTagged(0x04, &wrapped)) {
      return KeyReadStatus::kNotRsaKey;
    }
    return ReadPkcs1(ByteReader(wrapped.content), key);
  }
  return ReadPkcs1(top, key);
}

std::string HexLower(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Strict PKCS #7 over AES-128 ECB: what AES (report) produced exactly.
bool DecryptReport(const std::string& ciphertext, const uint8_t* key, std::string* report) {
  if (ciphertext.empty() || ciphertext.size() % kAesBlock != 0) return false;
  std::string plain(ciphertext.size(), '\0');
  int plainLength = static_cast<int>(plain.size());
  CipherJob job = {};
  job.algorithm = VO_CIPHER_AES128;
  job.mode = VO_CIPHER_MODE_ECB;
  // The cipher is told to leave the padding in place, so that the checks below can see and judge
  // each padding byte.
  job.padding = VO_CIPHER_PADDING_NONE;
  job.key = key;
  job.keyLength = kDerivedKeyBytes;
  job.input = reinterpret_cast<const VoUInt8*>(ciphertext.data());
  job.inputLength = static_cast<int>(ciphertext.size());
  job.output = reinterpret_cast<VoUInt8*>(plain.data());
  job.outputLength = &plainLength;
  bool ok = _a_g_8g_m_ode_mp_(&job) == 0 && plainLength == static_cast<int>(ciphertext.size());
  // Zero when the cipher failed, which the range test below refuses. A pad of at most 16 also
  // keeps the loop's index inside plain, which holds at least one block.
  const size_t pad = ok ? static_cast<uint8_t>(plain.back()) : 0;
  ok = ok && pad >= 1 && pad <= kAesBlock;
  for (size_t i = 0; ok && i < pad; ++i)
    ok = static_cast<uint8_t>(plain[plain.size() - 1 - i]) == pad;
  if (ok) {
    // For 32 decrypted bytes ending in 02 02 the length is 30. A full block of padding would leave
    // a multiple of 16 and is refused by the next test.
    const size_t length = plain.size() - pad;
    // A report ends with a line feed and is never a multiple of 16 long.
    ok = length > 0 && plain[length - 1] == '\n' && length % kAesBlock != 0;
    if (ok) report->assign(plain, 0, length);
  }
  SecureWipe(plain.data(), plain.size());
  return ok;
}

}  // namespace

// Only the private exponent is secret; modulus and public exponent are public values. Each copy of
// a key wipes its own.
RsaPrivateKey::~RsaPrivateKey() { SecureWipe(privateExponent, sizeof(privateExponent)); }

KeyReadStatus ReadRsaPrivateKeyDer(const uint8_t* der, size_t length, RsaPrivateKey* key) {
  if (der == nullptr || key == nullptr) return KeyReadStatus::kNotRsaKey;
  return ReadDer(der, length, key);
}

KeyReadStatus ReadRsaPrivateKeyPem(std::string_view pem, RsaPrivateKey* key) {
  if (key == nullptr) return KeyReadStatus::kNoPemBlock;
  static constexpr std::string_view kLabels[] = {"PRIVATE KEY", "RSA PRIVATE KEY"};
  size_t best = std::string_view::npos;
  std::string_view label;
  for (std::string_view candidate : kLabels) {
    const std::string begin = "-----BEGIN " + std::string(candidate) + "-----";
    const size_t at = pem.find(begin);
    // A label that is absent gives npos, the largest value, and never wins, so the earliest block
    // of either kind is taken.
    if (at < best) {
      best = at;
      label = candidate;
    }
  }
  if (best == std::string_view::npos) return KeyReadStatus::kNoPemBlock;
  // 16 is the 11 characters of the opening dashes, BEGIN and space plus the 5 closing dashes; the
  // label's own length comes on top.
  const size_t bodyStart = best + label.size() + 16;
  const std::string end = "-----END " + std::string(label) + "-----";
  const size_t bodyEnd = pem.find(end, bodyStart);
  if (bodyEnd == std::string_view::npos) return KeyReadStatus::kNoPemBlock;
  const std::string_view body = pem.substr(bodyStart, bodyEnd - bodyStart);
  // A colon is not a base64 character; it shows up in the header lines that a traditional
  // encrypted key carries.
  if (body.find(':') != std::string_view::npos) return KeyReadStatus::kNoPemBlock;  // encrypted

  ByteBufferPtr text(g_newByteSize(static_cast<int>(body.size())));
  if (text == nullptr) return KeyReadStatus::kNotBase64;
  text->append(text.get(), reinterpret_cast<const VoUInt8*>(body.data()),
               static_cast<int>(body.size()));
  SecretBuffer der(Base64Decode(text.get()));
  if (der == nullptr) return KeyReadStatus::kNotBase64;
  return ReadDer(der->data, static_cast<size_t>(der->length), key);
}

const char* KeyReadStatusText(KeyReadStatus status) {
  switch (status) {
    case KeyReadStatus::kOk:
      return "key read";
    case KeyReadStatus::kNoPemBlock:
      return "no unencrypted PEM private-key block";
    case KeyReadStatus::kNotBase64:
      return "the PEM block is not base64";
    case KeyReadStatus::kNotRsaKey:
      return "not an RSA private key";
    case KeyReadStatus::kTooLarge:
      return "RSA key larger than 1024 bits";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new status lacks its text.
  return "unknown";
}

std::string ReceiverKeyText(const RsaPrivateKey& key) {
  if (key.bits != 8 * kEnvelopeBlockBytes) return "";
  // The public exponent is written as its last 3 bytes, so the 125 before them must be zero. The
  // result is 256 hex digits, a line feed and 6 more: 65537 ends it as 010001.
  for (size_t i = 0; i + 3 < kNumberBytes; ++i) {
    if (key.publicExponent[i] != 0) return "";
  }
  return HexLower(key.modulus, kNumberBytes) + "\n" +
         HexLower(key.publicExponent + kNumberBytes - 3, 3);
}

const char* EnvelopeOpenStatusText(EnvelopeOpenStatus status) {
  switch (status) {
    case EnvelopeOpenStatus::kOpened:
      return "opened";
    case EnvelopeOpenStatus::kBadKey:
      return "the private key is not a 1024-bit RSA key";
    case EnvelopeOpenStatus::kNotBase64:
      return "the envelope is not base64 text";
    case EnvelopeOpenStatus::kBadLength:
      return "the envelope is not a whole number of 128-byte blocks";
    case EnvelopeOpenStatus::kBlockOutOfRange:
    case EnvelopeOpenStatus::kWrongKey:
      return "the envelope was not sealed for this private key";
    case EnvelopeOpenStatus::kNoReport:
      return "no report under these texts (wrong texts or a damaged envelope)";
    case EnvelopeOpenStatus::kTooLarge:
      return "envelope text over 1 MiB, the most that is opened";
  }
  return "unknown";
}

EnvelopeOpenStatus OpenSafeExtendEnvelope(std::string_view envelope, const RsaPrivateKey& key,
                                          std::string_view a, std::string_view b,
                                          std::string* report) {
  if (report == nullptr || key.bits != 8 * kEnvelopeBlockBytes) return EnvelopeOpenStatus::kBadKey;
  // Checked before the size is narrowed to int below.
  if (envelope.size() > kMaxEnvelopeLength) return EnvelopeOpenStatus::kTooLarge;
  ByteBufferPtr text(g_newByteSize(static_cast<int>(envelope.size())));
  if (text == nullptr) return EnvelopeOpenStatus::kNotBase64;
  text->append(text.get(), reinterpret_cast<const VoUInt8*>(envelope.data()),
               static_cast<int>(envelope.size()));
  ByteBufferPtr sealed(Base64Decode(text.get()));
  if (sealed == nullptr) return EnvelopeOpenStatus::kNotBase64;
  const size_t length = static_cast<size_t>(sealed->length);
  if (length == 0 || length % kEnvelopeBlockBytes != 0) return EnvelopeOpenStatus::kBadLength;

  const size_t blocks = length / kEnvelopeBlockBytes;
  Number n;
  NnDecode(n.d, kNnMaxDigits, key.modulus, kNumberBytes);
  std::string ciphertext;
  uint8_t last[kNumberBytes] = {};
  ByteReader sealedBlocks(sealed->data, length);
  for (size_t i = 0; i < blocks; ++i) {
    std::string_view blockBytes;
    if (!sealedBlocks.ReadBytes(kEnvelopeBlockBytes, &blockBytes)) {
      return EnvelopeOpenStatus::kBadLength;
    }
    const auto* block = reinterpret_cast<const uint8_t*>(blockBytes.data());
    Number c;
    NnDecode(c.d, kNnMaxDigits, block, kNumberBytes);
    // RSA results are always below the modulus, so a block at or above it cannot have been sealed
    // with this key.
    if (NnCmp(c.d, n.d, kNnMaxDigits) >= 0) return EnvelopeOpenStatus::kBlockOutOfRange;
    ModExp(last, block, key.privateExponent, key.modulus);
    if (i + 1 < blocks) {
      // A chunk is sealed behind a zero first byte. A wrong key can still produce one by chance;
      // the AES step then ends in kNoReport.
      if (last[0] != 0) return EnvelopeOpenStatus::kWrongKey;
      ciphertext.append(reinterpret_cast<const char*>(last + 1), kEnvelopeChunkBytes);
    }
  }
  if (last[0] != 0) return EnvelopeOpenStatus::kWrongKey;

  // The copies supply the terminating NUL that a string_view need not have.
  SecretText aesKey(SafeExtendKeyText(std::string(a).c_str(), std::string(b).c_str()));
  if (aesKey == nullptr) return EnvelopeOpenStatus::kNoReport;
  const size_t before = ciphertext.size();
  size_t leadingZeros = 0;
  while (leadingZeros < kNumberBytes && last[leadingZeros] == 0) ++leadingZeros;
  // Shortest first matters: ECB blocks decrypt independently, so a chunk 16 bytes too long would
  // still end in valid padding but put a false block into the report.
  for (size_t chunk = 1; chunk <= kEnvelopeChunkBytes; ++chunk) {
    // The total must be whole AES blocks and the bytes left out must all be zero. With nothing
    // before it and 96 leading zeros, 16 is skipped because byte 96 is not zero, and 32 is the
    // first length tried.
    if ((before + chunk) % kAesBlock != 0 || kNumberBytes - chunk > leadingZeros) continue;
    // Drops the chunk of the previous try.
    ciphertext.resize(before);
    ciphertext.append(reinterpret_cast<const char*>(last + kNumberBytes - chunk), chunk);
    if (DecryptReport(ciphertext, reinterpret_cast<const uint8_t*>(aesKey.get()), report)) {
      SecureWipe(last, sizeof(last));
      return EnvelopeOpenStatus::kOpened;
    }
  }
  SecureWipe(last, sizeof(last));
  return EnvelopeOpenStatus::kNoReport;
}

std::vector<std::string> ReportLines(std::string_view report) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < report.size()) {
    const size_t end = report.find('\n', start);
    // Text after the last line feed still counts as a line. Blank lines inside the report stay and
    // those at its end go: "a\n\nb\n\n" gives "a", "" and "b".
    if (end == std::string_view::npos) {
      lines.emplace_back(report.substr(start));
      break;
    }
    lines.emplace_back(report.substr(start, end - start));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace vraxeg
