// Wiping of digest states and other secret-bearing scratch memory.
#ifndef VRAXEG_CRYPTO_WIPE_H_
#define VRAXEG_CRYPTO_WIPE_H_

#include <cstddef>
#include <cstring>

namespace vraxeg {

// SecureWipe zeroes n bytes at p in a way the optimiser cannot drop as a
// dead store.
inline void SecureWipe(void* p, size_t n) {
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace vraxeg

#endif  // VRAXEG_CRYPTO_WIPE_H_
