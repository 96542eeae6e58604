/*
 * Checks how package files are found, read through libzip and turned into stored values, from thin
 * wrappers up to whole lookups. The tests build real archives, sign some of them, and put a path
 * in place with PackagePathStandIn, which must live while the library reads that path. Outcomes
 * are judged by the return value together with an ErrorRecord. The package entry reader is driven
 * through its ops table in the order initialise, open, size or read, close, finalise.
 */
#include "store/package_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error_record.h"
#include "store/image_source.h"
#include "store/record_lookup.h"
#include "store/store_test_support.h"
#include "vraxeg/file_io.h"

namespace vraxeg {
namespace {

using test::Bytes;
using test::MakeZip;
using test::PackagePathStandIn;
using test::TestRuntime;
using test::ZipEntryInput;

// Null handles come first: wrappers that return a pointer answer null, those that return a number
// answer -1. The open archive after them shows that a null name or buffer is refused on a live
// handle too.
TEST(ZipWrappersTest, NullArgumentsGiveTheFailureValues) {
  int error = 0;
  EXPECT_EQ(_S_Z_a__(nullptr, 0, &error), nullptr);
  EXPECT_EQ(_S_Z_b__(nullptr), -1);
  EXPECT_EQ(_S_Z_c__(nullptr, "x", 0), nullptr);
  EXPECT_EQ(_S_Z_d__(nullptr), -1);
  char buffer[4];
  EXPECT_EQ(_S_Z_e__(nullptr, buffer, 4), -1);
  EXPECT_EQ(_S_Z_f__(nullptr), -1);
  _S_Z_g__(nullptr);
  zip_stat_t record;
  EXPECT_EQ(_S_Z_h__(nullptr, "x", 0, &record), -1);
  EXPECT_EQ(_S_Z_i__(nullptr, 0, 0), nullptr);

  test::TempDir dir;
  const std::string path = dir.File("p.zip");
  ASSERT_TRUE(MakeZip(dir, path, {{"a.txt", "hello", true}}));
  zip* archive = _S_Z_a__(path.c_str(), 0, &error);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(_S_Z_b__(archive), 1);
  EXPECT_STREQ(_S_Z_i__(archive, 0, 0), "a.txt");
  EXPECT_EQ(_S_Z_i__(archive, 5, 0), nullptr);
  EXPECT_EQ(_S_Z_c__(archive, nullptr, 0), nullptr);
  EXPECT_EQ(_S_Z_h__(archive, nullptr, 0, &record), -1);
  EXPECT_EQ(_S_Z_h__(archive, "a.txt", 0, nullptr), -1);
  _S_Z_g__(&record);
  ASSERT_EQ(_S_Z_h__(archive, "a.txt", 0, &record), 0);
  EXPECT_EQ(record.size, 5u);
  zip_file* entry = _S_Z_c__(archive, "a.txt", 0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(_S_Z_e__(entry, nullptr, 4), -1);
  // Four of the five bytes of "hello" are read. The buffer then has no terminating zero, so the
  // check compares memory and not a string.
  EXPECT_EQ(_S_Z_e__(entry, buffer, 4), 4);
  EXPECT_EQ(std::memcmp(buffer, "hell", 4), 0);
  EXPECT_EQ(_S_Z_f__(entry), 0);
  EXPECT_EQ(_S_Z_d__(archive), 0);
  EXPECT_EQ(_S_Z_a__(dir.File("missing.zip").c_str(), 0, &error), nullptr);
  EXPECT_EQ(error, ZIP_ER_NOENT);
}

// Package files are made for real under /data/app, with names no other
// run uses, and removed with whatever directories the test had to create.
class LocatePackageFileTest : public ::testing::Test {
 protected:
  // errno still holds the failing mkdir's reason, because EnsureAppDir returns straight after it.
  // The name joins the process id and the low 16 bits of the fixture's address: process 1234 with
  // an address ending in 0x00ff gives com.vraxeg.locate1234x255.
  void SetUp() override {
    if (!EnsureAppDir()) GTEST_SKIP() << "cannot create /data/app: " << std::strerror(errno);
    name_ = "com.vraxeg.locate" + std::to_string(::getpid()) + "x" +
            std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFF);
  }
  // Files go before directories, since rmdir takes only empty ones. Gtest also runs this after a
  // skip in SetUp, so a /data made before /data/app failed is removed as well.
  void TearDown() override {
    for (const std::string& file : files_) std::remove(file.c_str());
    // Only directories this test made, and only when empty: another run
    // may be using them.
    for (auto dir = created_.rbegin(); dir != created_.rend(); ++dir) ::rmdir(dir->c_str());
  }
  // mkdir makes one level at a time, so the parent comes first and TearDown walks created_
  // backwards. A directory that already exists counts as success but is not recorded, which keeps
  // TearDown from removing it.
  bool EnsureAppDir() {
    for (const char* dir : {"/data", "/data/app"}) {
      if (::mkdir(dir, 0755) == 0) {
        created_.push_back(dir);
      } else if (errno != EEXIST) {
        return false;
      }
    }
    return true;
  }
  void Make(const std::string& suffix) {
    const std::string path = "/data/app/" + name_ + suffix;
    ASSERT_TRUE(EnsureAppDir());  // a parallel run may have removed it
    test::WriteFile(path, "apk");
    files_.push_back(path);
    ASSERT_EQ(VoFileExist(path.c_str()), 0);
  }
  std::string Locate(const std::string& name) { return test::TakeText(_ZI_pa__(name.c_str())); }

  std::string name_;
  std::vector<std::string> files_;
  std::vector<std::string> created_;
};

// Files are added from the last choice to the first and none is removed, so each new one must win
// over those already there: .apk alone, then -2.apk, then -1.apk over both.
TEST_F(LocatePackageFileTest, ProbesTheThreeNamesInOrder) {
  EXPECT_EQ(Locate(name_), "<null>");
  Make(".apk");
  EXPECT_EQ(Locate(name_), "/data/app/" + name_ + ".apk");
  Make("-2.apk");
  EXPECT_EQ(Locate(name_), "/data/app/" + name_ + "-2.apk");
  Make("-1.apk");
  EXPECT_EQ(Locate(name_), "/data/app/" + name_ + "-1.apk");
  EXPECT_EQ(_ZI_pa__(nullptr), nullptr);
  auto locate = Slot<VO_SLOT_LOCATE_PACKAGE_FILE>();
  ASSERT_NE(locate, nullptr);
  EXPECT_EQ(test::TakeText(locate(name_.c_str())), "/data/app/" + name_ + "-1.apk");
}

TEST_F(LocatePackageFileTest, RefusesNamesThatSteerThePath) {
  // A real file the steered paths would reach.
  Make("-1.apk");
  // The second name resolves to the file just made, so a null for it comes from a check on the
  // name and not from a missing file.
  const std::string kCases[] = {
      "",                 // "/data/app/-1.apk"
      "../app/" + name_,  // climbs out and back
      "x/../" + name_,    // a directory part
      "sub/" + name_,
      "..",
  };
  for (const std::string& name : kCases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Locate(name), "<null>");
  }
  EXPECT_EQ(Locate(name_), "/data/app/" + name_ + "-1.apk");
}

class SigningBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  ByteBuffer* Read(const std::string& package, ErrorRecord* err) {
    PackagePathStandIn path(package);
    return _ZI_pc__(err);
  }

