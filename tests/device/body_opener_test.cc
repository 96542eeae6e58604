#include "device/body_opener.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/slots.h"
#include "device/device_properties.h"
#include "device/device_test_support.h"
#include "device/security_body.h"
#include "vraxeg/cipher.h"
#include "vraxeg/compress.h"
#include "vraxeg/device.h"

namespace vraxeg::test {
namespace {

constexpr char kKeyText[] = "body-key-text";
constexpr char kPrefix[] = "1.1";

// A body as the handler builds it, with what went into it.
struct BuiltBody {
  VoResourceUsage usage{};
  MediaRecord media{};
  std::string payload;
  std::string compressed;
};

BuiltBody BuildBody(const std::string& payload) {
  BuiltBody built;
  built.payload = payload;
  built.media.availableInternalMemory = 1234;
  built.media.totalInternalMemory = -1;
  uint8_t* volumes = &built.media.alarmVolume;
  for (int i = 0; i < 10; ++i) volumes[i] = static_cast<uint8_t>(3 * i + 1);
  EXPECT_EQ(_D_E_VIdy_1a_nFo_(&built.usage), 0);
  VoReservedRecord reserved;
  ByteBufferPtr plain = NewByteBuffer();
  _D_E_VIdy_1b_nFo_(&built.usage, plain.get());
  _D_E_VIdy_1d_nFo_(_D_E_VIdy_1c_nFo_(&reserved), plain.get());
  _D_E_VIdy_1l_nFo_(&built.media, plain.get());
  plain->append(plain.get(), reinterpret_cast<const VoUInt8*>(payload.data()),
                static_cast<int>(payload.size()));
  _D_E_VIdy_1e_nFo_(plain.get(), 0);
  ByteBufferPtr compressed = NewByteBuffer();
  _D_E_VIdy_1q_nFo_(plain.get(), compressed.get());
  built.compressed = Bytes(compressed.get());
  return built;
}

// Seals through slot 74 and returns the token: the prefix and the output.
std::string Seal(const std::string& compressed, int32_t suite, StoreQuery* query = nullptr,
                 const std::string& text = kKeyText) {
  ByteBufferPtr body = BufferOf(compressed);
  ByteBufferPtr keyText = BufferOf(text);
  ByteBufferPtr output = NewByteBuffer(_E_S_Xdy_130_C_(body->length, suite) + 24);
  StoreQuery plain{0, 0, 0, nullptr, VO_STORE_QUERY_KIND_UNSET, nullptr, nullptr};
  ErrorRecord err{};
  auto seal = Slot<VO_SLOT_SEAL_BODY>();
  seal(body.get(), keyText.get(), suite, output.get(), query != nullptr ? query : &plain, &err);
  EXPECT_EQ(err.code, 0);
  return kPrefix + Bytes(output.get());
}

BodyKeyMaterial Material() {
  return BodyKeyMaterial{
      kRecordedImei, kRecordedImsi, kKeyText,
      std::vector<uint8_t>(KeySources::publicKey.begin(), KeySources::publicKey.end()),
      std::vector<uint8_t>(KeySources::appKey.begin(), KeySources::appKey.end())};
}

BodyOpenStatus Open(const std::string& token, int32_t suite, OpenedBody* out,
                    const BodyKeyMaterial& material = Material(), const char* prefix = kPrefix) {
  return OpenBodyWithMaterial(reinterpret_cast<const uint8_t*>(token.data()), token.size(),
                              material, suite, prefix, out);
}

void ExpectFields(const OpenedBody& opened, const BuiltBody& built) {
  EXPECT_EQ(opened.versionPrefix, kPrefix);
  const long* words = &built.usage.userSeconds;
  for (size_t i = 0; i < 18; ++i) EXPECT_EQ(opened.usage[i], static_cast<uint32_t>(words[i])) << i;
  for (uint32_t word : opened.reserved) EXPECT_EQ(word, 0u);
  EXPECT_EQ(opened.availableInternalMemory, 1234);
  EXPECT_EQ(opened.totalInternalMemory, -1);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(opened.volumes[i], 3 * i + 1) << i;
  EXPECT_EQ(opened.mediaReserved[0], 0);
  EXPECT_EQ(opened.mediaReserved[1], 0);
  EXPECT_EQ(std::string(opened.payload.begin(), opened.payload.end()), built.payload);
  const std::array<std::string, kPropertyFieldCount> want = {
      "msm8996",     "Velmor",      "falcon", "FAL-1.2.3",  "eng.4711",
      kRecordedImei, kRecordedImsi, "",       kRecordedMac, "Velmor Works",
      "Falcon X",    "falcon_eu",   "9",      "28",         "release-keys"};
  for (size_t i = 0; i < kPropertyFieldCount; ++i) {
    EXPECT_EQ(opened.properties[i], want[i]) << kPropertyFieldNames[i];
  }
}

class BodyOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsurePackageInfo(); }
  KeySlots slots_;
  PropertyFile properties_{FullPropertyFile()};
};

