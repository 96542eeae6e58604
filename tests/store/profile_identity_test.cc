#include "store/profile_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vraxeg::profile {
namespace {

std::string HexOf(Sha256 hash) {
  std::string hex;
  constexpr char kDigits[] = "0123456789abcdef";
  for (uint8_t b : hash.Finish()) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

// FIPS 180-4 example vectors, and the lengths around the padding's turn
// (55 and 56 bytes fit one block or need two) checked against sha256sum.
TEST(ProfileIdentityTest, Sha256MatchesTheStandardsVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message.size());
    Sha256 hash;
    hash.Add(c.message);
    EXPECT_EQ(HexOf(hash), c.digest);
  }
}

// The fingerprint is the same data whether the compiler or the tool's
// header reader computes it, and changes with any one value.
TEST(ProfileIdentityTest, FingerprintFollowsEveryValue) {
  static constexpr int64_t kTable[] = {640, -3, 0};
  static constexpr int64_t kOther[] = {640, -3, 1};
  const ProfileConstant kOne[] = {{"kA", kTable, 3}};
  const ProfileConstant kChanged[] = {{"kA", kOther, 3}};
  const ProfileConstant kRenamed[] = {{"kB", kTable, 3}};
  const ProfileConstant kShorter[] = {{"kA", kTable, 2}};
  // sha256("VRAXeg profile 1\nkA=640,-3,0\n"), its first 16 bytes.
  EXPECT_EQ(std::string(FingerprintOf(kOne, 1).data()), "1b107fc8373b1ba85bd3fbf117e768ba");
  const std::string one = FingerprintOf(kOne, 1).data();
  for (const auto& other :
       {FingerprintOf(kChanged, 1), FingerprintOf(kRenamed, 1), FingerprintOf(kShorter, 1)}) {
    EXPECT_NE(std::string(other.data()), one);
  }
}

TEST(ProfileIdentityTest, TheBinaryCarriesTheBuildsIdentity) {
  EXPECT_EQ(CarriedName(), std::string_view(kProfileName));
  EXPECT_EQ(CarriedFingerprint(), std::string_view(kBuildFingerprint.data(), kFingerprintDigits));
  // The committed development profile is known by its values too.
  if (std::string_view(kProfileName) == "development") {
    EXPECT_EQ(CarriedFingerprint(), kDevelopmentFingerprint);
    EXPECT_TRUE(IsDevelopmentBuild());
  }
}

}  // namespace
}  // namespace vraxeg::profile
