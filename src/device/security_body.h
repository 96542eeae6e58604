// The security body: suites, the body key and the sealing step. Exported
// forms and contracts in vraxeg/device.h; the handler of getSecBodyDataNative
// reads its ProtocalEntry through jni/protocol_entry.h and builds the token
// with device/security_token.h.
#ifndef VRAXEG_DEVICE_SECURITY_BODY_H_
#define VRAXEG_DEVICE_SECURITY_BODY_H_

#include <cstddef>
#include <cstdint>

#include "vraxeg/device.h"

namespace vraxeg {

// ProtocolRecord: the native form of a ProtocalEntry. A reader starts it at
// kNoSuite and an all-zero prefix.
struct ProtocolRecord {
  int32_t suite;
  char versionPrefix[4];  // three characters and a zero byte
};

inline constexpr int32_t kNoSuite = -1;
inline constexpr int kUnknownCipher = 0xFFFF;
inline constexpr int kVersionPrefixLength = 3;

// CopyProtocolEntry copies the suite and the four prefix bytes.
void CopyProtocolEntry(ProtocolRecord* destination, const ProtocolRecord* source);

// FirstLayerCipher / SecondLayerCipher map the low / high half of suite to
// the cipher facade's algorithm number, or kUnknownCipher unless the half
// holds exactly one known flag.
int FirstLayerCipher(int32_t suite);
int SecondLayerCipher(int32_t suite);
int CheckSuite(int32_t suite);
int SealedSize(int32_t length, int32_t suite);

// DeriveBodyKey turns a key material (the concatenation GetSecBodyKey
// gathers) into the 64-byte body key: extension to a multiple of 256 bytes,
// folding of the second 256-byte block, the single-precision block values,
// the row bytes and the suite mix. False (out untouched) for an empty or
// null material. The material itself is not changed.
bool DeriveBodyKey(const uint8_t* material, size_t length, int32_t suite,
                   uint8_t out[VO_BODY_KEY_SIZE]);

// ExtendedMaterialLength is the length the extension step reaches from
// length bytes (0 stays 0).
size_t ExtendedMaterialLength(size_t length);

void AppendSecBodyKey(ByteBuffer* key, ByteBuffer* keyText, int32_t suite, StoreQuery* query,
                      ErrorRecord* err);
void SealBody(ByteBuffer* compressed, ByteBuffer* keyText, int32_t suite, ByteBuffer* output,
              StoreQuery* query, ErrorRecord* err);

}  // namespace vraxeg

#endif  // VRAXEG_DEVICE_SECURITY_BODY_H_
