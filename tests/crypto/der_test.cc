/*
 * Table-driven checks for a small DER reader, going from a single element header up to pulling the
 * certificates out of a SignedData blob. Inputs are built from hex strings or from nested Tlv, Seq
 * and Set calls, turned into buffers, and run through the reader, whose results are compared field
 * by field. Header results feed the content tests, where a header is also paired with a buffer it
 * was not read from. Refusal shows up as a zero total length, a null pointer, 255 or -1, depending
 * on the function.
 */
#include "crypto/der.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "core/owned.h"
#include "crypto/der_test_util.h"
#include "vraxeg/certificate.h"

namespace vraxeg {
namespace {

using testing::Buffer;
using testing::Bytes;
using testing::Cat;
using testing::Hex;
using testing::Of;
using testing::Seq;
using testing::Set;
using testing::Tlv;

// The parentheses matter: they ask for n copies, while braces, as in Bytes{c.tag, 0x00} further
// down, would list the elements themselves.
Bytes Filler(size_t n, uint8_t byte = 0x11) { return Bytes(n, byte); }

// For definite lengths total is header + content. An indefinite element adds 2 for its closing
// pair, so 30 80 02 01 05 00 00 gives 2 + 3 + 2 = 7.
struct HeaderCase {
  const char* name;
  Bytes input;
  int total;  // 0: the header must be refused
  int header;
  int content;
};

TEST(DerReadHeader, ShortLongAndIndefiniteForms) {
  // In 30 85 01 00 00 00 02 the low bits of 85 announce five length bytes; the leading 01 drops
  // out, leaving length 2 behind a 7-byte header. Indefinite content is scanned byte by byte, not
  // element by element: in 30 80 05 00 00 00 aa the first 00 00 starts at index 3, so only 05 is
  // content and the total is 5.
  const HeaderCase kCases[] = {
      {"short", Hex("30 03 02 01 05"), 5, 2, 3},
      {"short, empty content", Hex("05 00"), 2, 2, 0},
      {"short, trailing bytes ignored", Hex("04 01 aa bb cc"), 3, 2, 1},
      {"short, content past the end", Hex("30 03 02 01"), 0, 0, 0},
      {"long, 256 bytes", Cat({Hex("30 82 01 00"), Filler(256)}), 260, 4, 256},
      {"long, one byte short", Cat({Hex("30 82 01 00"), Filler(255)}), 0, 0, 0},
      {"long, one length byte", Cat({Hex("04 81 80"), Filler(128)}), 131, 3, 128},
      {"long, only the last four length bytes count", Hex("30 85 01 00 00 00 02 aa bb"), 9, 7, 2},
      {"long, 127 length bytes", Cat({Hex("30 ff"), Filler(127, 0)}), 129, 129, 0},
      {"long, length bytes past the end", Hex("30 84 00 00"), 0, 0, 0},
      {"long, 4 GiB - 1 does not wrap", Hex("30 84 ff ff ff ff 00 00"), 0, 0, 0},
      {"long, 2 GiB does not go negative", Hex("30 84 80 00 00 00 00 00"), 0, 0, 0},
      {"indefinite", Hex("30 80 02 01 05 00 00"), 7, 2, 3},
      {"indefinite, first pair ends it", Hex("30 80 05 00 00 00 aa"), 5, 2, 1},
      {"indefinite, nested end ends it early", Hex("30 80 30 80 00 00 00 00"), 6, 2, 2},
      {"indefinite, empty", Hex("30 80 00 00"), 4, 2, 0},
      {"indefinite, no pair: last two bytes end it", Hex("30 80 01 02 03 04"), 6, 2, 2},
      {"indefinite, zero pair must lie inside", Hex("30 80 01 00"), 4, 2, 0},
      {"indefinite, three bytes", Hex("30 80 00"), 0, 0, 0},
      {"indefinite, header only", Hex("30 80"), 0, 0, 0},
      {"one byte", Hex("30"), 0, 0, 0},
      {"empty", Bytes{}, 0, 0, 0},
  };
  for (const HeaderCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ByteBufferPtr bb = Buffer(c.input);
    // Starting from -7 proves that a refusal actively writes 0 to totalLength instead of leaving
    // the field as it was.
    DerHeader h{-7, -7, -7};
    _D_E_VIdy_2i_nFo_(bb.get(), &h);
    EXPECT_EQ(h.totalLength, c.total);
    // After a refusal only totalLength has a defined meaning, so the other two fields are not
    // compared.
    if (c.total != 0) {
      EXPECT_EQ(h.headerLength, c.header);
      EXPECT_EQ(h.contentLength, c.content);
    }
    DerHeader* fresh = _RSpa_g__(bb.get());
    EXPECT_EQ(fresh != nullptr, c.total != 0);
    if (fresh != nullptr) {
      EXPECT_EQ(fresh->totalLength, c.total);
      EXPECT_EQ(fresh->contentLength, c.content);
    }
    // The caller owns the returned header and releases it with free, which accepts the null of a
    // refused case.
    std::free(fresh);
  }
}

TEST(DerReadHeader, NullArgumentsLeaveTheHeaderAlone) {
  DerHeader h{1, 2, 3};
  _D_E_VIdy_2i_nFo_(nullptr, &h);
  EXPECT_EQ(h.totalLength, 1);
  ByteBufferPtr bb = Buffer(Hex("30 00"));
  // There is nothing to compare here; the call only has to return without writing through the null
  // pointer.
  _D_E_VIdy_2i_nFo_(bb.get(), nullptr);
  EXPECT_EQ(_RSpa_g__(nullptr), nullptr);

  // A buffer that claims bytes but has no storage.
  ByteBuffer hollow{};
  // The braces above zero the storage pointer, so only the length is set. Unlike a null buffer,
  // this one does overwrite the header, with total 0.
  hollow.length = 5;
  _D_E_VIdy_2i_nFo_(&hollow, &h);
  EXPECT_EQ(h.totalLength, 0);
}

TEST(DerContent, CopiesTheContentAndRefusesHeadersThatDoNotFit) {
  // The trailing ff lies outside the 5-byte element, so a copy that ran to the end of the buffer
  // would show up.
  ByteBufferPtr bb = Buffer(Hex("30 03 02 01 05 ff"));
  DerHeader h;
  DerReadHeader(bb.get(), &h);
  ByteBufferPtr content(_RSpa_h__(bb.get(), &h));
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(Of(content.get()), Hex("02 01 05"));
  EXPECT_EQ(content->capacity, 3);

  ByteBufferPtr first(_RSpa_f__(bb.get()));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Of(first.get()), Hex("02 01 05"));

