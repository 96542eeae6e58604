// The exported operation table. It is constant-initialised data: loading
// the library runs no code for it.
#include "vraxeg/global_name.h"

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
#include "device/security_body.h"
#include "store/derived_key.h"
#include "store/record_lookup.h"
#include "store/secret_cipher.h"

// Erases an operation's signature so that functions of different types fit in one array. The
// pointer must be turned back into the function's real type before it is called, so a slot's
// declared type and its entry here have to change together.
#define S(fn) reinterpret_cast<VoSlot>(&fn)

extern "C" {

// The position in this list is the slot number, so inserting or removing an entry would shift
// every later operation to the wrong caller. Slots 1, 69 and 70 are null, and a caller has to test
// a slot before calling through it. Slots 44 and 45 share one function. _NS_Pd_0_, GetCheckRecord
// and __SI_a__ are also recognised by address during the initialisation: while they are in place
// the lookup runs on the caller's Runtime, and any other function is called without one.
VoSlot GlobalName[VO_SLOT_COUNT] = {
    /* 0 */ S(_NS_Pd_0_),
    /* 1 */ nullptr,
    /* 2 */ S(vraxeg::GetTtid),
    /* 3 */ S(vraxeg::GetMMPid),
    /* 4 */ S(vraxeg::GetExtraData),
    /* 5 */ S(vraxeg::GetCheckRecord),
    /* 6 */ S(vraxeg::SignMixed),
    /* 7 */ S(vraxeg::SignExternalRequest),
    /* 8 */ S(vraxeg::SignRequest),
    /* 9 */ S(vraxeg::EncryptWithDerivedKey),
    /* 10 */ S(vraxeg::DecryptWithDerivedKey),
    /* 11 */ S(_SaGMa__),
    /* 12 */ S(_SaGMb__),
    /* 13 */ S(_SaGMd__),
    /* 14 */ S(_t_o_X_b_s_),
    /* 15 */ S(_SaGMo__),
    /* 16 */ S(_SaGMp__),
    /* 17 */ S(_SaGMh__),
    /* 18 */ S(_SaGMi__),
    /* 19 */ S(_SaGMj__),
    /* 20 */ S(_SaGMk__),
    /* 21 */ S(_SaGMl__),
    /* 22 */ S(__SI_a__),
    /* 23 */ S(__SI_c__),
    /* 24 */ S(_t_o_X_D_s_),
    /* 25 */ S(_t_o_X_E_s_),
    /* 26 */ S(_t_o_X_F_s_),
    /* 27 */ S(_t_o_X_G_s_),
    /* 28 */ S(_t_o_X_c_s_),
    /* 29 */ S(_ZI_pa__),
    /* 30 */ S(_ZI_pc__),
    /* 31 */ S(_ZI_pd__),
    /* 32 */ S(__JIg__),
    /* 33 */ S(__JIh__),
    /* 34 */ S(HavePackageInfoInit),
    /* 35 */ S(__JIi__),
    /* 36 */ S(__JIj__),
    /* 37 */ S(g_newBufferRStream),
    /* 38 */ S(g_freeBufferRStream),
    /* 39 */ S(_t_o_X_a_s_),
    /* 40 */ S(_t_o_X_0_s_),
    /* 41 */ S(_t_o_X_1_s_),
    /* 42 */ S(_t_o_X_2_s_),
    /* 43 */ S(_t_o_X_3_s_),
    /* 44 */ S(_t_o_X_4_s_),
    /* 45 */ S(_t_o_X_4_s_),
    /* 46 */ S(_h_x_3_e_),
    /* 47 */ S(_h_x_2_e_),
    /* 48 */ S(_h_x_13_e_),
    /* 49 */ S(_h_x_1_e_),
    /* 50 */ S(vraxeg::SignDispatcher),
    /* 51 */ S(_t_o_X_H_s_),
    /* 52 */ S(_t_o_X_I_s_),
    /* 53 */ S(_t_o_X_J_s_),
    /* 54 */ S(_t_o_X_K_s_),
    /* 55 */ S(_t_o_X_L_s_),
    /* 56 */ S(_t_o_X_M_s_),
    /* 57 */ S(_t_o_X_QWGGVT_s_),
    /* 58 */ S(_t_o_X_O_s_),
    /* 59 */ S(_t_o_X_P_s_),
    /* 60 */ S(_t_o_X_Q_s_),
    /* 61 */ S(_t_o_X_R_s_),
    /* 62 */ S(_h_x_4_e_),
    /* 63 */ S(_h_x_8_e_),
    /* 64 */ S(_h_x_9_e_),
    /* 65 */ S(_h_x_6_e_),
    /* 66 */ S(_h_x_7_e_),
    /* 67 */ S(_h_x_0_e_),
    /* 68 */ S(_h_x_5_e_),
    /* 69 */ nullptr,
    /* 70 */ nullptr,
    /* 71 */ S(_t_o_X_6_s_),
    /* 72 */ S(_t_o_X_5_s_),
    /* 73 */ S(vraxeg::SignMd5Sandwich),
    /* 74 */ S(vraxeg::SealBody),
    /* 75 */ S(vraxeg::EncryptWithSecret),
    /* 76 */ S(vraxeg::DecryptWithSecret),
};

}  // extern "C"
