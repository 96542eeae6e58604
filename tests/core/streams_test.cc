/*
 * Tests byte streams that read from files, read from memory buffers and write to files. Each
 * stream is a struct whose members are function pointers taking the stream itself as first
 * argument, and reads append to a ByteBuffer the caller owns. The file tests write a file in a
 * temporary directory, run a stream over it and compare return values and bytes. Written bytes are
 * looked for on disk only after a flush or after the stream is freed, as they are buffered until
 * then.
 */
#include "vraxeg/file_io.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/owned.h"
#include "core/streams.h"
#include "support/test_support.h"

namespace vraxeg {
namespace {

using test::BufferOf;
using test::Bytes;

class StreamsTest : public ::testing::Test {
 protected:
  // A test body does not run if this assertion fails, so no test goes on without its directory.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string Path(const std::string& name) const { return dir_.File(name); }
  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    test::WriteFile(path, bytes);
    return path;
  }
  static std::string ReadFile(const std::string& path) { return test::ReadFile(path); }

  test::TempDir dir_;
};

// Holds one readLine call's return value and the bytes that call added. Both are needed, since a
// file's last unterminated line comes with -1 and yet delivers its bytes.
struct LineStep {
  int result;
  std::string appended;
};

// Feeds each readLine into a fresh buffer and returns what it saw.
template <typename Stream>
std::vector<LineStep> ReadLines(Stream* stream, int calls) {
  std::vector<LineStep> steps;
  for (int i = 0; i < calls; ++i) {
    // readLine appends, so reusing one buffer would mix the lines together.
    ByteBufferPtr line = NewByteBuffer();
    const int result = stream->readLine(stream, line.get());
    steps.push_back({result, Bytes(line.get())});
  }
  return steps;
}

void ExpectSteps(const std::vector<LineStep>& got, const std::vector<LineStep>& want) {
  // A size mismatch stops here, before the loop could index past the end of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].result, want[i].result);
    EXPECT_EQ(got[i].appended, want[i].appended);
  }
}

// The number of steps listed is also the number of readLine calls made. A result counts the bytes
// before the newline, which is consumed but not appended; a carriage return stays and is counted,
// so "k\tv\r\n" gives 4. For a buffer, 0 means either an empty line or the end, so the result
// alone does not tell them apart.
struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<LineStep> file;
  std::vector<LineStep> buffer;
};

// The two readers differ only at an unterminated end (-1 for a file, the
// count for a buffer) and at 0xFF, which ends a buffer's data.
const LineCase kLineCases[] = {
    {"lines_then_unterminated",
     std::string("ab\n\nc"),
     {{2, "ab"}, {0, ""}, {-1, "c"}, {-1, ""}},
     {{2, "ab"}, {0, ""}, {1, "c"}, {0, ""}}},
    {"crlf_keeps_cr", std::string("k\tv\r\n"), {{4, "k\tv\r"}, {-1, ""}}, {{4, "k\tv\r"}, {0, ""}}},
    {"empty", std::string(), {{-1, ""}}, {{0, ""}}},
    {"ff_inside_line",
     std::string("a\xFF"
                 "b\n",
                 4),
     {{3, "a\xFF"
          "b"},
      {-1, ""}},
     {{1, "a"}, {1, "b"}, {0, ""}}},
    {"zero_byte_kept",
     std::string("a\0b\n", 4),
     {{3, std::string("a\0b", 3)}, {-1, ""}},
     {{3, std::string("a\0b", 3)}, {0, ""}}},
};

TEST_F(StreamsTest, ReadLineOnBothStreamKinds) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("file");
      FileReadStreamPtr stream(g_newFileRStream(WriteFile(c.name, c.bytes).c_str()));
      ASSERT_NE(stream, nullptr);
      ExpectSteps(ReadLines(stream.get(), static_cast<int>(c.file.size())), c.file);
    }
    {
      SCOPED_TRACE("buffer");
      ByteBufferPtr source = BufferOf(c.bytes);
      BufferReadStreamPtr stream(g_newBufferRStream(source.get()));
      ASSERT_NE(stream, nullptr);
      ExpectSteps(ReadLines(stream.get(), static_cast<int>(c.buffer.size())), c.buffer);
    }
  }
}

