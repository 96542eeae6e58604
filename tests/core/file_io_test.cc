/*
 * Checks the file and memory wrappers, above all where they answer differently from the C library:
 * null arguments give fixed failure values and a size of zero has its own rules. Files are created
 * in temporary directories, then written, measured and removed through the wrappers. Further tests
 * cover stat, the readability check with its error record, the external storage path and the
 * copying of records. Changes to process-wide state are contained: an object restores the
 * environment variable, and privileges are dropped in a child.
 */
#include "vraxeg/file_io.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/fs_helpers.h"
#include "core/owned.h"
#include "support/test_support.h"

namespace vraxeg {
namespace {

using test::Bytes;
using test::TempDir;
using test::WriteFile;

// Sets or unsets one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied at once, because the pointer from getenv may become invalid when the
    // variable is changed.
    if (const char* old = getenv(name)) old_ = old;
    // No value and an empty value differ: the first unsets the variable, the second sets it to an
    // empty string.
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that did not exist before is removed again, not left behind as empty.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(FileIoTest, NullArgumentsGiveFailureValues) {
  char byte = 0;
  // A real stream, so that in the read and write calls with a null buffer the buffer is the one
  // bad argument.
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(VoFileOpen(nullptr, "rb"), nullptr);
  EXPECT_EQ(VoFileOpen("/tmp", nullptr), nullptr);
  EXPECT_EQ(VoFileOpenRead(nullptr), nullptr);
  EXPECT_EQ(VoFileCreate(nullptr), nullptr);
  EXPECT_EQ(VoFileClose(nullptr), -1);
  // The wrapper answers -1, where fread would report 0 items, so misuse differs from end of file.
  EXPECT_EQ(VoFileRead(nullptr, 1, 1, file), -1);
  EXPECT_EQ(VoFileRead(&byte, 1, 1, nullptr), -1);
  EXPECT_EQ(VoFileWrite(nullptr, 1, 1, file), -1);
  EXPECT_EQ(VoFileWrite(&byte, 1, 1, nullptr), -1);
  EXPECT_EQ(VoFileFlush(nullptr), -1);
  EXPECT_EQ(VoFileSeek(nullptr, 0, SEEK_SET), -1);
  EXPECT_EQ(VoFileSeekBegin(nullptr), -1);
  EXPECT_EQ(VoFileSeekCurrent(nullptr), -1);
  EXPECT_EQ(VoFileSeekEnd(nullptr), -1);
  EXPECT_EQ(VoFileCurrentPos(nullptr), -1);
  EXPECT_EQ(VoFileSizeDirect(nullptr), -1);
  EXPECT_EQ(VoFileSize(nullptr), -1);
  EXPECT_EQ(VoFileExist(nullptr), -1);
  EXPECT_EQ(VoFileRemove(nullptr), -1);
  fclose(file);
}

TEST(FileIoTest, CreateWriteSeekReadSizeRemove) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.File("data.bin");
  EXPECT_EQ(VoFileExist(path.c_str()), -1);
  EXPECT_EQ(VoFileSize(path.c_str()), -1);

  FILE* file = VoFileCreate(path.c_str());
  ASSERT_NE(file, nullptr);
  // With an element size of 1 the returned item count equals the number of bytes.
  EXPECT_EQ(VoFileWrite("hello world", 1, 11, file), 11);
  EXPECT_EQ(VoFileFlush(file), 0);
  EXPECT_EQ(VoFileSeek(file, 6, SEEK_SET), 0);
  EXPECT_EQ(VoFileCurrentPos(file), 6);
  EXPECT_EQ(VoFileSeekCurrent(file), 0);
  EXPECT_EQ(VoFileCurrentPos(file), 6);
  // Measuring moves the position from 6 to the end, so a caller that wants to go on reading has to
  // seek back first.
  EXPECT_EQ(VoFileSizeDirect(file), 11);
  EXPECT_EQ(VoFileCurrentPos(file), 11);  // left at its end
  // Besides rewinding, this meets the C rule that a stream must be flushed or repositioned between
  // writing and reading.
  EXPECT_EQ(VoFileSeekBegin(file), 0);
  char back[16] = {};
  // Asks for 16 bytes and gets 11, so a short read is not a failure. The zero-filled array
  // supplies the terminator for the string comparison.
  EXPECT_EQ(VoFileRead(back, 1, sizeof(back), file), 11);  // "wb+" reads too
  EXPECT_STREQ(back, "hello world");
  EXPECT_EQ(VoFileSeekEnd(file), 0);
  EXPECT_EQ(VoFileCurrentPos(file), 11);
  EXPECT_EQ(VoFileClose(file), 0);

