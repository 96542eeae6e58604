#include "core/error_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vraxeg {
namespace {

TEST(ErrorRecordTest, EntryTagIsTPlusTheFirstNCharacters) {
  const struct {
    const char* name;
    size_t n;
    const char* want;
  } kCases[] = {
      {"__JIa__", 5, "T-__JIa"},
      {"InitDataProc", 10, "T-InitDataPr"},
      {"InitStaticDataModule", 18, "T-InitStaticDataModu"},
      {"short", 40, "T-short"},  // n past the name's end
      {"x", 0, "T-"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    ErrorRecord record;
    std::memset(&record, 0x5a, sizeof(record));
    ResetErrorRecord(&record, c.name, c.n);
    EXPECT_STREQ(record.tag, c.want);
    EXPECT_EQ(record.code, 0);
    EXPECT_EQ(record.extra, 0);
    EXPECT_EQ(record.preserve, 0);
    for (size_t i = std::strlen(c.want); i < sizeof(record.tag); ++i) ASSERT_EQ(record.tag[i], 0);
  }
  ResetErrorRecord(nullptr, "x", 1);  // allowed, records nothing
}

TEST(ErrorRecordTest, EntryTagOfALongNameStaysTerminated) {
  ErrorRecord record;
  const std::string longName(100, 'n');
  ResetErrorRecord(&record, longName.c_str(), longName.size());
  EXPECT_EQ(std::strlen(record.tag), 47u);
  EXPECT_EQ(std::string(record.tag), "T-" + std::string(45, 'n'));
}

TEST(ErrorRecordTest, FailReplacesTheTag) {
  ErrorRecord record;
  ResetErrorRecord(&record, "__JIa__", 5);
  FailErrorRecord(&record, "NativeDeEnTool", -41, 3, 7);
  EXPECT_STREQ(record.tag, "NativeDeEnTool");
  EXPECT_EQ(record.code, -41);
  EXPECT_EQ(record.extra, 3);
  EXPECT_EQ(record.preserve, 7);
  const std::string longName(60, 'f');
  FailErrorRecord(&record, longName.c_str(), 1);
  EXPECT_EQ(std::string(record.tag), std::string(47, 'f'));
  FailErrorRecord(nullptr, "x", 1);
}

TEST(ErrorRecordTest, TextForm) {
  ErrorRecord record{};
  FailErrorRecord(&record, "NativeDeEnTool", -41);
  char text[VO_ERROR_TEXT_SIZE];
  const int n = FormatErrorText(record, text);
  EXPECT_STREQ(text, "functionName:NativeDeEnTool:errorCode:-41:extraData:0:preserve:0");
  EXPECT_EQ(n, static_cast<int>(std::strlen(text)));

  const std::string tag47(47, 't');
  FailErrorRecord(&record, tag47.c_str(), -2147483647 - 1, -2147483647 - 1, -2147483647 - 1);
  FormatErrorText(record, text);
  EXPECT_NE(std::string(text).find(tag47), std::string::npos);
  EXPECT_LT(std::strlen(text), sizeof(text));

  // A record from a foreign component may fill all 48 tag bytes.
  std::memset(record.tag, 'u', sizeof(record.tag));
  FormatErrorText(record, text);
  EXPECT_EQ(std::string(text).substr(0, 13 + 47), "functionName:" + std::string(47, 'u'));
}

}  // namespace
}  // namespace vraxeg
