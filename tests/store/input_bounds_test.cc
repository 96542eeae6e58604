// Hostile packages and images are refused within bounded memory: what a
// package claims (an image entry inflating to half a gigabyte, a signature
// block of 4 GB, a signing block size field of 4 GB) never becomes an
// allocation. Each case runs in a child process whose peak resident size
// the parent reads back.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zip.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>

#include "core/owned.h"
#include "store/image_source.h"
#include "store/package_access.h"
#include "store/public_key_cache.h"
#include "store/store_load.h"
#include "store/store_test_support.h"

namespace vraxeg {
namespace {

using test::Quote;
using test::Shell;
using test::TestRuntime;

// Far above what a refusal costs (a few megabytes over the test process),
// far below what the claims would cost if believed.
constexpr long kPeakBoundKiB = 200 * 1024;
constexpr uint64_t kBomb = 512u << 20;
constexpr uint64_t kFourGigabytes = 0xFFFFFFF0u;

const std::string kHostilePackages = VRAXEG_TEST_DATA_DIR "/../packages/hostile_packages.py";

// PeakInChild runs fn in a forked child, expects it to pass, and returns
// the child's peak resident size in KiB.
long PeakInChild(const std::function<void()>& fn) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    fn();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  struct rusage usage {};
  EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child's failures are printed above";
  return usage.ru_maxrss;
}

class InputBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // Entry writes a package holding entry name, a deflate stream of inflate
  // bytes ("PNG", then zeros) that claims claim bytes.
  std::string Entry(const std::string& file, const char* name, uint64_t inflate,
                    uint64_t claim) const {
    const std::string path = dir_.File(file);
    EXPECT_EQ(Shell("python3 " + Quote(kHostilePackages) + " entry - " + Quote(path) + " " + name +
                    " --inflate " + std::to_string(inflate) + " --claim " + std::to_string(claim)),
              0);
    return path;
  }

  test::TempDir dir_;
};

TEST_F(InputBoundsTest, HostileInputsAreRefusedInBoundedMemory) {
  const std::string image = "res/drawable/qz_11.jpg";
  const std::string bomb = Entry("bomb.apk", image.c_str(), kBomb, kBomb);
  const std::string lyingImage = Entry("lying_image.apk", image.c_str(), 64 << 10, kFourGigabytes);
  const std::string hugeBlock = Entry("huge_block.apk", "META-INF/A.RSA", 2048, kFourGigabytes);
  const std::string overClaim = Entry("over_claim.apk", "META-INF/A.RSA", 2048, 15u << 20);
  const std::string pastClaim = Entry("past_claim.apk", "META-INF/A.RSA", 1 << 20, 2000);
  const std::string hugeSigning = dir_.File("huge_signing_block.apk");
  ASSERT_EQ(Shell("python3 " + Quote(kHostilePackages) + " signing-block " +
                  Quote(Entry("plain.apk", "a.txt", 10, 10)) + " " + Quote(hugeSigning) +
                  " --size " + std::to_string(4ull << 30)),
            0);
  // A sparse file: half a gigabyte of image that takes no disk.
  const std::string imageFile = dir_.File("qz_11.jpg");
  {
    FILE* f = std::fopen(imageFile.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("PNG", f);
    std::fclose(f);
    ASSERT_EQ(::truncate(imageFile.c_str(), static_cast<off_t>(kBomb)), 0);
  }

  const auto load = [](const std::string& package) {
    return [package](ErrorRecord* err) {
      TestRuntime runtime;
      runtime.SetPackage(package);
      StoreLoad(runtime, err);
    };
  };
  const auto signatureBlock = [](const std::string& package) {
    return [package](ErrorRecord* err) {
      TestRuntime runtime;
      runtime.SetPackage(package);
      ByteBufferPtr block(ReadSigningBlock(runtime, err));
      EXPECT_EQ(block, nullptr);
    };
  };
  struct Case {
    const char* name;
    std::function<void(ErrorRecord*)> run;
    int code;
    int extra;
    const char* tag;
  };
  const Case kCases[] = {
      // The payload never ends: refused at the chunk that passes 64 KiB.
      {"image_entry_bomb", load(bomb), VO_IMAGE_TOO_LARGE, 129, "_SPm__"},
      {"image_file_bomb",
       [&imageFile](ErrorRecord* err) {
         TestRuntime runtime;
         const char* path = imageFile.c_str();
         ConfigureImageSource(runtime, &_D_E_VIdy_1m_nFo_, &_D_E_VIdy_1n_nFo_,
                              VO_FILE_IMAGE_READER_SIZE, &path, nullptr);
         StoreLoad(runtime, err);
       },
       VO_IMAGE_TOO_LARGE, 129, "_SPm__"},
      // An entry that claims 4 GB of 64 KiB runs out of chunks.
      {"image_entry_claims_more_than_it_holds", load(lyingImage), VO_IMAGE_TRUNCATED, 0, "_SPm__"},
      {"signature_block_claims_4_gb", signatureBlock(hugeBlock), VO_NO_MEMORY, INT_MAX, "_ZI_pf__"},
      // Under the limit, but more than its 2 KiB of zeros can deflate to.
      {"signature_block_claims_more_than_it_holds", signatureBlock(overClaim), VO_NO_MEMORY,
       15 << 20, "_ZI_pf__"},
      {"signature_block_inflates_past_its_claim", signatureBlock(pastClaim),
       VO_SIGNING_BLOCK_UNREADABLE, ZIP_ER_INCONS, "_ZI_pf__"},
      {"signing_block_size_field_of_4_gb",
       [&hugeSigning](ErrorRecord* err) {
         TestRuntime runtime;
         runtime.SetPackage(hugeSigning);
         ByteBufferPtr key(GetPublicKey(runtime, err));
         EXPECT_EQ(key, nullptr);
       },
       VO_SIGNING_BLOCK_DAMAGED, static_cast<int>(SigningBlockDamage::kBlockSize),
       VO_PACKAGE_SIGNER_TAG},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const long peak = PeakInChild([&c] {
      ErrorRecord err{};
      c.run(&err);
      EXPECT_EQ(err.code, c.code);
      EXPECT_EQ(err.extra, c.extra);
      EXPECT_STREQ(err.tag, c.tag);
    });
    EXPECT_LT(peak, kPeakBoundKiB) << "peak resident size " << peak << " KiB";
  }
}

}  // namespace
}  // namespace vraxeg
