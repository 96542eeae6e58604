/*
 * Exercises the growable byte buffer through the function pointers in its own struct, each of
 * which takes the buffer again as its first argument. The tests pin exact capacities as well as
 * contents, so a change to the growth rule breaks them even when the data stays right. Bad
 * arguments are expected to leave the buffer unchanged, and operations that return a status or a
 * pointer then report -1 or null. Each test builds its own buffers with NewByteBuffer or BufferOf,
 * and the owning pointers free them, so the tests share no state.
 */
#include "vraxeg/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/owned.h"
#include "support/test_support.h"

namespace vraxeg {
namespace {

using test::BufferOf;
using test::Bytes;

// When the data no longer fits, the new capacity is the old one plus the count being added plus
// 100. One byte onto a full 100 gives 100 + 1 + 100 = 201, and 250 bytes into a fresh buffer give
// 100 + 250 + 100 = 450.
TEST(ByteBufferTest, GrowthAddsCountPlusFixedSlack) {
  ByteBufferPtr bb = NewByteBuffer();
  ASSERT_NE(bb, nullptr);
  EXPECT_EQ(bb->length, 0);
  EXPECT_EQ(bb->capacity, 100);
  const std::string hundred(100, 'x');
  // Exactly 100 bytes fill the block without growing it.
  bb->append(bb.get(), reinterpret_cast<const VoUInt8*>(hundred.data()), 100);
  EXPECT_EQ(bb->capacity, 100);
  bb->appendByte(bb.get(), 'y');
  EXPECT_EQ(bb->capacity, 201);
  EXPECT_EQ(bb->length, 101);

  ByteBufferPtr big = NewByteBuffer();
  const std::string many(250, 'z');
  big->append(big.get(), reinterpret_cast<const VoUInt8*>(many.data()), 250);
  EXPECT_EQ(big->capacity, 450);
  EXPECT_EQ(Bytes(big.get()), many);

  // A direct grow enlarges the block even when there is room: length is 101 of 201, yet the
  // capacity becomes 201 + 10 + 100 = 311.
  EXPECT_EQ(bb->grow(bb.get(), 10), 0);
  EXPECT_EQ(bb->capacity, 311);
  EXPECT_EQ(bb->grow(bb.get(), -1), -1);
  EXPECT_EQ(bb->grow(nullptr, 1), -1);
}

TEST(ByteBufferTest, AppendRefusesNullAndNonPositiveCounts) {
  ByteBufferPtr bb = BufferOf("ab");
  const VoUInt8 c = 'c';
  bb->append(bb.get(), &c, 0);
  bb->append(bb.get(), &c, -3);
  bb->append(bb.get(), nullptr, 5);
  bb->append(nullptr, &c, 1);
  EXPECT_EQ(Bytes(bb.get()), "ab");
  bb->appendByte(bb.get(), 0x1FF);  // low 8 bits only
  // The two bytes of "ab" are still the only ones before it, so the new byte lands at index 2.
  EXPECT_EQ(bb->data[2], 0xFF);
}

TEST(ByteBufferTest, AppendOfItsOwnBytesSurvivesGrowth) {
  ByteBufferPtr bb = BufferOf(std::string(100, 'q'));
  // The buffer is full, so this append has to grow the block that its own source pointer points
  // into. Growth may move the block, and the bytes must still be read correctly afterwards.
  bb->append(bb.get(), bb->data, bb->length);
  EXPECT_EQ(Bytes(bb.get()), std::string(200, 'q'));
}

TEST(ByteBufferTest, ByteAtAndIndexOf) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape.
  ByteBufferPtr bb = BufferOf(std::string("a\xff"
                                          "b",
                                          3));
  EXPECT_EQ(bb->byteAt(bb.get(), 0), 'a');
  EXPECT_EQ(bb->byteAt(bb.get(), 1), 255);
  // Out of range gives 255, the same as the real byte at index 1, so a caller has to compare with
  // length to tell the two apart.
  EXPECT_EQ(bb->byteAt(bb.get(), 3), 255);
  EXPECT_EQ(bb->byteAt(bb.get(), -1), 255);
  EXPECT_EQ(bb->byteAt(nullptr, 0), 255);

