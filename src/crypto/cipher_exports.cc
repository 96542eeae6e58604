// Exported names of the cipher facade; each forwards to the descriptive
// routine.
#include "crypto/cipher.h"
#include "vraxeg/cipher.h"

extern "C" {

// All four settings are plain ints passed on in this order, so two swapped at a call site still
// compile.
int _a_g_9c_mp_(CipherHandle** out, int algorithm, int mode, int flags, int padding) {
  return vraxeg::CipherOpen(out, algorithm, mode, flags, padding);
}
int _a_g_8c_mp_(CipherHandle* handle, const VoUInt8* key, int length) {
  return vraxeg::CipherSetKey(handle, key, length);
}
// Returns nothing, so unlike the key and counter setters it leaves the caller no result to test.
void _a_g_5d_mp_(CipherHandle* handle, const VoUInt8* iv, int length) {
  vraxeg::CipherSetIv(handle, iv, length);
}
int _a_g_3d_mp_(CipherHandle* handle, const VoUInt8* counter, int length) {
  return vraxeg::CipherSetCtr(handle, counter, length);
}
// The output capacity goes in by value here, while _a_g_7c_mp_ takes a pointer in the same
// position.
int _a_g_6c_mp_(CipherHandle* handle, VoUInt8* output, int capacity, const VoUInt8* input,
                int length) {
  return vraxeg::CipherEncrypt(handle, output, capacity, input, length);
}
int _a_g_7c_mp_(CipherHandle* handle, VoUInt8* output, int* outputLength, const VoUInt8* input,
                int length) {
  return vraxeg::CipherDecrypt(handle, output, outputLength, input, length);
}
// The handle arrives by value, so the caller's own variable still holds the old pointer after the
// close and must not be used again.
void _a_g_0d_mp_(CipherHandle* handle) { vraxeg::CipherClose(handle); }
int _a_g_1d_mp_(int algorithm) { return vraxeg::CipherKeyLength(algorithm); }
int _a_g_2d_mp_(int algorithm) { return vraxeg::CipherBlockLength(algorithm); }
void _a_g_3f_mp_(int n) { vraxeg::BurnStack(n); }

// The digits 8 and 9 change sides between the two families: with m_ode in the name 9g encrypts and
// 8g decrypts, without it 8g encrypts and 9g decrypts. Go by the routine called, not by the digit.
int _a_g_9g_m_ode_mp_(CipherJob* job) { return vraxeg::CipherEncryptJob(job); }
int _a_g_8g_m_ode_mp_(CipherJob* job) { return vraxeg::CipherDecryptJob(job); }
int _a_g_8g_mp_(int algorithm, const VoUInt8* key, int keyLength, const VoUInt8* input,
                int inputLength, VoUInt8* output, int capacity) {
  return vraxeg::CipherEncryptSimple(algorithm, key, keyLength, input, inputLength, output,
                                     capacity);
}
int _a_g_9g_mp_(int algorithm, const VoUInt8* key, int keyLength, const VoUInt8* input,
                int inputLength, VoUInt8* output, int* capacity) {
  return vraxeg::CipherDecryptSimple(algorithm, key, keyLength, input, inputLength, output,
                                     capacity);
}

void _SaGMa__(const VoUInt8* key, ByteBuffer* input, ByteBuffer* output) {
  vraxeg::AesEncryptBuffer(key, input, output);
}
void _SaGMb__(const VoUInt8* key, ByteBuffer* input, ByteBuffer* output) {
  vraxeg::AesDecryptBuffer(key, input, output);
}
AesEcbCipher* _SaGMo__(void) { return vraxeg::NewAesEcbCipher(); }
// Takes the address of the caller's pointer, unlike _a_g_0d_mp_, which takes the handle itself.
void _SaGMp__(AesEcbCipher** cipher) { vraxeg::FreeAesEcbCipher(cipher); }

}  // extern "C"
