/*
 * Drives the file-backed image reader through its ops table and checks both the data it delivers
 * and the error record left by each failure. The fixture owns one reader and a temporary
 * directory. A test calls Init first, because that call supplies the ops pointer and the name, and
 * TearDown closes the reader before destroying it.
 */
#include "store/file_image_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "store/store_test_support.h"

namespace vraxeg {
namespace {

using test::Bytes;

class FileImageReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  void TearDown() override {
    // If SetUp fails, the test body and its Init are skipped but TearDown still runs, with ops
    // null from the zeroed member.
    if (reader_.header.ops != nullptr) reader_.header.ops->close(&reader_.header, nullptr);
    _D_E_VIdy_1n_nFo_(&reader_.header);
  }
  void Init(void* user) {
    // Filling with 0xA5 shows that the init call sets the fields checked later, such as the null
    // handle, instead of relying on zeroed memory.
    std::memset(&reader_, 0xA5, sizeof(reader_));
    _D_E_VIdy_1m_nFo_(&reader_.header, user);
  }

  test::TempDir dir_;
  FileImageReader reader_{};
};

TEST_F(FileImageReaderTest, OpensTheNamedFileAndRewindsAfterSize) {
  std::string bytes;
  for (int i = 0; i < 3072; ++i) bytes += static_cast<char>(i * 7);
  const std::string path = dir_.File("x.jpg");
  test::WriteFile(path, bytes);
  const char* text = path.c_str();
  Init(&text);
  EXPECT_EQ(reader_.header.readerKind, VO_READER_FILE);
  EXPECT_EQ(std::string(reader_.header.name), path);
  EXPECT_EQ(reader_.header.handle, nullptr);
  EXPECT_EQ(reader_.header.ops, FileImageReaderOps());
  const ReaderOps* ops = reader_.header.ops;

  EXPECT_EQ(ops->close(&reader_.header, nullptr), 0);  // nothing open yet
  ErrorRecord err{};
  ops->open(&reader_.header, &err);
  ASSERT_EQ(err.code, 0);
  ASSERT_NE(reader_.header.handle, nullptr);
  EXPECT_EQ(ops->size(&reader_.header, &err), 3072);
  ByteBufferPtr chunk = NewByteBuffer(1024);
  ops->read(&reader_.header, chunk.get(), 1024, &err);
  // The size call came just before, so getting the first 1024 bytes shows that it left the
  // position at the start.
  EXPECT_EQ(Bytes(chunk.get()), bytes.substr(0, 1024));
  // Room for fewer bytes than asked.
  ops->read(&reader_.header, chunk.get(), 1, &err);
  EXPECT_EQ(err.code, -58);
  EXPECT_EQ(err.extra, 1025);
  EXPECT_EQ(err.preserve, 1024);
  EXPECT_STREQ(err.tag, "FileReadERR");
  EXPECT_EQ(ops->close(&reader_.header, nullptr), 0);
  EXPECT_EQ(reader_.header.handle, nullptr);
  ops->list(&reader_.header);
}

TEST_F(FileImageReaderTest, DefaultPathIsBelowTheDataDirectory) {
  test::StandInDataDir() = "/data/data/com.example.app";
  test::SlotSwap dataDir(VO_SLOT_APPEND_PACKAGE_DATA_DIR, &test::AppendStandInDataDir);
  Init(nullptr);
  EXPECT_STREQ(reader_.header.name, "/data/data/com.example.app/seb/qz_11.jpg");
  // Destroyed before the second Init, whose memset would overwrite the name pointer.
  _D_E_VIdy_1n_nFo_(&reader_.header);
  const char* none = nullptr;
  Init(&none);  // a user pointing to no text
  EXPECT_STREQ(reader_.header.name, "/data/data/com.example.app/seb/qz_11.jpg");
}

TEST_F(FileImageReaderTest, OpenFailures) {
  Init(nullptr);
  const ReaderOps* ops = reader_.header.ops;
  ErrorRecord err{};
  reader_.header.readerKind = VO_READER_PACKAGE_ENTRY;
  ops->open(&reader_.header, &err);
  EXPECT_EQ(err.code, -59);
  EXPECT_STREQ(err.tag, "FileOpenERR");

  reader_.header.readerKind = VO_READER_FILE;
  // The pointer is kept and put back, so the destroy call below receives the name that Init set.
  char* name = reader_.header.name;
  reader_.header.name = nullptr;
  ops->open(&reader_.header, &err);
  EXPECT_EQ(err.code, -2);
  EXPECT_STREQ(err.tag, "FileOpenERR");
  reader_.header.name = name;

  _D_E_VIdy_1n_nFo_(&reader_.header);
  const std::string missing = dir_.File("missing.jpg");
  const char* text = missing.c_str();
  Init(&text);
  // err still holds -2 from the previous open, so this failure has to overwrite it.
  ops->open(&reader_.header, &err);
  EXPECT_EQ(err.code, -25);
  EXPECT_EQ(err.extra, ENOENT);
  EXPECT_EQ(static_cast<uint32_t>(err.preserve), VO_READER_FILE);
  EXPECT_STREQ(err.tag, "FileOpenERR");
  EXPECT_EQ(ops->size(&reader_.header, &err), -1);

  _D_E_VIdy_1m_nFo_(nullptr, nullptr);
  _D_E_VIdy_1n_nFo_(nullptr);
}

}  // namespace
}  // namespace vraxeg
