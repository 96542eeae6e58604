/*
 * Checks the record in which routines describe a failure: a 48-byte tag, a code and two further
 * integers. A record is reset with a short entry tag, overwritten when something fails, and can be
 * formatted as text. Fail does the overwriting and returns a value that converts to the failing
 * routine's own result type. The last test expands the shared tag and code tables and checks that
 * each name occurs once and that codes sharing a value can be told apart by tag.
 */
#include "core/error_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "core/owned.h"
#include "vraxeg/init.h"

namespace vraxeg {
namespace {

// n counts characters of the name without the "T-": ten of "InitDataProc" give "T-InitDataPr". An
// n past the end stops at the terminator.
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
    // The non-zero filling shows that the reset writes each field and does not merely leave zeros
    // that were there already.
    std::memset(&record, 0x5a, sizeof(record));
    ResetErrorRecord(&record, c.name, c.n);
    EXPECT_STREQ(record.tag, c.want);
    EXPECT_EQ(record.code, 0);
    EXPECT_EQ(record.extra, 0);
    EXPECT_EQ(record.preserve, 0);
    // Starts at the terminator, so the rest of the tag must be zero as well.
    for (size_t i = std::strlen(c.want); i < sizeof(record.tag); ++i) ASSERT_EQ(record.tag[i], 0);
  }
  ResetErrorRecord(nullptr, "x", 1);  // allowed, records nothing
}

TEST(ErrorRecordTest, EntryTagOfALongNameStaysTerminated) {
  ErrorRecord record;
  const std::string longName(100, 'n');
  ResetErrorRecord(&record, longName.c_str(), longName.size());
  // Of the 48 bytes, two hold "T-", 45 the name and one the terminator.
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
  // A failure tag has no "T-" in front, so 47 characters of the name fit before the terminator.
  EXPECT_EQ(std::string(record.tag), std::string(47, 'f'));
  FailErrorRecord(nullptr, "x", 1);
}

TEST(ErrorRecordTest, TextForm) {
  ErrorRecord record{};
  FailErrorRecord(&record, "NativeDeEnTool", -41);
  char text[VO_ERROR_TEXT_SIZE];
  // The result is the text's length without its terminator.
  const int n = FormatErrorText(record, text);
  EXPECT_STREQ(text, "functionName:NativeDeEnTool:errorCode:-41:extraData:0:preserve:0");
  EXPECT_EQ(n, static_cast<int>(std::strlen(text)));

  const std::string tag47(47, 't');
  // Written as a subtraction because 2147483648 does not fit an int. This is the longest text a
  // terminated tag allows: 47 tag characters, three numbers of 11 and 45 characters of labels make
  // 125, plus the terminator.
  FailErrorRecord(&record, tag47.c_str(), -2147483647 - 1, -2147483647 - 1, -2147483647 - 1);
  FormatErrorText(record, text);
  EXPECT_NE(std::string(text).find(tag47), std::string::npos);
  EXPECT_LT(std::strlen(text), sizeof(text));

  // A record from a foreign component may fill all 48 tag bytes.
  std::memset(record.tag, 'u', sizeof(record.tag));
  FormatErrorText(record, text);
  // 13 is the length of "functionName:". Stopping after 47 tag bytes keeps the formatter from
  // reading past a tag without a terminator.
  EXPECT_EQ(std::string(text).substr(0, 13 + 47), "functionName:" + std::string(47, 'u'));
}

TEST(ErrorRecordTest, FailWritesTheFailureAndHandsBackTheRoutinesResult) {
  ErrorRecord record;
  ResetErrorRecord(&record, kSigningBlockTag, 6);
  // The same call converts to a null pointer here, to an empty owner and to false further down, so
  // a routine can return it directly whatever its result type.
  const ByteBuffer* pointer = Fail(&record, kSigningBlockTag, VO_NO_MEMORY, 3, 7);
  EXPECT_EQ(pointer, nullptr);
  EXPECT_STREQ(record.tag, "_ZI_pf__");
  EXPECT_EQ(record.code, -4);
  EXPECT_EQ(record.extra, 3);
  EXPECT_EQ(record.preserve, 7);

  const ByteBufferPtr owner = Fail(&record, kZipOpenTag, VO_WRONG_READER_KIND);
  EXPECT_EQ(owner, nullptr);
  EXPECT_STREQ(record.tag, "ZipArchiveFileOpenERR");
  EXPECT_EQ(record.code, -59);
  EXPECT_EQ(record.extra, 0);
  const bool passed = Fail(&record, kAppCheckTag, VO_APP_CHECK_MISMATCH, 40);
  EXPECT_FALSE(passed);
  // The code goes into the result as well as the record, while the underlying cause, -111, travels
  // in extra.
  EXPECT_EQ(Fail(&record, kAppCheckTag, VO_APP_CHECK_NO_RECORD, VO_NO_RECORD).code, -121);
  EXPECT_EQ(record.extra, -111);
  EXPECT_EQ(Fail(nullptr, kAppCheckTag, VO_APP_CHECK_NO_MEMORY).code, -4);  // records nothing
}

