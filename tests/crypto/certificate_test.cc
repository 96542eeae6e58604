/*
 * Checks the parsed X.509 objects (certificate, TBS part, name, algorithm, integer, validity,
 * public key info) against DER that the helpers here build from small pieces. Data runs from
 * TbsParts through Tbs and Certificate to Parse, which hands the bytes to the exported constructor
 * and frees the input before a test looks at the result. Objects are C-style structs with function
 * pointer members, so a call passes the object again as its first argument. Destructors take the
 * address of the caller's pointer and clear it. The last tests cover the GlobalName slot table,
 * through which the objects create and free one another.
 */
#include "crypto/certificate.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "core/owned.h"
#include "crypto/der.h"
#include "crypto/der_test_util.h"
#include "support/test_support.h"
#include "vraxeg/certificate.h"
#include "vraxeg/global_name.h"

namespace vraxeg {
namespace {

using testing::Buffer;
using testing::Bytes;
using testing::Cat;
using testing::Hex;
using testing::Of;
using testing::Seq;
using testing::Set;
using testing::Text;
using testing::Tlv;

// These are OID content bytes without tag and length; Oid() adds 06 and the length. The two values
// differ in the last byte alone, so mixing up the signature and key algorithm shows up in a
// comparison.
const Bytes kSha256WithRsaOid = Hex("2a 86 48 86 f7 0d 01 01 0b");
const Bytes kRsaOid = Hex("2a 86 48 86 f7 0d 01 01 01");

Bytes Oid(const Bytes& content) { return Tlv(0x06, content); }
// The parameters are an explicit NULL, 05 00. Tests that expect the whole SEQUENCE content must
// therefore append these two bytes after the OID element.
Bytes AlgorithmId(const Bytes& oid) { return Seq({Oid(oid), Hex("05 00")}); }
Bytes Printable(const std::string& s) { return Tlv(0x13, Text(s)); }
Bytes Utf8(const std::string& s) { return Tlv(0x0C, Text(s)); }
// One relative distinguished name: a SET holding one SEQUENCE of OID and value. The value arrives
// as a complete element, so the caller picks its string type.
Bytes Attribute(const char* oidHex, const Bytes& value) {
  return Set({Seq({Oid(Hex(oidHex)), value})});
}

// The modulus is 00 c3 followed by 63 bytes of 5a. Since c3 has its top bit set, the leading 00 is
// needed to keep the INTEGER positive.
Bytes RsaKey() {
  return Seq({Tlv(0x02, Cat({Hex("00 c3"), Bytes(63, 0x5a)})), Tlv(0x02, Hex("01 00 01"))});
}
// The leading 00 is the BIT STRING count of unused bits. The parser keeps it as part of the key,
// so expected values must include it.
Bytes PublicKeyBits() { return Cat({Hex("00"), RsaKey()}); }
Bytes PublicKeyInfo() { return Seq({AlgorithmId(kRsaOid), Tlv(0x03, PublicKeyBits())}); }

// Joins one attribute per value in the given order, which matters because the name parser assigns
// strings by position. The index is taken modulo 6, so a seventh value reuses the first OID
// instead of running off the table.
Bytes NameOf(std::initializer_list<Bytes> values) {
  static const char* const kOids[] = {"55 04 06", "55 04 08", "55 04 07",
                                      "55 04 0a", "55 04 0b", "55 04 03"};
  Bytes rdns;
  size_t i = 0;
  for (const Bytes& value : values) rdns = Cat({rdns, Attribute(kOids[i++ % 6], value)});
  return Tlv(0x30, rdns);
}

// Four values, one more than a name object can hold, so the certificate tests also show that the
// surplus one is dropped.
const Bytes kIssuer =
    NameOf({Printable("US"), Printable("Ohio"), Printable("Kent"), Printable("Acme")});
// The middle value is a UTF8String. The parser counts PrintableStrings only, so Hof lands in
// second place and third stays null.
const Bytes kSubject = NameOf({Printable("DE"), Utf8("Bayern"), Printable("Hof")});
// One time uses tag 17 (UTCTime) and the other 18 (GeneralizedTime), so both forms pass through
// the validity parser.
const Bytes kValidity = Seq({Tlv(0x17, Text("250101000000Z")), Tlv(0x18, Text("20991231235959Z"))});
const Bytes kSignatureBits = Cat({Hex("00"), Bytes(64, 0x77)});

// The TBS certificate cut into replaceable pieces. A test changes one member and leaves the others
// at their defaults; assigning an empty value drops that element from the encoding altogether.
struct TbsParts {
  // Context tag [0] wraps an INTEGER. The value 2 stands for X.509 v3, because versions are
  // numbered from 0.
  Bytes version = Tlv(0xA0, Tlv(0x02, Hex("02")));
  Bytes serial = Tlv(0x02, Hex("12 34"));
  // Exactly five SEQUENCEs in the order signature algorithm, issuer, validity, subject, public key
  // info. The parser has nothing but their position to tell them apart, so the order must stay.
  Bytes rest = Cat({AlgorithmId(kSha256WithRsaOid), kIssuer, kValidity, kSubject, PublicKeyInfo()});
  Bytes extras = Tlv(0xA3, Seq({Seq({Oid(Hex("55 1d 0e")), Tlv(0x04, Tlv(0x04, Bytes(20, 1)))})}));
};

Bytes Tbs(const TbsParts& p) { return Tlv(0x30, Cat({p.version, p.serial, p.rest, p.extras})); }

Bytes Certificate(const Bytes& tbs) {
  return Seq({tbs, AlgorithmId(kSha256WithRsaOid), Tlv(0x03, kSignatureBits)});
}

// Frees through the exported destructor, which wants a pointer to a pointer. It gets the address
// of the local parameter, so only this copy is cleared.
struct CertificateDeleter {
  void operator()(CertificateObject* c) const { _t_o_X_E_s_(&c); }
};
using CertificatePtr = std::unique_ptr<CertificateObject, CertificateDeleter>;

// Goes through the exported constructor. Because the buffer dies on return, a member still
// pointing into the input would dangle in every test that uses this helper.
CertificatePtr Parse(const Bytes& der) {
  ByteBufferPtr bb = Buffer(der);
  CertificatePtr certificate(_t_o_X_D_s_(bb.get()));
  return certificate;  // the input is freed here: the object holds copies
}

// Takes ownership of a buffer returned by a getter, copies its bytes and frees it. Pass only
// buffers the caller owns: handing in a member such as info->publicKey would free it a second time
// with its object.
Bytes Taken(ByteBuffer* bb) {
  ByteBufferPtr owned(bb);
  return Of(owned.get());
}

TEST(CertificateObject, FillsEveryMember) {
  CertificatePtr c = Parse(Certificate(Tbs({})));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Of(c->signature), kSignatureBits);
  ASSERT_NE(c->signatureAlgorithm, nullptr);
  // The outer algorithm keeps the full SEQUENCE content, OID element plus NULL, while
  // tbs->signature below holds the bare OID bytes. Code that compares the two has to allow for
  // this difference.
  EXPECT_EQ(Of(c->signatureAlgorithm->value), Cat({Oid(kSha256WithRsaOid), Hex("05 00")}));

