// RsaPublicTransform on fuzzed key texts. Invariant: the output is cleared
// exactly when the key text is malformed (no line feed, an empty part, a
// character that is not a hex digit, a part over 128 bytes) or a chunk does
// not fit the key; otherwise every block equals libgcrypt's modular
// exponentiation of the chunk.
//
// Input: byte 0 is the message length, byte 1 seeds the message bytes, the
// rest up to the first NUL is the key text.
#include <gcrypt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/rsa.h"

namespace {

struct MpiDeleter {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiDeleter>;

Mpi FromBytes(const unsigned char* p, size_t n) {
  gcry_mpi_t mpi = nullptr;
  if (n == 0) return Mpi(gcry_mpi_new(0));
  if (gcry_mpi_scan(&mpi, GCRYMPI_FMT_USG, p, n, nullptr) != 0) std::abort();
  return Mpi(mpi);
}

// The value of mpi as k big-endian bytes (it fits: it is below a k-byte
// modulus).
std::vector<unsigned char> ToBytes(gcry_mpi_t mpi, size_t k) {
  std::vector<unsigned char> out(k, 0);
  size_t written = 0;
  unsigned char buffer[256];
  if (gcry_mpi_print(GCRYMPI_FMT_USG, buffer, sizeof(buffer), &written, mpi) != 0 || written > k) {
    std::abort();
  }
  std::memcpy(out.data() + (k - written), buffer, written);
  return out;
}

enum class Parse { kOk, kZeroKey, kTooLong };

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One part, as the rules read it; bytes are big-endian.
Parse ReadPart(const std::string& part, std::vector<unsigned char>* bytes) {
  if (part.empty()) return Parse::kZeroKey;
  for (char c : part) {
    if (HexValue(c) < 0) return Parse::kZeroKey;
  }
  const std::string digits = (part.size() % 2 ? "0" : "") + part;
  if (digits.size() / 2 > 128) return Parse::kTooLong;
  bytes->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes->push_back(
        static_cast<unsigned char>(16 * HexValue(digits[i]) + HexValue(digits[i + 1])));
  }
  return Parse::kOk;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = gcry_check_version(nullptr) != nullptr;
  if (!ready) std::abort();
  if (size < 2) return 0;
  const size_t length = data[0];
  std::vector<unsigned char> message(length);
  for (size_t i = 0; i < length; ++i) message[i] = static_cast<unsigned char>(data[1] + 37 * i);
  const std::string keyText(reinterpret_cast<const char*>(data + 2),
                            strnlen(reinterpret_cast<const char*>(data + 2), size - 2));

  // The expected outcome.
  Parse parse = Parse::kZeroKey;
  std::vector<unsigned char> modulus, exponent;
  const size_t lineFeed = keyText.find('\n');
  if (lineFeed != std::string::npos) {
    parse = ReadPart(keyText.substr(0, lineFeed), &modulus);
    if (parse == Parse::kOk) parse = ReadPart(keyText.substr(lineFeed + 1), &exponent);
  }
  const size_t k = parse == Parse::kOk ? modulus.size() : 0;
  const Mpi n = FromBytes(modulus.data(), k);
  const Mpi e = FromBytes(exponent.data(), parse == Parse::kOk ? exponent.size() : 0);

  bool cleared = parse == Parse::kTooLong;
  std::vector<unsigned char> want = {'Z'};
  if (!cleared) {
    for (size_t pos = 0; pos < length; pos += 127) {
      const size_t count = std::min<size_t>(127, length - pos);
      const Mpi m = FromBytes(message.data() + pos, count);
      if (count + 1 > k || gcry_mpi_cmp(m.get(), n.get()) >= 0) {
        cleared = true;
        break;
      }
      const Mpi c(gcry_mpi_new(0));
      gcry_mpi_powm(c.get(), m.get(), e.get(), n.get());
      gcry_mpi_mod(c.get(), c.get(), n.get());  // 1 for a zero exponent, also mod 1
      const std::vector<unsigned char> value = ToBytes(c.get(), k);
      want.insert(want.end(), value.begin(), value.end());
      want.insert(want.end(), 128 - k, 0);
    }
  }

  ByteBuffer* input = g_newByte();
  ByteBuffer* output = g_newByte();
  input->append(input, message.data(), static_cast<int>(message.size()));
  output->appendByte(output, 'Z');
  _SaGMd__(input, keyText.c_str(), output);

  if (cleared) {
    if (output->length != 0) Fail("output kept although the key or a chunk is bad");
  } else if (output->length != static_cast<int>(want.size())) {
    Fail("output length");
  } else if (std::memcmp(output->data, want.data(), want.size()) != 0) {
    Fail("block differs from the reference");
  }
  g_freeByte(input);
  g_freeByte(output);
  return 0;
}