TEST_F(BodyOpenerTest, EveryValidSuiteOpensToTheFieldsThatWentIn) {
  std::string payload;
  for (int i = 0; i < 1024; ++i) payload += static_cast<char>((i * 31) & 0xFF);
  const BuiltBody built = BuildBody(payload);
  int suites = 0;
  for (int low = 0; low < 12; ++low) {
    for (int high = 0; high < 6; ++high) {
      const int32_t suite = (1 << low) | ((1 << high) << 16);
      SCOPED_TRACE(::testing::Message() << std::hex << "suite 0x" << suite);
      const std::string token = Seal(built.compressed, suite);
      const size_t sealed = static_cast<size_t>(
          _E_S_Xdy_130_C_(static_cast<int32_t>(built.compressed.size()), suite));
      EXPECT_EQ(token.size(), 3 + 4 * ((sealed + 2) / 3)) << built.compressed.size();
      OpenedBody opened;
      const BodyOpenStatus status = Open(token, suite, &opened);
      ASSERT_EQ(status, BodyOpenStatus::kOk) << BodyOpenStatusText(status);
      ExpectFields(opened, built);
      ++suites;
    }
  }
  EXPECT_EQ(suites, 72);
}

TEST_F(BodyOpenerTest, EmptyPayloadStillGivesAToken) {
  const BuiltBody built = BuildBody("");
  const std::string token = Seal(built.compressed, 0x00200001);
  OpenedBody opened;
  ASSERT_EQ(Open(token, 0x00200001, &opened), BodyOpenStatus::kOk);
  ExpectFields(opened, built);
}

TEST_F(BodyOpenerTest, ExtraDataSecretIsTheOneTheBackendMustKnow) {
  const BuiltBody built = BuildBody("payload");
  char extra[] = "named-extra-secret";
  StoreQuery query{0, 0, 0, extra, VO_STORE_QUERY_KIND_UNSET, nullptr, nullptr};
  const std::string token = Seal(built.compressed, 0x00080004, &query);
  OpenedBody opened;
  EXPECT_NE(Open(token, 0x00080004, &opened), BodyOpenStatus::kOk);  // app key: wrong secret
  BodyKeyMaterial material = Material();
  material.secret.assign(extra, extra + std::strlen(extra));
  ASSERT_EQ(Open(token, 0x00080004, &opened, material), BodyOpenStatus::kOk);
  ExpectFields(opened, built);
}

