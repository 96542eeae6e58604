// The body key. The block values are single-precision sums whose bytes must
// be the same on every build and every party: this unit is compiled without
// floating-point contraction (no fused multiply-add), and refuses fast-math
// and excess precision.
#include <cfloat>
#include <cstring>
#include <vector>

#include "core/error_record.h"
#include "core/owned.h"
#include "core/secret.h"
#include "core/slots.h"
#include "device/security_body.h"
#include "store/store_profile.h"
#include "vraxeg/public_key.h"
#include "vraxeg/store.h"

#if defined(__FAST_MATH__)
#error "the body key needs exact single-precision arithmetic: build without -ffast-math"
#endif
static_assert(FLT_EVAL_METHOD == 0, "the body key needs single precision without excess");
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace vraxeg {
namespace {

// One span is exactly kBlocks * kBlockBytes, and material is extended to at least one span, so the
// blocks DeriveBodyKey reads lie inside the vector. Change these constants together.
constexpr size_t kBlockSpan = 256;
constexpr size_t kHalfSpan = 128;
constexpr int kBlocks = 4;
constexpr int kBlockBytes = 64;

// sqrt(2) / 4, the DC scale of the orthonormal 8-point DCT-II.
constexpr float kDcScale = static_cast<float>(0.35355339059327376220042218105242);

// Each product is its own rounded step: t + x * c must not become one fused
// operation.
float BlockValue(const uint8_t* x) {
  // Only x[0] to x[7] are read. As 8 * kDcScale * kDcScale is 1, the result is the sum of those
  // bytes, give or take rounding: eight bytes of 255 give about 2040. RowByte truncates, so that
  // rounding can decide a key byte and an integer sum is no substitute.
  float t = 0.0f;
  for (int k = 0; k < 8; ++k) {
    const float term = static_cast<float>(x[k]) * kDcScale;
    t = t + term;
  }
  float f = 0.0f;
  for (int k = 0; k < 8; ++k) {
    const float term = kDcScale * t;
    f = f + term;
  }
  return f;
}

// Truncates the quotient and keeps its low eight bits. The step through int32_t matters once the
// quotient passes 255, where a direct conversion to uint8_t is undefined: 2040 / 5 is 408, which
// becomes 152. The divisor must not be zero.
uint8_t RowByte(float value, uint8_t divisor) {
  const float quotient = value / static_cast<float>(divisor);
  return static_cast<uint8_t>(static_cast<int32_t>(quotient) & 0xFF);
}

constexpr int kRowOrder[16] = {0, 7, 1, 6, 2, 5, 3, 4, 4, 3, 5, 2, 6, 1, 7, 0};

void AppendBytes(std::vector<uint8_t>& material, const ByteBuffer* buffer) {
  if (buffer != nullptr && buffer->data != nullptr && buffer->length > 0) {
    material.insert(material.end(), buffer->data, buffer->data + buffer->length);
  }
}

}  // namespace

// Must take the same steps as the loop in DeriveBodyKey, which reserves this size. 300 goes to
// 344, 432 and then 512.
size_t ExtendedMaterialLength(size_t length) {
  while (length % kBlockSpan != 0) {
    const size_t r = length % kBlockSpan;
    if (r < kHalfSpan) {
      length += r;
    } else {
      length += kBlockSpan - r;
    }
  }
  return length;
}

bool DeriveBodyKey(const uint8_t* material, size_t length, int32_t suite,
                   uint8_t out[VO_BODY_KEY_SIZE]) {
  if (material == nullptr || length == 0 || out == nullptr) return false;
  std::vector<uint8_t> extended;
  // With the final size reserved, the vector does not reallocate as it grows, so no stale copy of
  // the material escapes the wipe below.
  extended.reserve(ExtendedMaterialLength(length));
  extended.assign(material, material + length);
  while (extended.size() % kBlockSpan != 0) {
    const size_t r = extended.size() % kBlockSpan;
    // The copy is taken from the front each time: 300 bytes are followed by their first 44, then
    // the first 88, then the first 80.
    const size_t copy = r < kHalfSpan ? r : kBlockSpan - r;
    extended.insert(extended.end(), extended.begin(),
                    extended.begin() + static_cast<std::ptrdiff_t>(copy));
  }
  if (extended.size() >= 2 * kBlockSpan) {
    for (size_t i = 0; i < kBlockSpan; ++i) extended[i] ^= extended[kBlockSpan + i];
  }

  uint8_t key[VO_BODY_KEY_SIZE];
  for (int b = 0; b < kBlocks; ++b) {
    const float value = BlockValue(&extended[static_cast<size_t>(b) * kBlockBytes]);
    uint8_t q[8];
    for (int u = 0; u < 8; ++u) q[u] = RowByte(value, profile::kRowDivisors[u]);
    for (int i = 0; i < 16; ++i) key[b * 16 + i] = q[kRowOrder[i]];
  }

  const auto s = static_cast<uint32_t>(suite);
  const uint8_t b0 = s & 0xFF, b1 = (s >> 8) & 0xFF, b2 = (s >> 16) & 0xFF, b3 = s >> 24;
  for (int i = 0; i < 16; ++i) {
    // key[i] and key[i + 32] must change first, since the lines after them mix in the new values.
    // b0 then cancels out: key[i + 16] takes in the old key[i] and b1, and likewise key[i + 48]
    // the old key[i + 32] and b3.
    key[i] ^= b0 ^ b1;
    key[i + 16] ^= key[i] ^ b0;
    key[i + 32] ^= b2 ^ b3;
    key[i + 48] ^= key[i + 32] ^ b2;
  }
  std::memcpy(out, key, sizeof(key));
  SecureWipe(key, sizeof(key));
  SecureWipe(extended.data(), extended.size());
  return true;
}

// Appends the derived key to key, or nothing if a required part is missing. The parts must be
// joined in the order GatherBodyKeyMaterial uses, or the opening side derives another key.
void AppendSecBodyKey(ByteBuffer* key, ByteBuffer* keyText, int32_t suite, StoreQuery* query,
                      ErrorRecord* err) {
  if (err == nullptr) return;
  ResetErrorRecord(err, kSecBodyKeyTag, 6);
  if (key == nullptr || keyText == nullptr || query == nullptr) return;

  auto getPublicKey = Slot<VO_SLOT_GET_PUBLIC_KEY>();
  if (getPublicKey == nullptr) return;
  SecretBuffer publicKey(getPublicKey(err));
  if (!publicKey || Failed(err)) return;

  SecretBuffer secret;
  if (query->extData != nullptr) {
    secret.reset(g_newByte());
    if (!secret) return;
    secret->append(secret.get(), reinterpret_cast<const VoUInt8*>(query->extData),
                   static_cast<int>(std::strlen(query->extData)));
  } else {
    auto getAppKey = Slot<VO_SLOT_GET_APP_KEY>();
    if (getAppKey == nullptr) return;
    // Index -1 becomes 0 for this lookup only; the copy keeps the caller's query unchanged.
    StoreQuery lookup = *query;
    if (lookup.index == -1) lookup.index = 0;
    secret.reset(getAppKey(&lookup, err));
    if (!secret || Failed(err)) return;
  }

  SecretBuffer imei(g_newByte());
  SecretBuffer imsi(g_newByte());
  if (!imei || !imsi) return;
  auto appendIds = Slot<VO_SLOT_APPEND_DEVICE_IDS>();
  if (appendIds != nullptr) appendIds(imei.get(), imsi.get());

  // Reserving the whole sum avoids a reallocation that would leave secret bytes behind unwiped. A
  // negative keyText length counts as zero, and AppendBytes skips it too.
  const size_t gathered = static_cast<size_t>(imei->length) + static_cast<size_t>(imsi->length) +
                          static_cast<size_t>(keyText->length > 0 ? keyText->length : 0) +
                          static_cast<size_t>(publicKey->length) +
                          static_cast<size_t>(secret->length);
  std::vector<uint8_t> material;
  material.reserve(gathered);
  AppendBytes(material, imei.get());
  AppendBytes(material, imsi.get());
  AppendBytes(material, keyText);
  AppendBytes(material, publicKey.get());
  AppendBytes(material, secret.get());

  uint8_t derived[VO_BODY_KEY_SIZE];
  if (DeriveBodyKey(material.data(), material.size(), suite, derived)) {
    key->append(key, derived, VO_BODY_KEY_SIZE);
  }
  SecureWipe(derived, sizeof(derived));
  if (!material.empty()) SecureWipe(material.data(), material.size());
}

}  // namespace vraxeg