// explain tells a shared value's meanings apart by tag, and a failure tag
// longer than the record's 47 characters would be cut.
TEST(ErrorRecordTest, CodesAndTagsAreEachNamedOnce) {
  // VO_TAGS applies the row macro to each of its entries; #name turns the identifier into a
  // string, so the table itself supplies the test data.
  const struct {
    const char* name;
    const char* text;
    const char* meaning;
  } kTagRows[] = {
#define VO_TAG_ROW_(name, text, meaning) {#name, text, meaning},
      VO_TAGS(VO_TAG_ROW_)
#undef VO_TAG_ROW_
  };
  std::set<std::string> tagNames, tagTexts;
  for (const auto& row : kTagRows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(tagNames.insert(row.name).second);
    // insert reports false in second for a duplicate, so two names with the same tag text fail
    // here.
    EXPECT_TRUE(tagTexts.insert(row.text).second);
    EXPECT_LE(std::strlen(row.text), VO_ERROR_TAG_SIZE - 1u);
    EXPECT_GT(std::strlen(row.meaning), 0u);
  }

  const struct {
    const char* name;
    int constant, value;
    const char* meaning;
    const char* action;
  } kCodeRows[] = {
#define VO_CODE_ROW_(name, value, meaning, action) {#name, name, value, meaning, action},
      VO_CODES(VO_CODE_ROW_)
#undef VO_CODE_ROW_
  };
  std::set<std::string> codeNames;
  std::map<int, size_t> rowsOfValue;
  for (const auto& row : kCodeRows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(codeNames.insert(row.name).second);
    // name expands to the defined constant and value to the number in the table; the two must
    // agree.
    EXPECT_EQ(row.constant, row.value);
    EXPECT_GT(std::strlen(row.action), 0u);
    ++rowsOfValue[row.value];
    // After "; " a meaning says what extra and preserve hold.
    for (const char* rest = std::strstr(row.meaning, "; "); rest != nullptr;
         rest = std::strstr(rest + 2, "; ")) {
      // The counts 7 and 10 are the lengths of the compared literals, so longer text may follow.
      // The search resumes two characters on, past the separator just found.
      EXPECT_TRUE(std::strncmp(rest, "; extra", 7) == 0 ||
                  std::strncmp(rest, "; preserve", 10) == 0);
    }
  }

  const struct {
    const char* name;
    int value;
    const char* tag;
  } kKeyed[] = {
#define VO_CODE_TAG_ROW_(code, tag) {#code, code, tag},
      VO_CODE_TAGS(VO_CODE_TAG_ROW_)
#undef VO_CODE_TAG_ROW_
  };
  std::map<int, std::set<std::string>> tagsOfValue;
  for (const auto& row : kKeyed) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(codeNames.count(row.name));
    // A value may appear with several tags, but the same value and tag together may appear once.
    EXPECT_TRUE(tagsOfValue[row.value].insert(row.tag).second);
  }
  for (const auto& [value, rows] : rowsOfValue) {
    SCOPED_TRACE(value);
    // A value with a single row needs no tag. VO_NO_MEMORY and VO_APP_CHECK_NO_MEMORY, for
    // instance, are both -4, so only the tag tells them apart. A shared value missing from the tag
    // table yields an empty set and fails.
    if (rows > 1) {
      EXPECT_EQ(tagsOfValue[value].size(), rows);
    }
  }

  // The names the public headers had before the table stay as they were.
  EXPECT_EQ(VO_APP_CHECK_NO_MEMORY, -4);
  EXPECT_STREQ(kAppCheckTag, VO_APP_CHECK_TAG);
  EXPECT_STREQ(kPackageIntegrityTag, "CheckPackageIntegrity");
  EXPECT_STREQ(kPackageSignerTag, "CheckPackageSigner");
}

}  // namespace
}  // namespace vraxeg