  EXPECT_EQ(bb->indexOf(bb.get(), 0, 'b'), 2);
  EXPECT_EQ(bb->indexOf(bb.get(), 0, 0xFF), 1);
  EXPECT_EQ(bb->indexOf(bb.get(), 0, -1), -1);  // compared against the whole int
  EXPECT_EQ(bb->indexOf(bb.get(), 2, 'b'), 2);  // from = length - 1 checks the last byte
  EXPECT_EQ(bb->indexOf(bb.get(), 2, 'a'), -1);
  EXPECT_EQ(bb->indexOf(bb.get(), 3, 'b'), -1);
  EXPECT_EQ(bb->indexOf(bb.get(), -1, 'a'), -1);
  ByteBufferPtr empty = NewByteBuffer();
  EXPECT_EQ(empty->indexOf(empty.get(), 0, 'a'), -1);
}

TEST(ByteBufferTest, ClearZeroesTheWholeBlock) {
  ByteBufferPtr bb = BufferOf("abc");
  EXPECT_EQ(bb->clear(bb.get()), 0);
  EXPECT_EQ(bb->length, 0);
  EXPECT_EQ(bb->capacity, 100);
  // The loop runs to capacity and not to length, so stale bytes beyond the content count as a
  // failure too.
  for (int i = 0; i < bb->capacity; ++i) ASSERT_EQ(bb->data[i], 0) << i;
  CText text(bb->toCString(bb.get()));
  EXPECT_STREQ(text.get(), "");
  EXPECT_EQ(bb->clear(nullptr), -1);
}

TEST(ByteBufferTest, ToCStringKeepsEmbeddedZeros) {
  ByteBufferPtr bb = BufferOf(std::string("a\0b", 3));
  CText text(bb->toCString(bb.get()));
  ASSERT_NE(text, nullptr);
  // Compares four bytes, terminator included, because a string comparison would stop at the
  // embedded zero.
  EXPECT_EQ(std::memcmp(text.get(), "a\0b\0", 4), 0);
  EXPECT_EQ(bb->toCString(nullptr), nullptr);
}

TEST(ByteBufferTest, CloneHasCapacityOfLength) {
  ByteBufferPtr bb = BufferOf("hello");
  ByteBufferPtr copy(bb->clone(bb.get()));
  ASSERT_NE(copy, nullptr);
  // A clone gets no slack, so its first append has to grow it.
  EXPECT_EQ(copy->capacity, 5);
  EXPECT_EQ(Bytes(copy.get()), "hello");
  EXPECT_NE(copy->data, bb->data);

  ByteBufferPtr empty = NewByteBuffer();
  ByteBufferPtr emptyCopy(empty->clone(empty.get()));
  ASSERT_NE(emptyCopy, nullptr);
  EXPECT_EQ(emptyCopy->capacity, 0);
  // Growing from a capacity of 0 follows the same rule: 0 + 3 + 100 = 103.
  emptyCopy->append(emptyCopy.get(), reinterpret_cast<const VoUInt8*>("xyz"), 3);
  EXPECT_EQ(emptyCopy->capacity, 103);
  EXPECT_EQ(Bytes(emptyCopy.get()), "xyz");
}

TEST(ByteBufferTest, SetByteNeverExtends) {
  ByteBufferPtr bb = BufferOf("abc");
  bb->setByte(bb.get(), 1, 'X');
  // Index 3 equals the length. It lies inside the allocated block but is refused, as length is the
  // limit and not capacity.
  bb->setByte(bb.get(), 3, 'Y');
  bb->setByte(bb.get(), -1, 'Y');
  EXPECT_EQ(Bytes(bb.get()), "aXc");
}

TEST(ByteBufferTest, AppendBufferLeavesTheOtherAlone) {
  ByteBufferPtr a = BufferOf("ab");
  ByteBufferPtr b = BufferOf("cd");
  a->appendBuffer(a.get(), b.get());
  a->appendBuffer(a.get(), nullptr);
  EXPECT_EQ(Bytes(a.get()), "abcd");
  EXPECT_EQ(Bytes(b.get()), "cd");
}

TEST(ByteBufferTest, ReplaceByte) {
  ByteBufferPtr bb = BufferOf("a/b/c");
  bb->replaceByte(bb.get(), '/', '_');
  EXPECT_EQ(Bytes(bb.get()), "a_b_c");
}

TEST(ByteBufferTest, RemoveRangeCases) {
  struct Case {
    int pos, count;
    const char* want;
  };
  // A range that reaches past the end is refused whole, not clipped: position 3 with count 3 would
  // end at 6 of 5 and removes nothing. An empty range at the very end, 5 with 0, is accepted and
  // changes nothing.
  const Case kCases[] = {
      {1, 2, "ade"},    {3, 3, "abcde"},  {0, 0, "abcde"},
      {0, 5, ""},       {4, 1, "abcd"},   {5, 0, "abcde"},
      {-1, 1, "abcde"}, {2, -1, "abcde"}, {0, 0x7fffffff, "abcde"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "pos " << c.pos << " count " << c.count);
    ByteBufferPtr bb = BufferOf("abcde");
    bb->removeRange(bb.get(), c.pos, c.count);
    EXPECT_EQ(Bytes(bb.get()), c.want);
  }
}

TEST(ByteBufferTest, RangeCopiers) {
  ByteBufferPtr src = BufferOf("abcdef");
  ByteBufferPtr dst = NewByteBuffer();
  // Ranges run from start up to but not including end, so equal bounds copy nothing.
  SubByteArray(src.get(), dst.get(), 2, 2);
  EXPECT_EQ(dst->length, 0);
  SubByteArray(src.get(), dst.get(), 0, src->length);
  EXPECT_EQ(Bytes(dst.get()), "abcdef");
  SubByteArray(src.get(), dst.get(), 1, 7);   // end beyond length
  SubByteArray(src.get(), dst.get(), -1, 2);  // negative start
  SubByteArray(src.get(), dst.get(), 4, 2);   // reversed
  SubByteArray(nullptr, dst.get(), 0, 1);
  SubByteArray(src.get(), nullptr, 0, 1);
  EXPECT_EQ(Bytes(dst.get()), "abcdef");
  // The copy is appended to what dst already holds: bytes 1 and 2, "bc", follow the earlier six.
  SubByteArray(src.get(), dst.get(), 1, 3);
  EXPECT_EQ(Bytes(dst.get()), "abcdefbc");

  char out[8] = "-------";
  SubByteArrayVoUInt8(src.get(), reinterpret_cast<VoUInt8*>(out), 2, 5);
  // The raw form writes at the start of the target and adds no terminator, which is why the dashes
  // after "cde" survive.
  EXPECT_STREQ(out, "cde----");
  SubByteArrayVoUInt8(src.get(), reinterpret_cast<VoUInt8*>(out), 0, 7);
  SubByteArrayVoUInt8(src.get(), reinterpret_cast<VoUInt8*>(out), 3, 2);
  SubByteArrayVoUInt8(src.get(), nullptr, 0, 2);
  EXPECT_STREQ(out, "cde----");
}

TEST(ByteBufferTest, ConstructorsAndNullDestructor) {
  ByteBufferPtr zero = NewByteBuffer(0);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->capacity, 0);
  // With a capacity of 0, clear has nothing to zero and still reports success.
  EXPECT_EQ(zero->clear(zero.get()), 0);
  EXPECT_EQ(g_newByteSize(-1), nullptr);
  g_freeByte(nullptr);
  // Every buffer shares the one set of operations.
  ByteBufferPtr a = NewByteBuffer(), b = NewByteBuffer(7);
  EXPECT_EQ(a->append, b->append);
  EXPECT_EQ(a->removeRange, b->removeRange);
}

}  // namespace
}  // namespace vraxeg