  TbsCertificateObject* tbs = c->tbsCertificate;
  ASSERT_NE(tbs, nullptr);
  ASSERT_NE(tbs->version, nullptr);
  EXPECT_EQ(tbs->version->get(tbs->version), 2);
  EXPECT_EQ(tbs->serialNumber, 0x1234);
  ASSERT_NE(tbs->signature, nullptr);
  EXPECT_EQ(Of(tbs->signature->value), kSha256WithRsaOid);

  ASSERT_NE(tbs->issuer, nullptr);
  EXPECT_EQ(Of(tbs->issuer->first), Text("US"));
  EXPECT_EQ(Of(tbs->issuer->second), Text("Ohio"));
  EXPECT_EQ(Of(tbs->issuer->third), Text("Kent"));  // the fourth is ignored
  ASSERT_NE(tbs->subject, nullptr);
  EXPECT_EQ(Of(tbs->subject->first), Text("DE"));
  EXPECT_EQ(Of(tbs->subject->second), Text("Hof"));  // UTF8String skipped
  EXPECT_EQ(tbs->subject->third, nullptr);

  ASSERT_NE(tbs->validity, nullptr);
  EXPECT_EQ(Of(tbs->validity->notBefore), Text("250101000000Z"));
  EXPECT_EQ(Of(tbs->validity->notAfter), Text("20991231235959Z"));

