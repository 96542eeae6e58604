// The receiver's private-key reader. Byte 0 picks what the rest is:
//   0: a PEM text. Without "PRIVATE KEY-----" in it there is no block.
//   1: DER. It reads as it does wrapped in PEM under either label (bit 1
//      of byte 0 picks one).
// Either way the key is written only when it is read; a key read has a
// modulus of the bits it claims and exponents that undo each other on 2
// under libgcrypt's arithmetic, and read from DER its numbers stand in it.
#include <gcrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/owned.h"
#include "fuzz_buffers.h"
#include "store/envelope_opener.h"
#include "vraxeg/encoding.h"

namespace {

using vraxeg::KeyReadStatus;
using vraxeg::RsaPrivateKey;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

struct MpiDeleter {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiDeleter>;

Mpi FromNumber(const uint8_t* number) {
  gcry_mpi_t mpi = nullptr;
  if (gcry_mpi_scan(&mpi, GCRYMPI_FMT_USG, number, 128, nullptr) != 0) std::abort();
  return Mpi(mpi);
}

// The significant bytes of a 128-byte number.
std::string_view Significant(const uint8_t* number) {
  size_t start = 0;
  while (start < 127 && number[start] == 0) ++start;
  return std::string_view(reinterpret_cast<const char*>(number) + start, 128 - start);
}

RsaPrivateKey Sentinel() {
  RsaPrivateKey key;
  key.bits = 4242;
  std::memset(key.modulus, 0xA5, sizeof(key.modulus));
  return key;
}

bool Same(const RsaPrivateKey& a, const RsaPrivateKey& b) {
  return a.bits == b.bits && std::memcmp(a.modulus, b.modulus, 128) == 0 &&
         std::memcmp(a.publicExponent, b.publicExponent, 128) == 0 &&
         std::memcmp(a.privateExponent, b.privateExponent, 128) == 0;
}

// der: the bytes the key was read from, when they are at hand.
void CheckKey(KeyReadStatus status, const RsaPrivateKey& key, const std::string_view* der) {
  if (status != KeyReadStatus::kOk) {
    Check(Same(key, Sentinel()), "a key not read is not written");
    return;
  }
  for (const uint8_t* number : {key.modulus, key.publicExponent, key.privateExponent}) {
    Check(der == nullptr || der->find(Significant(number)) != std::string_view::npos,
          "numbers from the DER");
  }
  const Mpi n = FromNumber(key.modulus), e = FromNumber(key.publicExponent),
            d = FromNumber(key.privateExponent);
  Check(gcry_mpi_get_nbits(n.get()) == key.bits, "bits of the modulus");
  const Mpi two(gcry_mpi_set_ui(nullptr, 2)), sealed(gcry_mpi_new(0)), back(gcry_mpi_new(0));
  gcry_mpi_powm(sealed.get(), two.get(), e.get(), n.get());
  gcry_mpi_powm(back.get(), sealed.get(), d.get(), n.get());
  Check(gcry_mpi_cmp_ui(back.get(), 2) == 0, "the exponents undo each other");
}

std::string Pem(std::string_view label, std::string_view der) {
  vraxeg::ByteBufferPtr text(_h_x_2_e_(vraxeg::fuzz::BufferOf(std::string(der)).get()));
  if (text == nullptr) std::abort();
  std::string body = vraxeg::fuzz::Bytes(text.get());
  for (size_t at = 64; at < body.size(); at += 65) body.insert(at, "\n");
  return "-----BEGIN " + std::string(label) + "-----\n" + body + "\n-----END " +
         std::string(label) + "-----\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = gcry_check_version(nullptr) != nullptr;
  if (!ready) std::abort();
  if (size < 1 || size > 8192) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  RsaPrivateKey key = Sentinel();
  if (data[0] % 2 == 0) {
    const KeyReadStatus status = vraxeg::ReadRsaPrivateKeyPem(rest, &key);
    if (rest.find("PRIVATE KEY-----") == std::string_view::npos) {
      Check(status == KeyReadStatus::kNoPemBlock, "no label, no block");
    }
    CheckKey(status, key, nullptr);  // the DER is in the text as base64
    return 0;
  }
  const KeyReadStatus status = vraxeg::ReadRsaPrivateKeyDer(data + 1, size - 1, &key);
  CheckKey(status, key, &rest);
  // An empty block decodes to nothing, not to empty DER.
  const KeyReadStatus pemStatus = rest.empty() ? KeyReadStatus::kNotBase64 : status;
  // Each read checks the key's exponents: one label per input is enough.
  const std::string_view label = data[0] & 2 ? "RSA PRIVATE KEY" : "PRIVATE KEY";
  RsaPrivateKey wrapped = Sentinel();
  Check(vraxeg::ReadRsaPrivateKeyPem(Pem(label, rest), &wrapped) == pemStatus,
        "PEM reads as its DER");
  Check(Same(wrapped, key), "PEM gives the DER's key");
  return 0;
}
