// Calls between the library's own operations go through GlobalName, so a
// component that replaces a slot redirects them too. Each slot's routine
// type is named once, in the table below; a call site names only the slot.
//
// The table itself (src/table/global_name.cc) names routines of every
// layer, so it is built above them all: code here reads GlobalName but a
// program that calls through it links vraxeg::table.
#ifndef VRAXEG_CORE_SLOTS_H_
#define VRAXEG_CORE_SLOTS_H_

#include <cstddef>
#include <type_traits>
#include <utility>

#include "vraxeg/certificate.h"
#include "vraxeg/cipher.h"
#include "vraxeg/device.h"
#include "vraxeg/global_name.h"
#include "vraxeg/jni_bridge.h"
#include "vraxeg/protect.h"
#include "vraxeg/public_key.h"
#include "vraxeg/rsa.h"
#include "vraxeg/signing.h"
#include "vraxeg/store.h"

namespace vraxeg {

// SlotTraits<index>::Type is the routine type of slot index; void for the
// slots that stay empty.
template <VoGlobalSlot kIndex>
struct SlotTraits {
  using Type = void;
};

#define VRAXEG_SLOT_TYPE(index, Fn) \
  template <>                       \
  struct SlotTraits<index> {        \
    using Type = Fn;                \
  }

VRAXEG_SLOT_TYPE(VO_SLOT_GET_APP_KEY, VoStoreLookupFn);
VRAXEG_SLOT_TYPE(VO_SLOT_GET_TTID, VoStoreLookupFn);
VRAXEG_SLOT_TYPE(VO_SLOT_GET_MMPID, VoStoreLookupFn);
VRAXEG_SLOT_TYPE(VO_SLOT_GET_EXTRA_DATA, VoStoreLookupFn);
VRAXEG_SLOT_TYPE(VO_SLOT_GET_CHECK_RECORD, VoStoreLookupFn);
VRAXEG_SLOT_TYPE(VO_SLOT_SIGN_MIXED, VoSignMixedFn);
VRAXEG_SLOT_TYPE(VO_SLOT_SIGN_EXTERNAL_REQUEST, VoSignExternalRequestFn);
VRAXEG_SLOT_TYPE(VO_SLOT_SIGN_REQUEST, VoSignRequestFn);
VRAXEG_SLOT_TYPE(VO_SLOT_ENCRYPT_WITH_DERIVED_KEY, VoDerivedKeyCryptFn);
VRAXEG_SLOT_TYPE(VO_SLOT_DECRYPT_WITH_DERIVED_KEY, VoDerivedKeyCryptFn);
VRAXEG_SLOT_TYPE(VO_SLOT_AES_ENCRYPT_BUFFER, VoAesBufferFn);
VRAXEG_SLOT_TYPE(VO_SLOT_AES_DECRYPT_BUFFER, VoAesBufferFn);
VRAXEG_SLOT_TYPE(VO_SLOT_RSA_PUBLIC_TRANSFORM, VoRsaPublicTransformFn);
VRAXEG_SLOT_TYPE(VO_SLOT_RSA_PUBLIC_BLOCK, VoRsaPublicBlockFn);
VRAXEG_SLOT_TYPE(VO_SLOT_NEW_AES_ECB_CIPHER, VoNewAesEcbCipherFn);
VRAXEG_SLOT_TYPE(VO_SLOT_FREE_AES_ECB_CIPHER, VoFreeAesEcbCipherFn);
VRAXEG_SLOT_TYPE(VO_SLOT_MD5_DIGEST, VoMd5DigestFn);
VRAXEG_SLOT_TYPE(VO_SLOT_SHA1_DIGEST, VoSha1DigestFn);
VRAXEG_SLOT_TYPE(VO_SLOT_SHA1_RESET, VoSha1ResetFn);
VRAXEG_SLOT_TYPE(VO_SLOT_SHA1_RESULT, VoSha1ResultFn);
VRAXEG_SLOT_TYPE(VO_SLOT_SHA1_INPUT, VoSha1InputFn);
VRAXEG_SLOT_TYPE(VO_SLOT_GET_PUBLIC_KEY, VoGetPublicKeyFn);
VRAXEG_SLOT_TYPE(VO_SLOT_SAFE_EXTEND_ENVELOPE, VoSafeExtendEnvelopeFn);
VRAXEG_SLOT_TYPE(VO_SLOT_NEW_CERTIFICATE, VoNewCertificateFn);
VRAXEG_SLOT_TYPE(VO_SLOT_FREE_CERTIFICATE, VoFreeCertificateFn);
VRAXEG_SLOT_TYPE(VO_SLOT_NEW_TBS_CERTIFICATE, VoNewTbsCertificateFn);
VRAXEG_SLOT_TYPE(VO_SLOT_FREE_TBS_CERTIFICATE, VoFreeTbsCertificateFn);
VRAXEG_SLOT_TYPE(VO_SLOT_INSTALL_CRASH_HANDLERS, VoInstallCrashHandlersFn);
VRAXEG_SLOT_TYPE(VO_SLOT_LOCATE_PACKAGE_FILE, VoLocatePackageFileFn);
VRAXEG_SLOT_TYPE(VO_SLOT_READ_SIGNING_BLOCK, VoReadSigningBlockFn);
VRAXEG_SLOT_TYPE(VO_SLOT_RETURN_ZERO, VoReturnZeroFn);
VRAXEG_SLOT_TYPE(VO_SLOT_APPEND_PACKAGE_CODE_PATH, VoAppendBufferFn);
VRAXEG_SLOT_TYPE(VO_SLOT_APPEND_PACKAGE_DATA_DIR, VoAppendBufferFn);
VRAXEG_SLOT_TYPE(VO_SLOT_HAVE_PACKAGE_INFO_INIT, VoHavePackageInfoInitFn);
VRAXEG_SLOT_TYPE(VO_SLOT_APPEND_DEVICE_IDS, VoAppendDeviceIdsFn);
VRAXEG_SLOT_TYPE(VO_SLOT_STORE_PACKAGE_INFO, VoStorePackageInfoFn);
VRAXEG_SLOT_TYPE(VO_SLOT_NEW_BUFFER_RSTREAM, VoNewBufferRStreamFn);
VRAXEG_SLOT_TYPE(VO_SLOT_FREE_BUFFER_RSTREAM, VoFreeBufferRStreamFn);
VRAXEG_SLOT_TYPE(VO_SLOT_INIT_PAIR_TABLE, VoInitPairTableFn);
VRAXEG_SLOT_TYPE(VO_SLOT_CURRENT_TIME_SECONDS, VoSecondsFn);
VRAXEG_SLOT_TYPE(VO_SLOT_WALL_CLOCK_SECONDS, VoSecondsFn);
VRAXEG_SLOT_TYPE(VO_SLOT_INT_TO_TEXT, VoIntToTextFn);
VRAXEG_SLOT_TYPE(VO_SLOT_INT64_TO_TEXT, VoInt64ToTextFn);
VRAXEG_SLOT_TYPE(VO_SLOT_FLOAT_TO_TEXT, VoFloatToTextFn);
VRAXEG_SLOT_TYPE(VO_SLOT_FLOAT_TO_TEXT_AGAIN, VoFloatToTextFn);
VRAXEG_SLOT_TYPE(VO_SLOT_BASE64_DECODE, VoBufferToBufferFn);
VRAXEG_SLOT_TYPE(VO_SLOT_BASE64_ENCODE, VoBufferToBufferFn);
VRAXEG_SLOT_TYPE(VO_SLOT_SHA1_BASE64, VoSha1Base64Fn);
VRAXEG_SLOT_TYPE(VO_SLOT_XOR_INTERLEAVE, VoXorInterleaveFn);
VRAXEG_SLOT_TYPE(VO_SLOT_SIGN_DISPATCHER, VoSignDispatcherFn);
VRAXEG_SLOT_TYPE(VO_SLOT_NEW_PUBLIC_KEY_INFO, VoNewPublicKeyInfoFn);
VRAXEG_SLOT_TYPE(VO_SLOT_FREE_PUBLIC_KEY_INFO, VoFreePublicKeyInfoFn);
VRAXEG_SLOT_TYPE(VO_SLOT_NEW_ALGORITHM, VoNewAlgorithmFn);
VRAXEG_SLOT_TYPE(VO_SLOT_FREE_ALGORITHM, VoFreeAlgorithmFn);
VRAXEG_SLOT_TYPE(VO_SLOT_NEW_INTEGER_FROM_ELEMENT, VoNewIntegerFromElementFn);
VRAXEG_SLOT_TYPE(VO_SLOT_NEW_INTEGER_FROM_VALUE, VoNewIntegerFromValueFn);
VRAXEG_SLOT_TYPE(VO_SLOT_FREE_INTEGER, VoFreeIntegerFn);
VRAXEG_SLOT_TYPE(VO_SLOT_NEW_NAME, VoNewNameFn);
VRAXEG_SLOT_TYPE(VO_SLOT_FREE_NAME, VoFreeNameFn);
VRAXEG_SLOT_TYPE(VO_SLOT_NEW_VALIDITY, VoNewValidityFn);
VRAXEG_SLOT_TYPE(VO_SLOT_FREE_VALIDITY, VoFreeValidityFn);
VRAXEG_SLOT_TYPE(VO_SLOT_HEX_ENCODE_TEXT, VoTextToTextFn);
VRAXEG_SLOT_TYPE(VO_SLOT_HEX_DECODE_TEXT, VoTextToBufferFn);
VRAXEG_SLOT_TYPE(VO_SLOT_HEX_DECODE, VoBufferToBufferFn);
VRAXEG_SLOT_TYPE(VO_SLOT_HEX_APPEND, VoHexAppendFn);
VRAXEG_SLOT_TYPE(VO_SLOT_HEX_ENCODE_TEXT_AGAIN, VoTextToTextFn);
VRAXEG_SLOT_TYPE(VO_SLOT_HEX_ENCODE_LOWER, VoBufferToTextFn);
VRAXEG_SLOT_TYPE(VO_SLOT_HEX_ENCODE, VoHexEncodeFn);
VRAXEG_SLOT_TYPE(VO_SLOT_OBFUSCATION_A, VoObfuscationFn);
VRAXEG_SLOT_TYPE(VO_SLOT_OBFUSCATION_B, VoObfuscationFn);
VRAXEG_SLOT_TYPE(VO_SLOT_SIGN_MD5_SANDWICH, VoSignMd5SandwichFn);
VRAXEG_SLOT_TYPE(VO_SLOT_SEAL_BODY, VoSealBodyFn);
VRAXEG_SLOT_TYPE(VO_SLOT_ENCRYPT_WITH_SECRET, VoSecretCryptFn);
VRAXEG_SLOT_TYPE(VO_SLOT_DECRYPT_WITH_SECRET, VoSecretCryptFn);

#undef VRAXEG_SLOT_TYPE

template <VoGlobalSlot kIndex>
using SlotType = typename SlotTraits<kIndex>::Type;

// Slot returns the routine in slot kIndex as the slot's type; null when
// the slot was emptied. An empty slot has no type and does not compile.
template <VoGlobalSlot kIndex>
inline SlotType<kIndex> Slot() {
  static_assert(!std::is_void_v<SlotType<kIndex>>, "slot is empty: it holds no routine");
  return reinterpret_cast<SlotType<kIndex>>(GlobalName[kIndex]);
}

// SlotOr returns the routine in slot kIndex, or own when the slot was
// emptied.
template <VoGlobalSlot kIndex>
inline SlotType<kIndex> SlotOr(SlotType<kIndex> own) {
  const SlotType<kIndex> fn = Slot<kIndex>();
  return fn != nullptr ? fn : own;
}

namespace slots_internal {

template <typename Fn, size_t... kIndices>
constexpr bool HoldsType(VoGlobalSlot index, std::index_sequence<kIndices...>) {
  return ((index == static_cast<VoGlobalSlot>(kIndices) &&
           std::is_same_v<SlotType<static_cast<VoGlobalSlot>(kIndices)>, Fn>) ||
          ...);
}

}  // namespace slots_internal

// SlotHoldsType is true when slot index is declared with routine type Fn.
template <typename Fn>
constexpr bool SlotHoldsType(VoGlobalSlot index) {
  return slots_internal::HoldsType<Fn>(index, std::make_index_sequence<VO_SLOT_COUNT>());
}

// SlotAs is Slot for an index chosen at run time among slots of one type
// (the store lookups, the two secret ciphers): the routine as Fn, or null
// when the slot is empty or is not declared with type Fn.
template <typename Fn>
inline Fn SlotAs(VoGlobalSlot index) {
  static_assert(!std::is_void_v<Fn>);
  if (!SlotHoldsType<Fn>(index)) return nullptr;
  return reinterpret_cast<Fn>(GlobalName[index]);
}

}  // namespace vraxeg

#endif  // VRAXEG_CORE_SLOTS_H_
