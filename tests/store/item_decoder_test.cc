/*
 * Tests the layers of item decoding: the 6-bit text, the cipher, and the derivation of the item
 * key from the public key. Items made by the encoder are read back through SixBitDecode,
 * ItemDecoder or LendDecodedItem, so both sides have to agree. Slot overrides replace the key and
 * cipher functions for one scope and show when state kept by a thread must be passed over. Those
 * tests depend on call order, since a first decode fills what later calls may reuse. The last
 * tests check the arithmetic of the key derivation on small inputs.
 */
#include "store/item_decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/error_record.h"
#include "store/image_writer.h"
#include "store/public_key_cache.h"
#include "store/store_load.h"
#include "store/store_profile.h"
#include "store/store_test_support.h"
#include "vraxeg/cipher.h"
#include "vraxeg/public_key.h"

namespace vraxeg {
namespace {

using test::BufferOf;
using test::Bytes;
using test::PublicKeyStandIn;
using test::SlotOverride;

// Standard base64 text (RFC 4648) in the item alphabet: each character
// becomes 0x80 + its 6-bit value, '=' becomes '@'.
std::string FromBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (char c : text) {
    // The position in the alphabet is the 6-bit value, so "Zg==" becomes 0x99 0xA0 '@' '@' (25 and
    // 32 with the top bit set). The text must hold nothing outside the alphabet and '=', because a
    // failed find would turn into 0xFF.
    out += c == '=' ? '@' : static_cast<char>(0x80 | kAlphabet.find(c));
  }
  return out;
}

std::string Decode(const std::string& text) {
  ByteBufferPtr out = NewByteBuffer();
  // The length is passed separately, so a zero byte in the text counts as data and does not end
  // it.
  SixBitDecode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.get());
  return Bytes(out.get());
}

TEST(SixBitDecodeTest, DecodesTheRfc4648VectorsAndTheDecoderRules) {
  struct Case {
    const char* name;
    std::string text;
    std::string bytes;
  };
  // The low six bits of a character are its value, even for printable ones: "ABCD" gives 1, 2, 3,
  // 4, which pack into 0x04 0x20 0xC4. Expected strings that hold zero bytes carry an explicit
  // length, since a plain literal would stop at the first zero.
  const Case kCases[] = {
      {"empty", "", ""},
      {"f", FromBase64("Zg=="), "f"},
      {"fo", FromBase64("Zm8="), "fo"},
      {"foo", FromBase64("Zm9v"), "foo"},
      {"foob", FromBase64("Zm9vYg=="), "foob"},
      {"fooba", FromBase64("Zm9vYmE="), "fooba"},
      {"foobar", FromBase64("Zm9vYmFy"), "foobar"},
      {"whitespace_only", " \r\n\t  ", ""},
      {"whitespace_inside_and_after", " \x80\r\x81\n\x82\t\x83 \r\n",
       std::string("\x00\x10\x83", 3)},
      {"printable_alphabet", "ABCD", std::string("\x04\x20\xC4", 3)},
      // Five data characters and no padding: the incomplete group is lost.
      {"five_characters", "ABCDE", std::string("\x04\x20\xC4", 3)},
      {"at_inside_counts_zero", "@AAA", std::string("\x00\x10\x41", 3)},
      {"padding_of_six_shifts_everything_out", "A@@@@@@", std::string("\x00", 1)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.text), c.bytes);
  }
}

