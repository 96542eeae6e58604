// The receiving party's side of the SafeExtend envelope: its RSA private
// key, the key text the library is built with, and the opening of an
// envelope back into the report. Host-side code for the tool and the
// tests; the library itself never opens envelopes. No state; any thread.
#ifndef VRAXEG_STORE_ENVELOPE_OPENER_H_
#define VRAXEG_STORE_ENVELOPE_OPENER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vraxeg {

constexpr size_t kEnvelopeBlockBytes = 128;  // one RSA block of a 1024-bit key
constexpr size_t kEnvelopeChunkBytes = 127;  // the ciphertext bytes each block carries
// Envelopes longer than this (base64 text) are refused unread: 768 KiB of
// report, far beyond the few lines of a caller's data and four records of
// the store that one carries.
inline constexpr size_t kMaxEnvelopeLength = 1u << 20;

// RsaPrivateKey: big-endian numbers right-aligned in 128 bytes. The private
// exponent is wiped when the key goes.
struct RsaPrivateKey {
  unsigned bits = 0;  // significant bits of the modulus
  uint8_t modulus[128] = {};
  uint8_t publicExponent[128] = {};
  uint8_t privateExponent[128] = {};

  RsaPrivateKey() = default;
  RsaPrivateKey(const RsaPrivateKey&) = default;
  RsaPrivateKey& operator=(const RsaPrivateKey&) = default;
  ~RsaPrivateKey();
};

enum class KeyReadStatus {
  kOk,
  kNoPemBlock,  // no "PRIVATE KEY" or "RSA PRIVATE KEY" block (encrypted keys included)
  kNotBase64,   // the block's body does not decode
  kNotRsaKey,   // not an unencrypted PKCS #1 / PKCS #8 RSA key, or its halves disagree
  kTooLarge,    // a number of more than 1024 bits
};

// ReadRsaPrivateKeyPem reads the first private-key block of pem (text
// before it, such as a comment line, is skipped): PKCS #8 "PRIVATE KEY" or
// PKCS #1 "RSA PRIVATE KEY", as openssl writes them. *key is written only
// on kOk, after a check that the exponents undo each other.
KeyReadStatus ReadRsaPrivateKeyPem(std::string_view pem, RsaPrivateKey* key);
// ReadRsaPrivateKeyDer: the same for the DER of either form.
KeyReadStatus ReadRsaPrivateKeyDer(const uint8_t* der, size_t length, RsaPrivateKey* key);

const char* KeyReadStatusText(KeyReadStatus status);

// ReceiverKeyText returns the key text the library is built with for this
// receiver (256 lower-case hex digits of the modulus, a line feed, the
// public exponent as 6 hex digits), or "" when the key is not of 1024 bits
// or its exponent does not fit 6 digits.
std::string ReceiverKeyText(const RsaPrivateKey& key);

enum class EnvelopeOpenStatus {
  kOpened,
  kBadKey,           // the key is not a 1024-bit key
  kNotBase64,        // the envelope text does not decode
  kBadLength,        // no bytes, or not whole 128-byte blocks
  kBlockOutOfRange,  // a block not below the modulus: not made with this key
  kWrongKey,         // a block that does not decrypt to a chunk: another key
  kNoReport,         // no report under the texts a and b (other texts, or damage)
  kTooLarge,         // longer than kMaxEnvelopeLength
};

const char* EnvelopeOpenStatusText(EnvelopeOpenStatus status);

// OpenSafeExtendEnvelope reverses the envelope: base64, then raw RSA with
// the private key per 128-byte block (127 bytes of ciphertext from each,
// the last block giving the rest), then AES-128 ECB under the first 16
// characters of the base64 SHA-1 of a || LF || b, with a strict PKCS #7
// check. *report receives the report text (its line feeds included) only
// on kOpened; a report is never empty, ends with a line feed and is not a
// multiple of 16 bytes long, and anything else does not open.
// An envelope longer than kMaxEnvelopeLength gives kTooLarge before
// anything is decoded.
//
// The last block's chunk length is not carried; the opener takes the
// shortest length that makes the ciphertext whole AES blocks and holds the
// block's value, trying the longer ones (16 bytes apart) when that does not
// open. Two reports can only share an envelope when 16 ciphertext bytes at
// the start of the last chunk are all zero.
EnvelopeOpenStatus OpenSafeExtendEnvelope(std::string_view envelope, const RsaPrivateKey& key,
                                          std::string_view a, std::string_view b,
                                          std::string* report);

// ReportLines splits a report at its line feeds; the empty lines at its end
// (the line feed that keeps the length off a multiple of 16) are dropped.
std::vector<std::string> ReportLines(std::string_view report);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_ENVELOPE_OPENER_H_