TEST_F(StreamsTest, BufferStreamReadsFfAsEnd) {
  ByteBufferPtr source = BufferOf(std::string("\x01\xFF\x02", 3));
  BufferReadStreamPtr stream(g_newBufferRStream(source.get()));
  ASSERT_NE(stream, nullptr);
  VoUInt8 out = 0;
  EXPECT_EQ(stream->readByte(stream.get(), &out), 1);
  EXPECT_EQ(out, 0x01);
  // The 0xFF byte yields the same -1 as the real end, but the position moves past it, so the next
  // call delivers 0x02. A caller cannot take -1 as proof that the data is used up.
  EXPECT_EQ(stream->readByte(stream.get(), &out), -1);
  EXPECT_EQ(out, 0xFF);  // stored and passed over
  EXPECT_EQ(stream->position, 2);
  EXPECT_EQ(stream->readByte(stream.get(), &out), 1);
  EXPECT_EQ(out, 0x02);
  EXPECT_EQ(stream->readByte(stream.get(), &out), -1);
  EXPECT_EQ(stream->position, 3);

  BufferReadStreamPtr fresh(g_newBufferRStream(source.get()));
  ByteBufferPtr into = NewByteBuffer();
  // Ten bytes are asked for, but 0xFF ends the read after one. It is consumed without being
  // appended or counted, so the next full read starts at 0x02.
  EXPECT_EQ(fresh->read(fresh.get(), into.get(), 10), 1);
  EXPECT_EQ(Bytes(into.get()), "\x01");
  EXPECT_EQ(fresh->read(fresh.get(), into.get(), 0), 0);
  EXPECT_EQ(fresh->read(fresh.get(), into.get(), 10), 1);
  EXPECT_EQ(Bytes(into.get()), "\x01\x02");
  EXPECT_EQ(fresh->read(fresh.get(), into.get(), 10), 0);
}

TEST_F(StreamsTest, BufferStreamOwnsItsCopy) {
  ByteBufferPtr source = BufferOf("abc\n");
  BufferReadStreamPtr stream(g_newBufferRStream(source.get()));
  ASSERT_NE(stream, nullptr);
  EXPECT_NE(stream->buffer, source.get());
  // Altering the source after the stream was made would show up in the reads below if the two
  // shared storage.
  source->setByte(source.get(), 0, 'X');
  source->appendByte(source.get(), 'Z');
  ByteBufferPtr into = NewByteBuffer();
  EXPECT_EQ(stream->read(stream.get(), into.get(), 2), 2);
  EXPECT_EQ(Bytes(into.get()), "ab");
  // The line continues where read stopped, so just "c" is counted although the buffer now holds
  // "abc".
  EXPECT_EQ(stream->readLine(stream.get(), into.get()), 1);
  EXPECT_EQ(Bytes(into.get()), "abc");
  EXPECT_EQ(stream->readLine(stream.get(), into.get()), 0);

  // A null source gives an empty stream rather than a null one.
  BufferReadStreamPtr empty(g_newBufferRStream(nullptr));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->buffer->length, 0);
  EXPECT_EQ(empty->readLine(empty.get(), into.get()), 0);
}

TEST_F(StreamsTest, FileStreamBytesReadAndBlocks) {
  const std::string path = WriteFile("bytes", "0123456789");
  FileReadStreamPtr stream(g_newFileRStream(path.c_str()));
  ASSERT_NE(stream, nullptr);
  VoUInt8 out = 0;
  EXPECT_EQ(stream->readByte(stream.get(), &out), 1);
  EXPECT_EQ(out, '0');
  ByteBufferPtr into = NewByteBuffer();
  stream->read(stream.get(), into.get(), 3);
  EXPECT_EQ(Bytes(into.get()), "123");
  // Zero and negative counts must not move the file position either; the block read below still
  // starts at '4'.
  stream->read(stream.get(), into.get(), 0);
  stream->read(stream.get(), into.get(), -4);
  EXPECT_EQ(Bytes(into.get()), "123");
  // readByte, read and readBlock share one position, so each goes on where the previous one ended.
  stream->readBlock(stream.get(), into.get(), 4);
  EXPECT_EQ(Bytes(into.get()), "1234567");
  stream->readBlock(stream.get(), into.get(), 500);  // short at the end, and grows
  EXPECT_EQ(Bytes(into.get()), "123456789");
  stream->read(stream.get(), into.get(), 5);
  EXPECT_EQ(Bytes(into.get()), "123456789");
  // At the end of a file readByte gives 0, whereas the buffer stream gives -1 there.
  EXPECT_EQ(stream->readByte(stream.get(), &out), 0);
}

