// Whether the processor has the ARMv8 SHA-1 instructions, from the
// auxiliary vector the kernel gives every process (glibc and bionic both
// have getauxval). Compiled for the ABI's baseline, as it runs everywhere.
#include "crypto/sha1_compress.h"

#if defined(__aarch64__) || defined(__arm__)
#include <sys/auxv.h>
#endif

namespace vraxeg {

bool Sha1Armv8FromHwcaps(unsigned long hwcap, unsigned long hwcap2) {
  // The kernel's bits: HWCAP_SHA1 on 64-bit ARM, HWCAP2_SHA1 on 32-bit.
#if defined(__aarch64__)
  static_cast<void>(hwcap2);
  return (hwcap & (1ul << 5)) != 0;
#elif defined(__arm__)
  static_cast<void>(hwcap);
  return (hwcap2 & (1ul << 2)) != 0;
#else
  static_cast<void>(hwcap);
  static_cast<void>(hwcap2);
  return false;
#endif
}

bool Sha1HaveArmv8() {
#if defined(__aarch64__) || defined(__arm__)
  static const bool have = Sha1Armv8FromHwcaps(getauxval(AT_HWCAP), getauxval(AT_HWCAP2));
  return have;
#else
  return false;
#endif
}

}  // namespace vraxeg
