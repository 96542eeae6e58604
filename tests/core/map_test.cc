/*
 * Checks the Map as an ordered list of copied key and value texts: adding, lookup, growth, copying
 * between maps, rendering as JSON, and loading tab-separated lines from files and buffers. The
 * map's members take the map they act on as an explicit first argument, so tests can pass null
 * there. Most contents are compared through PairsOf, which keeps order and duplicates visible, and
 * JSON is also decoded again by a small independent reader. The final test swaps entries of the
 * shared GlobalName table and must put them back.
 */
#include "vraxeg/map.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/owned.h"
#include "core/slots.h"
#include "support/test_support.h"
#include "vraxeg/file_io.h"
#include "vraxeg/global_name.h"

namespace vraxeg {
namespace {

using test::BufferOf;

struct MapDeleter {
  // g_freeMap wants the address of a pointer, which it sets to null; m is this operator's own
  // copy, so that write is harmless to unique_ptr.
  void operator()(Map* m) const { g_freeMap(&m); }
};
using MapPtr = std::unique_ptr<Map, MapDeleter>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Stays below count because keyAt and valueAt answer null past the end, and a std::string must not
// be built from null. Reading by index also shows duplicate keys, which get would hide.
Pairs PairsOf(Map* map) {
  Pairs pairs;
  for (int i = 0; i < map->count; ++i) pairs.emplace_back(map->keyAt(map, i), map->valueAt(map, i));
  return pairs;
}

std::string Json(Map* map) {
  CText text(map->toJson(map));
  return text ? std::string(text.get()) : std::string("<null>");
}

// A strict reader of the flat {"k":"v",...} objects that toJson makes,
// following RFC 8259: unescaped control characters, stray backslashes and
// unknown escapes are rejected. Returns the decoded pairs, or nothing.
class FlatJsonReader {
 public:
  // Keeps a reference, so the text must outlive the reader; a temporary passed in the same
  // expression as Read() lasts long enough. The position is never reset, so one reader serves one
  // Read().
  explicit FlatJsonReader(const std::string& text) : s_(text) {}

  std::optional<Pairs> Read() {
    Pairs pairs;
    if (!Eat('{')) return std::nullopt;
    if (!Eat('}')) {
      // After a comma the loop demands another key, so a trailing comma fails in String(). Text
      // left over after the closing brace is rejected below.
      do {
        auto key = String();
        if (!key || !Eat(':')) return std::nullopt;
        auto value = String();
        if (!value) return std::nullopt;
        pairs.emplace_back(*key, *value);
      } while (Eat(','));
      if (!Eat('}')) return std::nullopt;
    }
    if (i_ != s_.size()) return std::nullopt;
    return pairs;
  }

