// AES-128 on the processor's own AES instructions: AES-NI on x86, the
// ARMv8 cryptography extensions on ARM (64-bit, and 32-bit code on an ARMv8
// processor). The cipher facade runs its AES-128 ECB blocks here where the
// processor has them, because a key set and a few blocks here cost less
// than libgcrypt's key set alone, and the stored values are a few blocks
// under a key set for each. Internal to the facade; exposed so that tests
// can hold it against libgcrypt.
#ifndef VRAXEG_CRYPTO_AES128_HARDWARE_H_
#define VRAXEG_CRYPTO_AES128_HARDWARE_H_

#include <cstddef>
#include <cstdint>

namespace vraxeg {

inline constexpr int kAes128Rounds = 10;

// Aes128Schedule: the round keys of one key. decrypt holds the equivalent
// inverse cipher's keys: the last round key, the inner ones through
// InvMixColumns in reverse order, then the first.
struct alignas(16) Aes128Schedule {
  uint8_t encrypt[kAes128Rounds + 1][16];
  uint8_t decrypt[kAes128Rounds + 1][16];
};

// Aes128HaveHardware tells whether this build and this CPU can run the
// forms below (decided once).
bool Aes128HaveHardware();

// Aes128HardwareFromHwcaps is the ARM part of that decision for the given
// AT_HWCAP and AT_HWCAP2 words; always false off ARM.
bool Aes128HardwareFromHwcaps(unsigned long hwcap, unsigned long hwcap2);

// The forms. Call them only when Aes128HaveHardware() is true. Blocks may
// be transformed in place (in == out).
// Aes128HardwareExpand fills schedule->encrypt from the 16 key bytes.
void Aes128HardwareExpand(const uint8_t* key, Aes128Schedule* schedule);
// Aes128HardwarePrepareDecrypt fills schedule->decrypt from ->encrypt.
void Aes128HardwarePrepareDecrypt(Aes128Schedule* schedule);
void Aes128HardwareEncrypt(const Aes128Schedule& schedule, const uint8_t* in, uint8_t* out,
                           size_t blocks);
void Aes128HardwareDecrypt(const Aes128Schedule& schedule, const uint8_t* in, uint8_t* out,
                           size_t blocks);
// Aes128HardwareWipe zeroes schedule->encrypt, and ->decrypt too when
// withDecrypt, in whole vector stores (a byte-wise string store costs more
// to start than a key set here).
void Aes128HardwareWipe(Aes128Schedule* schedule, bool withDecrypt);

}  // namespace vraxeg

#endif  // VRAXEG_CRYPTO_AES128_HARDWARE_H_