  EXPECT_EQ(VoFileExist(path.c_str()), 0);
  EXPECT_EQ(VoFileSize(path.c_str()), 11);
  FILE* again = VoFileOpenRead(path.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(VoFileRead(back, 1, 5, again), 5);
  VoFileClose(again);
  FILE* appending = VoFileOpen(path.c_str(), "ab");
  ASSERT_NE(appending, nullptr);
  EXPECT_EQ(VoFileWrite("!", 1, 1, appending), 1);
  VoFileClose(appending);
  // The 11 bytes from before plus the appended one.
  EXPECT_EQ(VoFileSize(path.c_str()), 12);

  EXPECT_EQ(VoFileRemove(path.c_str()), 0);
  EXPECT_EQ(VoFileExist(path.c_str()), -1);
  // Removing a missing file must fail, but the exact value is left open.
  EXPECT_NE(VoFileRemove(path.c_str()), 0);
}

// The tests run as root, who may read anything; the child drops to an
// unprivileged user so that the file's own mode decides.
TEST(FileIoDeathTest, ExistingButUnreadableFileDoesNotExist) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.File("secret");
  WriteFile(path, "x");
  // Others may enter the directory, so the later refusal comes from the file's mode 0600 and not
  // from the path.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  // Giving up root cannot be undone within a process, hence the child. Exit code 2 means that
  // dropping privileges failed, 1 that one of the four checks did.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
        const bool ok = VoFileExist(path.c_str()) == -1 && VoFileSize(path.c_str()) == -1 &&
                        g_newFileRStream(path.c_str()) == nullptr &&
                        g_newFileRStreamMode(path.c_str(), 1) == nullptr;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FileIoTest, MemoryGuards) {
  // Plain malloc may return a non-null pointer for size 0; the wrapper is held to null.
  EXPECT_EQ(Sec_malloc(0), nullptr);
  void* block = Sec_malloc(8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Sec_realloc(nullptr, 16), nullptr);  // never allocates from null
  EXPECT_EQ(Sec_realloc(block, 0), block);       // never frees on size 0
  // The block may move, so the returned pointer replaces the old one. That this call works also
  // relies on the block having survived the size 0 request.
  block = Sec_realloc(block, 32);
  ASSERT_NE(block, nullptr);

  EXPECT_EQ(Sec_memset(nullptr, 1, 4), nullptr);
  EXPECT_EQ(Sec_memset(block, 0x5A, 32), block);
  EXPECT_EQ(static_cast<unsigned char*>(block)[31], 0x5A);
  // A size of 0 returns the block and leaves its bytes alone, which the next check confirms.
  EXPECT_EQ(Sec_memset(block, 0, 0), block);
  EXPECT_EQ(static_cast<unsigned char*>(block)[0], 0x5A);

  char dst[8] = "abcdefg";
  const char src[8] = "1234567";
  EXPECT_EQ(Sec_memcpy(nullptr, src, 3), nullptr);
  EXPECT_EQ(Sec_memcpy(dst, nullptr, 3), nullptr);
  EXPECT_EQ(Sec_memcpy(dst, src, 0), dst);
  EXPECT_STREQ(dst, "abcdefg");
  EXPECT_EQ(Sec_memcpy(dst, src, 3), dst);
  EXPECT_STREQ(dst, "123defg");
  EXPECT_EQ(Sec_memmove(nullptr, src, 3), nullptr);
  EXPECT_EQ(Sec_memmove(dst, nullptr, 3), nullptr);
  // Moves "123d" one place to the right: "123defg" becomes "1123dfg". A plain forward byte copy
  // would read bytes it had just written and give "11111fg".
  EXPECT_EQ(Sec_memmove(dst + 1, dst, 4), dst + 1);  // overlapping
  EXPECT_STREQ(dst, "1123dfg");

  // The -1 for zero bytes or a null argument looks the same as "less than", so a caller cannot
  // tell misuse from order by the result.
  EXPECT_EQ(Sec_memcmp("same", "same", 0), -1);  // zero bytes count as a difference
  EXPECT_EQ(Sec_memcmp(nullptr, "a", 1), -1);
  EXPECT_EQ(Sec_memcmp("a", nullptr, 1), -1);
  EXPECT_EQ(Sec_memcmp("same", "same", 4), 0);
  EXPECT_LT(Sec_memcmp("abc", "abd", 3), 0);
  EXPECT_GT(Sec_memcmp("abd", "abc", 3), 0);

  Sec_free(nullptr);
  Sec_free(block);
}

TEST(FileIoTest, StatPathAndDescriptor) {
  TempDir dir;
  const std::string path = dir.File("seven");
  WriteFile(path, "1234567");
  struct stat info {};
  EXPECT_EQ(_D_E_VIdy_2b_nFo_(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 7);
  EXPECT_EQ(_D_E_VIdy_2b_nFo_(dir.File("missing").c_str(), &info), -1);
  EXPECT_EQ(_D_E_VIdy_2b_nFo_(nullptr, &info), -1);
  EXPECT_EQ(_D_E_VIdy_2b_nFo_(path.c_str(), nullptr), -1);

  FILE* file = fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  struct stat byDescriptor {};
  EXPECT_EQ(_D_E_VIdy_2a_nFo_(fileno(file), &byDescriptor), 0);
  // Equal inode numbers show that the path and the descriptor led to the same file.
  EXPECT_EQ(byDescriptor.st_ino, info.st_ino);
  EXPECT_EQ(_D_E_VIdy_2a_nFo_(fileno(file), nullptr), -1);
  fclose(file);
  EXPECT_EQ(_D_E_VIdy_2a_nFo_(-1, &byDescriptor), -1);
}

TEST(FileIoTest, CheckFileReadableCodes) {
  TempDir dir;
  struct Case {
    const char* name;
    int mode;  // -1: no file; -2: null path
    int result;
    int code;
    int extra;
  };
  // The permission bit for others decides, not whether this process could open the file: 0004
  // passes though its owner may not read, and 0640 fails. Code -53 carries the whole st_mode in
  // extra, -52 carries errno. A null path records -2 and yet returns 0, so there the result alone
  // does not reveal the failure.
  const Case kCases[] = {
      {"world_readable", 0644, 0, 0, 0},
      {"only_others_read", 0004, 0, 0, 0},
      {"group_only", 0640, -1, -53, S_IFREG | 0640},
      {"owner_only", 0600, -1, -53, S_IFREG | 0600},
      {"missing", -1, -1, -52, ENOENT},
      {"null_path", -2, 0, -2, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    if (c.mode >= 0) {
      WriteFile(path, "x");
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.mode)), 0);
    }
    ErrorRecord record{};
    // A recognisable tag shows that success leaves the record's tag as it was; a failure replaces
    // it with the routine's name.
    std::strcpy(record.tag, "untouched");
    const int result = _D_E_VIdy_2c_nFo_(c.mode == -2 ? nullptr : path.c_str(), &record);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(record.code, c.code);
    EXPECT_EQ(record.extra, c.extra);
    EXPECT_EQ(record.preserve, 0);
    EXPECT_STREQ(record.tag, c.code == 0 ? "untouched" : "_D_E_VIdy_2c_nFo_");
  }
  // A null record records nothing and still answers.
  EXPECT_EQ(_D_E_VIdy_2c_nFo_(dir.File("group_only").c_str(), nullptr), -1);
  EXPECT_EQ(_D_E_VIdy_2c_nFo_(dir.File("world_readable").c_str(), nullptr), 0);
}