  // The buffer holds 6 bytes. Row one would fit by its offsets (2 + 3 = 5), so its zero total
  // alone must cause the refusal; row two needs 2 + 5 = 7 bytes.
  const DerHeader kRefused[] = {
      {0, 2, 3},        // a failed read
      {5, 2, 5},        // content past the end
      {5, -1, 3},       // negative header
      {5, 2, -1},       // negative content
      {5, INT_MAX, 3},  // no overflow
  };
  for (const DerHeader& bad : kRefused) {
    SCOPED_TRACE(bad.headerLength);
    EXPECT_EQ(_RSpa_h__(bb.get(), const_cast<DerHeader*>(&bad)), nullptr);
  }
  EXPECT_EQ(_RSpa_h__(nullptr, &h), nullptr);
  EXPECT_EQ(_RSpa_h__(bb.get(), nullptr), nullptr);
  EXPECT_EQ(_RSpa_f__(nullptr), nullptr);
  ByteBufferPtr broken = Buffer(Hex("30 05 01"));
  EXPECT_EQ(_RSpa_f__(broken.get()), nullptr);

  // A header read from a longer buffer never reads past a shorter one.
  ByteBufferPtr longer = Buffer(Cat({Hex("04 82 01 00"), Filler(256)}));
  // This header asks for 4 + 256 = 260 bytes, while the buffer it is applied to below has 5.
  DerReadHeader(longer.get(), &h);
  ByteBufferPtr shorter = Buffer(Hex("04 82 01 00 aa"));
  EXPECT_EQ(DerContent(shorter.get(), &h), nullptr);
}

TEST(DerCopyContent, AppendsOrMovesInPlace) {
  ByteBufferPtr source = Buffer(Hex("30 82 00 03 0a 0b 0c ee"));
  DerHeader h;
  DerReadHeader(source.get(), &h);

  ByteBufferPtr destination = Buffer(Hex("99"));
  _D_E_VIdy_2h_nFo_(source.get(), destination.get(), &h);
  EXPECT_EQ(Of(destination.get()), Hex("99 0a 0b 0c"));
  EXPECT_EQ(Of(source.get()), Hex("30 82 00 03 0a 0b 0c ee"));

  // With the same buffer on both sides the content replaces everything, dropping the 4 header
  // bytes and the trailing ee, whereas a separate destination keeps its bytes and grows.
  _D_E_VIdy_2h_nFo_(source.get(), source.get(), &h);
  EXPECT_EQ(Of(source.get()), Hex("0a 0b 0c"));

  // Refused: the header no longer fits the shortened buffer.
  _D_E_VIdy_2h_nFo_(source.get(), destination.get(), &h);
  _D_E_VIdy_2h_nFo_(source.get(), source.get(), &h);
  _D_E_VIdy_2h_nFo_(nullptr, destination.get(), &h);
  _D_E_VIdy_2h_nFo_(source.get(), nullptr, &h);
  _D_E_VIdy_2h_nFo_(source.get(), destination.get(), nullptr);
  // None of the five refused calls may have changed either buffer.
  EXPECT_EQ(Of(source.get()), Hex("0a 0b 0c"));
  EXPECT_EQ(Of(destination.get()), Hex("99 0a 0b 0c"));
}

TEST(DerTag, ClassConstructedNumberAndMatch) {
  struct Case {
    uint8_t tag;
    int tagClass, constructed, number;
  };
  // Class and constructed come back as masked bits, not shifted: 0xA0 gives 0x80, 0x20 and number
  // 0. A number of 31 is returned as is, without reading further tag bytes.
  const Case kCases[] = {
      {0x30, 0x00, 0x20, 16}, {0x31, 0x00, 0x20, 17}, {0x02, 0x00, 0x00, 2},
      {0xA0, 0x80, 0x20, 0},  {0x82, 0x80, 0x00, 2},  {0x13, 0x00, 0x00, 19},
      {0x5F, 0x40, 0x00, 31}, {0xFF, 0xC0, 0x20, 31},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tag);
    ByteBufferPtr bb = Buffer(Bytes{c.tag, 0x00});
    EXPECT_EQ(_RSpa_c__(bb.get()), c.tagClass);
    EXPECT_EQ(_RSpa_e__(bb.get()), c.constructed);
    EXPECT_EQ(_RSpa_d__(bb.get()), c.number);
    // A match is 0 and a mismatch 255, so the result must not be used as a boolean.
    EXPECT_EQ(_D_E_VIdy_2j_nFo_(bb.get(), c.tag), 0);
    EXPECT_EQ(_D_E_VIdy_2j_nFo_(bb.get(), c.tag ^ 1), 255);
  }
  // A C caller's signed char 0xA0 still matches.
  ByteBufferPtr context = Buffer(Hex("a0 00"));
  // The cast value reaches an int parameter as -96, so the comparison has to look at the low eight
  // bits only.
  EXPECT_EQ(DerTagIs(context.get(), static_cast<signed char>(0xA0)), 0);