  test::TempDir dir_;
};

TEST_F(SigningBlockTest, ReturnsTheJarsignerBlockOfRealPackages) {
  for (int bits : {1024, 2048}) {
    SCOPED_TRACE(bits);
    test::Keystore ks;
    ASSERT_TRUE(test::MakeKeystore(dir_, "ks" + std::to_string(bits), bits, &ks));
    const std::string package = dir_.File("signed" + std::to_string(bits) + ".apk");
    ASSERT_TRUE(MakeZip(dir_, package,
                        {{"AndroidManifest.xml", "<manifest/>", true},
                         {"res/drawable/qz_11.jpg", "PNG image", false},
                         {"assets/qz_11.jpg", "PNG image", false},
                         {"classes.dex", std::string(3000, 'd'), true}}));
    ASSERT_TRUE(test::SignPackage(package, ks));
    ErrorRecord err{};
    ByteBufferPtr block(Read(package, &err));
    ASSERT_NE(block, nullptr) << err.tag << " " << err.code;
    EXPECT_EQ(err.code, 0);
    // The tag is filled on success too, so a tag alone does not mean failure; the code decides.
    EXPECT_STREQ(err.tag, "T-_ZI_pf");

    // The same bytes as the entry, and openssl finds keytool's certificate
    // in them.
    const std::string blockFile = dir_.File("block.p7");
    test::WriteFile(blockFile, Bytes(block.get()));
    ASSERT_EQ(test::Shell("unzip -p " + test::Quote(package) + " META-INF/CERT.RSA > " +
                          test::Quote(dir_.File("entry.p7"))),
              0);
    EXPECT_EQ(Bytes(block.get()), test::ReadFile(dir_.File("entry.p7")));
    // The first openssl prints the certificate as PEM text and the second turns it into DER, the
    // form that can be compared byte for byte with ks.certificate.
    ASSERT_EQ(test::Shell("openssl pkcs7 -inform DER -in " + test::Quote(blockFile) +
                          " -print_certs 2>/dev/null | openssl x509 -outform DER -out " +
                          test::Quote(dir_.File("cert.der")) + " 2>/dev/null"),
              0);
    EXPECT_EQ(test::ReadFile(dir_.File("cert.der")), ks.certificate);
  }
}

