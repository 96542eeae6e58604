/*
 * Compares a package view, a reduced archive built from a package's directory, with what libzip
 * says about the same file. Python writes the archives, some with one detail changed, and each is
 * opened through OpenPackageView from a file or from memory. Where a view is given, its counts,
 * names and kept entries must match libzip's; where the archive is unusual or damaged, there must
 * be no view at all, so that the caller can fall back to libzip.
 */
#include "store/package_view.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <memory>
#include <string>
#include <vector>

#include "core/error_record.h"
#include "store/package_access.h"
#include "store/store_test_support.h"
#include "vraxeg/codes.h"

namespace vraxeg {
namespace {

// Archives made by Python's zipfile: entries given as name=content (a
// content starting with '~' is deflated), then what to change.
constexpr char kMakeArchive[] =
    "import sys, zipfile\n"
    "path, twist = sys.argv[1], sys.argv[2]\n"
    "with zipfile.ZipFile(path, 'w') as z:\n"
    "    for spec in sys.argv[3:]:\n"
    "        name, content = spec.split('=', 1)\n"
    "        info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))\n"
    "        info.compress_type = zipfile.ZIP_DEFLATED if content.startswith('~') else "
    "zipfile.ZIP_STORED\n"
    "        if twist == 'odd-extra' and name == 'a.txt':\n"
    "            info.extra = b'\\x55\\x54\\x09\\x00\\x01'\n"
    "        if twist == 'zip64-extra' and name == 'a.txt':\n"
    "            info.extra = b'\\x01\\x00\\x00\\x00'\n"
    "        if twist == 'plain-extra' and name == 'a.txt':\n"
    "            info.extra = b'\\xfe\\xca\\x02\\x00ok'\n"
    "        z.writestr(info, content)\n"
    "    if twist == 'comment':\n"
    "        z.comment = b'a comment'\n"
    "if twist in ('long-data', 'other-method'):\n"
    "    data = bytearray(open(path, 'rb').read())\n"
    "    at = data.index(b'PK\\x01\\x02')\n"
    "    if twist == 'long-data':\n"
    "        data[at + 20:at + 24] = (len(data)).to_bytes(4, 'little')\n"
    "    else:\n"
    "        data[at + 10:at + 12] = (99).to_bytes(2, 'little')\n"
    "    open(path, 'wb').write(data)\n";

// Reads in blocks of 256 bytes until libzip returns 0 at the end or a negative number on error.
// Failures become marker texts, so both archives can be compared as strings; bytes read before an
// error are dropped.
std::string ReadAll(zip_t* archive, const char* name) {
  zip_file_t* file = zip_fopen(archive, name, 0);
  if (file == nullptr) return "<not opened>";
  std::string bytes;
  char buffer[256];
  zip_int64_t got = 0;
  while ((got = zip_fread(file, buffer, sizeof(buffer))) > 0) bytes.append(buffer, got);
  zip_fclose(file);
  return got < 0 ? "<read failed>" : bytes;
}

class PackageViewTest : public ::testing::Test {
 protected:
  // Each call takes the next number, p0.apk, p1.apk and so on, so earlier archives stay intact. An
  // entry is split at its first equals sign, and a leading ~ stays in the contents. The check is
  // an EXPECT because gtest's ASSERT macros need a function that returns void.
  std::string Make(const std::string& twist, const std::vector<std::string>& entries) {
    const std::string script = dir_.File("make.py");
    test::WriteFile(script, kMakeArchive);
    const std::string path = dir_.File("p" + std::to_string(made_++) + ".apk");
    std::string command = "python3 " + test::Quote(script) + " " + test::Quote(path) + " " + twist;
    for (const std::string& entry : entries) command += " " + test::Quote(entry);
    EXPECT_EQ(test::Shell(command), 0);
    return path;
  }