  ByteBufferPtr empty(g_newByteSize(0));
  ByteBuffer hollow{};
  hollow.length = 2;
  // The cast gives the list one element type; a bare nullptr beside ByteBuffer pointers would not
  // let it be deduced.
  for (ByteBuffer* none : {static_cast<ByteBuffer*>(nullptr), empty.get(), &hollow}) {
    EXPECT_EQ(_D_E_VIdy_2j_nFo_(none, 0x30), 255);
    EXPECT_EQ(_RSpa_c__(none), 255);
    EXPECT_EQ(_RSpa_e__(none), 255);
    EXPECT_EQ(_RSpa_d__(none), 255);
  }
}

TEST(DerIntegerValue, BigEndianUnsignedUpToFourBytes) {
  struct Case {
    const char* hex;
    int value;
  };
  // The limit counts bytes, not magnitude: 00 00 00 00 01 is refused although its value is 1.
  // Since ff ff ff ff also yields -1, that result alone does not prove a refusal.
  const Case kCases[] = {
      {"", 0},
      {"05", 5},
      {"ff", 255},
      {"01 00", 256},
      {"00 80", 128},
      {"7f ff ff ff", INT_MAX},
      {"80 00 00 00", INT_MIN},
      {"ff ff ff ff", -1},
      {"00 00 00 00 01", -1},
      {"01 02 03 04 05 06 07 08", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hex);
    ByteBufferPtr bb = Buffer(Hex(c.hex));
    EXPECT_EQ(_RSpa_b__(bb.get()), c.value);
  }
  EXPECT_EQ(_RSpa_b__(nullptr), -1);
}

