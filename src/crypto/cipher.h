// Cipher facade over libgcrypt. The contracts, codes and padding rules are
// those of include/vraxeg/cipher.h; these are the descriptive names the
// library calls.
#ifndef VRAXEG_CRYPTO_CIPHER_H_
#define VRAXEG_CRYPTO_CIPHER_H_

#include "vraxeg/cipher.h"

namespace vraxeg {

// Codes of the facade (libgcrypt's error codes of the same meaning).
inline constexpr int kCipherOk = 0;
inline constexpr int kCipherRejected = -1;
inline constexpr int kCipherWeakKey = 43;
inline constexpr int kCipherInvalidKeyLength = 44;
inline constexpr int kCipherInvalidArgument = 45;
inline constexpr int kCipherSelfTestFailed = 50;
inline constexpr int kCipherNotSupported = 60;
inline constexpr int kCipherInvalidMode = 71;
inline constexpr int kCipherInvalidParameter = 90;
inline constexpr int kCipherInvalidLength = 139;
inline constexpr int kCipherMissingKey = 181;
inline constexpr int kCipherBufferTooShort = 200;
inline constexpr int kCipherOutOfMemory = 32854;

// Byte written over the output area of a failed encryption.
inline constexpr VoUInt8 kCipherFailureFill = 0x42;

// EnsureCipherLibrary initialises libgcrypt once per process unless the
// application already finished its own initialisation. Thread-safe; every
// entry point that reaches libgcrypt calls it. False when the installed
// libgcrypt is older than the one the library was built against.
bool EnsureCipherLibrary();

int CipherOpen(CipherHandle** out, int algorithm, int mode, int flags, int padding);
int CipherSetKey(CipherHandle* handle, const VoUInt8* key, int length);
// CipherForgetKey overwrites the key set last, so that a handle kept open
// between uses holds none; the handle wants a key again before its next
// transform.
void CipherForgetKey(CipherHandle* handle);
void CipherSetIv(CipherHandle* handle, const VoUInt8* iv, int length);
int CipherSetCtr(CipherHandle* handle, const VoUInt8* counter, int length);
int CipherEncrypt(CipherHandle* handle, VoUInt8* output, int capacity, const VoUInt8* input,
                  int length);
int CipherDecrypt(CipherHandle* handle, VoUInt8* output, int* outputLength, const VoUInt8* input,
                  int length);
void CipherClose(CipherHandle* handle);
int CipherKeyLength(int algorithm);
int CipherBlockLength(int algorithm);
void BurnStack(int n);

int CipherEncryptJob(CipherJob* job);
int CipherDecryptJob(CipherJob* job);
int CipherEncryptSimple(int algorithm, const VoUInt8* key, int keyLength, const VoUInt8* input,
                        int inputLength, VoUInt8* output, int capacity);
int CipherDecryptSimple(int algorithm, const VoUInt8* key, int keyLength, const VoUInt8* input,
                        int inputLength, VoUInt8* output, int* capacity);

AesEcbCipher* NewAesEcbCipher();
void FreeAesEcbCipher(AesEcbCipher** cipher);
void AesEncryptBuffer(const VoUInt8* key, ByteBuffer* input, ByteBuffer* output);
void AesDecryptBuffer(const VoUInt8* key, ByteBuffer* input, ByteBuffer* output);
// AesDecryptBytes is AesDecryptBuffer over length (>= 1) bytes the caller
// holds.
void AesDecryptBytes(const VoUInt8* key, const VoUInt8* input, int length, ByteBuffer* output);

}  // namespace vraxeg

#endif  // VRAXEG_CRYPTO_CIPHER_H_