  test::TempDir dir_;
  int made_ = 0;
};

// A view agrees with libzip's open of the whole package: the entry count,
// the first duplicate as the integrity check reports it, every name listed,
// and the two entries it keeps read to the same bytes and stat; an entry it
// does not keep is not found in it.
TEST_F(PackageViewTest, AgreesWithTheWholeArchive) {
  // A view keeps at most the first entry that fits the signing block rule and the image. In the
  // second row A.rsa and the image are kept and B.RSA is not, which makes 2; in the fifth, .RSA is
  // too short a name, which leaves 0.
  const struct {
    const char* name;
    const char* twist;
    std::vector<std::string> entries;
    int kept;  // entries in the view
  } kCases[] = {
      {"both entries",
       "none",
       {"AndroidManifest.xml=~<manifest/>", "META-INF/CERT.RSA=~block bytes",
        "res/drawable/qz_11.jpg=image bytes", "z.txt=~z"},
       2},
      {"first block of two, deflated image",
       "none",
       {"META-INF/A.rsa=first", "META-INF/B.RSA=second",
        "res/drawable/qz_11.jpg=~image image image image"},
       2},
      {"duplicates", "none", {"a.txt=1", "b.txt=2", "a.txt=3", "b.txt=4"}, 0},
      {"duplicate image",
       "none",
       {"res/drawable/qz_11.jpg=one", "x.RSA=b", "res/drawable/qz_11.jpg=two"},
       2},
      {"neither entry", "none", {"a.txt=1", ".RSA=too short a name"}, 0},
      {"no entries", "none", {}, 0},
      {"an extra field libzip passes over", "plain-extra", {"a.txt=1", "CERT.RSA=b"}, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c.twist, c.entries);
    int error = 0;
    ZipArchivePtr whole(ZipOpen(path.c_str(), 0, &error));
    ASSERT_NE(whole, nullptr);
    PackageView view = OpenPackageView(std::make_unique<PackageFile>(path.c_str()), true);
    ASSERT_NE(view.archive, nullptr);

    // entries counts the whole package, while view.archive holds only what was kept: the first row
    // has 4 entries and keeps 2. The names listed further down cover all 4 as well.
    EXPECT_EQ(view.entries, ZipEntryCount(whole.get()));
    ErrorRecord err{};
    CheckPackageIntegrity(whole.get(), &err);
    EXPECT_EQ(view.duplicate >= 0, err.code == VO_PACKAGE_DUPLICATE_ENTRY);
    if (view.duplicate >= 0) {
      EXPECT_EQ(view.duplicate, err.extra);
      EXPECT_EQ(view.duplicateOf, err.preserve);
    }
    std::vector<std::string> listed, names;
    ASSERT_TRUE(ListPackageViewNames(view.archive.get(), &listed));
    for (int i = 0; i < ZipEntryCount(whole.get()); ++i) {
      names.emplace_back(ZipEntryName(whole.get(), static_cast<uint64_t>(i), 0));
    }
    EXPECT_EQ(listed, names);

    ASSERT_EQ(ZipEntryCount(view.archive.get()), c.kept);
    for (int i = 0; i < c.kept; ++i) {
      const char* name = ZipEntryName(view.archive.get(), static_cast<uint64_t>(i), 0);
      ASSERT_NE(name, nullptr);
      SCOPED_TRACE(name);
      EXPECT_EQ(ReadAll(view.archive.get(), name), ReadAll(whole.get(), name));
      // Only sizes, checksum and method are compared, since an entry's index in the view can
      // differ from its index in the package.
      zip_stat_t ours, theirs;
      ASSERT_EQ(ZipStat(view.archive.get(), name, 0, &ours), 0);
      ASSERT_EQ(ZipStat(whole.get(), name, 0, &theirs), 0);
      EXPECT_EQ(ours.size, theirs.size);
      EXPECT_EQ(ours.comp_size, theirs.comp_size);
      EXPECT_EQ(ours.crc, theirs.crc);
      EXPECT_EQ(ours.comp_method, theirs.comp_method);
    }
    EXPECT_EQ(ZipOpenEntry(view.archive.get(), "z.txt", 0), nullptr);
  }
}

// Whatever libzip might read otherwise gets no view: the caller then opens
// the package with libzip, errors and all.
TEST_F(PackageViewTest, GivesNoViewOfWhatLibzipReadsItsOwnWay) {
  // odd-extra announces 9 bytes of data but supplies 1. long-data sets the first directory
  // record's compressed size to the length of the whole file, more than can lie before the
  // directory. other-method changes a.txt, which a view would not keep, so an entry left out can
  // still rule out the view.
  const struct {
    const char* name;
    const char* twist;
    std::vector<std::string> entries;
  } kCases[] = {
      {"archive comment", "comment", {"a.txt=1"}},
      {"malformed extra field", "odd-extra", {"a.txt=1"}},
      {"Zip64 extra field", "zip64-extra", {"a.txt=1"}},
      {"name outside printable ASCII", "none", {"caf\xc3\xa9.txt=1"}},
      // Regression rows: a kept entry whose data would run into the
      // directory, and a method libzip refuses to open.
      {"image data into the directory", "long-data", {"res/drawable/qz_11.jpg=1", "a.txt=2"}},
      {"method other than stored or deflated", "other-method", {"a.txt=1", "CERT.RSA=b"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c.twist, c.entries);
    PackageView view = OpenPackageView(std::make_unique<PackageFile>(path.c_str()), true);
    EXPECT_EQ(view.archive, nullptr);
    EXPECT_EQ(view.entries, 0);
    // 0 is a valid index, so -1 stands for no duplicate.
    EXPECT_EQ(view.duplicate, -1);
  }

  // Bytes that are no archive, cut archives, and no package at all.
  const std::string whole = test::ReadFile(Make("none", {"a.txt=1", "CERT.RSA=b"}));
  // The end record takes 22 bytes when there is no comment, so 21 bytes cannot hold one. Dropping
  // 1 byte cuts that record short, and dropping 30 removes it along with the last 8 bytes of the
  // directory.
  for (const size_t cut : {size_t{0}, size_t{21}, whole.size() - 1, whole.size() - 30}) {
    SCOPED_TRACE(cut);
    const std::string bytes = whole.substr(0, cut);
    EXPECT_EQ(OpenPackageView(std::make_unique<PackageMemory>(bytes), true).archive, nullptr);
  }
  EXPECT_EQ(
      OpenPackageView(std::make_unique<PackageFile>(dir_.File("absent").c_str()), true).archive,
      nullptr);
  EXPECT_EQ(OpenPackageView(nullptr, true).archive, nullptr);
}

TEST_F(PackageViewTest, ChecksNamesOnlyWhenAsked) {
  const std::string path = Make("none", {"a.txt=1", "a.txt=2"});
  PackageView view = OpenPackageView(std::make_unique<PackageFile>(path.c_str()), false);
  ASSERT_NE(view.archive, nullptr);
  EXPECT_EQ(view.entries, 2);
  // Without the name check the repeated a.txt goes unreported although both entries are counted. A
  // caller that passes false must not read -1 as proof that the names are unique.
  EXPECT_EQ(view.duplicate, -1);
  std::vector<std::string> names;
  EXPECT_FALSE(ListPackageViewNames(nullptr, &names));
}

}  // namespace
}  // namespace vraxeg
