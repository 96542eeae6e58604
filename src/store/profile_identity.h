// The identity of a profile: its name and a fingerprint of its values.
// The library and the tool carry the identity of the profile they were
// built with, so that a library, a tool and a profile header can be matched
// without showing a single constant. The fingerprint is one-way: it names
// the values and reveals none of them.
#ifndef VRAXEG_STORE_PROFILE_IDENTITY_H_
#define VRAXEG_STORE_PROFILE_IDENTITY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/store_profile.h"

namespace vraxeg::profile {

// ProfileConstant: one constant as the fingerprint reads it: its name and
// its values widened to int64 (a text: its bytes without the final 0).
struct ProfileConstant {
  std::string_view name;
  const int64_t* values;
  size_t count;
};

inline constexpr size_t kFingerprintDigits = 32;
using FingerprintText = std::array<char, kFingerprintDigits + 1>;  // hex digits and a 0

// Sha256: SHA-256 (FIPS 180-4) over bytes fed one at a time, usable in
// constant expressions so that the fingerprint is data of the build.
class Sha256 {
 public:
  constexpr Sha256() = default;
  constexpr void Add(uint8_t byte) {
    block_[used_++] = byte;
    ++length_;
    if (used_ == 64) Compress();
  }
  constexpr void Add(std::string_view text) {
    for (char c : text) Add(static_cast<uint8_t>(c));
  }
  // Finish returns the digest; the object is spent.
  constexpr std::array<uint8_t, 32> Finish() {
    const uint64_t bits = length_ * 8;
    Add(0x80);
    while (used_ != 56) Add(0);
    for (int i = 7; i >= 0; --i) Add(static_cast<uint8_t>(bits >> (8 * i)));
    std::array<uint8_t, 32> digest{};
    for (size_t i = 0; i < 32; ++i)
      digest[i] = static_cast<uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
  }

 private:
  static constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  constexpr void Compress();