 private:
  bool Eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  std::optional<std::string> String() {
    if (!Eat('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size()) {
      // Read as unsigned, since bytes from 0x80 up could be negative as char and would then fall
      // under the control character test.
      const unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return out;
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          if (i_ + 4 > s_.size()) return std::nullopt;
          const std::string hex = s_.substr(i_, 4);
          if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return std::nullopt;
          }
          const long code = std::strtol(hex.c_str(), nullptr, 16);
          if (code >= 0x80) return std::nullopt;  // toJson only escapes bytes below 0x20
          out.push_back(static_cast<char>(code));
          i_ += 4;
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  const std::string& s_;
  size_t i_ = 0;
};

TEST(MapTest, FreshMapIsEmpty) {
  MapPtr map(g_newMap());
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->capacity, 100);
  EXPECT_EQ(map->count, 0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(map->entries[i], nullptr);
  EXPECT_EQ(Json(map.get()), "{}");
  EXPECT_EQ(map->get(map.get(), "a"), nullptr);
  EXPECT_EQ(map->get(map.get(), ""), nullptr);
  EXPECT_EQ(map->valueAt(map.get(), 0), nullptr);
  EXPECT_EQ(map->keyAt(map.get(), 0), nullptr);
  EXPECT_EQ(map->entryArray(map.get()), map->entries);
}

TEST(MapTest, MembersRefuseNullAndOutOfRange) {
  MapPtr map(g_newMap());
  map->put(map.get(), "k", "v");
  map->put(map.get(), nullptr, "v");
  map->put(map.get(), "k", nullptr);
  map->put(nullptr, "k", "v");
  EXPECT_EQ(map->count, 1);
  EXPECT_EQ(map->valueAt(map.get(), -1), nullptr);
  EXPECT_EQ(map->valueAt(map.get(), 1), nullptr);
  EXPECT_EQ(map->keyAt(map.get(), 1), nullptr);
  EXPECT_EQ(map->valueAt(nullptr, 0), nullptr);
  EXPECT_EQ(map->get(map.get(), nullptr), nullptr);
  EXPECT_EQ(map->get(nullptr, "k"), nullptr);
  EXPECT_EQ(map->toJson(nullptr), nullptr);
  EXPECT_EQ(map->entryArray(nullptr), nullptr);
  map->clear(nullptr);
  map->putAll(map.get(), nullptr);
  map->putAll(nullptr, map.get());
  map->loadFile(map.get(), nullptr, 1);
  // /dev/null can be opened, so the null map is the only reason left for this call to do nothing.
  map->loadFile(nullptr, "/dev/null", 1);
  map->loadBuffer(map.get(), nullptr);
  map->loadBuffer(nullptr, nullptr);
  EXPECT_EQ(PairsOf(map.get()), (Pairs{{"k", "v"}}));
}

TEST(MapTest, GrowsByTenSlots) {
  MapPtr map(g_newMap());
  for (int i = 0; i < 100; ++i) {
    map->put(map.get(), std::to_string(i).c_str(), ("v" + std::to_string(i)).c_str());
  }
  EXPECT_EQ(map->capacity, 100);
  // The array grows when a put finds it full, not when the last slot is filled: the 101st pair
  // raises 100 to 110, the 110th still fits, and the 111th raises it to 120.
  map->put(map.get(), "100", "v100");
  EXPECT_EQ(map->capacity, 110);
  for (int i = 101; i < 110; ++i) {
    map->put(map.get(), std::to_string(i).c_str(), ("v" + std::to_string(i)).c_str());
  }
  EXPECT_EQ(map->capacity, 110);
  map->put(map.get(), "110", "v110");
  EXPECT_EQ(map->capacity, 120);
  EXPECT_EQ(map->count, 111);
  for (int i = 0; i <= 110; ++i) {
    EXPECT_STREQ(map->get(map.get(), std::to_string(i).c_str()), ("v" + std::to_string(i)).c_str());
  }
  for (int i = 111; i < 120; ++i) EXPECT_EQ(map->entries[i], nullptr);

  map->clear(map.get());  // keeps the grown array, restarts at slot 0
  EXPECT_EQ(map->capacity, 120);
  EXPECT_EQ(map->count, 0);
  EXPECT_EQ(map->entries[0], nullptr);
  EXPECT_EQ(map->get(map.get(), "5"), nullptr);
  map->put(map.get(), "again", "1");
  EXPECT_EQ(map->count, 1);
  EXPECT_STREQ(map->entries[0]->key, "again");
}

TEST(MapTest, DuplicateKeysAndFirstMatch) {
  MapPtr map(g_newMap());
  map->put(map.get(), "k", "1");
  map->put(map.get(), "K", "upper");
  map->put(map.get(), "k", "2");
  map->put(map.get(), "", "empty key");
  EXPECT_EQ(map->count, 4);
  EXPECT_STREQ(map->get(map.get(), "k"), "1");
  EXPECT_STREQ(map->get(map.get(), "K"), "upper");
  EXPECT_STREQ(map->get(map.get(), ""), "empty key");
  EXPECT_EQ(map->get(map.get(), "k "), nullptr);
  // The second "k" is out of reach for get, which stops at the first match, but it keeps its own
  // slot and can be read by index.
  EXPECT_STREQ(map->valueAt(map.get(), 2), "2");

  // The map holds copies.
  std::string key = "mutable";
  map->put(map.get(), key.c_str(), key.c_str());
  key[0] = 'X';
  EXPECT_STREQ(map->get(map.get(), "mutable"), "mutable");
}

TEST(MapTest, PutAllCopiesInOrder) {
  MapPtr from(g_newMap());
  MapPtr to(g_newMap());
  from->put(from.get(), "a", "1");
  from->put(from.get(), "b", "2");
  to->put(to.get(), "z", "0");
  to->putAll(to.get(), from.get());
  EXPECT_EQ(PairsOf(to.get()), (Pairs{{"z", "0"}, {"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(PairsOf(from.get()), (Pairs{{"a", "1"}, {"b", "2"}}));
  // Equal texts at different addresses: each map owns its copies, so freeing both does not free
  // one text twice.
  EXPECT_NE(to->entries[1]->key, from->entries[0]->key);

  // Into itself: each pair once, even across a growth of the array.
  MapPtr self(g_newMap());
  for (int i = 0; i < 60; ++i) self->put(self.get(), std::to_string(i).c_str(), "v");
  // A copy loop bounded by the growing count would never end. Exactly 120 pairs show that only the
  // original 60 were copied, while the array grew from 100 over 110 to 120. Index 119 is 60 + 59,
  // hence key "59".
  self->putAll(self.get(), self.get());
  EXPECT_EQ(self->count, 120);
  EXPECT_EQ(self->capacity, 120);
  EXPECT_STREQ(self->keyAt(self.get(), 119), "59");
}

TEST(MapTest, FreeMapClearsTheCallersPointer) {
  Map* map = g_newMap();
  map->put(map, "a", "1");
  g_freeMap(&map);
  EXPECT_EQ(map, nullptr);
  g_freeMap(&map);
  g_freeMap(nullptr);
}

TEST(MapTest, ToJsonRendersAndEscapes) {
  struct Case {
    const char* name;
    Pairs pairs;
    std::string json;
  };
  const Case kCases[] = {
      {"two_pairs", {{"a", "1"}, {"b", "2"}}, R"({"a":"1","b":"2"})"},
      {"one_pair", {{"key", "value"}}, R"({"key":"value"})"},
      {"empty_texts", {{"", ""}}, R"({"":""})"},
      {"duplicates_kept", {{"k", "1"}, {"k", "2"}}, R"({"k":"1","k":"2"})"},
      {"plain_bytes_unchanged",
       {{"a b/{}:,", "\x7F\xC3\xA9 ~"}},
       "{\"a b/{}:,\":\"\x7F\xC3\xA9 ~\"}"},
      // Regression: quotes, backslashes and control characters used to be
      // written raw, which made the text invalid JSON.
      {"quote_and_backslash", {{"say \"hi\"", "C:\\dir\\"}}, R"({"say \"hi\"":"C:\\dir\\"})"},
      {"named_controls", {{"\b\f\n\r\t", "x\ty\r\n"}}, R"({"\b\f\n\r\t":"x\ty\r\n"})"},
      {"other_controls", {{"\x01", "\x1F\x0B\x1B"}}, R"({"\u0001":"\u001f\u000b\u001b"})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MapPtr map(g_newMap());
    for (const auto& [k, v] : c.pairs) map->put(map.get(), k.c_str(), v.c_str());
    const std::string json = Json(map.get());
    EXPECT_EQ(json, c.json);
    // The exact text fixes the chosen escapes; decoding it separately proves that they also lead
    // back to the original pairs.
    const std::optional<Pairs> decoded = FlatJsonReader(json).Read();
    ASSERT_TRUE(decoded.has_value()) << json;
    EXPECT_EQ(*decoded, c.pairs);
  }
}

TEST(MapTest, ToJsonOfEveryByteDecodesBack) {
  MapPtr map(g_newMap());
  std::string all;
  // Starts at 1 because a zero byte would end the C string.
  for (int b = 1; b < 0x80; ++b) all.push_back(static_cast<char>(b));
  map->put(map.get(), all.c_str(), all.c_str());
  // Puts each special character directly before a closing quote, where an unescaped backslash
  // would swallow the quote and run the text on.
  map->put(map.get(), "\"", "\\");
  const std::optional<Pairs> decoded = FlatJsonReader(Json(map.get())).Read();
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, PairsOf(map.get()));
}

class MapLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    const std::string path = dir_.File(name);
    test::WriteFile(path, bytes);
    return path;
  }
  // Overwrites the same file "in" on each call and returns the pairs of a new map, so cases do not
  // add up. Modes 1 and 2 are both expected to read the file.
  Pairs LoadFile(const std::string& bytes, int mode = 2) {
    MapPtr map(g_newMap());
    map->loadFile(map.get(), WriteFile("in", bytes).c_str(), mode);
    return PairsOf(map.get());
  }
  static Pairs LoadBuffer(const std::string& bytes) {
    MapPtr map(g_newMap());
    ByteBufferPtr bb = BufferOf(bytes);
    map->loadBuffer(map.get(), bb.get());
    EXPECT_EQ(test::Bytes(bb.get()), bytes);  // unchanged
    return PairsOf(map.get());
  }

  test::TempDir dir_;
};

TEST_F(MapLoadTest, LinesThroughFileAndBuffer) {
  struct Case {
    const char* name;
    std::string bytes;
    Pairs fromFile;
    Pairs fromBuffer;
  };
  // A line splits at its first tab, so "b\t2\t3" gives the value "2\t3", and a line without a tab
  // adds no pair. The two sources differ at the end of the input: a last line without a newline is
  // dropped from a file but kept from a buffer. The zero-byte case passes its length, 8, because
  // the literal would otherwise end after "a".
  const Case kCases[] = {
      {"stops_at_first_empty_line",
       "a\t1\nb\t2\t3\nno tab here\n\nc\t4\n",
       {{"a", "1"}, {"b", "2\t3"}},
       {{"a", "1"}, {"b", "2\t3"}}},
      {"unterminated_last_line", "a\t1\nz\t26", {{"a", "1"}}, {{"a", "1"}, {"z", "26"}}},
      {"cr_stays_in_value",
       "k\tv\r\nk2\t\r\n",
       {{"k", "v\r"}, {"k2", "\r"}},
       {{"k", "v\r"}, {"k2", "\r"}}},
      {"empty_key_and_value",
       "\t\n\tx\ny\t\n",
       {{"", ""}, {"", "x"}, {"y", ""}},
       {{"", ""}, {"", "x"}, {"y", ""}}},
      {"leading_empty_line", "\na\t1\n", {}, {}},
      {"zero_byte_cuts_texts", std::string("a\0b\tv\0w\n", 8), {{"a", "v"}}, {{"a", "v"}}},
      {"nothing", "", {}, {}},
      // The buffer stream reads 0xFF as its end, which ends a buffer line.
      {"ff_ends_a_buffer_line",
       "k\tv\xFFrest\tx\n",
       {{"k", "v\xFFrest\tx"}},
       {{"k", "v"}, {"rest", "x"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadFile(c.bytes), c.fromFile);
    EXPECT_EQ(LoadFile(c.bytes, 1), c.fromFile);
    EXPECT_EQ(LoadBuffer(c.bytes), c.fromBuffer);
  }
}

TEST_F(MapLoadTest, LoadAddsToWhatIsHeld) {
  MapPtr map(g_newMap());
  map->put(map.get(), "a", "old");
  ByteBufferPtr bb = BufferOf("a\tnew\n");
  map->loadBuffer(map.get(), bb.get());
  map->loadFile(map.get(), WriteFile("more", "b\t2\n").c_str(), 1);
  EXPECT_EQ(PairsOf(map.get()), (Pairs{{"a", "old"}, {"a", "new"}, {"b", "2"}}));
  // Loading appends behind the existing pairs, so the older value is still found first.
  EXPECT_STREQ(map->get(map.get(), "a"), "old");
}

TEST_F(MapLoadTest, FileThatCannotBeOpenedLoadsNothing) {
  MapPtr map(g_newMap());
  const std::string path = WriteFile("ok", "a\t1\n");
  map->loadFile(map.get(), dir_.File("missing").c_str(), 1);
  // The file exists and mode 1 or 2 would load it, so an empty map here is due to the mode alone.
  map->loadFile(map.get(), path.c_str(), 3);
  map->loadFile(map.get(), path.c_str(), 0);
  EXPECT_EQ(map->count, 0);
}

// loadBuffer takes its stream through GlobalName slots 37 and 38, so a
// component that replaces them sees the calls.
int g_newCalls = 0;
int g_freeCalls = 0;
// Counts and forwards to the real routine, so the load still works while the slot is replaced. The
// counters are never reset; the expected value of 1 holds for a single use in the process.
BufferReadStream* CountingNew(ByteBuffer* source) {
  ++g_newCalls;
  return g_newBufferRStream(source);
}
void CountingFree(BufferReadStream** stream) {
  ++g_freeCalls;
  g_freeBufferRStream(stream);
}

TEST_F(MapLoadTest, LoadBufferGoesThroughGlobalNameSlots) {
  ASSERT_EQ(GlobalName[VO_SLOT_NEW_BUFFER_RSTREAM], reinterpret_cast<VoSlot>(&g_newBufferRStream));
  ASSERT_EQ(GlobalName[VO_SLOT_FREE_BUFFER_RSTREAM],
            reinterpret_cast<VoSlot>(&g_freeBufferRStream));
  // The table is shared by the whole process, so both entries are saved here and restored at the
  // end. The checks in between use EXPECT, because a failing ASSERT would return early and leave
  // the replacements in place for later tests.
  const VoSlot savedNew = GlobalName[VO_SLOT_NEW_BUFFER_RSTREAM];
  const VoSlot savedFree = GlobalName[VO_SLOT_FREE_BUFFER_RSTREAM];
  GlobalName[VO_SLOT_NEW_BUFFER_RSTREAM] = reinterpret_cast<VoSlot>(&CountingNew);
  GlobalName[VO_SLOT_FREE_BUFFER_RSTREAM] = reinterpret_cast<VoSlot>(&CountingFree);
  MapPtr map(g_newMap());
  ByteBufferPtr bb = BufferOf("a\t1\n");
  map->loadBuffer(map.get(), bb.get());
  EXPECT_EQ(g_newCalls, 1);
  EXPECT_EQ(g_freeCalls, 1);
  EXPECT_EQ(map->count, 1);

  // With the slots emptied the load gives up quietly.
  GlobalName[VO_SLOT_NEW_BUFFER_RSTREAM] = nullptr;
  map->loadBuffer(map.get(), bb.get());
  EXPECT_EQ(map->count, 1);
  GlobalName[VO_SLOT_NEW_BUFFER_RSTREAM] = savedNew;
  GlobalName[VO_SLOT_FREE_BUFFER_RSTREAM] = savedFree;
}

}  // namespace
}  // namespace vraxeg