TEST_F(SigningBlockTest, SearchRulesForTheBlockName) {
  // The suffix takes 4 characters, so 123 + 4 = 127 is the longest name accepted and 124 + 4 = 128
  // the first refused.
  const std::string name127 = std::string(123, 'a') + ".RSA";
  const std::string name128 = std::string(124, 'a') + ".RSA";
  struct Case {
    const char* name;
    std::vector<ZipEntryInput> entries;
    const char* block;  // expected bytes, or null for -57
  };
  const Case kCases[] = {
      {"first_match_in_index_order",
       {{"assets/x.RSA", "assets block"}, {"META-INF/CERT.rsa", "meta block"}},
       "assets block"},
      {"any_case", {{"META-INF/CERT.rSa", "mixed case"}}, "mixed case"},
      {"five_characters", {{"x.RSA", "short name"}}, "short name"},
      {"only_the_suffix", {{".RSA", "too short"}}, nullptr},
      {"127_characters", {{name127, "long name"}}, "long name"},
      {"128_characters", {{name128, "too long"}}, nullptr},
      {"skips_until_a_match", {{".RSA", "x"}, {name128, "y"}, {"a.DSA", "z"}, {"b.RSA", "w"}}, "w"},
      {"suffix_not_at_the_end", {{"META-INF/CERT.RSA.bak", "x"}}, nullptr},
      {"no_block", {{"META-INF/MANIFEST.MF", "m"}, {"res/drawable/qz_11.jpg", "i"}}, nullptr},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string package = dir_.File("rules" + std::to_string(n++) + ".apk");
    ASSERT_TRUE(MakeZip(dir_, package, c.entries));
    ErrorRecord err{};
    ByteBufferPtr block(Read(package, &err));
    if (c.block == nullptr) {
      EXPECT_EQ(block, nullptr);
      EXPECT_EQ(err.code, -57);
      EXPECT_STREQ(err.tag, "_ZI_pf__");
    } else {
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(Bytes(block.get()), c.block);
    }
  }
}