  std::array<uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<uint8_t, 64> block_{};
  size_t used_ = 0;
  uint64_t length_ = 0;
};

constexpr void Sha256::Compress() {
  constexpr uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  uint32_t w[64] = {};
  for (int i = 0; i < 16; ++i) {
    w[i] = (uint32_t{block_[4 * i]} << 24) | (uint32_t{block_[4 * i + 1]} << 16) |
           (uint32_t{block_[4 * i + 2]} << 8) | uint32_t{block_[4 * i + 3]};
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::array<uint32_t, 8> v = state_;
  for (int i = 0; i < 64; ++i) {
    const uint32_t s1 = Rotr(v[4], 6) ^ Rotr(v[4], 11) ^ Rotr(v[4], 25);
    const uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
    const uint32_t s0 = Rotr(v[0], 2) ^ Rotr(v[0], 13) ^ Rotr(v[0], 22);
    const uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    const uint32_t t2 = s0 + maj;
    v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
  }
  for (size_t i = 0; i < 8; ++i) state_[i] += v[i];
  used_ = 0;
}

// FingerprintOf: the first 16 bytes, as lower-case hex, of the SHA-256 of
// "VRAXeg profile 1\n" followed, for each constant in the order given, by
// its name, '=', its values in decimal separated by ',', and a line feed.
// The name of the profile and its development flag are not part of it.
constexpr FingerprintText FingerprintOf(const ProfileConstant* constants, size_t count) {
  Sha256 hash;
  hash.Add("VRAXeg profile 1\n");
  for (size_t c = 0; c < count; ++c) {
    hash.Add(constants[c].name);
    hash.Add('=');
    for (size_t i = 0; i < constants[c].count; ++i) {
      if (i > 0) hash.Add(',');
      const int64_t value = constants[c].values[i];
      uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                     : static_cast<uint64_t>(value);
      if (value < 0) hash.Add('-');
      char digits[20] = {};
      int n = 0;
      do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
      } while (magnitude != 0);
      while (n > 0) hash.Add(static_cast<uint8_t>(digits[--n]));
    }
    hash.Add('\n');
  }
  const std::array<uint8_t, 32> digest = hash.Finish();
  FingerprintText text{};
  constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < kFingerprintDigits / 2; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return text;
}

namespace identity_detail {

template <typename T, size_t N>
constexpr std::array<int64_t, N> Widened(const T (&values)[N]) {
  std::array<int64_t, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<int64_t>(values[i]);
  return out;
}

template <size_t N>
constexpr std::array<int64_t, N - 1> TextBytes(const char (&text)[N]) {
  std::array<int64_t, N - 1> out{};
  for (size_t i = 0; i + 1 < N; ++i) out[i] = static_cast<uint8_t>(text[i]);
  return out;
}

inline constexpr auto kOffsetTableValues = Widened(kOffsetTable);
inline constexpr auto kMaskBytesValues = Widened(kMaskBytes);
inline constexpr auto kFixedRecordKeyValues = Widened(kFixedRecordKey);
inline constexpr auto kFixedRecordBytesValues = Widened(kFixedRecordBytes);
inline constexpr auto kCheckRecordKeyValues = Widened(kCheckRecordKey);
inline constexpr auto kItemKeyTableValues = Widened(kItemKeyTable);
inline constexpr std::array<int64_t, 1> kFoldAValues = {kFoldA};
inline constexpr std::array<int64_t, 1> kFoldBValues = {kFoldB};
inline constexpr std::array<int64_t, 1> kFoldCValues = {kFoldC};
inline constexpr std::array<int64_t, 1> kFoldMValues = {kFoldM};
inline constexpr std::array<int64_t, 1> kRotateRValues = {kRotateR};
inline constexpr auto kRowDivisorsValues = Widened(kRowDivisors);
inline constexpr auto kSafeExtendReceiverKeyValues = TextBytes(kSafeExtendReceiverKey);
inline constexpr auto kSignMixedPatternValues = Widened(kSignMixedPattern);
inline constexpr std::array<int64_t, 1> kSignMixedModulusValues = {kSignMixedModulus};

}  // namespace identity_detail

template <size_t N>
constexpr ProfileConstant Constant(std::string_view name, const std::array<int64_t, N>& values) {
  return {name, values.data(), N};
}

// kBuildConstants: the constants of the build's profile, in fingerprint
// order. A profile header defines exactly these names.
inline constexpr ProfileConstant kBuildConstants[] = {
    Constant("kOffsetTable", identity_detail::kOffsetTableValues),
    Constant("kMaskBytes", identity_detail::kMaskBytesValues),
    Constant("kFixedRecordKey", identity_detail::kFixedRecordKeyValues),
    Constant("kFixedRecordBytes", identity_detail::kFixedRecordBytesValues),
    Constant("kCheckRecordKey", identity_detail::kCheckRecordKeyValues),
    Constant("kItemKeyTable", identity_detail::kItemKeyTableValues),
    Constant("kFoldA", identity_detail::kFoldAValues),
    Constant("kFoldB", identity_detail::kFoldBValues),
    Constant("kFoldC", identity_detail::kFoldCValues),
    Constant("kFoldM", identity_detail::kFoldMValues),
    Constant("kRotateR", identity_detail::kRotateRValues),
    Constant("kRowDivisors", identity_detail::kRowDivisorsValues),
    Constant("kSafeExtendReceiverKey", identity_detail::kSafeExtendReceiverKeyValues),
    Constant("kSignMixedPattern", identity_detail::kSignMixedPatternValues),
    Constant("kSignMixedModulus", identity_detail::kSignMixedModulusValues),
};

inline constexpr size_t kBuildConstantCount = sizeof(kBuildConstants) / sizeof(kBuildConstants[0]);

// kBuildFingerprint: the fingerprint of the build's profile.
inline constexpr FingerprintText kBuildFingerprint =
    FingerprintOf(kBuildConstants, kBuildConstantCount);

// kDevelopmentFingerprint: the fingerprint of the committed development
// profile's values, whatever name a copy of them carries.
inline constexpr std::string_view kDevelopmentFingerprint = "4014a4300592cf829ff8fa30962aa859";

// IsDevelopmentBuild: the build's profile is the development one, by its
// own flag or by its values.
constexpr bool IsDevelopmentBuild() {
  return kIsDevelopmentProfile ||
         std::string_view(kBuildFingerprint.data(), kFingerprintDigits) == kDevelopmentFingerprint;
}

// CarriedName and CarriedFingerprint: the identity as the note of this
// binary holds it (see profile_identity.cc), for what reports it.
std::string_view CarriedName();
std::string_view CarriedFingerprint();

}  // namespace vraxeg::profile

#endif  // VRAXEG_STORE_PROFILE_IDENTITY_H_
