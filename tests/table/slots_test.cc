#include "core/slots.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "support/test_support.h"
#include "vraxeg/encoding.h"
#include "vraxeg/runtime.h"

namespace vraxeg {
namespace {

static_assert(std::is_same_v<SlotType<VO_SLOT_BASE64_ENCODE>, VoBufferToBufferFn>);
static_assert(std::is_same_v<SlotType<VO_SLOT_GET_TTID>, VoStoreLookupFn>);
static_assert(std::is_void_v<SlotType<VO_SLOT_EMPTY_69>>);
static_assert(SlotHoldsType<VoSecretCryptFn>(VO_SLOT_DECRYPT_WITH_SECRET));
static_assert(!SlotHoldsType<VoSecretCryptFn>(VO_SLOT_SIGN_MIXED));
static_assert(!SlotHoldsType<VoSecretCryptFn>(VO_SLOT_EMPTY_1));

char* OtherFloatText(double) { return nullptr; }

TEST(SlotsTest, TypedAccessReadsTheTableAsItIsNow) {
  EXPECT_EQ(Slot<VO_SLOT_FLOAT_TO_TEXT>(), &_t_o_X_4_s_);
  {
    test::SlotSwap swap(VO_SLOT_FLOAT_TO_TEXT, &OtherFloatText);
    EXPECT_EQ(Slot<VO_SLOT_FLOAT_TO_TEXT>(), &OtherFloatText);
    EXPECT_EQ(SlotOr<VO_SLOT_FLOAT_TO_TEXT>(&_t_o_X_4_s_), &OtherFloatText);
  }
  {
    test::SlotSwap emptied(VO_SLOT_FLOAT_TO_TEXT, VoSlot{nullptr});
    EXPECT_EQ(Slot<VO_SLOT_FLOAT_TO_TEXT>(), nullptr);
    EXPECT_EQ(SlotOr<VO_SLOT_FLOAT_TO_TEXT>(&OtherFloatText), &OtherFloatText);
  }
  EXPECT_EQ(Slot<VO_SLOT_FLOAT_TO_TEXT>(), &_t_o_X_4_s_);
}

// A slot chosen at run time is handed out only as its declared type.
TEST(SlotsTest, RunTimeIndexGivesOnlyTheDeclaredType) {
  const struct {
    VoGlobalSlot slot;
    bool found;
  } kCases[] = {
      {VO_SLOT_GET_APP_KEY, true},    {VO_SLOT_GET_TTID, true}, {VO_SLOT_GET_CHECK_RECORD, true},
      {VO_SLOT_SIGN_MIXED, false},    {VO_SLOT_EMPTY_1, false}, {VO_SLOT_EMPTY_70, false},
      {VO_SLOT_BASE64_ENCODE, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot);
    VoStoreLookupFn lookup = SlotAs<VoStoreLookupFn>(c.slot);
    if (c.found) {
      EXPECT_EQ(reinterpret_cast<VoSlot>(lookup), GlobalName[c.slot]);
      EXPECT_NE(lookup, nullptr);
    } else {
      EXPECT_EQ(lookup, nullptr);
    }
  }
}

}  // namespace
}  // namespace vraxeg