// The rules of the 6-bit text one character at a time, as the decoder's
// group-at-once paths must reproduce them.
std::string DecodeByTheRules(const std::string& text) {
  auto skipped = [](unsigned char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; };
  size_t end = text.size();
  int padding = 0;
  // Scanning back from the end separates padding from data. An '@' counts as padding while nothing
  // but whitespace and other '@' follow it; once a data character is met, the '@' before it are
  // left as data of value 0.
  while (end > 0 && (skipped(text[end - 1]) || text[end - 1] == '@')) {
    if (text[--end] == '@') ++padding;
  }
  uint32_t accumulator = 0;
  unsigned count = 0;
  std::string out;
  for (size_t i = 0; i < end; ++i) {
    const unsigned char c = text[i];
    if (skipped(c)) continue;
    // The accumulator needs no reset between groups: four characters shift it by 24 bits, so older
    // groups lie above the three bytes taken out below, and unsigned overflow simply drops them.
    accumulator = accumulator * 64 + (c & 0x3F);
    if (++count % 4 == 0) {
      for (int shift : {16, 8, 0}) out += static_cast<char>(accumulator >> shift);
    }
  }
  if (padding > 0) {
    // Padding moves the leftover bits up to where a full group would have them. For "Zg==" the
    // value is 25 * 64 + 32 = 1632, shifted by 12 it is 0x660000, and the top byte is 'f'. Six or
    // more '@' would shift a 32-bit value by 36 or more, which is undefined in C++, so the result
    // is set to 0.
    accumulator = 6 * padding >= 32 ? 0 : accumulator << (6 * padding);
    out += static_cast<char>(accumulator >> 16);
    // One '@' leaves two bytes. Two or more leave one, even when no data came before, so "@@"
    // decodes to a single zero byte.
    if (padding == 1) out += static_cast<char>(accumulator >> 8);
  }
  return out;
}

TEST(SixBitDecodeTest, MixedTextsFollowTheCharacterRules) {
  // Runs of data long enough for whole words, whitespace and other low
  // bytes (which are data) at every offset, '@' inside and at the end.
  const std::string kPieces[] = {
      "\x80\x81\x82\x83",   "\xBF\x9A\xA5", "ABCDEFGHIJK", " ",       "\r\n", "\t", "@", "@@",
      std::string(1, '\0'), "\x1F",         "!",           "\x7F\xFF"};
  // The fixed seed produces the same texts in each run, so a mismatch can be repeated.
  std::mt19937 random(1321);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Between 0 and 13 pieces; 0 gives the empty text.
    const int pieces = static_cast<int>(random() % 14);
    for (int p = 0; p < pieces; ++p) text += kPieces[random() % std::size(kPieces)];
    SCOPED_TRACE(testing::PrintToString(text));
    ASSERT_EQ(Decode(text), DecodeByTheRules(text));
  }
}

TEST(SixBitEncodeTest, RoundTripsEveryLengthAndTrailingZeroGroups) {
  std::vector<std::string> inputs = {std::string(1, '\0'),           std::string(2, '\0'),
                                     std::string(3, '\0'),           std::string("abc\0", 4),
                                     std::string("\xFF\xFE\xFD", 3), std::string("\x40\x40", 2)};
  std::string ramp;
  for (int n = 0; n < 70; ++n) {
    // Pushed before it grows, so the ramp supplies lengths 0 to 69 and reaches each remainder
    // modulo 3, hence no padding, one '@' and two.
    inputs.push_back(ramp);
    ramp += static_cast<char>(n * 37);
  }
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.size());
    const std::string text = SixBitEncode(input);
    EXPECT_EQ(Decode(text), input);
    for (unsigned char c : text) {
      EXPECT_TRUE(c == '@' || (c >= 0x80 && c <= 0xBF)) << static_cast<int>(c);
    }
  }
  // A zero last group is a data character, never taken for padding.
  EXPECT_EQ(SixBitEncode(std::string(3, '\0')), "\x80\x80\x80\x80");
}

ByteBuffer* NoKey(ErrorRecord*) { return nullptr; }
ByteBuffer* EmptyKey(ErrorRecord*) { return g_newByte(); }
// Unlike NoKey, this one fills the record itself. The decoder must then leave -28 and its tag in
// place instead of reporting -106.
ByteBuffer* FailingKey(ErrorRecord* err) {
  FailErrorRecord(err, "_t_Y_3__", -28);
  return nullptr;
}
AesEcbCipher* NoCipher() { return nullptr; }