TEST(FileIoTest, AppendExternalStorageDir) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    const char* expected;
  };
  // A slash is added without looking at the value, so "/data/x/" ends in two. An empty variable
  // counts as unset and gives the /mnt/sdcard/ fallback.
  const Case kCases[] = {
      {"set", "/storage/emulated/0", "pre/storage/emulated/0/"},
      {"set_with_slash", "/data/x/", "pre/data/x//"},
      {"empty", "", "pre/mnt/sdcard/"},
      {"unset", std::nullopt, "pre/mnt/sdcard/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("EXTERNAL_STORAGE", c.value);
    ByteBufferPtr bb = NewByteBuffer();
    // Earlier content must survive, since the routine appends to the buffer.
    bb->append(bb.get(), reinterpret_cast<const VoUInt8*>("pre"), 3);
    EXPECT_EQ(_D_E_VIdy_2d_nFo_(bb.get()), 0);
    EXPECT_EQ(Bytes(bb.get()), c.expected);  // exact length: no terminator
  }
  EXPECT_EQ(_D_E_VIdy_2d_nFo_(nullptr), -1);
}

TEST(FileIoTest, CopyErrorRecord) {
  ErrorRecord source{};
  std::strcpy(source.tag, "_D_E_VIdy_2c_nFo_");
  source.code = -53;
  // Octal for a regular file with mode 0640, the kind of value the readability check stores with
  // code -53.
  source.extra = 0100640;
  source.preserve = 7;
  ErrorRecord destination;
  // Filled with non-zero bytes so that missing padding or a missing terminator would show.
  std::memset(&destination, 'Z', sizeof(destination));
  EXPECT_EQ(_D_E_VIdy_2g_nFo_(&destination, &source), &destination);
  EXPECT_STREQ(destination.tag, "_D_E_VIdy_2c_nFo_");
  for (size_t i = std::strlen(source.tag); i < sizeof(destination.tag); ++i) {
    EXPECT_EQ(destination.tag[i], 0) << i;  // padded with zero bytes
  }
  EXPECT_EQ(destination.code, -53);
  EXPECT_EQ(destination.extra, 0100640);
  EXPECT_EQ(destination.preserve, 7);

  // A foreign record without a terminator: 47 characters arrive, terminated.
  std::memset(source.tag, 'q', sizeof(source.tag));
  std::memset(&destination, 'Z', sizeof(destination));
  _D_E_VIdy_2g_nFo_(&destination, &source);
  EXPECT_EQ(std::string(destination.tag), std::string(47, 'q'));

  ErrorRecord untouched{};
  // Without a source the destination comes back unchanged; without a destination the result is
  // null.
  EXPECT_EQ(_D_E_VIdy_2g_nFo_(&untouched, nullptr), &untouched);
  EXPECT_EQ(untouched.code, 0);
  EXPECT_EQ(_D_E_VIdy_2g_nFo_(nullptr, &source), nullptr);
}

}  // namespace
}  // namespace vraxeg