TEST_F(BodyOpenerTest, WrongKnowledgeOrDamageIsReported) {
  const BuiltBody built = BuildBody("payload bytes");
  const int32_t suite = 0x00010001;
  const std::string token = Seal(built.compressed, suite);
  OpenedBody untouched;
  untouched.versionPrefix = "unchanged";
  constexpr auto kLayer = static_cast<BodyOpenStatus>(-1);

  BodyKeyMaterial wrongImei = Material();
  wrongImei.imei[0] ^= 1;
  BodyKeyMaterial wrongKeyText = Material();
  wrongKeyText.keyText = "other";
  std::string flipped = token;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  std::string lastBlock = token;
  lastBlock[lastBlock.size() - 5] = lastBlock[lastBlock.size() - 5] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::string token;
    int32_t suite;
    BodyKeyMaterial material;
    const char* prefix;
    BodyOpenStatus want;
  } const kCases[] = {
      // Which layer notices a wrong material depends on which key bytes
      // it changes, and a layer's padding passes by chance (about 1 in
      // 256) when its key is wrong: then the body behind it is refused.
      // kLayer accepts any of these, never kOk.
      {"wrong IMEI", token, suite, wrongImei, kPrefix, kLayer},
      {"wrong key text", token, suite, wrongKeyText, kPrefix, kLayer},
      {"wrong prefix", token, suite, Material(), "2.0", BodyOpenStatus::kPrefixMismatch},
      {"no prefix check", token, suite, Material(), nullptr, BodyOpenStatus::kOk},
      {"prefix only", kPrefix, suite, Material(), kPrefix, BodyOpenStatus::kEmptyBody},
      {"too short", "1.", suite, Material(), nullptr, BodyOpenStatus::kTooShort},
      {"invalid suite", token, 0x00030001, Material(), kPrefix, BodyOpenStatus::kInvalidSuite},
      {"other valid suite", token, 0x00010002, Material(), kPrefix, kLayer},
      {"line break", token.substr(0, 20) + "\n" + token.substr(20), suite, Material(), kPrefix,
       BodyOpenStatus::kBadBase64},
      {"not base64", token + "!", suite, Material(), kPrefix, BodyOpenStatus::kBadBase64},
      {"cut", token.substr(0, token.size() - 4), suite, Material(), kPrefix,
       BodyOpenStatus::kBadSealedSize},
      {"damaged first block", flipped, suite, Material(), kPrefix, BodyOpenStatus::kInflate},
      {"damaged padding", lastBlock, suite, Material(), kPrefix, BodyOpenStatus::kSecondLayer},
      {"no material", token, suite, BodyKeyMaterial{}, kPrefix, BodyOpenStatus::kSecondLayer},
      // Refused before its base64 is read.
      {"longer than any token", token + std::string(kMaxTokenLength + 1 - token.size(), 'A'), suite,
       Material(), kPrefix, BodyOpenStatus::kTooLarge},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OpenedBody opened = untouched;
    const BodyOpenStatus status = Open(c.token, c.suite, &opened, c.material, c.prefix);
    if (c.want == kLayer) {
      EXPECT_TRUE(status == BodyOpenStatus::kSecondLayer || status == BodyOpenStatus::kFirstLayer ||
                  status == BodyOpenStatus::kInflate || status == BodyOpenStatus::kBadLayout)
          << BodyOpenStatusText(status);
    } else {
      EXPECT_EQ(status, c.want) << BodyOpenStatusText(status);
    }
    if (status != BodyOpenStatus::kOk) {
      EXPECT_EQ(opened.versionPrefix, "unchanged");
    }
  }
}