// A repeated name stops the read even when the block itself is unique, as in second_image. The
// record gives the index of the later entry in extra and of the earlier one in preserve: with
// CERT.RSA at 0 and 2, extra is 2 and preserve is 0.
TEST_F(SigningBlockTest, DuplicateEntryNamesFailTheIntegrityCheck) {
  struct Case {
    const char* name;
    std::vector<ZipEntryInput> entries;
    int later;
    int earlier;
  };
  const Case kCases[] = {
      {"second_signature_block",
       {{"META-INF/CERT.RSA", "real"}, {"a.txt", "a"}, {"META-INF/CERT.RSA", "hidden"}},
       2,
       0},
      {"second_image",
       {{"META-INF/CERT.RSA", "b"},
        {"res/drawable/qz_11.jpg", "one"},
        {"res/drawable/qz_11.jpg", "two"}},
       2,
       1},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string package = dir_.File("dup" + std::to_string(n++) + ".apk");
    ASSERT_TRUE(MakeZip(dir_, package, c.entries));
    ErrorRecord err{};
    EXPECT_EQ(Read(package, &err), nullptr);
    EXPECT_EQ(err.code, VO_PACKAGE_DUPLICATE_ENTRY);
    EXPECT_EQ(err.code, -90);
    EXPECT_EQ(err.extra, c.later);
    EXPECT_EQ(err.preserve, c.earlier);
    EXPECT_STREQ(err.tag, VO_PACKAGE_INTEGRITY_TAG);
  }
  // Names that differ only in case are different entries.
  const std::string package = dir_.File("case.apk");
  ASSERT_TRUE(MakeZip(dir_, package, {{"META-INF/CERT.RSA", "upper"}, {"META-INF/cert.rsa", "l"}}));
  ErrorRecord err{};
  ByteBufferPtr block(Read(package, &err));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Bytes(block.get()), "upper");
}

TEST_F(SigningBlockTest, FailureCodes) {
  const std::string good = dir_.File("good.apk");
  ASSERT_TRUE(MakeZip(dir_, good, {{"META-INF/CERT.RSA", "block"}}));
  const std::string hidden = dir_.File("hidden.apk");
  ASSERT_TRUE(MakeZip(dir_, hidden, {{"META-INF/CERT.RSA", "block"}}));
  // Mode 0600 gives others no read permission. The refusal rests on the mode bits, which come back
  // in extra, and not on whether this process could open its own file.
  ASSERT_EQ(::chmod(hidden.c_str(), 0600), 0);
  const std::string notZip = dir_.File("not.apk");
  test::WriteFile(notZip, std::string(200, 'z'));
  // Set outright so that the umask cannot take away read permission for others, which would end in
  // -53 before libzip sees the bytes.
  ASSERT_EQ(::chmod(notZip.c_str(), 0644), 0);
  const std::string emptyBlock = dir_.File("empty.apk");
  ASSERT_TRUE(MakeZip(dir_, emptyBlock, {{"META-INF/CERT.RSA", ""}}));
  // A compression method libzip does not know: the entry cannot be opened.
  const std::string unknownMethod = dir_.File("method.apk");
  ASSERT_TRUE(MakeZip(dir_, unknownMethod, {{"META-INF/CERT.RSA", "block"}}));
  {
    std::string bytes = test::ReadFile(unknownMethod);
    // A zip file states the method twice, at offset 8 of the local header and at offset 10 of the
    // central directory record. Both are changed so that they still agree. With a single entry,
    // the first match of each signature is the right one.
    for (const char* signature : {"PK\x03\x04", "PK\x01\x02"}) {
      const size_t at = bytes.find(signature);
      ASSERT_NE(at, std::string::npos);
      const size_t method = at + (signature[2] == 3 ? 8 : 10);
      bytes[method] = 19;  // IBM LZ77
      bytes[method + 1] = 0;
    }
    test::WriteFile(unknownMethod, bytes);
  }
  // What extra holds depends on the step that failed: errno for a missing file, the file mode for
  // a permission refusal, libzip's error code when an archive or entry would not open, otherwise
  // 0.
  struct Case {
    const char* name;
    std::string path;
    int code;
    int extra;
    const char* tag;
  };
  const Case kCases[] = {
      {"no_package_path", "", -26, 0, "_ZI_pe__"},
      {"missing_file", dir_.File("missing.apk"), -52, ENOENT, "_D_E_VIdy_2c_nFo_"},
      {"not_readable_by_others", hidden, -53, static_cast<int>(S_IFREG | 0600),
       "_D_E_VIdy_2c_nFo_"},
      {"not_a_zip", notZip, -22, ZIP_ER_NOZIP, "_ZI_pf__"},
      {"empty_block", emptyBlock, -15, 0, "_ZI_pf__"},
      {"unknown_compression", unknownMethod, -24, ZIP_ER_COMPNOTSUPP, "_ZI_pf__"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ErrorRecord err{};
    EXPECT_EQ(Read(c.path, &err), nullptr);
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(err.extra, c.extra);
    EXPECT_STREQ(err.tag, c.tag);
  }
  // A null record is allowed; the slot is the same routine.
  PackagePathStandIn path(good);
  ByteBufferPtr block(_ZI_pc__(nullptr));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Bytes(block.get()), "block");
  auto read = Slot<VO_SLOT_READ_SIGNING_BLOCK>();
  ASSERT_NE(read, nullptr);
  block.reset(read(nullptr));
  ASSERT_NE(block, nullptr);
}

