/*
 * Encrypts and decrypts buffers with the libgcrypt ciphers of one table, adding and removing the
 * padding itself. A handle is opened for an algorithm, mode, flags and padding, must get a key
 * before it transforms, and may take its IV before or after that key. EncryptInto and DecryptInto
 * check mode, sizes and key, then pass the data to libgcrypt or, for a 16-byte AES-128 ECB key on
 * a capable processor, to a schedule held in the handle. The public calls around them overwrite
 * the output area when the transform fails. One-shot jobs take the same path on a stack handle.
 */
#include "crypto/cipher.h"

#include <gcrypt.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/owned.h"
#include "core/secret.h"
#include "crypto/aes128_hardware.h"
#include "crypto/cipher_padding.h"

namespace vraxeg {
namespace {

// Lengths are in bytes. A stream cipher has block length 1, and the aes flag makes CipherSetKey
// check the key length itself instead of leaving that to libgcrypt.
struct AlgorithmInfo {
  int gcryAlgorithm;
  int blockLength;
  int keyLength;
  bool stream;
  bool aes;
};

// The caller's algorithm number is the index, so the rows must stay in the order of the
// VO_CIPHER_* values. A row left out at the end would compile and be filled with zeros.
constexpr AlgorithmInfo kAlgorithms[VO_CIPHER_ALGORITHM_COUNT] = {
    {GCRY_CIPHER_BLOWFISH, 8, 16, false, false},
    {GCRY_CIPHER_DES, 8, 8, false, false},
    {GCRY_CIPHER_3DES, 8, 24, false, false},
    {GCRY_CIPHER_ARCFOUR, 1, 16, true, false},
    {GCRY_CIPHER_IDEA, 8, 16, false, false},
    {GCRY_CIPHER_CAST5, 8, 16, false, false},
    {GCRY_CIPHER_TWOFISH, 16, 32, false, false},
    {GCRY_CIPHER_TWOFISH128, 16, 16, false, false},
    {GCRY_CIPHER_SERPENT128, 16, 16, false, false},
    {GCRY_CIPHER_SERPENT192, 16, 24, false, false},
    {GCRY_CIPHER_SERPENT256, 16, 32, false, false},
    {GCRY_CIPHER_SEED, 16, 16, false, false},
    {GCRY_CIPHER_CAMELLIA128, 16, 16, false, false},
    {GCRY_CIPHER_CAMELLIA192, 16, 24, false, false},
    {GCRY_CIPHER_CAMELLIA256, 16, 32, false, false},
    {GCRY_CIPHER_RFC2268_40, 8, 5, false, false},
    {GCRY_CIPHER_AES128, 16, 16, false, true},
    {GCRY_CIPHER_AES192, 16, 24, false, true},
    {GCRY_CIPHER_AES256, 16, 32, false, true},
};

// Null for a number outside the table; callers that index kAlgorithms directly rely on this check
// having been made first.
const AlgorithmInfo* FindAlgorithm(int algorithm) {
  if (algorithm < 0 || algorithm >= VO_CIPHER_ALGORITHM_COUNT) return nullptr;
  return &kAlgorithms[algorithm];
}

constexpr uint32_t kHandleMarker = 0x56435048;  // "VCPH"

// A gcry_error_t also carries the source of the error; only the code part can be compared with the
// kCipher* constants.
int CodeOf(gcry_error_t err) { return static_cast<int>(gcry_err_code(err)); }

}  // namespace

// Equals the largest block length in kAlgorithms; a cipher with longer blocks would need larger iv
// and counter arrays.
inline constexpr int kIvSize = 16;

struct GcryCipherCloser {
  void operator()(gcry_cipher_hd_t cipher) const { gcry_cipher_close(cipher); }
};
using GcryCipherPtr = std::unique_ptr<gcry_cipher_handle, GcryCipherCloser>;

// Everything but the libgcrypt handle is plain data, so CipherClose can
// wipe it in one go: the hardware AES-128 schedule with the rest.
struct CipherHandleState {
  uint32_t marker;  // kHandleMarker while open
  int algorithm;
  int mode;
  int flags;
  int padding;
  int blockLength;
  // Cleared at the start of CipherSetKey and set only on success, so after a failed key change the
  // transforms return kCipherMissingKey instead of using the earlier key.
  bool keySet;
  bool ivSet;
  bool ivPending;  // iv not yet handed to libgcrypt
  // AES-128 ECB on a processor with AES instructions: a 16-byte key is
  // expanded here instead of in libgcrypt, and the blocks run here.
  bool hardware;       // this handle may take its key here
  bool hardwareKeyed;  // the key set last is in schedule
  // Belongs to the current key: it must fall together with hardwareKeyed, or BlockDecrypt would
  // skip the preparation and use a schedule that does not match the new key.
  bool decryptReady;   // schedule.decrypt is made from that key
  uint8_t iv[kIvSize];
  uint8_t counter[kIvSize];
  Aes128Schedule schedule;
};

}  // namespace vraxeg