// The returned 44 has to come back as the record's extra in the key_refused case.
int RefuseKey(AesEcbCipher*, const VoUInt8*, int) { return 44; }
// The remaining members are null, so decoding has to stop at the refused key without calling
// through them.
AesEcbCipher g_refusingCipher = {nullptr, RefuseKey, nullptr, nullptr};
AesEcbCipher* RefusingCipher() { return &g_refusingCipher; }
// The refusing cipher is a static object and must not reach the real free function; clearing the
// caller's pointer is enough.
void FreeNothing(AesEcbCipher** cipher) { *cipher = nullptr; }

class ItemDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    // The keys differ in size as well as in content. Tests that need two keys of one size make
    // another themselves.
    ASSERT_TRUE(test::MakeRsaKey(dir_, "a", 1024, &keyA_));
    ASSERT_TRUE(test::MakeRsaKey(dir_, "b", 2048, &keyB_));
  }
  test::TempDir dir_;
  test::RsaKey keyA_;
  test::RsaKey keyB_;
};

TEST_F(ItemDecoderTest, DecodesWhatTheWriterEncodes) {
  PublicKeyStandIn key(keyA_.keyBytes);
  const ItemKey itemKey =
      DeriveItemKey(reinterpret_cast<const uint8_t*>(keyA_.keyBytes.data()), keyA_.keyBytes.size());
  bool sawZeroLastGroup = false;
  for (int i = 0; i < 64; ++i) {
    // The texts run from 7 to 27 bytes, so they fall on both sides of the 16-byte AES block and
    // end at different places in a 6-bit group.
    const std::string text = "value-" + std::to_string(i) +
                             std::string(static_cast<size_t>(i % 20), 'x');
    const std::string item = EncodeItem(text, itemKey);
    ASSERT_FALSE(item.empty());
    const size_t last = item.find_last_not_of('@');
    // A last data character of 0x80 stands for six zero bits, which a decoder could mistake for
    // padding. The flag makes the test fail if the loop produced no such item.
    sawZeroLastGroup |= static_cast<unsigned char>(item[last]) == 0x80;
    // The text already in the buffer must survive, because the decoder appends to its destination.
    ByteBufferPtr out = BufferOf("kept:");
    ErrorRecord err{};
    ItemDecoder(BufferOf(item).get(), out.get(), &err);
    EXPECT_EQ(err.code, 0) << err.tag;
    EXPECT_EQ(Bytes(out.get()), "kept:" + text);
  }
  EXPECT_TRUE(sawZeroLastGroup) << "no item ended in a zero group; widen the loop";
}

// A thread keeps the decoding of the last text it saw: texts of one length,
// and one too long to keep, each still decode to their own in any order.
TEST_F(ItemDecoderTest, TextsOfOneLengthDecodeToTheirOwnInAnyOrder) {
  PublicKeyStandIn key(keyA_.keyBytes);
  const ItemKey itemKey =
      DeriveItemKey(reinterpret_cast<const uint8_t*>(keyA_.keyBytes.data()), keyA_.keyBytes.size());
  const std::vector<std::string> texts = {"secret-a", "secret-b", std::string(600, 'L')};
  std::vector<std::string> items;
  for (const std::string& text : texts) items.push_back(EncodeItem(text, itemKey));
  // With equal lengths, a kept decoding cannot be matched by size alone; the bytes have to be
  // compared.
  ASSERT_EQ(items[0].size(), items[1].size());
  ASSERT_GT(items[2].size(), 512u);
  // The order mixes hits and misses. 0, 0 and 1, 1 may be served from the kept decoding, 0, 1, 0
  // must not be, and 1, 2, 1 returns to a short text after one too long to keep.
  for (size_t n : {0, 0, 1, 0, 1, 1, 2, 1, 2, 0}) {
    SCOPED_TRACE(n);
    ByteBufferPtr out = NewByteBuffer();
    ErrorRecord err{};
    ItemDecoder(BufferOf(items[n]).get(), out.get(), &err);
    EXPECT_EQ(err.code, 0) << err.tag;
    EXPECT_EQ(Bytes(out.get()), texts[n]);
  }
}

