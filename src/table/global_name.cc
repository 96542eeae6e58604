// The exported operation table. It is constant-initialised data: loading
// the library runs no code for it. Each entry names its slot, and an entry
// whose routine is not of the slot's type (core/slots.h) does not compile.
#include "vraxeg/global_name.h"

#include "core/slots.h"
#include "device/security_body.h"
#include "store/derived_key.h"
#include "store/record_lookup.h"
#include "store/secret_cipher.h"
#include "vraxeg/certificate.h"
#include "vraxeg/cipher.h"
#include "vraxeg/compress.h"
#include "vraxeg/digest.h"
#include "vraxeg/encoding.h"
#include "vraxeg/jni_bridge.h"
#include "vraxeg/logger.h"
#include "vraxeg/map.h"
#include "vraxeg/package_info.h"
#include "vraxeg/public_key.h"
#include "vraxeg/rsa.h"
#include "vraxeg/runtime.h"

// Here slot only supplies the type: the static_cast picks the overload of fn that matches SlotType
// and applies no more than an ordinary pointer conversion, and the reinterpret_cast then flattens
// the result to the common VoSlot. The macro never sees where its result lands in the array, so a
// correct slot name on a misplaced line still compiles. Because the signature is erased, a caller
// has to cast the entry back to the routine's own type before calling it. The parentheses around
// slot keep an operator inside the argument from ending the template argument list.
#define S(slot, fn) reinterpret_cast<VoSlot>(static_cast<vraxeg::SlotType<(slot)>>(&(fn)))