// A PackageEntryReader made the way the ImageSource makes one.
class PackageEntryReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    package_ = dir_.File("reader.apk");
    ASSERT_TRUE(MakeZip(dir_, package_,
                        {{"a.txt", "a"},
                         {"res/drawable/qz_11.jpg", std::string(3000, 'i'), true},
                         {"z/b.txt", "b"}}));
  }
  // Closing comes before finalising, which gives up the reader's own memory. ops is null when Init
  // was never reached, since reader_ starts zeroed.
  void TearDown() override {
    if (reader_.header.ops != nullptr) reader_.header.ops->close(&reader_.header, nullptr);
    FinalisePackageEntryReader(&reader_.header);
  }
  void Init(const std::string& package) {
    PackagePathStandIn path(package);
    std::memset(&reader_, 0xA5, sizeof(reader_));
    InitPackageEntryReader(&reader_.header, nullptr);
  }

  test::TempDir dir_;
  std::string package_;
  PackageEntryReader reader_{};
};

TEST_F(PackageEntryReaderTest, InitialiserAndStreaming) {
  Init(package_);
  EXPECT_EQ(reader_.header.readerKind, VO_READER_PACKAGE_ENTRY);
  EXPECT_EQ(reader_.header.reserved, -1);
  EXPECT_EQ(reader_.header.handle, nullptr);
  EXPECT_STREQ(reader_.header.name, "res/drawable/qz_11.jpg");
  EXPECT_EQ(std::string(reader_.packagePath), package_);
  EXPECT_EQ(reader_.archive, nullptr);
  EXPECT_EQ(reader_.entry, nullptr);
  const ReaderOps* ops = reader_.header.ops;
  ASSERT_EQ(ops, PackageEntryReaderOps());

  ErrorRecord err{};
  ops->open(&reader_.header, &err);
  EXPECT_EQ(err.code, 0);
  EXPECT_STREQ(err.tag, "T-_SPg");
  EXPECT_EQ(ops->size(&reader_.header, &err), 3000);
  EXPECT_STREQ(err.tag, "T-ZipArchiveFileSizeE");
  std::string all;
  // Reads of 1024 hand back 1024, 1024 and 952 bytes, 3000 in all, and the short last one is no
  // error. Clearing the buffer each time restores the full room that a count of 1024 demands.
  ByteBufferPtr chunk = NewByteBuffer(1024);
  for (int i = 0; i < 3; ++i) {
    chunk->clear(chunk.get());
    ops->read(&reader_.header, chunk.get(), 1024, &err);
    EXPECT_EQ(err.code, 0);
    all += Bytes(chunk.get());
  }
  EXPECT_EQ(all, std::string(3000, 'i'));
  EXPECT_STREQ(err.tag, "T-_SPh");
  EXPECT_EQ(ops->close(&reader_.header, nullptr), 0);
  EXPECT_EQ(reader_.archive, nullptr);
  EXPECT_EQ(ops->close(&reader_.header, nullptr), 0);  // nothing left to close
}