  PublicKeyInfoObject* info = c->getPublicKeyInfo(c.get());
  ASSERT_NE(info, nullptr);
  // This getter returns the member itself and not a copy, so the caller must not free it.
  // getPublicKey below behaves the other way round.
  EXPECT_EQ(info, tbs->subjectPublicKeyInfo);
  EXPECT_EQ(Of(info->algorithm->value), kRsaOid);
  EXPECT_EQ(Of(info->publicKey), PublicKeyBits());

  ByteBuffer* key = c->getPublicKey(c.get());
  ASSERT_NE(key, nullptr);
  EXPECT_NE(key, info->publicKey);  // a copy the caller frees
  const Bytes bits = Taken(key);
  // The first byte is the unused bits count; the RSAPublicKey SEQUENCE starts at index 1.
  EXPECT_EQ(bits[0], 0x00);
  EXPECT_EQ(Bytes(bits.begin() + 1, bits.end()), RsaKey());
}

// Each case alters one piece of the TBS certificate and then checks that the remaining members are
// still filled. A version of -1 means the object exists but could not read an INTEGER, which is
// different from the missing object marked by -2.
TEST(TbsCertificateObject, SerialVersionAndPassedOverElements) {
  struct Case {
    const char* name;
    TbsParts parts;
    int serial;
    int version;  // -2: no version object
  };
  TbsParts longSerial;
  // 2 + 14 = 16 content bytes do not fit an int, so the serial is reported as -1.
  longSerial.serial = Tlv(0x02, Cat({Hex("00 f1"), Bytes(14, 0x33)}));
  TbsParts fourBytes;
  // Four bytes are taken as they are, so 80 00 00 01 sets the sign bit and gives -2147483647.
  fourBytes.serial = Tlv(0x02, Hex("80 00 00 01"));
  TbsParts v1;
  v1.version = {};
  TbsParts noSerial;
  // Without a serial the field stays 0 and the SEQUENCEs after it are still assigned correctly.
  noSerial.serial = {};
  TbsParts uniqueIds;  // [1] issuerUniqueID, [2] subjectUniqueID after the key
  // The right side reads the old extras before the assignment replaces them, so the extensions
  // stay behind the two unique identifiers.
  uniqueIds.extras = Cat({Tlv(0x81, Hex("00 aa")), Tlv(0x82, Hex("00 bb")), uniqueIds.extras});
  TbsParts badVersion;
  // An OCTET STRING sits where the INTEGER belongs. The version object is still created, with the
  // value -1.
  badVersion.version = Tlv(0xA0, Tlv(0x04, Hex("02")));
  TbsParts sixth;  // a sixth SEQUENCE must not replace anything
  sixth.extras = Seq({Oid(Hex("2a 03"))});
  const Case kCases[] = {
      {"16-byte serial", longSerial, -1, 2},
      {"four-byte serial comes out negative", fourBytes, static_cast<int>(0x80000001u), 2},
      {"no [0] version", v1, 0x1234, -2},
      {"no serial", noSerial, 0, 2},
      {"[1] and [2] are passed over", uniqueIds, 0x1234, 2},
      {"[0] without an INTEGER", badVersion, 0x1234, -1},
      {"sixth SEQUENCE passed over", sixth, 0x1234, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CertificatePtr cert = Parse(Certificate(Tbs(c.parts)));
    TbsCertificateObject* tbs = cert->tbsCertificate;
    ASSERT_NE(tbs, nullptr);
    EXPECT_EQ(tbs->serialNumber, c.serial);
    if (c.version == -2) {
      EXPECT_EQ(tbs->version, nullptr);
    } else {
      ASSERT_NE(tbs->version, nullptr);
      EXPECT_EQ(tbs->version->value, c.version);
    }
    // Every other member is filled whatever the serial or the extras.
    EXPECT_EQ(Of(tbs->signature->value), kSha256WithRsaOid);
    EXPECT_EQ(Of(tbs->issuer->first), Text("US"));
    EXPECT_EQ(Of(tbs->subject->first), Text("DE"));
    EXPECT_EQ(Of(tbs->validity->notBefore), Text("250101000000Z"));
    EXPECT_EQ(Of(tbs->subjectPublicKeyInfo->publicKey), PublicKeyBits());
    EXPECT_EQ(Of(cert->signature), kSignatureBits);
  }
}

TEST(CertificateObject, TruncatedInputKeepsWhatWasRead) {
  const Bytes der = Certificate(Tbs({}));
  // Every prefix, and every prefix with a repaired outer length, must parse
  // without reading past the buffer; the members are either absent or real.
  for (size_t n = 0; n <= der.size(); ++n) {
    SCOPED_TRACE(n);
    // The loop includes n == der.size(), so the last round parses the complete certificate.
    Bytes cut(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(n));
    CertificatePtr c = Parse(cut);
    ASSERT_NE(c, nullptr);
    if (n < der.size()) {
      // The outer length promises more bytes than a shortened buffer has, so the parser takes
      // nothing at all from it.
      EXPECT_EQ(c->tbsCertificate, nullptr);
    }
    if (n > 4) {
      // The certificate content is 379 bytes long, so its header is 30 82 01 7b, four bytes.
      // Skipping it and wrapping the remainder in a new SEQUENCE gives a correct outer length
      // around a cut interior.
      Bytes inner(der.begin() + 4, der.begin() + static_cast<std::ptrdiff_t>(n));
      CertificatePtr repaired = Parse(Tlv(0x30, inner));
      // The getter returns a copy, so it needs an owner here. It must be null or the complete key;
      // a partly read key would fail the comparison.
      ByteBufferPtr key(repaired->getPublicKey(repaired.get()));
      if (key != nullptr) {
        EXPECT_EQ(Of(key.get()), PublicKeyBits());
      }
    }
  }
  // A null input still yields an object, with its members unset. The getters must cope with that,
  // and with a null object as well.
  CertificatePtr empty(_t_o_X_D_s_(nullptr));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->tbsCertificate, nullptr);
  EXPECT_EQ(empty->getPublicKeyInfo(empty.get()), nullptr);
  EXPECT_EQ(empty->getPublicKey(empty.get()), nullptr);
  EXPECT_EQ(empty->getPublicKey(nullptr), nullptr);
  // Parsing with a null object or a null buffer must return without touching anything.
  empty->parse(nullptr, nullptr);
  empty->parse(empty.get(), nullptr);
}

TEST(CertificateObject, SecondParseReplacesTheMembers) {
  TbsParts other;
  other.serial = Tlv(0x02, Hex("07"));
  CertificatePtr c = Parse(Certificate(Tbs({})));
  // Serial, algorithm and signature all differ from the first certificate, so a member left over
  // from the first parse would be noticed.
  ByteBufferPtr second = Buffer(Seq({Tbs(other), AlgorithmId(kRsaOid), Tlv(0x03, Hex("00 01"))}));
  // Kept only to compare addresses. The second parse replaces this object, so it must not be
  // dereferenced afterwards.
  TbsCertificateObject* before = c->tbsCertificate;
  c->parse(c.get(), second.get());
  EXPECT_NE(c->tbsCertificate, before);
  EXPECT_EQ(c->tbsCertificate->serialNumber, 7);
  EXPECT_EQ(Of(c->signatureAlgorithm->value), Cat({Oid(kRsaOid), Hex("05 00")}));
  EXPECT_EQ(Of(c->signature), Hex("00 01"));

  // A certificate with a non-BIT STRING third element keeps its signature.
  ByteBufferPtr third = Buffer(Seq({Tbs({}), AlgorithmId(kRsaOid), Tlv(0x04, Hex("00 02"))}));
  c->parse(c.get(), third.get());
  // The third element had tag 04, so the signature is still 00 01 from the second parse and not 00
  // 02.
  EXPECT_EQ(Of(c->signature), Hex("00 01"));
}

TEST(NameObject, PrintableStringsDepthFirst) {
  struct Case {
    const char* name;
    Bytes content;
    // A null pointer here means the member must be absent; an empty string means it must exist
    // with no bytes. The two are different results.
    const char* first;
    const char* second;
    const char* third;
  };
  // The walk goes by tag number 19 alone: 13 is PrintableString and 93 is context class 19, and
  // both count. In the last case 13 05 62 announces five bytes but has one, and the b behind it is
  // not found either.
  const Case kCases[] = {
      {"all UTF8String", NameOf({Utf8("a"), Utf8("b"), Utf8("c")}), nullptr, nullptr, nullptr},
      {"four PrintableStrings",
       NameOf({Printable("a"), Printable("b"), Printable("c"), Printable("d")}), "a", "b", "c"},
      {"multi-valued RDN",
       Tlv(0x30, Tlv(0x31, Cat({Seq({Oid(Hex("55 04 03")), Printable("x")}),
                                Seq({Oid(Hex("55 04 0a")), Printable("y")})}))),
       "x", "y", nullptr},
      {"empty strings count", NameOf({Printable(""), Printable("b")}), "", "b", nullptr},
      {"context primitive 19 counts too", NameOf({Tlv(0x93, Text("p"))}), "p", nullptr, nullptr},
      {"an unreadable header stops the whole walk",
       Cat({Tlv(0x30, Hex("13 05 62")), Printable("b")}), nullptr, nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ByteBufferPtr content = Buffer(c.content);
    NameObject* name = _t_o_X_O_s_(content.get());
    ASSERT_NE(name, nullptr);
    const char* expected[] = {c.first, c.second, c.third};
    // The getters stand in the same order as the expected values, so one loop can check the three
    // members.
    ByteBuffer* (*getters[])(NameObject*) = {name->getFirst, name->getSecond, name->getThird};
    for (int i = 0; i < 3; ++i) {
      ByteBuffer* got = getters[i](name);
      if (expected[i] == nullptr) {
        EXPECT_EQ(got, nullptr) << i;
      } else {
        ASSERT_NE(got, nullptr) << i;
        // A getter returns a fresh copy, which Taken frees. The object keeps its own buffer until
        // it is destroyed.
        EXPECT_EQ(Taken(got), Text(expected[i])) << i;
      }
    }
    _t_o_X_P_s_(&name);
    EXPECT_EQ(name, nullptr);
  }
}

TEST(NameObject, DeepNestingDoesNotExhaustTheStack) {
  Bytes nested = Printable("deep");
  // Built from the inside out, so the string ends up below 20000 SEQUENCE headers. A walk that
  // used one call frame per level would need 20000 of them.
  for (int i = 0; i < 20000; ++i) nested = Tlv(0x30, nested);
  ByteBufferPtr content = Buffer(nested);
  NameObject* name = NewNameObject(content.get());
  EXPECT_EQ(Of(name->first), Text("deep"));
  FreeNameObject(&name);
}

TEST(NameObject, SettersReplaceAndSecondParseCountsAfresh) {
  ByteBufferPtr three = Buffer(NameOf({Printable("a"), Printable("b"), Printable("c")}));
  ByteBufferPtr one = Buffer(NameOf({Printable("z")}));
  NameObject* name = _t_o_X_O_s_(three.get());
  // The new input holds one string, so only first is overwritten; second and third still hold b
  // and c from the constructor.
  name->parse(name, one.get());
  // The count starts at 0 again; unreached members keep their value.
  EXPECT_EQ(Of(name->first), Text("z"));
  EXPECT_EQ(Of(name->second), Text("b"));
  EXPECT_EQ(Of(name->third), Text("c"));

  ByteBufferPtr longer = Buffer(Bytes(150, 'q'));
  // 150 bytes replace a one-byte value, so the member has to grow.
  EXPECT_EQ(name->setSecond(name, longer.get()), 0);
  EXPECT_EQ(Of(name->second), Bytes(150, 'q'));
  // Source and destination are the same buffer, so the setter must not clear or free it before the
  // bytes have been copied.
  EXPECT_EQ(name->setThird(name, name->third), 0);  // its own bytes
  EXPECT_EQ(Of(name->third), Text("c"));
  // A null buffer or a null object gives -1, and the check of first further down shows that the
  // stored value survives.
  EXPECT_EQ(name->setFirst(name, nullptr), -1);
  EXPECT_EQ(name->setFirst(nullptr, longer.get()), -1);
  EXPECT_EQ(name->getFirst(nullptr), nullptr);
  EXPECT_EQ(Of(name->first), Text("z"));
  _t_o_X_P_s_(&name);

  NameObject* empty = _t_o_X_O_s_(nullptr);
  EXPECT_EQ(empty->setThird(empty, longer.get()), 0);
  EXPECT_EQ(empty->third->capacity, 150);  // created with the exact size
  _t_o_X_P_s_(&empty);
}

TEST(AlgorithmObject, ParseOidSettersAndCopies) {
  ByteBufferPtr algorithmId = Buffer(Cat({Oid(kRsaOid), Hex("05 00")}));
  AlgorithmObject* a = _t_o_X_J_s_(algorithmId.get());
  // The constructor stores the content unparsed, with a capacity equal to its length. Only
  // parseOid reduces it to the OID bytes.
  EXPECT_EQ(Of(a->value), Of(algorithmId.get()));
  EXPECT_EQ(a->value->capacity, algorithmId->length);

  a->parseOid(a, algorithmId.get());
  EXPECT_EQ(Of(a->value), kRsaOid);
  ByteBuffer* copy = a->get(a);
  EXPECT_NE(copy, a->value);
  EXPECT_EQ(Taken(copy), kRsaOid);

  ByteBufferPtr notOid = Buffer(Hex("05 00"));
  a->parseOid(a, notOid.get());
  // Input that does not begin with an OID discards the old value instead of keeping it, and get
  // then returns null.
  EXPECT_EQ(a->value, nullptr);
  EXPECT_EQ(a->get(a), nullptr);

  const VoUInt8 raw[] = {1, 2, 3};
  a->setBytes(a, raw, 3);
  EXPECT_EQ(Of(a->value), Hex("01 02 03"));
  EXPECT_EQ(a->value->capacity, 3);
  // The source lies inside the buffer being replaced: from 01 02 03 the two bytes at offset 1 must
  // come out as 02 03.
  a->setBytes(a, a->value->data + 1, 2);  // bytes inside its own block
  EXPECT_EQ(Of(a->value), Hex("02 03"));
  a->setBuffer(a, notOid.get());
  EXPECT_EQ(Of(a->value), Hex("05 00"));
  // setBuffer and setBytes ignore a null source or a negative length and keep 05 00. parseOid
  // differs: a null argument clears the value.
  a->setBuffer(a, nullptr);
  a->setBytes(a, nullptr, 3);
  a->setBytes(a, raw, -1);
  EXPECT_EQ(Of(a->value), Hex("05 00"));
  a->parseOid(a, nullptr);
  EXPECT_EQ(a->value, nullptr);
  _t_o_X_K_s_(&a);
  EXPECT_EQ(a, nullptr);

  AlgorithmObject* empty = _t_o_X_J_s_(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->value, nullptr);
  _t_o_X_K_s_(&empty);
}

TEST(IntegerObject, FromElementAndFromValue) {
  struct Case {
    const char* hex;
    int value;
  };
  // The reader wants tag 02 exactly, so 04 and the constructed form 22 give -1. Five content bytes
  // are too many even with a leading 00, and 02 05 01 promises more than it has. Since -1 is also
  // a possible value, it does not prove an error.
  const Case kCases[] = {
      {"02 01 05", 5},  {"02 02 01 00", 256}, {"02 05 00 80 00 00 00", -1},
      {"04 01 05", -1}, {"22 01 05", -1},     {"02 05 01", -1},
      {"", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hex);
    ByteBufferPtr element = Buffer(Hex(c.hex));
    IntegerObject* integer = _t_o_X_L_s_(element.get());
    ASSERT_NE(integer, nullptr);
    EXPECT_EQ(integer->get(integer), c.value);
    _t_o_X_QWGGVT_s_(&integer);
  }
  // A null element gives no object at all, whereas an empty or malformed one gives an object
  // holding -1.
  EXPECT_EQ(_t_o_X_L_s_(nullptr), nullptr);
  IntegerObject* fromValue = _t_o_X_M_s_(42);
  EXPECT_EQ(fromValue->get(fromValue), 42);
  fromValue->set(fromValue, -9);
  EXPECT_EQ(fromValue->value, -9);
  EXPECT_EQ(fromValue->get(nullptr), -1);
  _t_o_X_QWGGVT_s_(&fromValue);
}

TEST(ValidityObject, TwoElementsAnyTags) {
  ByteBufferPtr content = Buffer(kValidity);
  ValidityObject* v = _t_o_X_Q_s_(content.get());
  ByteBufferPtr other =
      Buffer(Cat({Tlv(0x04, Text("a")), Tlv(0x04, Text("b")), Tlv(0x04, Text("c"))}));
  // OCTET STRINGs are accepted in place of times, since only the position counts, and the third
  // element is ignored.
  v->parse(v, other.get());
  EXPECT_EQ(Of(v->notBefore), Text("a"));
  EXPECT_EQ(Of(v->notAfter), Text("b"));
  ByteBufferPtr single = Buffer(Tlv(0x17, Text("x")));
  v->parse(v, single.get());
  EXPECT_EQ(Of(v->notBefore), Text("x"));
  // One element replaces notBefore only; notAfter keeps the b of the previous parse.
  EXPECT_EQ(Of(v->notAfter), Text("b"));
  _t_o_X_R_s_(&v);

  ValidityObject* lone = _t_o_X_Q_s_(single.get());
  EXPECT_EQ(lone->notAfter, nullptr);
  _t_o_X_R_s_(&lone);
}

TEST(PublicKeyInfoObject, StrippedSubjectPublicKeyInfoAsFromTheJavaSide) {
  // The encoded key from the Java side: SEQUENCE tag check, header read,
  // content moved to the front in place, then the object.
  ByteBufferPtr encoded = Buffer(PublicKeyInfo());
  // Returns 0 when the buffer starts with the wanted tag. The constructor below expects content
  // without the outer header, so these three steps must run in this order.
  ASSERT_EQ(_D_E_VIdy_2j_nFo_(encoded.get(), 0x30), 0);
  DerHeader h;
  _D_E_VIdy_2i_nFo_(encoded.get(), &h);
  ASSERT_NE(h.totalLength, 0);
  // Source and destination are the same buffer, so the content moves over its own header.
  _D_E_VIdy_2h_nFo_(encoded.get(), encoded.get(), &h);
  PublicKeyInfoObject* info = _t_o_X_H_s_(encoded.get());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Of(info->publicKey), PublicKeyBits());
  EXPECT_EQ(Of(info->algorithm->value), kRsaOid);

  // An algorithm SEQUENCE with no BIT STRING behind it. Parsed into an existing object it changes
  // only the algorithm; given to a new object it leaves publicKey null.
  ByteBufferPtr onlyAlgorithm = Buffer(AlgorithmId(kSha256WithRsaOid));
  info->parse(info, onlyAlgorithm.get());
  EXPECT_EQ(Of(info->algorithm->value), kSha256WithRsaOid);
  EXPECT_EQ(Of(info->publicKey), PublicKeyBits());  // not reached: kept
  _t_o_X_I_s_(&info);

  PublicKeyInfoObject* partial = _t_o_X_H_s_(onlyAlgorithm.get());
  EXPECT_EQ(partial->publicKey, nullptr);
  _t_o_X_I_s_(&partial);
}

TEST(Destructors, IgnoreNullAndClearTheCallersPointer) {
  _t_o_X_E_s_(nullptr);
  _t_o_X_G_s_(nullptr);
  _t_o_X_I_s_(nullptr);
  _t_o_X_K_s_(nullptr);
  _t_o_X_QWGGVT_s_(nullptr);
  _t_o_X_P_s_(nullptr);
  _t_o_X_R_s_(nullptr);
  CertificateObject* none = nullptr;
  // A valid pointer to a null object is the second form of nothing to free, next to the null
  // argument above.
  _t_o_X_E_s_(&none);
  ByteBufferPtr der = Buffer(Certificate(Tbs({})));
  CertificateObject* c = _t_o_X_D_s_(der.get());
  _t_o_X_E_s_(&c);
  EXPECT_EQ(c, nullptr);
  TbsCertificateObject* tbs = _t_o_X_F_s_(nullptr);
  EXPECT_EQ(tbs->serialNumber, 0);
  _t_o_X_G_s_(&tbs);
  EXPECT_EQ(tbs, nullptr);
}

TEST(CertificateSlots, HoldTheExportedRoutines) {
  const struct {
    VoGlobalSlot slot;
    VoSlot routine;
  } kSlots[] = {
      {VO_SLOT_NEW_CERTIFICATE, reinterpret_cast<VoSlot>(&_t_o_X_D_s_)},
      {VO_SLOT_FREE_CERTIFICATE, reinterpret_cast<VoSlot>(&_t_o_X_E_s_)},
      {VO_SLOT_NEW_TBS_CERTIFICATE, reinterpret_cast<VoSlot>(&_t_o_X_F_s_)},
      {VO_SLOT_FREE_TBS_CERTIFICATE, reinterpret_cast<VoSlot>(&_t_o_X_G_s_)},
      {VO_SLOT_NEW_PUBLIC_KEY_INFO, reinterpret_cast<VoSlot>(&_t_o_X_H_s_)},
      {VO_SLOT_FREE_PUBLIC_KEY_INFO, reinterpret_cast<VoSlot>(&_t_o_X_I_s_)},
      {VO_SLOT_NEW_ALGORITHM, reinterpret_cast<VoSlot>(&_t_o_X_J_s_)},
      {VO_SLOT_FREE_ALGORITHM, reinterpret_cast<VoSlot>(&_t_o_X_K_s_)},
      {VO_SLOT_NEW_INTEGER_FROM_ELEMENT, reinterpret_cast<VoSlot>(&_t_o_X_L_s_)},
      {VO_SLOT_NEW_INTEGER_FROM_VALUE, reinterpret_cast<VoSlot>(&_t_o_X_M_s_)},
      {VO_SLOT_FREE_INTEGER, reinterpret_cast<VoSlot>(&_t_o_X_QWGGVT_s_)},
      {VO_SLOT_NEW_NAME, reinterpret_cast<VoSlot>(&_t_o_X_O_s_)},
      {VO_SLOT_FREE_NAME, reinterpret_cast<VoSlot>(&_t_o_X_P_s_)},
      {VO_SLOT_NEW_VALIDITY, reinterpret_cast<VoSlot>(&_t_o_X_Q_s_)},
      {VO_SLOT_FREE_VALIDITY, reinterpret_cast<VoSlot>(&_t_o_X_R_s_)},
  };
  for (const auto& s : kSlots) {
    // The trace names the slot number, because the comparison itself prints only addresses.
    SCOPED_TRACE(s.slot);
    EXPECT_EQ(GlobalName[s.slot], s.routine);
  }
}

using test::SlotSwap;

int g_newTbsCalls = 0;
int g_freeAlgorithmCalls = 0;
int g_newPublicKeyInfoCalls = 0;

TbsCertificateObject* CountingNewTbs(ByteBuffer* content) {
  ++g_newTbsCalls;
  return _t_o_X_F_s_(content);
}
// The destructor may be called for a member that is null, so only calls with a real object are
// counted.
void CountingFreeAlgorithm(AlgorithmObject** object) {
  if (object != nullptr && *object != nullptr) ++g_freeAlgorithmCalls;
  _t_o_X_K_s_(object);
}
PublicKeyInfoObject* NoPublicKeyInfo(ByteBuffer*) {
  ++g_newPublicKeyInfoCalls;
  return nullptr;
}

TEST(CertificateSlots, ObjectsCreateAndFreeOneAnotherThroughTheTable) {
  // The counters are globals, so they are reset in case the test runs more than once in one
  // process.
  g_newTbsCalls = g_freeAlgorithmCalls = g_newPublicKeyInfoCalls = 0;
  {
    SlotSwap tbs(VO_SLOT_NEW_TBS_CERTIFICATE, reinterpret_cast<VoSlot>(&CountingNewTbs));
    SlotSwap algorithm(VO_SLOT_FREE_ALGORITHM, reinterpret_cast<VoSlot>(&CountingFreeAlgorithm));
    SlotSwap info(VO_SLOT_NEW_PUBLIC_KEY_INFO, reinterpret_cast<VoSlot>(&NoPublicKeyInfo));
    CertificatePtr c = Parse(Certificate(Tbs({})));
    EXPECT_EQ(g_newTbsCalls, 1);
    EXPECT_EQ(g_newPublicKeyInfoCalls, 1);
    // A constructor that gives nothing ends the walk: no public key.
    EXPECT_EQ(c->getPublicKey(c.get()), nullptr);
    // The subject was stored before the walk reached the public key info, so it is still there.
    EXPECT_NE(c->tbsCertificate->subject, nullptr);
    // Frees the certificate before the count is read. There is no third algorithm object, because
    // the one belonging to the public key info was never created.
    c.reset();
    // signatureAlgorithm and tbsCertificate->signature.
    EXPECT_EQ(g_freeAlgorithmCalls, 2);
  }
  // An emptied slot falls back to the library's own routine.
  SlotSwap empty(VO_SLOT_NEW_TBS_CERTIFICATE, nullptr);
  CertificatePtr c = Parse(Certificate(Tbs({})));
  ByteBufferPtr key(c->getPublicKey(c.get()));
  EXPECT_EQ(Of(key.get()), PublicKeyBits());
}

}  // namespace
}  // namespace vraxeg