extern "C" {

// An entry's index is its position in this list, so the order must follow the slot numbering
// exactly. The nullptr lines hold places: counting from zero, the first sits at 1 and the later
// pair at 69 and 70, and dropping one would move every routine after it down by one. Callers must
// test those entries before use. The slot name decides what belongs on a line, not the routine's
// suffix: decode takes _h_x_3_e_ and comes before encode with _h_x_2_e_. Both float slots, 44 and
// 45, deliberately hold the same routine. C linkage keeps the symbol's plain name for dlsym.
VoSlot GlobalName[VO_SLOT_COUNT] = {
    S(VO_SLOT_GET_APP_KEY, _NS_Pd_0_),
    /* VO_SLOT_EMPTY_1 */ nullptr,
    S(VO_SLOT_GET_TTID, vraxeg::GetTtid),
    S(VO_SLOT_GET_MMPID, vraxeg::GetMMPid),
    S(VO_SLOT_GET_EXTRA_DATA, vraxeg::GetExtraData),
    S(VO_SLOT_GET_CHECK_RECORD, vraxeg::GetCheckRecord),
    S(VO_SLOT_SIGN_MIXED, vraxeg::SignMixed),
    S(VO_SLOT_SIGN_EXTERNAL_REQUEST, vraxeg::SignExternalRequest),
    S(VO_SLOT_SIGN_REQUEST, vraxeg::SignRequest),
    S(VO_SLOT_ENCRYPT_WITH_DERIVED_KEY, vraxeg::EncryptWithDerivedKey),
    S(VO_SLOT_DECRYPT_WITH_DERIVED_KEY, vraxeg::DecryptWithDerivedKey),
    S(VO_SLOT_AES_ENCRYPT_BUFFER, _SaGMa__),
    S(VO_SLOT_AES_DECRYPT_BUFFER, _SaGMb__),
    S(VO_SLOT_RSA_PUBLIC_TRANSFORM, _SaGMd__),
    S(VO_SLOT_RSA_PUBLIC_BLOCK, _t_o_X_b_s_),
    S(VO_SLOT_NEW_AES_ECB_CIPHER, _SaGMo__),
    S(VO_SLOT_FREE_AES_ECB_CIPHER, _SaGMp__),
    S(VO_SLOT_MD5_DIGEST, _SaGMh__),
    S(VO_SLOT_SHA1_DIGEST, _SaGMi__),
    S(VO_SLOT_SHA1_RESET, _SaGMj__),
    S(VO_SLOT_SHA1_RESULT, _SaGMk__),
    S(VO_SLOT_SHA1_INPUT, _SaGMl__),
    S(VO_SLOT_GET_PUBLIC_KEY, __SI_a__),
    S(VO_SLOT_SAFE_EXTEND_ENVELOPE, __SI_c__),
    S(VO_SLOT_NEW_CERTIFICATE, _t_o_X_D_s_),
    S(VO_SLOT_FREE_CERTIFICATE, _t_o_X_E_s_),
    S(VO_SLOT_NEW_TBS_CERTIFICATE, _t_o_X_F_s_),
    S(VO_SLOT_FREE_TBS_CERTIFICATE, _t_o_X_G_s_),
    S(VO_SLOT_INSTALL_CRASH_HANDLERS, _t_o_X_c_s_),
    S(VO_SLOT_LOCATE_PACKAGE_FILE, _ZI_pa__),
    S(VO_SLOT_READ_SIGNING_BLOCK, _ZI_pc__),
    S(VO_SLOT_RETURN_ZERO, _ZI_pd__),
    S(VO_SLOT_APPEND_PACKAGE_CODE_PATH, __JIg__),
    S(VO_SLOT_APPEND_PACKAGE_DATA_DIR, __JIh__),
    S(VO_SLOT_HAVE_PACKAGE_INFO_INIT, HavePackageInfoInit),
    S(VO_SLOT_APPEND_DEVICE_IDS, __JIi__),
    S(VO_SLOT_STORE_PACKAGE_INFO, __JIj__),
    S(VO_SLOT_NEW_BUFFER_RSTREAM, g_newBufferRStream),
    S(VO_SLOT_FREE_BUFFER_RSTREAM, g_freeBufferRStream),
    S(VO_SLOT_INIT_PAIR_TABLE, _t_o_X_a_s_),
    S(VO_SLOT_CURRENT_TIME_SECONDS, _t_o_X_0_s_),
    S(VO_SLOT_WALL_CLOCK_SECONDS, _t_o_X_1_s_),
    S(VO_SLOT_INT_TO_TEXT, _t_o_X_2_s_),
    S(VO_SLOT_INT64_TO_TEXT, _t_o_X_3_s_),
    S(VO_SLOT_FLOAT_TO_TEXT, _t_o_X_4_s_),
    S(VO_SLOT_FLOAT_TO_TEXT_AGAIN, _t_o_X_4_s_),
    S(VO_SLOT_BASE64_DECODE, _h_x_3_e_),
    S(VO_SLOT_BASE64_ENCODE, _h_x_2_e_),
    S(VO_SLOT_SHA1_BASE64, _h_x_13_e_),
    S(VO_SLOT_XOR_INTERLEAVE, _h_x_1_e_),
    S(VO_SLOT_SIGN_DISPATCHER, vraxeg::SignDispatcher),
    S(VO_SLOT_NEW_PUBLIC_KEY_INFO, _t_o_X_H_s_),
    S(VO_SLOT_FREE_PUBLIC_KEY_INFO, _t_o_X_I_s_),
    S(VO_SLOT_NEW_ALGORITHM, _t_o_X_J_s_),
    S(VO_SLOT_FREE_ALGORITHM, _t_o_X_K_s_),
    S(VO_SLOT_NEW_INTEGER_FROM_ELEMENT, _t_o_X_L_s_),
    S(VO_SLOT_NEW_INTEGER_FROM_VALUE, _t_o_X_M_s_),
    S(VO_SLOT_FREE_INTEGER, _t_o_X_QWGGVT_s_),
    S(VO_SLOT_NEW_NAME, _t_o_X_O_s_),
    S(VO_SLOT_FREE_NAME, _t_o_X_P_s_),
    S(VO_SLOT_NEW_VALIDITY, _t_o_X_Q_s_),
    S(VO_SLOT_FREE_VALIDITY, _t_o_X_R_s_),
    S(VO_SLOT_HEX_ENCODE_TEXT, _h_x_4_e_),
    S(VO_SLOT_HEX_DECODE_TEXT, _h_x_8_e_),
    S(VO_SLOT_HEX_DECODE, _h_x_9_e_),
    S(VO_SLOT_HEX_APPEND, _h_x_6_e_),
    S(VO_SLOT_HEX_ENCODE_TEXT_AGAIN, _h_x_7_e_),
    S(VO_SLOT_HEX_ENCODE_LOWER, _h_x_0_e_),
    S(VO_SLOT_HEX_ENCODE, _h_x_5_e_),
    /* VO_SLOT_EMPTY_69 */ nullptr,
    /* VO_SLOT_EMPTY_70 */ nullptr,
    S(VO_SLOT_OBFUSCATION_A, _t_o_X_6_s_),
    S(VO_SLOT_OBFUSCATION_B, _t_o_X_5_s_),
    S(VO_SLOT_SIGN_MD5_SANDWICH, vraxeg::SignMd5Sandwich),
    S(VO_SLOT_SEAL_BODY, vraxeg::SealBody),
    S(VO_SLOT_ENCRYPT_WITH_SECRET, vraxeg::EncryptWithSecret),
    S(VO_SLOT_DECRYPT_WITH_SECRET, vraxeg::DecryptWithSecret),
};

}  // extern "C"