TEST_F(PackageEntryReaderTest, OpenAndReadFailures) {
  Init(package_);
  const ReaderOps* ops = reader_.header.ops;
  ErrorRecord err{};
  // Free room 1023 for a count of 1024.
  ByteBufferPtr chunk = NewByteBuffer(1024);
  chunk->appendByte(chunk.get(), 'x');
  // One byte used plus 1024 asked for is 1025, more than the capacity of 1024. extra reports the
  // 1025 and preserve the capacity.
  ops->read(&reader_.header, chunk.get(), 1024, &err);
  EXPECT_EQ(err.code, -58);
  EXPECT_EQ(err.extra, 1 + 1024);
  EXPECT_EQ(err.preserve, 1024);
  EXPECT_STREQ(err.tag, "ZipArchiveFileReadERR");
  ops->read(&reader_.header, chunk.get(), 0, &err);
  EXPECT_EQ(err.code, -2);
  EXPECT_STREQ(err.tag, "ZipArchiveFileReadERR");

  // open refuses a header of another kind. The right kind is put back at once, because the
  // finaliser leaves readers of other kinds alone and would not free this one.
  reader_.header.readerKind = VO_READER_FILE;
  ops->open(&reader_.header, &err);
  EXPECT_EQ(err.code, -59);
  EXPECT_STREQ(err.tag, "ZipArchiveFileOpenERR");
  reader_.header.readerKind = VO_READER_PACKAGE_ENTRY;
  ops->open(&reader_.header, nullptr);  // a null record: nothing happens
  EXPECT_EQ(reader_.archive, nullptr);

  const std::string noImage = dir_.File("noimage.apk");
  ASSERT_TRUE(MakeZip(dir_, noImage, {{"a", "1"}, {"b", "2"}}));
  const std::string notZip = dir_.File("not.apk");
  test::WriteFile(notZip, "no zip");
  ASSERT_EQ(::chmod(notZip.c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::string package;
    int code;
    int extra;
    int preserve;
    const char* tag;
  };
  const Case kCases[] = {
      {"entry_missing", noImage, -25, ZIP_ER_NOENT, 2 + 10000, "ZipArchiveFileOpenERR"},
      {"not_a_zip", notZip, -22, ZIP_ER_NOZIP, 10000, "ZipArchiveFileOpenERR"},
      {"missing_file", dir_.File("missing.apk"), -52, ENOENT, 10000, "_D_E_VIdy_2c_nFo_"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Init overwrites the reader's pointers, so the memory they refer to is released here first.
    FinalisePackageEntryReader(&reader_.header);
    Init(c.package);
    ops->open(&reader_.header, &err);
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(err.extra, c.extra);
    if (c.code != -22) {
      EXPECT_EQ(err.preserve, c.preserve);
    } else {
      EXPECT_GE(err.preserve, c.preserve);  // errno + 10000
    }
    EXPECT_STREQ(err.tag, c.tag);
    EXPECT_EQ(reader_.archive, nullptr);
    EXPECT_EQ(reader_.entry, nullptr);
  }
  // Without a package path.
  FinalisePackageEntryReader(&reader_.header);
  Init(package_);
  // The path is released by hand, and setting the pointer to null keeps the finaliser in TearDown
  // from freeing it again.
  std::free(reader_.packagePath);
  reader_.packagePath = nullptr;
  ops->open(&reader_.header, &err);
  EXPECT_EQ(err.code, -2);
  EXPECT_STREQ(err.tag, "ZipArchiveFileOpenERR");
}

TEST_F(PackageEntryReaderTest, ListWritesTheEntryNames) {
  ::setenv("EXTERNAL_STORAGE", dir_.path().c_str(), 1);
  Init(package_);
  const ReaderOps* ops = reader_.header.ops;
  ErrorRecord err{};
  ops->open(&reader_.header, &err);
  ASSERT_EQ(err.code, 0);
  // Old contents show that list replaces the file and does not append to it.
  test::WriteFile(dir_.File("ZipFileList"), "stale\n");
  ops->list(&reader_.header);
  EXPECT_EQ(test::ReadFile(dir_.File("ZipFileList")), "a.txt\nres/drawable/qz_11.jpg\nz/b.txt\n");

  // A package without entries.
  const std::string empty = dir_.File("empty.apk");
  ASSERT_TRUE(MakeZip(dir_, empty, {}));
  int error = 0;
  zip_t* archive = ZipOpen(empty.c_str(), 0, &error);
  ASSERT_NE(archive, nullptr);
  // The copy shares its name and path pointers with reader_, and only the archive differs. It is
  // therefore not finalised: its archive is closed by hand, and TearDown releases the shared
  // memory once.
  PackageEntryReader other = reader_;
  other.archive = archive;
  ops->list(&other.header);
  EXPECT_EQ(test::ReadFile(dir_.File("ZipFileList")), "NoFileEntry\n");
  ZipClose(archive);
  ::unsetenv("EXTERNAL_STORAGE");
}

// name points at a local array, which must not reach free. The finaliser has to look at the kind
// before it releases anything, so the pointer is unchanged afterwards.
TEST(PackageEntryReaderFinaliserTest, FreesOnlyItsOwnKind) {
  PackageEntryReader reader{};
  reader.header.readerKind = VO_READER_FILE;
  char name[] = "not allocated";
  reader.header.name = name;
  FinalisePackageEntryReader(&reader.header);  // another kind: untouched
  EXPECT_EQ(reader.header.name, name);
  FinalisePackageEntryReader(nullptr);
  InitPackageEntryReader(nullptr, nullptr);
}

// The whole road: a jarsigner-signed package, the package entry reader, and
// the lookups, on runtimes of their own.
TEST(StoreFromPackageTest, LoadsTheImageEntryOfASignedPackage) {
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  test::Keystore ks;
  ASSERT_TRUE(test::MakeKeystore(dir, "ks", 2048, &ks));
  // The image is made for the keystore's key bytes, so the keystore has to exist first.
  const std::string image = test::WriteSampleImage(ks.keyBytes);
  const std::string package = dir.File("app.apk");
  ASSERT_TRUE(MakeZip(dir, package,
                      {{"AndroidManifest.xml", "<manifest/>", true},
                       {"res/drawable/qz_11.jpg", image, false},
                       {"assets/qz_11.jpg", image, false}}));
  // Signing comes last, once the entries are in place, because jarsigner records a digest of each
  // one.
  ASSERT_TRUE(test::SignPackage(package, ks));
  {
    TestRuntime runtime(ks.keyBytes);
    runtime.SetPackage(package);
    ErrorRecord err{};
    StoreQuery query{};
    ByteBufferPtr value(GetAppKey(runtime, &query, &err));
    ASSERT_NE(value, nullptr) << err.tag << " " << err.code;
    EXPECT_EQ(Bytes(value.get()), "app-key-zero");
    ByteBufferPtr secret = NewByteBuffer();
    query.index = 2;
    GetSecret(runtime, secret.get(), &query, &err);
    EXPECT_EQ(Bytes(secret.get()), "secret-two");
    EXPECT_EQ(runtime.get().imageSource.readerSize, 0);  // the source is spent
  }
  for (const bool fromSlot : {false, true}) {
    // The same with the library's own key route: the certificate provider
    // reads the package's signature block, whether the package path is
    // the runtime's own or a component's in slot 32.
    SCOPED_TRACE(fromSlot);
    TestRuntime runtime;
    runtime.SetPackage(fromSlot ? "/data/app/elsewhere.apk" : package);
    std::optional<PackagePathStandIn> path;
    if (fromSlot) path.emplace(package);
    ErrorRecord err{};
    StoreQuery query{};
    query.extData = const_cast<char*>("region");
    ByteBufferPtr value(GetExtraData(runtime, &query, &err));
    ASSERT_NE(value, nullptr) << err.tag << " " << err.code;
    EXPECT_EQ(Bytes(value.get()), "eu-west=1");
  }
}

}  // namespace
}  // namespace vraxeg