TEST_F(StreamsTest, ReadStreamConstructorsAndModes) {
  const std::string path = WriteFile("text", "line\n");
  const std::string missing = Path("missing");
  EXPECT_EQ(g_newFileRStream(nullptr), nullptr);
  EXPECT_EQ(g_newFileRStream(missing.c_str()), nullptr);
  // The file exists, so it is the mode that is refused; 1 and 2 are the ones accepted below.
  EXPECT_EQ(g_newFileRStreamMode(path.c_str(), 3), nullptr);
  EXPECT_EQ(g_newFileRStreamMode(path.c_str(), 0), nullptr);
  EXPECT_EQ(g_newFileRStreamMode(nullptr, 1), nullptr);
  EXPECT_EQ(g_newFileRStreamMode(missing.c_str(), 2), nullptr);
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    FileReadStream* stream = g_newFileRStreamMode(path.c_str(), mode);
    ASSERT_NE(stream, nullptr);
    ByteBufferPtr line = NewByteBuffer();
    EXPECT_EQ(stream->readLine(stream, line.get()), 4);
    // Freeing takes the address of the pointer and sets it to null, so the repeated call finds
    // nothing to free.
    g_freeFileRStream(&stream);
    EXPECT_EQ(stream, nullptr);
    g_freeFileRStream(&stream);
  }
  g_freeFileRStream(nullptr);
  BufferReadStream* buffer = g_newBufferRStream(nullptr);
  g_freeBufferRStream(&buffer);
  EXPECT_EQ(buffer, nullptr);
  g_freeBufferRStream(&buffer);
  g_freeBufferRStream(nullptr);
}

TEST_F(StreamsTest, MembersRefuseNullArguments) {
  FileReadStreamPtr file(g_newFileRStream(WriteFile("f", "x").c_str()));
  ByteBufferPtr source = BufferOf("x");
  BufferReadStreamPtr buffer(g_newBufferRStream(source.get()));
  FileWriteStreamPtr writer(g_newFileWStream(Path("w").c_str()));
  ASSERT_TRUE(file && buffer && writer);
  VoUInt8 out = 0;
  ByteBufferPtr bb = NewByteBuffer();
  EXPECT_EQ(file->readByte(nullptr, &out), -1);
  EXPECT_EQ(file->readByte(file.get(), nullptr), -1);
  EXPECT_EQ(file->readLine(nullptr, bb.get()), -1);
  EXPECT_EQ(file->readLine(file.get(), nullptr), -1);
  // On a file stream, read and readBlock return nothing, so for a null buffer the check is that
  // the calls come back.
  file->read(file.get(), nullptr, 3);
  file->readBlock(file.get(), nullptr, 3);
  EXPECT_EQ(buffer->readByte(nullptr, &out), -1);
  EXPECT_EQ(buffer->readByte(buffer.get(), nullptr), -1);
  EXPECT_EQ(buffer->read(buffer.get(), nullptr, 3), -1);
  EXPECT_EQ(buffer->readLine(nullptr, bb.get()), -1);
  // The refused calls must not have consumed a byte.
  EXPECT_EQ(buffer->position, 0);
  EXPECT_EQ(writer->writeByte(nullptr, &out), -1);
  EXPECT_EQ(writer->writeByte(writer.get(), nullptr), -1);
  writer->write(writer.get(), nullptr, 3);
  EXPECT_EQ(writer->writeLine(writer.get(), nullptr), -1);
  EXPECT_EQ(writer->writeBuffer(nullptr, bb.get()), -1);
  EXPECT_EQ(writer->flush(nullptr), -1);
}