TEST_F(ItemDecoderTest, AnotherKeyDoesNotDecode) {
  const ItemKey itemKey =
      DeriveItemKey(reinterpret_cast<const uint8_t*>(keyA_.keyBytes.data()), keyA_.keyBytes.size());
  const std::string text = "QZ0=the-application-key";
  const std::string item = EncodeItem(text, itemKey);
  test::RsaKey keyC;
  ASSERT_TRUE(test::MakeRsaKey(dir_, "c", 1024, &keyC));
  // One key differs from the item's key in size, the other has the same size and differs in
  // content.
  for (const std::string* other : {&keyB_.keyBytes, &keyC.keyBytes}) {
    PublicKeyStandIn key(*other);
    ByteBufferPtr out = NewByteBuffer();
    ErrorRecord err{};
    ItemDecoder(BufferOf(item).get(), out.get(), &err);
    // A wrong key is not reported as an error: decoding completes with code 0 and yields other
    // bytes, so callers cannot use the code to detect a mismatch.
    EXPECT_EQ(err.code, 0);
    EXPECT_EQ(Bytes(out.get()).find(text), std::string::npos);
  }
}

TEST_F(ItemDecoderTest, FailureCodes) {
  const ItemKey itemKey{};
  // No case below expects decoded text, so this item's key need not match the public key.
  const std::string item = EncodeItem("k=v", itemKey);
  struct Case {
    const char* name;
    bool nullItem;
    bool nullDestination;
    std::string item;
    VoGetPublicKeyFn key;
    VoNewAesEcbCipherFn cipher;
    int code;
    int extra;
    const char* tag;
  };
  // With code -2, extra tells which argument was null: 0 for the item, 1 for the destination. A
  // text of whitespace alone is treated like an empty one and gives -46.
  const Case kCases[] = {
      {"null_item", true, false, item, test::StandInGetPublicKey, _SaGMo__, -2, 0, "_NS_Pc_0_"},
      {"null_destination", false, true, item, test::StandInGetPublicKey, _SaGMo__, -2, 1,
       "_NS_Pc_0_"},
      {"only_whitespace", false, false, " \r\n\t", test::StandInGetPublicKey, _SaGMo__, -46, 0,
       "_NS_Pc_0_"},
      {"empty_item", false, false, "", test::StandInGetPublicKey, _SaGMo__, -46, 0, "_NS_Pc_0_"},
      {"no_public_key", false, false, item, NoKey, _SaGMo__, -106, 0, "_NS_Pc_0_"},
      {"empty_slot_22", false, false, item, nullptr, _SaGMo__, -106, 0, "_NS_Pc_0_"},
      {"key_provider_failure_stands", false, false, item, FailingKey, _SaGMo__, -28, 0, "_t_Y_3__"},
      {"empty_public_key", false, false, item, EmptyKey, _SaGMo__, -107, 0, "_NS_Pc_0_"},
      {"no_cipher_object", false, false, item, test::StandInGetPublicKey, NoCipher, -4, 3,
       "_NS_Pc_0_"},
      {"key_refused", false, false, item, test::StandInGetPublicKey, RefusingCipher, -109, 44,
       "_NS_Pc_0_"},
  };
  // Supplies the key behind StandInGetPublicKey. The overrides in the loop then replace slots for
  // one case and put them back at the end of its round.
  PublicKeyStandIn key(keyA_.keyBytes);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SlotOverride keySlot(VO_SLOT_GET_PUBLIC_KEY, c.key);
    SlotOverride cipherSlot(VO_SLOT_NEW_AES_ECB_CIPHER, c.cipher);
    // The free function has to match the function that made the cipher, so it is chosen together
    // with it.
    SlotOverride freeSlot(VO_SLOT_FREE_AES_ECB_CIPHER,
                          c.cipher == RefusingCipher ? FreeNothing : _SaGMp__);
    ByteBufferPtr itemBuffer = BufferOf(c.item);
    ByteBufferPtr out = NewByteBuffer();
    ErrorRecord err{};
    ItemDecoder(c.nullItem ? nullptr : itemBuffer.get(), c.nullDestination ? nullptr : out.get(),
                &err);
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(err.extra, c.extra);
    EXPECT_STREQ(err.tag, c.tag);
    // A failed decode adds nothing to the destination. In the null_destination case the buffer is
    // simply not passed.
    EXPECT_EQ(out->length, 0);
  }
  // A null record is allowed.
  ItemDecoder(nullptr, nullptr, nullptr);
}

