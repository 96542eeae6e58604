// DecryptWithDerivedKey over arbitrary texts: it reports -45 exactly when
// the text is not base64, and otherwise appends what the raw AES-128 ECB
// decryption leaves after the cipher facade's padding rule; a properly
// padded result encrypts back to the same ciphertext. Encrypting the bytes
// themselves and decrypting the text gives them back.
//
// Input: a length byte for A, one for B (each taken mod 32), A, B, payload.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error_record.h"
#include "core/owned.h"
#include "fuzz_buffers.h"
#include "store/derived_key.h"
#include "vraxeg/cipher.h"
#include "vraxeg/encoding.h"
#include "vraxeg/global_name.h"

namespace {

using vraxeg::ByteBufferPtr;
using vraxeg::fuzz::BufferOf;
using vraxeg::fuzz::Bytes;

ByteBuffer* FixedPublicKey(ErrorRecord* err) {
  vraxeg::ResetErrorRecord(err, "__SI_b__", 6);
  static const uint8_t kKey[] = {0x00, 0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x40, 0x41, 0x42};
  ByteBuffer* bb = g_newByte();
  if (bb != nullptr) bb->append(bb, kKey, sizeof(kKey));
  return bb;
}

void Require(bool ok) {
  if (!ok) abort();
}

// The facade's PKCS #7 removal: a last byte q of 0 keeps everything; q up
// to the length with q bytes of q removes them; anything else gives nothing.
std::string Unpad(const std::string& plain) {
  if (plain.empty()) return "";
  const size_t q = static_cast<uint8_t>(plain.back());
  if (q == 0) return plain;
  if (q > plain.size()) return "";
  for (size_t i = 0; i < q; ++i) {
    if (static_cast<uint8_t>(plain[plain.size() - 1 - i]) != q) return "";
  }
  return plain.substr(0, plain.size() - q);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GlobalName[VO_SLOT_GET_PUBLIC_KEY] = reinterpret_cast<VoSlot>(&FixedPublicKey);
  if (size < 2) return 0;
  const size_t la = data[0] % 32, lb = data[1] % 32;
  if (size < 2 + la + lb) return 0;
  const std::string a(reinterpret_cast<const char*>(data + 2), la);
  const std::string b(reinterpret_cast<const char*>(data + 2 + la), lb);
  const std::string payload(reinterpret_cast<const char*>(data + 2 + la + lb), size - 2 - la - lb);

  ErrorRecord err = {};
  ByteBufferPtr out(g_newByte());
  vraxeg::DecryptWithDerivedKey(BufferOf(a).get(), BufferOf(b).get(), BufferOf(payload).get(),
                                out.get(), &err);
  if (payload.empty()) {
    Require(err.code == -2 && err.extra == 4);
    return 0;
  }
  ByteBufferPtr decoded(_h_x_3_e_(BufferOf(payload).get()));
  Require((err.code == -45) == (decoded == nullptr));
  Require(err.code == 0 || err.code == -45);
  if (decoded == nullptr) {
    Require(out->length == 0);
  } else {
    vraxeg::CText key(vraxeg::DerivedKey(BufferOf(a).get(), BufferOf(b).get(), &err));
    Require(key != nullptr);
    std::string plain;
    const int n = decoded->length;
    if (n > 0 && n % 16 == 0) {
      plain.assign(static_cast<size_t>(n), '\0');
      int length = n;
      CipherJob job = {VO_CIPHER_AES128,
                       VO_CIPHER_MODE_ECB,
                       0,
                       VO_CIPHER_PADDING_NONE,
                       nullptr,
                       0,
                       reinterpret_cast<const VoUInt8*>(key.get()),
                       16,
                       decoded->data,
                       n,
                       reinterpret_cast<VoUInt8*>(plain.data()),
                       &length};
      Require(_a_g_8g_m_ode_mp_(&job) == 0 && length == n);
    }
    const std::string expected = Unpad(plain);
    Require(Bytes(out.get()) == expected);
    const size_t q = plain.empty() ? 0 : static_cast<uint8_t>(plain.back());
    if (!expected.empty() && q >= 1 && q <= 16) {
      ByteBufferPtr again(g_newByte());
      vraxeg::EncryptWithDerivedKey(BufferOf(a).get(), BufferOf(b).get(), BufferOf(expected).get(),
                                    again.get(), &err);
      Require(err.code == 0);
      ByteBufferPtr reDecoded(_h_x_3_e_(again.get()));
      Require(reDecoded != nullptr && Bytes(reDecoded.get()) == Bytes(decoded.get()));
    }
  }

  // The payload's bytes as data: encryption and decryption undo each other.
  ByteBufferPtr sealed(g_newByte()), back(g_newByte());
  vraxeg::EncryptWithDerivedKey(BufferOf(a).get(), BufferOf(b).get(), BufferOf(payload).get(),
                                sealed.get(), &err);
  Require(err.code == 0 &&
          sealed->length == static_cast<int>((payload.size() / 16 + 1) * 16 + 2) / 3 * 4);
  vraxeg::DecryptWithDerivedKey(BufferOf(a).get(), BufferOf(b).get(), sealed.get(), back.get(),
                                &err);
  Require(err.code == 0 && Bytes(back.get()) == payload);
  return 0;
}