TEST(DerStep, EntersLongFormAndStepsOverTheRest) {
  struct Case {
    const char* name;
    Bytes input;
    int offset;
    int step;
  };
  // A long form returns just its header size, so the next step lands on its first child; a short
  // form returns 2 + length. That sum may pass the end, as 02 7f gives 0x81, and the following
  // step then fails on its offset. Without a closing pair the answer is -1, while reading the
  // header falls back to the last two bytes.
  const Case kCases[] = {
      {"long form enters", Cat({Hex("30 82 01 00"), Filler(256)}), 0, 4},
      {"short form steps over", Hex("02 01 01"), 0, 3},
      {"short form, content need not fit", Hex("02 7f 01"), 0, 0x81},
      {"at an offset", Hex("ff ff 31 00 30"), 2, 2},
      {"element at the end", Hex("02 01"), 0, -1},
      {"offset + 2 reaches the end", Hex("ff 02 01"), 1, -1},
      {"negative offset", Hex("02 01 01"), -1, -1},
      {"long form header reaches the end", Hex("30 82 01 00"), 0, -1},
      {"indefinite steps over the end pair", Hex("30 80 01 00 00 ff"), 0, 5},
      {"indefinite reaching the end", Hex("30 80 01 00 00"), 0, -1},
      {"indefinite without a pair", Hex("30 80 01 02 03 04"), 0, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ByteBufferPtr bb = Buffer(c.input);
    EXPECT_EQ(DerStep(bb.get(), c.offset), c.step);
  }
  EXPECT_EQ(DerStep(nullptr, 0), -1);
}

// ContentInfo { signedData, [0] { SignedData { version, digestAlgorithms,
// contentInfo, [0] certificates, signerInfos } } }.
Bytes SignedData(const Bytes& certificatesField) {
  const Bytes signedDataOid = Tlv(0x06, Hex("2a 86 48 86 f7 0d 01 07 02"));
  const Bytes dataOid = Tlv(0x06, Hex("2a 86 48 86 f7 0d 01 07 01"));
  const Bytes signedData =
      Seq({Tlv(0x02, Hex("01")), Set({Seq({Tlv(0x06, Hex("60 86 48 01 65 03 04 02 01"))})}),
           Seq({dataOid}), certificatesField, Set({Seq({Tlv(0x02, Hex("01"))})})});
  return Seq({signedDataOid, Tlv(0xA0, signedData)});
}

// The size decides whether the enclosing lengths need the long form, and the fill byte tells two
// certificates apart in a result.
Bytes FakeCertificate(uint8_t fill, size_t size) {
  return Seq({Seq({Tlv(0x02, Hex("05")), Tlv(0x04, Filler(size, fill))})});
}

TEST(SignedDataCertificates, ReturnsTheDerOfTheCertificates) {
  const Bytes one = FakeCertificate(0x41, 300);
  const Bytes two = FakeCertificate(0x42, 40);
  struct Case {
    const char* name;
    Bytes blob;
    bool found;
    Bytes certificates;
  };
  const Bytes whole = SignedData(Tlv(0xA0, one));
  // In the 380-byte first blob the certificates field starts at offset 54 and its content runs
  // from 58 to 373, so a cut at 200 falls inside it and a cut at 20 falls in the SignedData
  // header. The small blob's ContentInfo holds 68 bytes, which fits a short form, so stepping over
  // it lands at the end.
  const Case kCases[] = {
      {"one certificate", whole, true, one},
      {"two certificates", SignedData(Tlv(0xA0, Cat({one, two}))), true, Cat({one, two})},
      {"indefinite certificates field", SignedData(Cat({Hex("a0 80"), one, Hex("00 00")})), true,
       Bytes{}},
      {"cut inside the certificates", Bytes(whole.begin(), whole.begin() + 200), false, {}},
      {"shorter than the walk", Bytes(whole.begin(), whole.begin() + 20), false, {}},
      {"small blob: short-form ContentInfo is stepped over",
       SignedData(Tlv(0xA0, FakeCertificate(0x43, 4))),
       false,
       {}},
      {"empty", Bytes{}, false, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ByteBufferPtr blob = Buffer(c.blob);
    ByteBufferPtr certificates(_RSpa_a__(blob.get()));
    // ASSERT leaves the test on a mismatch, so the comparison below never touches a null result.
    ASSERT_EQ(certificates != nullptr, c.found);
    if (c.found) {
      EXPECT_EQ(Of(certificates.get()), c.certificates);
    }
  }
  EXPECT_EQ(_RSpa_a__(nullptr), nullptr);
}

TEST(SignedDataCertificates, LongFormFieldPastTheEndIsRefused) {
  // The certificates field claims 0x0400 bytes; the blob ends long before.
  const Bytes field = Tlv(0xA0, FakeCertificate(0x41, 300));
  Bytes blob = SignedData(field);
  // The field's first 8 bytes locate it inside the blob, so the test does not depend on a fixed
  // offset.
  auto at = std::search(blob.begin(), blob.end(), field.begin(), field.begin() + 8);
  ASSERT_NE(at, blob.end());
  // Index 2 is the high byte of the two-byte length after a0 82; going from 01 to 04 adds 768
  // bytes to the claim while the enclosing lengths stay the same.
  at[2] = 0x04;
  ByteBufferPtr bb = Buffer(blob);
  EXPECT_EQ(SignedDataCertificates(bb.get()), nullptr);
}

}  // namespace
}  // namespace vraxeg
