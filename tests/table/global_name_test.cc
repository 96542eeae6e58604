/*
 * Compares entries of the GlobalName table with null, with each other and with the addresses of
 * exported routines, so a moved or swapped entry shows up. The first test holds the empty slots
 * and a shared entry; the second walks a list of slot and routine pairs. No routine is called, so
 * its behaviour is not covered here.
 */
#include "vraxeg/global_name.h"

#include <gtest/gtest.h>

#include "vraxeg/compress.h"
#include "vraxeg/encoding.h"
#include "vraxeg/package_info.h"
#include "vraxeg/runtime.h"

namespace vraxeg {
namespace {

TEST(GlobalNameTest, FixedSlots) {
  // Callers index the table by slot number, so an empty slot has to stay in place as null; closing
  // the gap would shift the entries after it.
  EXPECT_EQ(GlobalName[VO_SLOT_EMPTY_1], nullptr);
  EXPECT_EQ(GlobalName[VO_SLOT_EMPTY_69], nullptr);
  EXPECT_EQ(GlobalName[VO_SLOT_EMPTY_70], nullptr);
  // Checked first because two null entries would also pass the equality below.
  EXPECT_NE(GlobalName[VO_SLOT_FLOAT_TO_TEXT], nullptr);
  EXPECT_EQ(GlobalName[VO_SLOT_FLOAT_TO_TEXT], GlobalName[VO_SLOT_FLOAT_TO_TEXT_AGAIN]);
}

// Every pair is checked even after a mismatch, since EXPECT does not end the test.
TEST(GlobalNameTest, SlotsHoldTheExportedRoutines) {
  const struct {
    VoGlobalSlot slot;
    // The routines differ in signature, so each address is cast to the table's entry type, for
    // comparison only.
    VoSlot routine;
  } kCases[] = {
      {VO_SLOT_MD5_DIGEST, reinterpret_cast<VoSlot>(&_SaGMh__)},
      {VO_SLOT_SHA1_DIGEST, reinterpret_cast<VoSlot>(&_SaGMi__)},
      {VO_SLOT_SHA1_RESET, reinterpret_cast<VoSlot>(&_SaGMj__)},
      {VO_SLOT_SHA1_RESULT, reinterpret_cast<VoSlot>(&_SaGMk__)},
      {VO_SLOT_SHA1_INPUT, reinterpret_cast<VoSlot>(&_SaGMl__)},
      {VO_SLOT_INSTALL_CRASH_HANDLERS, reinterpret_cast<VoSlot>(&_t_o_X_c_s_)},
      {VO_SLOT_APPEND_PACKAGE_CODE_PATH, reinterpret_cast<VoSlot>(&__JIg__)},
      {VO_SLOT_APPEND_PACKAGE_DATA_DIR, reinterpret_cast<VoSlot>(&__JIh__)},
      {VO_SLOT_HAVE_PACKAGE_INFO_INIT, reinterpret_cast<VoSlot>(&HavePackageInfoInit)},
      {VO_SLOT_APPEND_DEVICE_IDS, reinterpret_cast<VoSlot>(&__JIi__)},
      {VO_SLOT_STORE_PACKAGE_INFO, reinterpret_cast<VoSlot>(&__JIj__)},
      {VO_SLOT_NEW_BUFFER_RSTREAM, reinterpret_cast<VoSlot>(&g_newBufferRStream)},
      {VO_SLOT_FREE_BUFFER_RSTREAM, reinterpret_cast<VoSlot>(&g_freeBufferRStream)},
      {VO_SLOT_INIT_PAIR_TABLE, reinterpret_cast<VoSlot>(&_t_o_X_a_s_)},
      {VO_SLOT_CURRENT_TIME_SECONDS, reinterpret_cast<VoSlot>(&_t_o_X_0_s_)},
      {VO_SLOT_WALL_CLOCK_SECONDS, reinterpret_cast<VoSlot>(&_t_o_X_1_s_)},
      {VO_SLOT_INT_TO_TEXT, reinterpret_cast<VoSlot>(&_t_o_X_2_s_)},
      {VO_SLOT_INT64_TO_TEXT, reinterpret_cast<VoSlot>(&_t_o_X_3_s_)},
      {VO_SLOT_FLOAT_TO_TEXT, reinterpret_cast<VoSlot>(&_t_o_X_4_s_)},
      {VO_SLOT_BASE64_DECODE, reinterpret_cast<VoSlot>(&_h_x_3_e_)},
      {VO_SLOT_BASE64_ENCODE, reinterpret_cast<VoSlot>(&_h_x_2_e_)},
      {VO_SLOT_SHA1_BASE64, reinterpret_cast<VoSlot>(&_h_x_13_e_)},
      {VO_SLOT_XOR_INTERLEAVE, reinterpret_cast<VoSlot>(&_h_x_1_e_)},
      {VO_SLOT_HEX_ENCODE_TEXT, reinterpret_cast<VoSlot>(&_h_x_4_e_)},
      {VO_SLOT_HEX_DECODE_TEXT, reinterpret_cast<VoSlot>(&_h_x_8_e_)},
      {VO_SLOT_HEX_DECODE, reinterpret_cast<VoSlot>(&_h_x_9_e_)},
      {VO_SLOT_HEX_APPEND, reinterpret_cast<VoSlot>(&_h_x_6_e_)},
      {VO_SLOT_HEX_ENCODE_TEXT_AGAIN, reinterpret_cast<VoSlot>(&_h_x_7_e_)},
      {VO_SLOT_HEX_ENCODE_LOWER, reinterpret_cast<VoSlot>(&_h_x_0_e_)},
      {VO_SLOT_HEX_ENCODE, reinterpret_cast<VoSlot>(&_h_x_5_e_)},
  };
  // The trace adds the slot number to a failure, as all pairs fail at the same source lines.
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot);
    EXPECT_NE(GlobalName[c.slot], nullptr);
    EXPECT_EQ(GlobalName[c.slot], c.routine);
  }
}

}  // namespace
}  // namespace vraxeg
