// The public key the store fuzz targets decode under; their seed images
// were packed for it. Installed in GlobalName slot 22.
#ifndef VRAXEG_FUZZ_FUZZ_STORE_KEY_H_
#define VRAXEG_FUZZ_FUZZ_STORE_KEY_H_

#include <cstdint>
#include <string>

#include "core/owned.h"
#include "core/slots.h"
#include "vraxeg/global_name.h"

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

inline ByteBuffer* FuzzGetPublicKey(ErrorRecord*) {
  const std::string& key = FuzzPublicKey();
  ByteBuffer* out = g_newByteSize(static_cast<int>(key.size()));
  if (out != nullptr) {
    out->append(out, reinterpret_cast<const VoUInt8*>(key.data()), static_cast<int>(key.size()));
  }
  return out;
}

inline void InstallFuzzPublicKey() {
  GlobalName[VO_SLOT_GET_PUBLIC_KEY] = reinterpret_cast<VoSlot>(&FuzzGetPublicKey);
}

}  // namespace vraxeg::fuzz

#endif  // VRAXEG_FUZZ_FUZZ_STORE_KEY_H_
