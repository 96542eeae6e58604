// The public key the store fuzz targets decode under; their seed images
// were packed for it. A runtime of the target's own holds it in its key
// cache: no slot is replaced.
#ifndef VRAXEG_FUZZ_FUZZ_STORE_KEY_H_
#define VRAXEG_FUZZ_FUZZ_STORE_KEY_H_

#include <cstdint>
#include <string>

#include "core/owned.h"
#include "store/public_key_cache.h"
#include "store/runtime.h"

namespace vraxeg::fuzz {

// 141 bytes shaped like a certificate key of 1024 bits (0x00, then the DER
// header of an RSA public key, then a fixed pseudo-random modulus).
inline const std::string& FuzzPublicKey() {
  static const std::string key = [] {
    std::string k("\x00\x30\x81\x89\x02\x81\x81\x00", 8);
    uint32_t x = 0x2545F491u;
    while (k.size() < 136) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      k += static_cast<char>(x & 0xFF);
    }
    k += std::string("\x02\x03\x01\x00\x01", 5);
    return k;
  }();
  return key;
}

inline void FuzzKeyProvider(ByteBuffer* out, ErrorRecord*, void*) {
  const std::string& key = FuzzPublicKey();
  out->append(out, reinterpret_cast<const VoUInt8*>(key.data()), static_cast<int>(key.size()));
}

// FuzzRuntime: a runtime of its own whose key cache takes FuzzPublicKey().
class FuzzRuntime {
 public:
  FuzzRuntime() { SetKeyProvider(own_.runtime(), &FuzzKeyProvider, nullptr); }
  FuzzRuntime(const FuzzRuntime&) = delete;
  FuzzRuntime& operator=(const FuzzRuntime&) = delete;

  Runtime& get() { return own_.runtime(); }
  PairPool& pairPool() { return own_.pairPool(); }

 private:
  OwnRuntime own_;
};

}  // namespace vraxeg::fuzz

#endif  // VRAXEG_FUZZ_FUZZ_STORE_KEY_H_