// The owning pointer stays outside state because state is wiped as raw bytes.
struct CipherHandle {
  vraxeg::CipherHandleState state;
  vraxeg::GcryCipherPtr cipher;
};

namespace vraxeg {
namespace {

// OpenInto writes the marker only after libgcrypt has opened the cipher, so a null handle or one
// whose opening failed is turned away here.
bool IsOpen(const CipherHandle* handle) {
  return handle != nullptr && handle->state.marker == kHandleMarker;
}

bool IsBlockMode(int mode) { return mode == VO_CIPHER_MODE_ECB || mode == VO_CIPHER_MODE_CBC; }

// The IV is handed over lazily so that it survives a key set after it (the
// one-shot jobs set the IV first).
void ApplyPendingIv(CipherHandle& handle) {
  CipherHandleState& s = handle.state;
  // Once handed over, the IV is not set again: a second CBC call goes on from the chaining value
  // libgcrypt kept, until CipherSetIv marks a new IV as pending.
  if (s.mode != VO_CIPHER_MODE_CBC || !s.ivPending) return;
  gcry_cipher_setiv(handle.cipher.get(), s.iv, static_cast<size_t>(s.blockLength));
  s.ivPending = false;
}

// libgcrypt forbids overlapping buffers; the same buffer is its in-place
// form. A key in the hardware schedule runs its whole blocks there (only
// ECB keys are, so n is whole blocks).
gcry_error_t BlockEncrypt(CipherHandle& handle, uint8_t* out, const uint8_t* in, size_t n) {
  CipherHandleState& s = handle.state;
  if (s.hardwareKeyed) {
    Aes128HardwareEncrypt(s.schedule, in, out, n / 16);
    return 0;
  }
  gcry_cipher_hd_t cipher = handle.cipher.get();
  if (in == out) return gcry_cipher_encrypt(cipher, out, n, nullptr, 0);
  return gcry_cipher_encrypt(cipher, out, n, in, n);
}

gcry_error_t BlockDecrypt(CipherHandle& handle, uint8_t* out, const uint8_t* in, size_t n) {
  CipherHandleState& s = handle.state;
  if (s.hardwareKeyed) {
    // The decryption schedule is made at the first decryption after a key change, so a handle that
    // only encrypts never does this work.
    if (!s.decryptReady) {
      Aes128HardwarePrepareDecrypt(&s.schedule);
      s.decryptReady = true;
    }
    Aes128HardwareDecrypt(s.schedule, in, out, n / 16);
    return 0;
  }
  gcry_cipher_hd_t cipher = handle.cipher.get();
  if (in == out) return gcry_cipher_decrypt(cipher, out, n, nullptr, 0);
  return gcry_cipher_decrypt(cipher, out, n, in, n);
}

// Ciphertext stealing and CBC-MAC work on the whole message in one call, so
// the padded message is assembled first.
int EncryptWholeMessage(CipherHandle& handle, uint8_t* output, int capacity, const uint8_t* input,
                        int length, int padded) {
  const CipherHandleState& s = handle.state;
  // Since the message is copied first, output may be the same buffer as input. The buffer pointer
  // releases the copy on return.
  ByteBufferPtr message(g_newByteSize(padded));
  if (!message) return kCipherOutOfMemory;
  std::memcpy(message->data, input, static_cast<size_t>(length));
  if (padded > length) FillPadding(message->data + length, padded - length, s.padding);
  const gcry_error_t err = gcry_cipher_encrypt(handle.cipher.get(), output,
                                               static_cast<size_t>(capacity), message->data,
                                               static_cast<size_t>(padded));
  // The copy holds plaintext, so it is wiped before its buffer is released, whether or not the
  // encryption succeeded.
  SecureWipe(message->data, static_cast<size_t>(padded));
  return CodeOf(err);
}

int EncryptInto(CipherHandle& handle, uint8_t* output, int capacity, const uint8_t* input,
                int length) {
  const CipherHandleState& s = handle.state;
  // Stream data needs no padding or block check, and an empty message succeeds once a key is set.
  if (s.mode == VO_CIPHER_MODE_STREAM) {
    if (length > capacity) return kCipherBufferTooShort;
    if (!s.keySet) return kCipherMissingKey;
    return length == 0 ? kCipherOk : CodeOf(BlockEncrypt(handle, output, input, length));
  }
  if (!IsBlockMode(s.mode)) return kCipherInvalidMode;

  const int b = s.blockLength;
  // Kept in 64 bits because padding can leave the int range: PKCS7 with 16-byte blocks takes a
  // length of 2147483647 to 2147483648.
  const int64_t padded = PaddedLength(length, b, s.padding);
  const bool cbc = s.mode == VO_CIPHER_MODE_CBC;
  const bool mac = cbc && (s.flags & VO_CIPHER_FLAG_CBC_MAC) != 0;
  const bool cts = cbc && (s.flags & VO_CIPHER_FLAG_CTS) != 0;
  // A CBC-MAC yields one block whatever the message length, so 96 padded bytes with 16-byte blocks
  // need room for only 16; otherwise the whole padded length must fit.
  if ((mac ? b : padded) > capacity) return kCipherBufferTooShort;
  // Ciphertext stealing allows a partial last block only after a full one. With 16-byte blocks and
  // no padding, 20 bytes pass with the CTS flag and fail without it, while 10 bytes fail either
  // way.
  if (padded % b != 0 && !(cts && padded > b)) return kCipherInvalidLength;
  if (!s.keySet) return kCipherMissingKey;
  if (padded == 0) return kCipherOk;
  // Comes after all the checks, so a refused call leaves the IV pending for the next attempt.
  ApplyPendingIv(handle);
  if (mac || cts) {
    return EncryptWholeMessage(handle, output, capacity, input, length, static_cast<int>(padded));
  }

  // Whole blocks go straight from input to output; only the last block,
  // which carries the padding, is assembled on the stack.
  if (padded == length) return CodeOf(BlockEncrypt(handle, output, input, length));
  // With 16-byte blocks and PKCS7, 20 bytes give whole 16 and tail 4, and last gets 4 data bytes
  // and 12 of padding. For 32 bytes, whole is 32, tail is 0 and last is all padding.
  const int whole = length - length % b;
  const int tail = length - whole;
  uint8_t last[kMaxPaddedBlockLength];
  std::memcpy(last, input + whole, static_cast<size_t>(tail));
  FillPadding(last + tail, b - tail, s.padding);
  gcry_error_t err = 0;
  if (whole > 0) err = BlockEncrypt(handle, output, input, whole);
  // In CBC mode this call chains on from the last block of the call before it, so the two must run
  // in this order and the second is skipped after an error.
  if (!err) err = BlockEncrypt(handle, output + whole, last, b);
  SecureWipe(last, sizeof last);
  return CodeOf(err);
}

// Leaves the plaintext at the start of output; *kept is its length after
// padding removal, or -1 in stream mode (nothing is removed).
int DecryptInto(CipherHandle& handle, uint8_t* output, int capacity, const uint8_t* input,
                int length, int* kept) {
  const CipherHandleState& s = handle.state;
  *kept = -1;
  if (s.mode == VO_CIPHER_MODE_STREAM) {
    if (length > capacity) return kCipherBufferTooShort;
    if (!s.keySet) return kCipherMissingKey;
    return length == 0 ? kCipherOk : CodeOf(BlockDecrypt(handle, output, input, length));
  }
  if (!IsBlockMode(s.mode)) return kCipherInvalidMode;

  const int b = s.blockLength;
  const bool cts = s.mode == VO_CIPHER_MODE_CBC && (s.flags & VO_CIPHER_FLAG_CTS) != 0;
  if (length > capacity) return kCipherBufferTooShort;
  // The same length rule as in EncryptInto, applied to the ciphertext: a partial last block needs
  // the CTS flag and more than one block.
  if (length % b != 0 && !(cts && length > b)) return kCipherInvalidLength;
  if (!s.keySet) return kCipherMissingKey;
  *kept = 0;
  if (length == 0) return kCipherOk;
  ApplyPendingIv(handle);
  // Decrypts the padding along with the data, which is why output must hold the full input length
  // and not just the plaintext.
  const gcry_error_t err = BlockDecrypt(handle, output, input, length);
  if (err) return CodeOf(err);
  *kept = UnpaddedLength(output, length, b, s.padding);
  return kCipherOk;
}

}  // namespace

// The static's initialiser runs once even when threads race for it, and its result is kept: after
// a failed version check, later calls return false as well.
bool EnsureCipherLibrary() {
  // A library must not take over the application's own set-up: when the
  // application finished it, only the version is checked.
  static const bool ready = [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      return gcry_check_version(GCRYPT_VERSION) != nullptr;
    }
    // libgcrypt wants the version check before other set-up calls, as it also initialises the
    // library, and the finished mark must come last.
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    // No cipher of the facade asks for secure memory; should libgcrypt
    // use it internally, it must not print to the host's console.
    gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

namespace {

int CheckOpen(int algorithm, int mode) {
  const AlgorithmInfo* info = FindAlgorithm(algorithm);
  if (info == nullptr) return kCipherNotSupported;
  if (mode < 0 || mode > VO_CIPHER_MODE_STREAM) return kCipherInvalidMode;
  // Stream mode and stream ciphers go only together: ARCFOUR with ECB and AES-128 with stream mode
  // both give kCipherInvalidMode.
  if ((mode == VO_CIPHER_MODE_STREAM) != info->stream) return kCipherInvalidMode;
  if (!EnsureCipherLibrary()) return kCipherNotSupported;
  return kCipherOk;
}

// Opens a checked algorithm and mode into a value-initialised handle. The
// one-shot jobs keep theirs on the stack.
int OpenInto(CipherHandle& handle, int algorithm, int mode, int flags, int padding) {
  // Modes other than ECB, CBC and stream are opened as ECB and can take a key, but EncryptInto and
  // DecryptInto refuse them with kCipherInvalidMode.
  int gcryMode = GCRY_CIPHER_MODE_ECB;  // modes 2-5 still need a key setup
  unsigned gcryFlags = 0;
  if (mode == VO_CIPHER_MODE_STREAM) gcryMode = GCRY_CIPHER_MODE_STREAM;
  if (mode == VO_CIPHER_MODE_CBC) {
    gcryMode = GCRY_CIPHER_MODE_CBC;
    if (flags & VO_CIPHER_FLAG_CTS) gcryFlags |= GCRY_CIPHER_CBC_CTS;
    if (flags & VO_CIPHER_FLAG_CBC_MAC) gcryFlags |= GCRY_CIPHER_CBC_MAC;
  }
  gcry_cipher_hd_t cipher = nullptr;
  const gcry_error_t err =
      gcry_cipher_open(&cipher, kAlgorithms[algorithm].gcryAlgorithm, gcryMode, gcryFlags);
  if (err) return CodeOf(err);
  handle.cipher.reset(cipher);
  CipherHandleState& s = handle.state;
  // The fields not assigned here, such as keySet, ivPending and hardwareKeyed, must already be
  // zero, hence the need for a value-initialised handle.
  s.marker = kHandleMarker;
  s.algorithm = algorithm;
  s.mode = mode;
  s.flags = flags;
  s.padding = padding;
  s.blockLength = kAlgorithms[algorithm].blockLength;
  // Decided once per handle. Any flag keeps the handle on libgcrypt.
  s.hardware = algorithm == VO_CIPHER_AES128 && mode == VO_CIPHER_MODE_ECB && flags == 0 &&
               Aes128HaveHardware();
  return kCipherOk;
}

void ForgetHardwareKey(CipherHandleState& s) {
  if (!s.hardwareKeyed) return;
  // The wipe is told whether the decryption part was made, so decryptReady may be cleared only
  // afterwards.
  Aes128HardwareWipe(&s.schedule, s.decryptReady);
  s.hardwareKeyed = false;
  s.decryptReady = false;
}

// Also works when opening failed: the empty pointer closes nothing and the wipe just runs over the
// state.
void CloseContents(CipherHandle& handle) {
  handle.cipher.reset();  // libgcrypt wipes its key schedules
  SecureWipe(&handle.state, sizeof handle.state);
}

}  // namespace

int CipherOpen(CipherHandle** out, int algorithm, int mode, int flags, int padding) {
  if (out == nullptr) return kCipherInvalidParameter;
  // An unknown algorithm returns before *out is cleared, so the caller's pointer keeps its value;
  // failures after that leave it null.
  if (FindAlgorithm(algorithm) == nullptr) return kCipherNotSupported;
  *out = nullptr;
  int code = CheckOpen(algorithm, mode);
  if (code != kCipherOk) return code;
  // The smart pointer owns the handle until release, so a failing OpenInto frees it.
  std::unique_ptr<CipherHandle> handle(new (std::nothrow) CipherHandle());
  if (!handle) return kCipherOutOfMemory;
  code = OpenInto(*handle, algorithm, mode, flags, padding);
  if (code != kCipherOk) return code;
  *out = handle.release();
  return kCipherOk;
}

int CipherSetKey(CipherHandle* handle, const VoUInt8* key, int length) {
  if (!IsOpen(handle) || key == nullptr || length < 0) return kCipherInvalidParameter;
  CipherHandleState& s = handle->state;
  s.keySet = false;
  // AES key lengths are checked here and give kCipherRejected; for other algorithms libgcrypt
  // judges the length and its code is returned.
  if (kAlgorithms[s.algorithm].aes && length != 16 && length != 24 && length != 32) {
    return kCipherRejected;
  }
  // Must come before the choice below: if a 24-byte key followed a 16-byte one while hardwareKeyed
  // stayed true, BlockEncrypt would still use the old schedule.
  ForgetHardwareKey(s);
  if (s.hardware && length == 16) {
    Aes128HardwareExpand(key, &s.schedule);
    s.hardwareKeyed = true;
    s.keySet = true;
    return kCipherOk;
  }
  const gcry_error_t err =
      gcry_cipher_setkey(handle->cipher.get(), key, static_cast<size_t>(length));
  if (err) return CodeOf(err);
  s.keySet = true;
  return kCipherOk;
}

void CipherForgetKey(CipherHandle* handle) {
  if (!IsOpen(handle)) return;
  CipherHandleState& s = handle->state;
  if (s.hardwareKeyed) {
    ForgetHardwareKey(s);
  } else if (s.keySet) {
    // libgcrypt wipes a schedule only on close: a blank key overwrites it.
    static constexpr uint8_t kBlankKey[32] = {};
    // Uses the table's key length, so kBlankKey must be at least as long as the longest one there,
    // 32 bytes.
    gcry_cipher_setkey(handle->cipher.get(), kBlankKey,
                       static_cast<size_t>(kAlgorithms[s.algorithm].keyLength));
  }
  s.keySet = false;
}

void CipherSetIv(CipherHandle* handle, const VoUInt8* iv, int length) {
  if (!IsOpen(handle)) return;
  CipherHandleState& s = handle->state;
  std::memset(s.iv, 0, sizeof s.iv);
  s.ivPending = true;
  if (s.blockLength > kIvSize) return;
  // A null IV still leaves the zeroed one pending, so the next CBC transform starts again from an
  // all-zero IV.
  if (iv == nullptr) {
    s.ivSet = false;
    return;
  }
  // Fits the IV to one block: with 16-byte blocks, 20 bytes are cut to 16, while 5 bytes are
  // followed by the 11 zeros set above. A negative length counts as 0.
  const int n = length < 0 ? 0 : (length < s.blockLength ? length : s.blockLength);
  std::memcpy(s.iv, iv, static_cast<size_t>(n));
  s.ivSet = true;
}

int CipherSetCtr(CipherHandle* handle, const VoUInt8* counter, int length) {
  if (!IsOpen(handle)) return kCipherInvalidParameter;
  CipherHandleState& s = handle->state;
  // No counter means a reset to zero. Otherwise the length must be exactly one block; any other
  // length returns an error and leaves the stored counter as it was.
  if (counter == nullptr || length == 0) {
    std::memset(s.counter, 0, sizeof s.counter);
  } else if (length == s.blockLength && length <= kIvSize) {
    std::memcpy(s.counter, counter, static_cast<size_t>(length));
  } else {
    return kCipherInvalidArgument;
  }
  const bool zero = counter == nullptr || length == 0;
  return CodeOf(gcry_cipher_setctr(handle->cipher.get(), zero ? nullptr : s.counter,
                                   zero ? 0 : static_cast<size_t>(length)));
}

int CipherEncrypt(CipherHandle* handle, VoUInt8* output, int capacity, const VoUInt8* input,
                  int length) {
  if (!IsOpen(handle) || output == nullptr) return kCipherInvalidParameter;
  // A null input means in place, with the full capacity as the message. Padding that adds bytes
  // then cannot fit: 32 bytes under PKCS7 with 16-byte blocks need 48 and give
  // kCipherBufferTooShort.
  if (input == nullptr) {
    input = output;
    length = capacity;
  }
  if (capacity < 0 || length < 0) return kCipherInvalidParameter;
  const int code = EncryptInto(*handle, output, capacity, input, length);
  // Covers the whole capacity, so after a failure an in-place caller has lost the plaintext too.
  // The parameter errors above return without touching output.
  if (code != kCipherOk) std::memset(output, kCipherFailureFill, static_cast<size_t>(capacity));
  return code;
}

int CipherDecrypt(CipherHandle* handle, VoUInt8* output, int* outputLength, const VoUInt8* input,
                  int length) {
  if (!IsOpen(handle) || output == nullptr || outputLength == nullptr) {
    return kCipherInvalidParameter;
  }
  // *outputLength is the capacity on entry and, in block modes, the plaintext length on return.
  const int capacity = *outputLength;
  if (input == nullptr) {
    input = output;
    length = capacity;
  }
  if (capacity < 0 || length < 0) return kCipherInvalidParameter;
  int kept = 0;
  const int code = DecryptInto(*handle, output, capacity, input, length, &kept);
  if (code != kCipherOk) {
    SecureWipe(output, static_cast<size_t>(capacity));
    *outputLength = 0;
    return code;
  }
  // *outputLength stays at the capacity here: 40 stream bytes decrypted into 64 leave it at 64, so
  // the caller must go by its input length.
  if (kept < 0) return kCipherOk;  // stream mode: nothing removed
  // Removes the decrypted padding and whatever else lay behind the plaintext: with 20 bytes kept
  // out of a capacity of 32, the last 12 are wiped.
  SecureWipe(output + kept, static_cast<size_t>(capacity - kept));
  *outputLength = kept;
  return kCipherOk;
}

void CipherClose(CipherHandle* handle) {
  if (!IsOpen(handle)) return;
  CloseContents(*handle);
  delete handle;
}

// The table's lengths are positive, so kCipherRejected (-1) cannot be mistaken for one.
// CipherBlockLength answers the same way.
int CipherKeyLength(int algorithm) {
  const AlgorithmInfo* info = FindAlgorithm(algorithm);
  return info ? info->keyLength : kCipherRejected;
}

int CipherBlockLength(int algorithm) {
  const AlgorithmInfo* info = FindAlgorithm(algorithm);
  return info ? info->blockLength : kCipherRejected;
}

void BurnStack(int n) {
  if (n <= 0) return;
  uint8_t area[64];
  const int64_t rounds = (static_cast<int64_t>(n) + 63) / 64;
  for (int64_t i = 0; i < rounds; ++i) SecureWipe(area, sizeof area);
}

namespace {

// A job's handle lives on its stack and is closed on every path.
class JobHandle {
 public:
  JobHandle() = default;
  JobHandle(const JobHandle&) = delete;
  JobHandle& operator=(const JobHandle&) = delete;
  ~JobHandle() { CloseContents(handle_); }
  CipherHandle* get() { return &handle_; }

 private:
  // The braces zero the state, which OpenInto depends on.
  CipherHandle handle_{};
};

int RunCheckedJob(const CipherJob& job, bool encrypt) {
  const int keyLength = CipherKeyLength(job.algorithm);
  // A longer key is accepted and cut to the table's length: AES-128 given 20 bytes uses the first
  // 16.
  if (job.keyLength < keyLength) return kCipherInvalidKeyLength;
  int code = CheckOpen(job.algorithm, job.mode);
  if (code != kCipherOk) return code;
  JobHandle handle;
  CipherHandle* opened = handle.get();
  code = OpenInto(*opened, job.algorithm, job.mode, job.flags, job.padding);
  if (code != kCipherOk) return code;
  if (job.iv != nullptr && job.ivLength > 0) CipherSetIv(opened, job.iv, job.ivLength);
  code = CipherSetKey(opened, job.key, keyLength);
  if (code != kCipherOk) return code;
  // Encryption gets the capacity by value, so *outputLength is not changed to the ciphertext
  // length; decryption gets the pointer and stores the plaintext length.
  return encrypt ? CipherEncrypt(opened, job.output, *job.outputLength, job.input, job.inputLength)
                 : CipherDecrypt(opened, job.output, job.outputLength, job.input, job.inputLength);
}

int RunJob(CipherJob* job, bool encrypt) {
  if (job == nullptr || job->key == nullptr || job->input == nullptr || job->output == nullptr ||
      job->outputLength == nullptr) {
    return kCipherRejected;
  }
  // Empty input is refused here, although CipherEncrypt and CipherDecrypt accept it.
  if (job->keyLength <= 0 || job->inputLength <= 0 || *job->outputLength <= 0) {
    return kCipherRejected;
  }
  // The casts turn negative numbers into very large ones, so one comparison covers both ends of
  // the range.
  if (static_cast<unsigned>(job->algorithm) >= VO_CIPHER_ALGORITHM_COUNT ||
      static_cast<unsigned>(job->mode) > VO_CIPHER_MODE_STREAM) {
    return kCipherRejected;
  }
  // Saved before the run because a failing CipherDecrypt sets *outputLength to 0, and the wipe
  // below still needs the full size.
  const int capacity = *job->outputLength;
  const int code = RunCheckedJob(*job, encrypt);
  if (code == kCipherOk) return code;
  // Failures before the transform leave the same traces as failures in it.
  if (encrypt) {
    std::memset(job->output, kCipherFailureFill, static_cast<size_t>(capacity));
  } else {
    SecureWipe(job->output, static_cast<size_t>(capacity));
    *job->outputLength = 0;
  }
  return code;
}

CipherJob SimpleJob(int algorithm, const VoUInt8* key, int keyLength, const VoUInt8* input,
                    int inputLength, VoUInt8* output, int* outputLength) {
  CipherJob job{};
  job.algorithm = algorithm;
  // ARCFOUR has to use stream mode, since CheckOpen refuses it any other. The rest run in ECB with
  // PKCS7, so 16 bytes under AES-128 need 32 bytes of output.
  job.mode = algorithm == VO_CIPHER_ARCFOUR ? VO_CIPHER_MODE_STREAM : VO_CIPHER_MODE_ECB;
  job.padding = VO_CIPHER_PADDING_PKCS7;
  job.key = key;
  job.keyLength = keyLength;
  job.input = input;
  job.inputLength = inputLength;
  job.output = output;
  job.outputLength = outputLength;
  return job;
}

}  // namespace

int CipherEncryptJob(CipherJob* job) { return RunJob(job, true); }

int CipherDecryptJob(CipherJob* job) { return RunJob(job, false); }

int CipherEncryptSimple(int algorithm, const VoUInt8* key, int keyLength, const VoUInt8* input,
                        int inputLength, VoUInt8* output, int capacity) {
  // The job wants a pointer, but this copy ends with the call; the caller works out the ciphertext
  // length itself.
  int outputLength = capacity;
  CipherJob job = SimpleJob(algorithm, key, keyLength, input, inputLength, output, &outputLength);
  return CipherEncryptJob(&job);
}

int CipherDecryptSimple(int algorithm, const VoUInt8* key, int keyLength, const VoUInt8* input,
                        int inputLength, VoUInt8* output, int* capacity) {
  // capacity goes straight into the job, so the caller's variable receives the plaintext length,
  // or 0 when the run fails.
  CipherJob job = SimpleJob(algorithm, key, keyLength, input, inputLength, output, capacity);
  return CipherDecryptJob(&job);
}

}  // namespace vraxeg
