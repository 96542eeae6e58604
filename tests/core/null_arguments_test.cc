// Every exported routine of the runtime answers null and out-of-range
// arguments with its failure value instead of crashing.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "vraxeg/vraxeg.h"

namespace {

// One row per routine, or per small group of related ones. The function returns true when the
// refusal looked as expected; for routines that return nothing, coming back from the call is the
// whole check, so those rows end in a plain true.
struct Case {
  const char* name;
  // std::function lets lambdas without captures share the array with those that capture the
  // buffer.
  std::function<bool()> answersWithFailure;
};

TEST(NullArgumentsTest, EveryExportAnswersWithItsFailureValue) {
  // A real buffer of length 0, shared by the rows that need one valid argument beside the bad one.
  // The lambdas copy only the pointer, so it must stay allocated until the loop has finished.
  ByteBuffer* empty = g_newByte();
  const Case kCases[] = {
      {"g_freeByte",
       [] {
         g_freeByte(nullptr);
         return true;
       }},
      {"SubByteArray",
       [] {
         SubByteArray(nullptr, nullptr, 0, 1);
         return true;
       }},
      {"SubByteArrayVoUInt8",
       [] {
         SubByteArrayVoUInt8(nullptr, nullptr, 0, 1);
         return true;
       }},
      {"g_freeMap",
       [] {
         // Both levels are tried: no address at all, and a valid address that holds a null
         // pointer. The stream routines below get the same pair of calls.
         g_freeMap(nullptr);
         Map* none = nullptr;
         g_freeMap(&none);
         return true;
       }},
      {"_t_o_X_a_s_", [] { return _t_o_X_a_s_(nullptr) == nullptr; }},
      {"VoFileOpen",
       [] { return VoFileOpen(nullptr, "rb") == nullptr && VoFileOpen("/x", nullptr) == nullptr; }},
      {"VoFileOpenRead", [] { return VoFileOpenRead(nullptr) == nullptr; }},
      {"VoFileCreate", [] { return VoFileCreate(nullptr) == nullptr; }},
      {"VoFileClose", [] { return VoFileClose(nullptr) == -1; }},
      {"VoFileRead",
       [] {
         char b;
         // Each half spoils one argument and keeps the other usable, so -1 can be traced to a
         // single cause. With stdin as a valid stream, the second call has to fail on the null
         // target.
         return VoFileRead(&b, 1, 1, nullptr) == -1 && VoFileRead(nullptr, 1, 1, stdin) == -1;
       }},
      {"VoFileWrite",
       [] {
         return VoFileWrite("x", 1, 1, nullptr) == -1 && VoFileWrite(nullptr, 1, 1, stdout) == -1;
       }},
      {"VoFileFlush", [] { return VoFileFlush(nullptr) == -1; }},
      {"VoFileSeek", [] { return VoFileSeek(nullptr, 0, SEEK_SET) == -1; }},
      {"VoFileSeekBegin", [] { return VoFileSeekBegin(nullptr) == -1; }},
      {"VoFileSeekCurrent", [] { return VoFileSeekCurrent(nullptr) == -1; }},
      {"VoFileSeekEnd", [] { return VoFileSeekEnd(nullptr) == -1; }},
      {"VoFileCurrentPos", [] { return VoFileCurrentPos(nullptr) == -1; }},
      {"VoFileSizeDirect", [] { return VoFileSizeDirect(nullptr) == -1; }},
      {"VoFileSize", [] { return VoFileSize(nullptr) == -1; }},
      {"VoFileExist", [] { return VoFileExist(nullptr) == -1; }},
      {"VoFileRemove", [] { return VoFileRemove(nullptr) == -1; }},
      {"Sec_malloc", [] { return Sec_malloc(0) == nullptr; }},
      {"Sec_free",
       [] {
         Sec_free(nullptr);
         return true;
       }},
      {"Sec_realloc", [] { return Sec_realloc(nullptr, 16) == nullptr; }},
      {"Sec_memset", [] { return Sec_memset(nullptr, 0, 4) == nullptr; }},
      {"Sec_memcpy",
       [] {
         char b[2] = {};
         return Sec_memcpy(nullptr, b, 2) == nullptr && Sec_memcpy(b, nullptr, 2) == nullptr;
       }},
      {"Sec_memmove",
       [] {
         char b[2] = {};
         return Sec_memmove(nullptr, b, 2) == nullptr && Sec_memmove(b, nullptr, 2) == nullptr;
       }},
      {"Sec_memcmp", [] { return Sec_memcmp(nullptr, "a", 1) == -1; }},
      {"g_newFileRStream", [] { return g_newFileRStream(nullptr) == nullptr; }},
      {"g_newFileRStreamMode", [] { return g_newFileRStreamMode(nullptr, 1) == nullptr; }},
      {"g_freeFileRStream",
       [] {
         g_freeFileRStream(nullptr);
         FileReadStream* s = nullptr;
         g_freeFileRStream(&s);
         return true;
       }},
      {"g_freeBufferRStream",
       [] {
         g_freeBufferRStream(nullptr);
         BufferReadStream* s = nullptr;
         g_freeBufferRStream(&s);
         return true;
       }},
      {"g_newFileWStreamMode", [] { return g_newFileWStreamMode(nullptr, 1) == nullptr; }},
      {"g_newFileWStream", [] { return g_newFileWStream(nullptr) == nullptr; }},
      {"g_freeFileWStream",
       [] {
         g_freeFileWStream(nullptr);
         FileWriteStream* s = nullptr;
         g_freeFileWStream(&s);
         return true;
       }},
      {"statPath",
       [] {
         struct stat st;
         return _D_E_VIdy_2b_nFo_(nullptr, &st) != 0;
       }},
      {"statDescriptor",
       [] {
         // -1 is never an open descriptor, so it plays the part that null plays for the path
         // above.
         struct stat st;
         return _D_E_VIdy_2a_nFo_(-1, &st) != 0;
       }},
      {"checkFileReadable",
       [] {
         // The record starts zeroed, so -2 can only have been stored by the call. With no record
         // to fill, the same routine has to return 0 instead.
         ErrorRecord r{};
         _D_E_VIdy_2c_nFo_(nullptr, &r);
         return r.code == -2 && _D_E_VIdy_2c_nFo_(nullptr, nullptr) == 0;
       }},
      {"appendExternalStorageDir", [] { return _D_E_VIdy_2d_nFo_(nullptr) == -1; }},
      {"copyErrorRecord",
       [] {
         ErrorRecord r{};
         // The two arguments are not treated alike: a null first argument gives null, while a null
         // second one still returns the first pointer.
         return _D_E_VIdy_2g_nFo_(nullptr, &r) == nullptr && _D_E_VIdy_2g_nFo_(&r, nullptr) == &r;
       }},
      {"SecDvmDumpAllThreads", [] { return SecDvmDumpAllThreads(nullptr) == 0; }},
      {"compressWithLength",
       [] {
         _D_E_VIdy_1q_nFo_(nullptr, nullptr);
         return true;
       }},
      {"decompressWithLength",
       [empty] {
         // Starts as null and must still be null afterwards, so a refused call leaves the caller
         // nothing to free.
         ByteBuffer* out = nullptr;
         return _D_E_VIdy_1s_nFo_(nullptr, &out) == -1 && out == nullptr &&
                _D_E_VIdy_1s_nFo_(empty, nullptr) == -1;
       }},
      {"inflateInto",
       [empty] {
         // A pair that exists but holds a null pointer beside the length 4. Checking only the
         // pair's own address would miss this case.
         VoBytePair none{nullptr, 4};
         return _D_E_VIdy_1r_nFo_(nullptr, empty) == -1 && _D_E_VIdy_1r_nFo_(&none, empty) == -1 &&
                _D_E_VIdy_1r_nFo_(&none, nullptr) == -1;
       }},
      {"Lock_Mutex_Spec_Fixed",
       [] { return Lock_Mutex_Spec_Fixed(nullptr) != 0 && unLock_Mutex_Spec(nullptr) != 0; }},
      {"HexEncode", [] { return _h_x_5_e_(nullptr, 4) == nullptr; }},
      {"HexEncodeText",
       [] { return _h_x_4_e_(nullptr) == nullptr && _h_x_7_e_(nullptr) == nullptr; }},
      {"HexAppend",
       [empty] {
         // The buffer stands once on each side, so one call has a null source and the other a null
         // target. Its length must still be 0, which also shows that the earlier rows sharing the
         // buffer added nothing to it.
         _h_x_6_e_(nullptr, empty);
         _h_x_6_e_(empty, nullptr);
         return empty->length == 0;
       }},
      {"HexEncodeLower", [] { return _h_x_0_e_(nullptr) == nullptr; }},
      {"HexDecode", [] { return _h_x_9_e_(nullptr) == nullptr && _h_x_8_e_(nullptr) == nullptr; }},
      {"Base64Decode", [] { return _h_x_3_e_(nullptr) == nullptr; }},
      {"Base64Encode", [] { return _h_x_2_e_(nullptr) == nullptr; }},
      {"XorInterleave",
       [] { return _h_x_1_e_(nullptr, "a") == nullptr && _h_x_1_e_("a", nullptr) == nullptr; }},
      {"Urlencode", [] { return Urlencode(nullptr) == nullptr; }},
      {"UrlencodeEnc", [] { return UrlencodeEnc(nullptr, 1) == nullptr; }},
      {"Md5Digest",
       [] {
         // Sized for a 16-byte MD5 digest but never read, so its contents do not matter. The first
         // call lacks the input, the second the output.
         VoUInt8 out[16];
         _SaGMh__(nullptr, 0, out);
         _SaGMh__("abc", 3, nullptr);
         return true;
       }},
      {"Sha1Digest",
       [] {
         VoUInt8 out[20];
         _SaGMi__(nullptr, out);
         return true;
       }},
      {"Sha1Reset", [] { return _SaGMj__(nullptr) == nullptr; }},
      {"Sha1Result", [] { return _SaGMk__(nullptr) == 0; }},
      {"Sha1Input",
       [] {
         // The data and length are valid here, leaving the null first argument as the only thing
         // to refuse.
         _SaGMl__(nullptr, reinterpret_cast<const VoUInt8*>("a"), 1);
         return true;
       }},
      {"Sha1Base64", [] { return _h_x_13_e_(nullptr) == nullptr; }},
      {"StorePackageInfo",
       [] {
         __JIj__(nullptr, nullptr, nullptr, nullptr, nullptr);
         return true;
       }},
      {"package appends",
       [] {
         __JIg__(nullptr);
         __JIh__(nullptr);
         __JIi__(nullptr, nullptr);
         __JIk__(nullptr);
         return true;
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, with the trace naming
    // the routine, and makes sure that the buffer is still freed below.
    EXPECT_TRUE(c.answersWithFailure());
  }
  g_freeByte(empty);
}

}  // namespace