std::atomic<int> g_ciphersMade{0};
std::atomic<int> g_ciphersFreed{0};
// Counts the call and forwards to the real function, so decoding still works while the test sees
// how often the slot was used.
AesEcbCipher* CountingNewCipher() {
  ++g_ciphersMade;
  return _SaGMo__();
}
void CountingFreeCipher(AesEcbCipher** cipher) {
  ++g_ciphersFreed;
  _SaGMp__(cipher);
}

std::string DecodeText(const std::string& item, ErrorRecord* err) {
  ByteBufferPtr out = NewByteBuffer();
  *err = ErrorRecord{};
  // The record is cleared first, so what a caller sees afterwards comes from this call and not
  // from an earlier one.
  ItemDecoder(BufferOf(item).get(), out.get(), err);
  return Bytes(out.get());
}

TEST_F(ItemDecoderTest, ReplacedCipherSlotsAreObeyedAfterTheThreadKeptACipher) {
  PublicKeyStandIn key(keyA_.keyBytes);
  const std::string item =
      EncodeItem("k=value", DeriveItemKey(reinterpret_cast<const uint8_t*>(keyA_.keyBytes.data()),
                                          keyA_.keyBytes.size()));
  ErrorRecord err{};
  ASSERT_EQ(DecodeText(item, &err), "k=value");  // the thread now keeps a cipher
  {
    SlotOverride make(VO_SLOT_NEW_AES_ECB_CIPHER, CountingNewCipher);
    SlotOverride release(VO_SLOT_FREE_AES_ECB_CIPHER, CountingFreeCipher);
    g_ciphersMade = g_ciphersFreed = 0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DecodeText(item, &err), "k=value");
    // Three decodes make and free three ciphers. A smaller count would mean that the kept cipher,
    // or a kept decoding, had been used behind the replaced slots.
    EXPECT_EQ(g_ciphersMade, 3);
    EXPECT_EQ(g_ciphersFreed, 3);
  }
  {
    // Replacing the free function alone must also set the kept cipher aside, or the replacement
    // would not be called.
    SlotOverride release(VO_SLOT_FREE_AES_ECB_CIPHER, CountingFreeCipher);
    g_ciphersFreed = 0;
    EXPECT_EQ(DecodeText(item, &err), "k=value");
    EXPECT_EQ(g_ciphersFreed, 1);
  }
  {
    // Success here would show that the kept cipher was used although the slot now yields none.
    SlotOverride make(VO_SLOT_NEW_AES_ECB_CIPHER, NoCipher);
    EXPECT_EQ(DecodeText(item, &err), "");
    EXPECT_EQ(err.code, -4);
    EXPECT_EQ(err.extra, 3);
  }
  // With the slots restored, the failure just before must not affect later decodes on this thread.
  EXPECT_EQ(DecodeText(item, &err), "k=value");
  EXPECT_EQ(err.code, 0);
}

