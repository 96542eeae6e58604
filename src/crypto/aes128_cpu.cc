// Whether the processor has AES instructions: CPUID on x86, the auxiliary
// vector the kernel gives every process on ARM (glibc and bionic both have
// getauxval). Compiled for the ABI's baseline, as it runs everywhere.
#include "crypto/aes128_hardware.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__) || defined(__arm__)
#include <sys/auxv.h>
#endif

namespace vraxeg {

bool Aes128HardwareFromHwcaps(unsigned long hwcap, unsigned long hwcap2) {
  // The kernel's bits: HWCAP_AES on 64-bit ARM, HWCAP2_AES on 32-bit.
#if defined(__aarch64__)
  static_cast<void>(hwcap2);
  return (hwcap & (1ul << 3)) != 0;
#elif defined(__arm__)
  static_cast<void>(hwcap);
  return (hwcap2 & (1ul << 0)) != 0;
#else
  static_cast<void>(hwcap);
  static_cast<void>(hwcap2);
  return false;
#endif
}

namespace {

bool DetectAes128Hardware() {
#if defined(__x86_64__) || defined(__i386__)
  // Leaf 1 ECX: bit 25 is AES, bit 9 SSSE3 (the key expansion's shuffle).
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & (1u << 25)) != 0 && (ecx & (1u << 9)) != 0;
#elif defined(__aarch64__) || defined(__arm__)
  return Aes128HardwareFromHwcaps(getauxval(AT_HWCAP), getauxval(AT_HWCAP2));
#else
  return false;
#endif
}

}  // namespace

bool Aes128HaveHardware() {
  static const bool have = DetectAes128Hardware();
  return have;
}

}  // namespace vraxeg

#if !defined(__x86_64__) && !defined(__i386__) && !defined(__aarch64__) && !defined(__arm__)

// No AES instructions known here: Aes128HaveHardware() is false, so these
// never run.
namespace vraxeg {

void Aes128HardwareExpand(const uint8_t*, Aes128Schedule*) {}
void Aes128HardwarePrepareDecrypt(Aes128Schedule*) {}
void Aes128HardwareEncrypt(const Aes128Schedule&, const uint8_t*, uint8_t*, size_t) {}
void Aes128HardwareDecrypt(const Aes128Schedule&, const uint8_t*, uint8_t*, size_t) {}
void Aes128HardwareWipe(Aes128Schedule*, bool) {}

}  // namespace vraxeg

#endif
