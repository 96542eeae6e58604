/*
 * Encrypts a compressed body in two layers and leaves it as Base64 text. One 32-bit suite steers
 * everything: its low half picks the first cipher, its high half the second. SealBody sizes the
 * result, gets the body key from AppendSecBodyKey, encrypts into a temporary buffer, encrypts that
 * into output and replaces the binary with text. Output must arrive with enough capacity for the
 * binary form, which SealedSize gives.
 */
#include "device/security_body.h"

#include <climits>
#include <cstring>

#include "core/error_record.h"
#include "core/owned.h"
#include "core/secret.h"
#include "core/slots.h"
#include "crypto/cipher.h"
#include "vraxeg/cipher.h"

namespace vraxeg {
namespace {

// One row of a layer's table: a single bit within a 16-bit half of the suite and the cipher number
// it stands for.
struct SuiteFlag {
  uint16_t flag;
  uint16_t algorithm;
};

constexpr SuiteFlag kFirstLayer[] = {
    {0x0001, VO_CIPHER_AES128},      {0x0002, VO_CIPHER_AES192},
    {0x0004, VO_CIPHER_AES256},      {0x0008, VO_CIPHER_CAMELLIA128},
    {0x0010, VO_CIPHER_CAMELLIA192}, {0x0020, VO_CIPHER_CAMELLIA256},
    {0x0040, VO_CIPHER_SEED},        {0x0080, VO_CIPHER_SERPENT128},
    {0x0100, VO_CIPHER_SERPENT192},  {0x0200, VO_CIPHER_SERPENT256},
    {0x0400, VO_CIPHER_TWOFISH128},  {0x0800, VO_CIPHER_TWOFISH},
};

constexpr SuiteFlag kSecondLayer[] = {
    {0x0001, VO_CIPHER_CAST5}, {0x0002, VO_CIPHER_IDEA},     {0x0004, VO_CIPHER_3DES},
    {0x0008, VO_CIPHER_DES},   {0x0010, VO_CIPHER_BLOWFISH}, {0x0020, VO_CIPHER_ARCFOUR},
};

// Compares the whole half instead of testing bits, so 0x0004 matches while 0 and 0x0003, which has
// two flags set, give kUnknownCipher.
template <size_t N>
int SuiteCipher(uint32_t half, const SuiteFlag (&table)[N]) {
  for (const SuiteFlag& entry : table) {
    if (entry.flag == half) return entry.algorithm;
  }
  return kUnknownCipher;
}

constexpr int kLayerBlock = 16;
constexpr int kSecondLayerPad = 8;

// The padded length of the first layer: PKCS #7 always adds 1..16 bytes.
int FirstLayerSize(int32_t length) { return kLayerBlock * (length / kLayerBlock + 1); }

}  // namespace

int FirstLayerCipher(int32_t suite) {
  return SuiteCipher(static_cast<uint32_t>(suite) & 0xFFFF, kFirstLayer);
}

// For suite 0x00200004 the high half is 0x0020, ARCFOUR, and the low half 0x0004, AES-256.
int SecondLayerCipher(int32_t suite) {
  return SuiteCipher(static_cast<uint32_t>(suite) >> 16, kSecondLayer);
}

int CheckSuite(int32_t suite) {
  return FirstLayerCipher(suite) != kUnknownCipher && SecondLayerCipher(suite) != kUnknownCipher
             ? 0
             : -1;
}

int SealedSize(int32_t length, int32_t suite) {
  // The limit leaves room for both paddings, so the sums below cannot overflow an int.
  if (length < 0 || length > INT_MAX - 2 * kLayerBlock - kSecondLayerPad) return -1;
  // ARCFOUR is a stream cipher and adds nothing. The other second-layer ciphers use 8-byte blocks,
  // and since the first layer's output is a multiple of 16, padding adds a full block: 100 bytes
  // become 112, then 120.
  const int pad = SecondLayerCipher(suite) == VO_CIPHER_ARCFOUR ? 0 : kSecondLayerPad;
  return FirstLayerSize(length) + pad;
}

void CopyProtocolEntry(ProtocolRecord* destination, const ProtocolRecord* source) {
  if (destination == nullptr || source == nullptr) return;
  destination->suite = source->suite;
  std::memcpy(destination->versionPrefix, source->versionPrefix, sizeof(source->versionPrefix));
}

void SealBody(ByteBuffer* compressed, ByteBuffer* keyText, int32_t suite, ByteBuffer* output,
              StoreQuery* query, ErrorRecord* err) {
  if (compressed == nullptr || compressed->length < 0 || output == nullptr || err == nullptr) {
    return;
  }
  const int sealed = SealedSize(compressed->length, suite);
  // Checked before any key is derived. Returning here or at the exits before the second encryption
  // leaves output as it was.
  if (sealed < 0 || output->capacity < sealed || output->data == nullptr) return;

  const int first = FirstLayerCipher(suite);
  const int padded = FirstLayerSize(compressed->length);
  SecretBuffer inner(g_newByteSize(padded));
  SecretBuffer key(g_newByteSize(VO_BODY_KEY_SIZE));
  if (!inner || !key) return;

  AppendSecBodyKey(key.get(), keyText, suite, query, err);
  if (Failed(err) || key->length != VO_BODY_KEY_SIZE) return;

  if (CipherEncryptSimple(first, key->data, VO_BODY_KEY_SIZE, compressed->data, compressed->length,
                          inner->data, padded) != kCipherOk) {
    return;
  }
  inner->length = padded;

  const int second = SecondLayerCipher(suite);
  const int outer = padded + (second == VO_CIPHER_ARCFOUR ? 0 : kSecondLayerPad);
  // The second layer's key starts at byte 32 of the body key and has the 32 bytes left of its 64.
  const int status = CipherEncryptSimple(second, key->data + 32, VO_BODY_KEY_SIZE - 32, inner->data,
                                         padded, output->data, outer);
  // The cipher writes through the data pointer, so length is set by hand for the encoder to see
  // the bytes.
  output->length = status == kCipherOk ? outer : 0;
  if (output->length == 0) {
    output->clear(output);
    return;
  }

  auto base64 = Slot<VO_SLOT_BASE64_ENCODE>();
  ByteBufferPtr text(base64 != nullptr ? base64(output) : nullptr);
  // Cleared even when encoding failed, so the caller finds either Base64 text or an empty buffer,
  // not raw binary.
  output->clear(output);
  if (text) output->appendBuffer(output, text.get());
}

}  // namespace vraxeg