TEST_F(ItemDecoderTest, EachPublicKeyGetsItsOwnItemKeyInTurn) {
  auto itemKeyOf = [](const std::string& bytes) {
    return DeriveItemKey(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  const std::string itemA = EncodeItem("a=first", itemKeyOf(keyA_.keyBytes));
  const std::string itemB = EncodeItem("b=second", itemKeyOf(keyB_.keyBytes));
  ErrorRecord err{};
  // The second round returns to the first key after the other was in use, so an item key kept from
  // the wrong public key would show up.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      PublicKeyStandIn key(keyA_.keyBytes);
      EXPECT_EQ(DecodeText(itemA, &err), "a=first");
      EXPECT_EQ(DecodeText(itemB, &err).find("b=second"), std::string::npos);
    }
    {
      PublicKeyStandIn key(keyB_.keyBytes);
      EXPECT_EQ(DecodeText(itemB, &err), "b=second");
      EXPECT_EQ(DecodeText(itemA, &err).find("a=first"), std::string::npos);
    }
  }
}

TEST_F(ItemDecoderTest, ThreadsDecodeAtOnce) {
  // Installed before the threads start and removed after they are joined, so the key slot stays
  // the same while they decode.
  PublicKeyStandIn key(keyA_.keyBytes);
  const ItemKey itemKey =
      DeriveItemKey(reinterpret_cast<const uint8_t*>(keyA_.keyBytes.data()), keyA_.keyBytes.size());
  std::vector<std::string> texts;
  std::vector<std::string> items;
  for (int i = 0; i < 8; ++i) {
    texts.push_back("secret-" + std::to_string(i) + std::string(static_cast<size_t>(5 * i), 's'));
    items.push_back(EncodeItem(texts.back(), itemKey));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Thread t starts at item t, so the threads work through the items out of step and what
        // one of them keeps differs from its neighbours.
        const size_t n = static_cast<size_t>(t + i) % items.size();
        ErrorRecord err{};
        // Mismatches are added up in an atomic and checked once on the main thread after the
        // joins.
        if (DecodeText(items[n], &err) != texts[n] || err.code != 0) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// The context is a string that the caller owns and must keep alive while the provider is set. Its
// bytes are appended to out, not lent.
void ProvideKeyFrom(ByteBuffer* out, ErrorRecord*, void* context) {
  const auto* key = static_cast<const std::string*>(context);
  out->append(out, reinterpret_cast<const VoUInt8*>(key->data()), static_cast<int>(key->size()));
}

std::atomic<int> g_copies{0};
// Holds the original function so that the counting one can forward to it; it must be set before
// the replacement is installed.
ByteBuffer* (*g_savedCopyKey)() = nullptr;
ByteBuffer* CountingCopyKey() {
  ++g_copies;
  return g_savedCopyKey();
}

TEST_F(ItemDecoderTest, TheLibrarysOwnCacheLendsItsKeyAndAReplacedCopyIsAsked) {
  PublicKeyCache& cache = ThePublicKeyCache();
  SlotOverride keySlot(VO_SLOT_GET_PUBLIC_KEY, &__SI_a__);
  SetKeyProvider(&ProvideKeyFrom, &keyA_.keyBytes);
  // Drops a key loaded earlier, so the next decode asks the provider just set.
  ResetPublicKey();
  const std::string item =
      EncodeItem("k=lent", DeriveItemKey(reinterpret_cast<const uint8_t*>(keyA_.keyBytes.data()),
                                         keyA_.keyBytes.size()));
  ErrorRecord err{};
  EXPECT_EQ(DecodeText(item, &err), "k=lent");  // loads the cache
  EXPECT_EQ(DecodeText(item, &err), "k=lent");  // lent from it
  EXPECT_EQ(err.code, 0);
  EXPECT_STREQ(err.tag, "T-__SI_b");  // as GetPublicKey leaves the record
  g_savedCopyKey = cache.copyKey;
  // Lending would bypass this function. Once it is replaced the decoder has to call it, exactly
  // once for one decode.
  cache.copyKey = &CountingCopyKey;
  g_copies = 0;
  EXPECT_EQ(DecodeText(item, &err), "k=lent");
  EXPECT_EQ(g_copies, 1);
  cache.copyKey = g_savedCopyKey;
  // The cache outlives this test while keyA_ ends with the fixture, so the provider is removed and
  // the loaded key dropped.
  SetKeyProvider(nullptr, nullptr);
  ResetPublicKey();
}

void AppendLent(void* context, const VoUInt8* text, int length) {
  // The lent bytes are copied into the string, so the result does not depend on how long the
  // lender keeps them.
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(text),
                                             static_cast<size_t>(length));
}

// What LendDecodedItem lends, with its record's tag and code.
struct Lent {
  bool ok;
  std::string text;
  ErrorRecord err;
};
Lent LendText(Runtime& runtime, const std::string& item) {
  Lent lent{false, {}, {}};
  lent.ok = LendDecodedItem(runtime, reinterpret_cast<const uint8_t*>(item.data()),
                            static_cast<int>(item.size()), &AppendLent, &lent.text, &lent.err);
  return lent;
}

// The thread's memo serves repeated secrets only as decoding would: the
// same text and record, never another key's text, and a replaced cipher or
// key slot is called again.
TEST_F(ItemDecoderTest, LentSecretsComeFromTheMemoOnlyWhileDecodingWouldGiveThem) {
  auto itemKeyOf = [](const std::string& bytes) {
    return DeriveItemKey(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  const std::string item = EncodeItem("secret-of-key-zero", itemKeyOf(keyA_.keyBytes));
  test::TestRuntime runtimeA(keyA_.keyBytes);
  test::TestRuntime runtimeB(keyB_.keyBytes);
  // The first call has to decode, the later ones may use the memo, and text and record must be the
  // same either way.
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    const Lent lent = LendText(runtimeA, item);
    EXPECT_TRUE(lent.ok);
    EXPECT_EQ(lent.text, "secret-of-key-zero");
    EXPECT_EQ(lent.err.code, 0);
    EXPECT_STREQ(lent.err.tag, "T-__SI_b");  // as DecodeItemBytes leaves it
  }
  // Another runtime's key (loaded by the first call): the same item bytes
  // are not its secret.
  for (int call = 0; call < 2; ++call) {
    // The item's bytes equal those the memo has just served, so matching on the item alone would
    // give away the first key's secret.
    EXPECT_EQ(LendText(runtimeB, item).text.find("secret-of-key-zero"), std::string::npos);
  }
  {
    SlotOverride make(VO_SLOT_NEW_AES_ECB_CIPHER, CountingNewCipher);
    SlotOverride release(VO_SLOT_FREE_AES_ECB_CIPHER, CountingFreeCipher);
    g_ciphersMade = g_ciphersFreed = 0;
    // The secret is in reach of the memo, yet two calls must make and free two ciphers, because a
    // replaced slot counts as a request to decode again.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(LendText(runtimeA, item).text, "secret-of-key-zero");
    EXPECT_EQ(g_ciphersMade, 2);
    EXPECT_EQ(g_ciphersFreed, 2);
  }
  {
    // A key function that fails must make the call fail, even for a secret decoded moments ago.
    SlotOverride keySlot(VO_SLOT_GET_PUBLIC_KEY, &FailingKey);
    const Lent lent = LendText(runtimeA, item);
    EXPECT_FALSE(lent.ok);
    EXPECT_EQ(lent.text, "");
    EXPECT_EQ(lent.err.code, -28);
  }
  const Lent empty = LendText(runtimeA, "");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.err.code, -46);
  // Neither the failed calls nor the other key may spoil later decodes with the first runtime.
  EXPECT_EQ(LendText(runtimeA, item).text, "secret-of-key-zero");
}

TEST_F(ItemDecoderTest, ItemKeysDependOnTheWholeKeyAndNeedSixtyFourBytes) {
  auto keyOf = [](const std::string& bytes) {
    return DeriveItemKey(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  const ItemKey a = keyOf(keyA_.keyBytes);
  EXPECT_EQ(a, keyOf(keyA_.keyBytes));
  EXPECT_NE(a, ItemKey{});
  EXPECT_NE(a, keyOf(keyB_.keyBytes));
  // The boundary is exact: 63 bytes give the default ItemKey and 64 give a derived one, so callers
  // have to supply at least 64.
  EXPECT_EQ(keyOf(keyA_.keyBytes.substr(0, 63)), ItemKey{});
  EXPECT_NE(keyOf(keyA_.keyBytes.substr(0, 64)), ItemKey{});
  // The longest key the cache holds takes the table's diagonal past 256.
  EXPECT_NE(keyOf(std::string(383, '\x5A')), ItemKey{});
  // Only the modulus differs between two keys of one size.
  test::RsaKey other;
  ASSERT_TRUE(test::MakeRsaKey(dir_, "d", 1024, &other));
  EXPECT_NE(a, keyOf(other.keyBytes));
}

TEST(LiftingMixTest, ConstantRowsFollowTheLiftingSteps) {
  // One row: predict zeroes the odd half, update keeps the even half, then
  // the halves are scaled by 2 and 1/2.
  uint8_t row[16];
  // Doubling 200 exceeds a byte, so this row also shows that results wrap instead of stopping at
  // 255.
  std::memset(row, 200, sizeof(row));
  LiftingMix(row, 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(row[i], 144) << i;  // 400 mod 256
  for (int i = 8; i < 16; ++i) EXPECT_EQ(row[i], 0) << i;

  // Two rows: the column step pairs them; level 2 lifts the first row's
  // first eight bytes once more.
  uint8_t rows[32];
  std::memset(rows, 3, sizeof(rows));
  LiftingMix(rows, 2);
  // The row step turns the threes into eight 6s and eight 0s. Pairing the rows makes 12 of the
  // first row's 6s and 3 of the second's, and level 2 then doubles 12 to 24 in the first four
  // bytes and zeroes the next four.
  const uint8_t expected[32] = {24, 24, 24, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                3,  3,  3,  3,  3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 32; ++i) EXPECT_EQ(rows[i], expected[i]) << i;

  // Three rows: the last has no partner in the column step and stays.
  uint8_t three[48];
  std::memset(three, 3, sizeof(three));
  LiftingMix(three, 3);
  // The first two rows must come out as they did without a third, so the same table serves. The
  // third keeps the result of its row step, 3 * 2 = 6 and then zeros.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(three[i], expected[i]) << i;
  for (int i = 32; i < 40; ++i) EXPECT_EQ(three[i], 6) << i;
  for (int i = 40; i < 48; ++i) EXPECT_EQ(three[i], 0) << i;
}

TEST(ItemKeyFoldTest, RemainderKeepsTheSignOfTheDividend) {
  using namespace profile;
  // Below C the remainder is negative, so results fall below C too.
  const int low = ItemKeyFold(0);
  // C++ division truncates toward zero, so -7 % 5 is -2 and not 3. A modulo that rounds down would
  // not go below C, and replacing the operator with one would change the results.
  EXPECT_LT(low, kFoldC);
  EXPECT_GT(low, kFoldC - kFoldM);
  // Covers the full range of a byte. Remainders lie strictly between -M and M, so results stay
  // strictly between C - M and C + M.
  for (int x = 0; x < 256; ++x) {
    const int y = ItemKeyFold(x);
    EXPECT_GT(y, kFoldC - kFoldM) << x;
    EXPECT_LT(y, kFoldC + kFoldM) << x;
  }
}

}  // namespace
}  // namespace vraxeg
