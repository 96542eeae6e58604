// RsaPublicTransform on fuzzed key texts. Invariant: the output is cleared
// exactly when the key text is malformed (no line feed, an empty part, a
// character that is not a hex digit, a part over 128 bytes) or a chunk does
// not fit the key; otherwise every block equals a slow reference
// exponentiation written here (shift-and-add multiplication).
//
// Input: byte 0 is the message length, byte 1 seeds the message bytes, the
// rest up to the first NUL is the key text.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/rsa.h"

namespace {

constexpr size_t kWords = 34;  // room for 2n with n below 2^1024
using Big = std::array<uint32_t, kWords>;

bool Geq(const Big& a, const Big& b) {
  for (size_t i = kWords; i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return true;
}

void Sub(Big& a, const Big& b) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < kWords; ++i) {
    const uint64_t d = static_cast<uint64_t>(a[i]) - b[i] - borrow;
    a[i] = static_cast<uint32_t>(d);
    borrow = (d >> 63) & 1;
  }
}

void Add(Big& a, const Big& b) {
  uint64_t carry = 0;
  for (size_t i = 0; i < kWords; ++i) {
    carry += static_cast<uint64_t>(a[i]) + b[i];
    a[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
}

void Double(Big& a) {
  uint32_t carry = 0;
  for (size_t i = 0; i < kWords; ++i) {
    const uint32_t next = a[i] >> 31;
    a[i] = (a[i] << 1) | carry;
    carry = next;
  }
}

int BitLength(const Big& a) {
  for (size_t i = kWords; i-- > 0;) {
    if (a[i] != 0) return static_cast<int>(32 * i) + 32 - __builtin_clz(a[i]);
  }
  return 0;
}

bool Bit(const Big& a, int k) { return (a[k / 32] >> (k % 32)) & 1; }

// a * b mod n for a, b < n.
Big MulMod(const Big& a, const Big& b, const Big& n) {
  Big r{};
  for (int k = BitLength(a); k-- > 0;) {
    Double(r);
    if (Geq(r, n)) Sub(r, n);
    if (Bit(a, k)) {
      Add(r, b);
      if (Geq(r, n)) Sub(r, n);
    }
  }
  return r;
}

Big PowMod(const Big& m, const Big& e, const Big& n) {
  Big r{};
  r[0] = 1;
  if (Geq(r, n)) r[0] = 0;  // 1 mod n is 0 for n = 1
  for (int k = BitLength(e); k-- > 0;) {
    r = MulMod(r, r, n);
    if (Bit(e, k)) r = MulMod(r, m, n);
  }
  return r;
}

Big FromBytes(const unsigned char* p, size_t n) {
  Big v{};
  for (size_t i = 0; i < n; ++i) {
    const size_t fromEnd = n - 1 - i;
    v[fromEnd / 4] |= static_cast<uint32_t>(p[i]) << (8 * (fromEnd % 4));
  }
  return v;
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
  const Big n = parse == Parse::kOk ? FromBytes(modulus.data(), modulus.size()) : Big{};
  const Big e = parse == Parse::kOk ? FromBytes(exponent.data(), exponent.size()) : Big{};
  // Long exponents make the reference too slow; their blocks are checked
  // for presence and size only.
  const bool checkValues = BitLength(e) <= 40;

  bool cleared = parse == Parse::kTooLong;
  std::vector<unsigned char> want = {'Z'};
  if (!cleared) {
    for (size_t pos = 0; pos < length; pos += 127) {
      const size_t count = std::min<size_t>(127, length - pos);
      const Big m = FromBytes(message.data() + pos, count);
      if (count + 1 > k || Geq(m, n)) {
        cleared = true;
        break;
      }
      std::vector<unsigned char> block(128, 0);
      if (checkValues) {
        const Big c = PowMod(m, e, n);
        for (size_t i = 0; i < k; ++i) {
          const size_t fromEnd = k - 1 - i;
          block[i] = static_cast<unsigned char>(c[fromEnd / 4] >> (8 * (fromEnd % 4)));
        }
      }
      want.insert(want.end(), block.begin(), block.end());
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
  } else if (checkValues && std::memcmp(output->data, want.data(), want.size()) != 0) {
    Fail("block differs from the reference");
  }
  g_freeByte(input);
  g_freeByte(output);
  return 0;
}