// The body key reads bytes 0 to 7 of each 64-byte block of the material's
// first 512 bytes (the second 256 folded onto the first), and AES128 and
// ARCFOUR take only the rows of blocks 0 and 2. Behind a key text this
// long, the IMSI, the IMEI past its eighth digit, the public key and the
// secret take no part: a token that opens proves none of them, and only
// the body's own fields tell which device sealed it.
TEST_F(BodyOpenerTest, OpeningProvesOnlyTheMaterialTheKeyReads) {
  std::string keyText;
  for (int i = 0; i < 600; ++i) keyText += static_cast<char>('a' + i % 26);
  const BuiltBody built = BuildBody("payload bytes");
  const int32_t suite = 0x00200001;
  const std::string token = Seal(built.compressed, suite, nullptr, keyText);

  const auto with = [&](auto change) {
    BodyKeyMaterial material = Material();
    material.keyText = keyText;
    change(material);
    return material;
  };
  // Material offsets: IMEI 0-14, IMSI 15-29, key text from 30.
  struct Case {
    const char* name;
    BodyKeyMaterial material;
    bool opens;
  } const kCases[] = {
      {"as sealed", with([](BodyKeyMaterial&) {}), true},
      {"another IMSI", with([](BodyKeyMaterial& m) { m.imsi = "310150999999999"; }), true},
      {"IMEI differing past its eighth digit",
       with([](BodyKeyMaterial& m) { m.imei.replace(8, 7, "0000000"); }), true},
      {"key text differing in its last byte",
       with([](BodyKeyMaterial& m) { m.keyText.back() ^= 1; }), true},
      {"another public key",
       with([](BodyKeyMaterial& m) { m.publicKey.assign(m.publicKey.size(), 0x42); }), true},
      {"another secret", with([](BodyKeyMaterial& m) { m.secret.assign(9, 'z'); }), true},
      // Block 1 makes key bytes 16 to 31, which neither cipher takes.
      {"key text differing at material offset 64",
       with([](BodyKeyMaterial& m) { m.keyText[34] ^= 0x40; }), true},
      // A change of 64 in a byte the key reads moves every row byte.
      {"IMEI differing in its first digit", with([](BodyKeyMaterial& m) { m.imei[0] ^= 0x40; }),
       false},
      {"key text differing at material offset 128",
       with([](BodyKeyMaterial& m) { m.keyText[98] ^= 0x40; }), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OpenedBody opened;
    const BodyOpenStatus status = Open(token, suite, &opened, c.material);
    if (!c.opens) {
      EXPECT_NE(status, BodyOpenStatus::kOk);
      continue;
    }
    ASSERT_EQ(status, BodyOpenStatus::kOk) << BodyOpenStatusText(status);
    EXPECT_EQ(std::string(opened.payload.begin(), opened.payload.end()), built.payload);
    // The fields are the sealing device's, whatever was given to open.
    EXPECT_EQ(opened.properties[5], kRecordedImei);
    EXPECT_EQ(opened.properties[6], kRecordedImsi);
  }
}

// A certificate's 2048-bit RSA key as the library reads it (the BIT
// STRING's 0x00 and the key) with which secrets of 8 and 17 bytes give the
// same AES128 and CAST5 keys. Behind two 15-digit identifiers and a 13-byte
// key text, the secret reaches the rows of blocks 0 and 2 only through the
// length the material is extended from, and with this key both lengths
// give block-2 sums (1227 and 1229) that divide to the same row bytes.
constexpr char kKeyOfEqualLayerKeys[] =
    "003082010a0282010100c9ee027c37da1fd4a4963343ce070792d8488b3537111b493084be38"
    "c5cebb311cfaddd922808a11dca298431054c838a14c5c23ff666ca0d15b38db3cf94c8f7357"
    "834c860004f68fdae243d6a8bd0248c52bb1995d305fb02a9ecb1ff18027feb1740688a68386"
    "82bd086065aa408785f78fd723d8f950c27245dee379a7638fa5986c038b0b475a5d1ca2de48"
    "d16d44b331b353c65f392c0d66345deb49317e0bfc16b975abd159303aa40c61a25a6502f56a"
    "6f78ae6a06483538a6314b8ee2f7a57ee6f4a0acf08ef5b18d7ce428162b63c08647b4e2302b"
    "841a4ab13a43e0b68bb463e3d34b682fec8cb05f06d5a2993662408e62e37d99f63e7401a61b"
    "0203010001";

std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

TEST_F(BodyOpenerTest, SecretsThatGiveTheSameLayerKeysOpenTheSameToken) {
  KeySources::publicKey = FromHex(kKeyOfEqualLayerKeys);
  KeySources::appKey = "21646297";
  const BuiltBody built = BuildBody("payload bytes");
  const int32_t suite = 0x00010001;  // AES128, then CAST5
  const std::string token = Seal(built.compressed, suite);
  struct Case {
    const char* name;
    const char* secret;
    bool opens;
  } const kCases[] = {
      {"as sealed", "21646297", true},
      {"the other application key, of the same length", "23015764", true},
      {"the extra-data text", "extra-data-secret", true},
      {"a secret one byte longer", "21646297x", false},
      {"the extra-data text one byte shorter", "extra-data-secre", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BodyKeyMaterial material = Material();
    material.secret.assign(c.secret, c.secret + std::strlen(c.secret));
    OpenedBody opened;
    const BodyOpenStatus status = Open(token, suite, &opened, material);
    if (!c.opens) {
      EXPECT_NE(status, BodyOpenStatus::kOk);
      continue;
    }
    ASSERT_EQ(status, BodyOpenStatus::kOk) << BodyOpenStatusText(status);
    ExpectFields(opened, built);
  }
}

// A key of the same kind with which, behind this file's identifiers, key
// text and application key, the row bytes of blocks 2 and 3 differ only in
// their lowest bits: a 3DES second layer's third part is zero but for its
// parity bits, and libgcrypt refuses the key as weak. The seal fails, so the
// token is the prefix alone.
constexpr char kKeyOfAWeakThreeDesKey[] =
    "003082010a0282010100c7787f9dfa3c31a9a3243690a62d620ba6ecf1668c940c483a42b78d"
    "533d7698c609b945bec864bf44b9bd30ef4f3280bab8dec1c55aa8c8f2435fd59c13fdd6d664"
    "3d1f4f0d8b434d0ec32ed314275b68da22aae28a727283195002089a7c48be006aee3938ae4e"
    "a8ba27294df03c92ce408d6015baec1103f7b1c27d4bc24e69b7302ba55f7acb2694e6d4133f"
    "68095d20176fd129a73b875f66b5f17ab4d90675119ea544169040d47c682acf9767bfe177fd"
    "28ab6180600633873a0ed969a91cebc396970fecbbd6175eb3dd5b53e30d0641cd06019b5f9f"
    "0aa87f480cbd7f52458b08d63284e36000a67a2fed117960e56965f04ebee15f10f3dfe38fff"
    "0203010001";

TEST_F(BodyOpenerTest, AWeakSecondLayerKeySealsToThePrefixAlone) {
  KeySources::publicKey = FromHex(kKeyOfAWeakThreeDesKey);
  KeySources::appKey = "21646297";
  const BuiltBody built = BuildBody("payload bytes");
  // libgcrypt's own word on the key, whatever the first layer.
  ASSERT_NE(gcry_check_version(nullptr), nullptr);
  const std::vector<uint8_t> gathered = GatherBodyKeyMaterial(Material());
  for (const int32_t suite : {0x00040001, 0x00040800}) {
    uint8_t key[VO_BODY_KEY_SIZE];
    ASSERT_TRUE(DeriveBodyKey(gathered.data(), gathered.size(), suite, key));
    gcry_cipher_hd_t handle = nullptr;
    ASSERT_EQ(gcry_cipher_open(&handle, GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_ECB, 0), 0u);
    EXPECT_EQ(gcry_err_code(gcry_cipher_setkey(handle, key + 32, 24)), GPG_ERR_WEAK_KEY) << suite;
    gcry_cipher_close(handle);
  }
  struct Case {
    const char* name;
    int32_t suite;
    bool sealed;
  } const kCases[] = {
      {"AES128, then 3DES", 0x00040001, false},
      {"TWOFISH, then 3DES", 0x00040800, false},
      {"AES128, then ARCFOUR", 0x00200001, true},
      {"AES128, then DES (the first part of the same rows)", 0x00080001, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string token = Seal(built.compressed, c.suite);
    OpenedBody opened;
    const BodyOpenStatus status = Open(token, c.suite, &opened);
    if (!c.sealed) {
      EXPECT_EQ(token, kPrefix);
      EXPECT_EQ(status, BodyOpenStatus::kEmptyBody) << BodyOpenStatusText(status);
      continue;
    }
    ASSERT_EQ(status, BodyOpenStatus::kOk) << BodyOpenStatusText(status);
    ExpectFields(opened, built);
  }
}

TEST_F(BodyOpenerTest, FailedSealingLeavesThePrefixAlone) {
  const BuiltBody built = BuildBody("x");
  KeySources::publicKeyAbsent = true;
  EXPECT_EQ(Seal(built.compressed, 0x00200001), kPrefix);
  KeySources::publicKeyAbsent = false;

  // An output below the sealed size is left as it is.
  ByteBufferPtr body = BufferOf(built.compressed);
  ByteBufferPtr keyText = BufferOf(kKeyText);
  ByteBufferPtr output = NewByteBuffer(_E_S_Xdy_130_C_(body->length, 0x00010001) - 1);
  output->appendByte(output.get(), 'z');
  StoreQuery query{0, 0, 0, nullptr, VO_STORE_QUERY_KIND_UNSET, nullptr, nullptr};
  ErrorRecord err{};
  SealBody(body.get(), keyText.get(), 0x00010001, output.get(), &query, &err);
  EXPECT_EQ(Bytes(output.get()), "z");
  // An invalid suite encrypts nothing.
  ByteBufferPtr roomy = NewByteBuffer(4096);
  SealBody(body.get(), keyText.get(), 0x00000001, roomy.get(), &query, &err);
  EXPECT_EQ(roomy->length, 0);
  SealBody(nullptr, keyText.get(), 0x00010001, roomy.get(), &query, &err);
  SealBody(body.get(), keyText.get(), 0x00010001, nullptr, &query, &err);
  SealBody(body.get(), keyText.get(), 0x00010001, roomy.get(), &query, nullptr);
  EXPECT_EQ(roomy->length, 0);
}

TEST(PlainBodyTest, ParseAndEncodeAreInverse) {
  OpenedBody body;
  for (size_t i = 0; i < 18; ++i) body.usage[i] = static_cast<uint32_t>(i * 0x01010101u);
  body.availableInternalMemory = -1;
  body.totalInternalMemory = 77;
  body.volumes.fill(0xFF);
  for (const std::string& payload :
       {std::string(), std::string("p"), std::string("with\0zero\0", 10)}) {
    body.payload.assign(payload.begin(), payload.end());
    for (size_t i = 0; i < kPropertyFieldCount; ++i)
      body.properties[i] = std::string(i, static_cast<char>('a' + i));
    const std::vector<uint8_t> plain = EncodePlainBody(body);
    OpenedBody parsed;
    ASSERT_EQ(ParsePlainBody(plain.data(), plain.size(), &parsed), BodyOpenStatus::kOk);
    EXPECT_EQ(EncodePlainBody(parsed), plain);
    EXPECT_EQ(parsed.payload, body.payload);
    EXPECT_EQ(parsed.properties, body.properties);
  }
  // A section length that does not count to the end, and a body too short.
  std::vector<uint8_t> plain = EncodePlainBody(body);
  plain[148 + body.payload.size()] ^= 1;
  OpenedBody parsed;
  EXPECT_EQ(ParsePlainBody(plain.data(), plain.size(), &parsed), BodyOpenStatus::kBadLayout);
  EXPECT_EQ(ParsePlainBody(plain.data(), 150, &parsed), BodyOpenStatus::kBadLayout);
  EXPECT_EQ(ParsePlainBody(nullptr, 0, &parsed), BodyOpenStatus::kBadLayout);
}

}  // namespace
}  // namespace vraxeg::test