// write copies at most count bytes and stops ahead of the first byte of 0x80 or more, leaving out
// that byte and what follows. From 'a', 0xC3, 'b' with a count of 5, only "a" reaches the file.
TEST_F(StreamsTest, WriteStopsBeforeHighBytesAndAtTheEnd) {
  struct Case {
    const char* name;
    std::string source;
    int count;
    std::string written;
  };
  const Case kCases[] = {
      {"stops_before_c3",
       std::string("a\xC3"
                   "b"),
       5, "a"},
      {"stops_before_80", std::string("xy\x80z"), 4, "xy"},
      {"7f_passes", std::string("\x7F\x01"), 2, "\x7F\x01"},
      {"stops_at_end", "abc", 10, "abc"},
      {"count_limits", "abcdef", 4, "abcd"},
      {"zero_count", "abc", 0, ""},
      {"negative_count", "abc", -2, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    FileWriteStream* stream = g_newFileWStreamMode(path.c_str(), 2);
    ASSERT_NE(stream, nullptr);
    ByteBufferPtr source = BufferOf(c.source);
    stream->write(stream, source.get(), c.count);
    // The stream has to be freed before the file is read, because its buffered bytes are written
    // out then.
    g_freeFileWStream(&stream);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(ReadFile(path), c.written);
  }
}

TEST_F(StreamsTest, WriteLineBufferAndFlush) {
  const std::string path = Path("out");
  FileWriteStreamPtr stream(g_newFileWStream(path.c_str()));
  ASSERT_NE(stream, nullptr);
  ByteBufferPtr empty = NewByteBuffer();
  // writeLine returns 1 whatever the length of the text; an empty buffer still produces the
  // newline.
  EXPECT_EQ(stream->writeLine(stream.get(), empty.get()), 1);
  ByteBufferPtr text = BufferOf(std::string("hi\0\xC3", 4));  // writeLine keeps every byte
  EXPECT_EQ(stream->writeLine(stream.get(), text.get()), 1);
  // writeBuffer adds no newline and returns the number of bytes, zero byte and 0xC3 included.
  EXPECT_EQ(stream->writeBuffer(stream.get(), text.get()), 4);
  EXPECT_EQ(stream->writeBuffer(stream.get(), empty.get()), 0);
  const VoUInt8 bang = '!';
  EXPECT_EQ(stream->writeByte(stream.get(), &bang), 1);
  EXPECT_EQ(ReadFile(path), "");  // nothing flushes by itself
  EXPECT_EQ(stream->flush(stream.get()), 0);
  // The total is 1 for the empty line, 5 for the text with its newline, 4 for the bare text and 1
  // for '!', making 11.
  EXPECT_EQ(ReadFile(path), std::string("\nhi\0\xC3\nhi\0\xC3!", 11));
}

TEST_F(StreamsTest, WriteStreamAppendsToExistingAndCreatesMissing) {
  EXPECT_EQ(g_newFileWStream(nullptr), nullptr);
  EXPECT_EQ(g_newFileWStreamMode(Path("m0").c_str(), 0), nullptr);
  EXPECT_EQ(g_newFileWStreamMode(Path("m3").c_str(), 3), nullptr);
  EXPECT_NE(access(Path("m0").c_str(), F_OK), 0);  // a refused mode creates nothing
  // A missing directory is not created, so opening a file inside it fails.
  EXPECT_EQ(g_newFileWStream(Path("no_dir/x").c_str()), nullptr);

  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    const std::string path = Path("log" + std::to_string(mode));
    for (const char* line : {"one", "two"}) {
      // The path is opened anew for each line, so "one" survives only if the second opening
      // appends.
      FileWriteStream* stream = g_newFileWStreamMode(path.c_str(), mode);
      ASSERT_NE(stream, nullptr);
      ByteBufferPtr bb = BufferOf(line);
      stream->writeLine(stream, bb.get());
      // Freeing inside the loop puts the first line on disk before the file is opened again, which
      // keeps the lines in order.
      g_freeFileWStream(&stream);
    }
    EXPECT_EQ(ReadFile(path), "one\ntwo\n");
  }
  // The plain constructor appends too, and overwrites nothing.
  const std::string existing = WriteFile("existing", "keep\n");
  FileWriteStream* stream = g_newFileWStream(existing.c_str());
  ASSERT_NE(stream, nullptr);
  ByteBufferPtr bb = BufferOf("more");
  stream->writeLine(stream, bb.get());
  g_freeFileWStream(&stream);
  // The pointer is null after the first call, so this one and the next have nothing to release.
  g_freeFileWStream(&stream);
  g_freeFileWStream(nullptr);
  EXPECT_EQ(ReadFile(existing), "keep\nmore\n");
}

}  // namespace
}  // namespace vraxeg
