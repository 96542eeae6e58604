// One security-body token for a 1 KB payload (gathering the records and the
// property section, compression, the body key, both cipher layers, base64
// and the prefix) against the same body's compression and its two cipher
// layers done alone. The store's key lookups are stand-ins, and no host
// property file is named, so the property reads cost what a device's
// property service does rather than a file read each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/compress.h"
#include "core/owned.h"
#include "core/slots.h"
#include "crypto/cipher.h"
#include "device/device_properties.h"
#include "device/security_body.h"
#include "vraxeg/cipher.h"
#include "vraxeg/device.h"

namespace {

constexpr int32_t kSuite = 0x00010001;  // AES-128, then CAST5
const char kPublicKey[] =
    "0\x82\x01\n\x02\x82\x01\x01\x00 public key bytes of the bench, long enough to be a key";
const char kAppKey[] = "bench-app-key";

ByteBuffer* PublicKey(ErrorRecord*) {
  ByteBuffer* key = g_newByte();
  key->append(key, reinterpret_cast<const VoUInt8*>(kPublicKey), sizeof(kPublicKey) - 1);
  return key;
}

ByteBuffer* AppKey(StoreQuery*, ErrorRecord*) {
  ByteBuffer* key = g_newByte();
  key->append(key, reinterpret_cast<const VoUInt8*>(kAppKey), sizeof(kAppKey) - 1);
  return key;
}

std::vector<VoUInt8> Payload(size_t size) {
  std::vector<VoUInt8> out(size);
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<VoUInt8>("profile payload "[i % 16] + i / 97);
  return out;
}

// The plain body as getSecBodyDataNative builds it; the media figures are
// those of a device without the utility class.
void BuildPlainBody(ByteBuffer* plain, const std::vector<VoUInt8>& payload) {
  VoResourceUsage usage;
  VoReservedRecord reserved;
  MediaRecord media{-1, -1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, {0, 0}};
  vraxeg::ReadResourceUsage(&usage);
  vraxeg::AppendUsageRecord(&usage, plain);
  vraxeg::AppendReservedRecord(vraxeg::ClearReservedRecord(&reserved), plain);
  vraxeg::AppendMediaRecord(&media, plain);
  plain->append(plain, payload.data(), static_cast<int>(payload.size()));
  vraxeg::AppendPropertySection(plain);
}

// SlotOverride puts a routine into a slot for one benchmark and gives the
// slot back: the store benchmarks that run later need the real key.
class SlotOverride {
 public:
  SlotOverride(int slot, VoSlot routine) : slot_(slot), saved_(GlobalName[slot]) {
    GlobalName[slot] = routine;
  }
  ~SlotOverride() { GlobalName[slot_] = saved_; }
  SlotOverride(const SlotOverride&) = delete;
  SlotOverride& operator=(const SlotOverride&) = delete;

 private:
  int slot_;
  VoSlot saved_;
};

void BM_TokenOurs(benchmark::State& state) {
  const SlotOverride publicKey(VO_SLOT_GET_PUBLIC_KEY, reinterpret_cast<VoSlot>(&PublicKey));
  const SlotOverride appKey(VO_SLOT_GET_APP_KEY, reinterpret_cast<VoSlot>(&AppKey));
  const std::vector<VoUInt8> payload = Payload(static_cast<size_t>(state.range(0)));
  vraxeg::ByteBufferPtr keyText = vraxeg::NewByteBuffer();
  keyText->append(keyText.get(), reinterpret_cast<const VoUInt8*>("bench-key-text"), 14);
  auto seal = vraxeg::Slot<VO_SLOT_SEAL_BODY>();
  for ([[maybe_unused]] auto _ : state) {
    vraxeg::ByteBufferPtr plain = vraxeg::NewByteBuffer();
    BuildPlainBody(plain.get(), payload);
    vraxeg::ByteBufferPtr compressed = vraxeg::NewByteBuffer();
    vraxeg::CompressWithLength(plain.get(), compressed.get());
    vraxeg::ByteBufferPtr output =
        vraxeg::NewByteBuffer(vraxeg::SealedSize(compressed->length, kSuite) + 24);
    StoreQuery query{0, 0, 0, nullptr, VO_STORE_QUERY_KIND_UNSET, nullptr, nullptr};
    ErrorRecord err{};
    seal(compressed.get(), keyText.get(), kSuite, output.get(), &query, &err);
    plain->clear(plain.get());
    plain->append(plain.get(), reinterpret_cast<const VoUInt8*>("1.1"), 3);
    plain->appendBuffer(plain.get(), output.get());
    if (output->length == 0) state.SkipWithError("no token");
    benchmark::DoNotOptimize(plain->data);
  }
}

void BM_TokenReference(benchmark::State& state) {
  const std::vector<VoUInt8> payload = Payload(static_cast<size_t>(state.range(0)));
  vraxeg::ByteBufferPtr plain = vraxeg::NewByteBuffer();
  BuildPlainBody(plain.get(), payload);
  std::vector<VoUInt8> key(64);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<VoUInt8>(i * 29 + 7);
  const int first = vraxeg::FirstLayerCipher(kSuite);
  const int second = vraxeg::SecondLayerCipher(kSuite);
  for ([[maybe_unused]] auto _ : state) {
    vraxeg::ByteBufferPtr compressed = vraxeg::NewByteBuffer();
    vraxeg::CompressWithLength(plain.get(), compressed.get());
    const int padded = 16 * (compressed->length / 16 + 1);
    std::vector<VoUInt8> inner(static_cast<size_t>(padded));
    std::vector<VoUInt8> outer(static_cast<size_t>(padded + 8));
    const int a = vraxeg::CipherEncryptSimple(first, key.data(), 64, compressed->data,
                                              compressed->length, inner.data(), padded);
    const int b = vraxeg::CipherEncryptSimple(second, key.data() + 32, 32, inner.data(), padded,
                                              outer.data(), padded + 8);
    if (a != 0 || b != 0) state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(outer.data());
  }
}

}  // namespace

BENCHMARK(BM_TokenOurs)->Name("security_body/ours")->Arg(1024);
BENCHMARK(BM_TokenReference)->Name("security_body/reference")->Arg(1024);
