#include "platform/system_property.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "device/device_test_support.h"
#include "vraxeg/device.h"

namespace vraxeg::test {
namespace {

std::string Get(const char* name) {
  char value[platform::kSystemPropertyValueMax];
  std::memset(value, 'x', sizeof(value));
  const int n = _D_E_VIdy_1f_nFo_(name, value);
  EXPECT_EQ(n, static_cast<int>(std::strlen(value))) << name;
  return std::string(value);
}

TEST(SystemPropertyTest, ReadsBuildPropFormat) {
  const std::string longValue(150, 'v');
  PropertyFile file("# a comment=not a value\n"
                    "\n"
                    "  ro.spaced  =kept as is \n"
                    "ro.dup=first\n"
                    "ro.dup=second\n"
                    "ro.empty=\n"
                    "ro.crlf=dos\r\n"
                    "ro.equals=a=b\n"
                    "ro.long=" +
                    longValue +
                    "\n"
                    "ro.prefix.longer=no\n"
                    "not a property line\n"
                    "ro.last=no newline");
  struct Case {
    const char* name;
    std::string want;
  } const kCases[] = {
      {"ro.spaced", "kept as is "},
      {"ro.dup", "second"},  // the last line wins
      {"ro.empty", ""},
      {"ro.crlf", "dos"},
      {"ro.equals", "a=b"},
      {"ro.long", longValue.substr(0, 91)},  // cut to the platform's value size
      {"ro.prefix", ""},                     // a key is matched whole
      {"# a comment", ""},
      {"ro.last", "no newline"},
      {"ro.absent", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Get(c.name), c.want);
  }
}

// Lines are whole however they look inside: a 0 byte once made the reader
// drop the line after it, a carriage return inside a value cut it there,
// and a key past the first kilobyte of its line was never seen.
TEST(SystemPropertyTest, OddBytesInsideALineStayInThatLine) {
  using namespace std::string_literals;
  PropertyFile file("# a comment with a \0 byte\n"
                    "ro.after.zero=seen\n"
                    "ro.zero=ab\0cd\n"
                    "ro.cr=a\rb\r\n"
                    "ro.cr.only=\r\r\n"s +
                    std::string(1500, ' ') + "ro.far=found\n");
  struct Case {
    const char* name;
    std::string want;
  } const kCases[] = {
      {"ro.after.zero", "seen"}, {"ro.zero", "ab"},  // a value is a text: its 0 byte ends it
      {"ro.cr", "a\rb"},  // only the carriage return that ends the line goes
      {"ro.cr.only", "\r"},      {"ro.far", "found"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Get(c.name), c.want);
  }
}

TEST(SystemPropertyTest, UnsetVariableOrMissingFileGivesEmptyValues) {
  {
    PropertyFile file("ro.product.board=x\n");
    EXPECT_EQ(Get("ro.product.board"), "x");
  }
  unsetenv(platform::kSystemPropertiesVariable);
  EXPECT_EQ(Get("ro.product.board"), "");
  setenv(platform::kSystemPropertiesVariable, "/nonexistent/build.prop", 1);
  EXPECT_EQ(Get("ro.product.board"), "");
  unsetenv(platform::kSystemPropertiesVariable);
}

TEST(SystemPropertyTest, NullArgumentsFail) {
  char value[platform::kSystemPropertyValueMax] = "untouched";
  EXPECT_EQ(_D_E_VIdy_1f_nFo_(nullptr, value), -1);
  EXPECT_STREQ(value, "untouched");
  EXPECT_EQ(_D_E_VIdy_1f_nFo_("ro.product.board", nullptr), -1);
}

TEST(SystemPropertyTest, EmulatorPropertyIsTheNumericValue) {
  struct Case {
    const char* file;
    int want;
  } const kCases[] = {
      {"ro.kernel.qemu=1\n", 1},   {"ro.kernel.qemu=0\n", 0}, {"ro.kernel.qemu=12abc\n", 12},
      {"ro.kernel.qemu=abc\n", 0}, {"ro.other=1\n", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    PropertyFile file(c.file);
    EXPECT_EQ(_D_E_VIdy_1g_nFo_(), c.want);
  }
}

}  // namespace
}  // namespace vraxeg::test
