// Feeds bytes to the signing-block reader three ways: as a whole package
// (ReadApkSigningBlock over PackageMemory), as a whole block
// (ParseSigningBlockPairs), and as the pairs of a block whose size fields
// and magic are right, so that the scheme parsers are reached. Invariants:
// a refused block leaves no scheme; what is found lies inside the input
// (the end record ends the file, the directory ends at the end record, the
// block ends at the directory and parses again to the same signers); every
// scheme has signers, every signer certificates, every certificate and
// lineage certificate bytes; the chosen certificate is one of those read.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "store/apk_signing_block.h"
#include "vraxeg/store.h"

namespace {

using vraxeg::ApkSchemeBlock;
using vraxeg::ApkSigner;
using vraxeg::ApkSigningBlock;
using vraxeg::SigningBlockDamage;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

std::string_view g_input;

void CheckScheme(const std::optional<ApkSchemeBlock>& scheme) {
  if (!scheme) return;
  Check(!scheme->signers.empty(), "a scheme has signers");
  for (const ApkSigner& signer : scheme->signers) {
    Check(!signer.certificates.empty(), "a signer has certificates");
    Check(g_input.find(signer.signedData) != std::string_view::npos, "signed data from the input");
    for (const std::string& certificate : signer.certificates) {
      Check(!certificate.empty(), "certificates are not empty");
      Check(g_input.find(certificate) != std::string_view::npos, "certificates from the input");
    }
    for (const vraxeg::LineageNode& node : signer.lineage) {
      Check(!node.certificate.empty(), "lineage certificates are not empty");
      Check(node.signedData.find(node.certificate) != std::string::npos,
            "node certificate is signed");
    }
  }
}

std::string Fingerprint(const ApkSigningBlock& block) {
  std::string out;
  for (const std::optional<ApkSchemeBlock>* scheme : {&block.v2, &block.v3, &block.v31}) {
    out += "|";
    if (!*scheme) continue;
    for (const ApkSigner& signer : (*scheme)->signers) {
      out += signer.signedData + std::to_string(signer.minSdk) + "-" +
             std::to_string(signer.maxSdk) + "-" + std::to_string(signer.lineage.size()) +
             signer.publicKey + ";";
    }
  }
  return out;
}

void CheckBlock(SigningBlockDamage damage, const ApkSigningBlock& block) {
  if (damage != SigningBlockDamage::kNone) {
    Check(!block.HasScheme(), "a refused block leaves no scheme");
    return;
  }
  CheckScheme(block.v2);
  CheckScheme(block.v3);
  CheckScheme(block.v31);
  if (!block.HasScheme()) return;
  // Choosing never invents a certificate.
  for (int sdk : {1, 24, 28, 33, INT32_MAX}) {
    vraxeg::ApkScheme scheme;
    const ApkSigner* signer = vraxeg::VerifiedSigner(block, sdk, &scheme);
    const vraxeg::PackageCertificate none = vraxeg::ChoosePackageCertificate(nullptr, &block, sdk);
    Check((signer == nullptr) == (none.code == VO_PACKAGE_NO_VERIFIED_SIGNER),
          "no signer, no certificate");
    if (signer == nullptr) continue;
    Check(none.code == 0 && !none.certificate.empty(), "a signer gives a certificate");
    Check(g_input.find(none.certificate) != std::string_view::npos,
          "the chosen certificate is read");
    const std::string v1 = signer->certificates.front();
    const vraxeg::PackageCertificate own = vraxeg::ChoosePackageCertificate(&v1, &block, sdk);
    Check(own.code == 0 || own.code == VO_PACKAGE_RESIGNED, "the signer's own v1 certificate");
    Check(own.code != 0 || own.certificate == v1, "the v1 certificate is the one bound");
  }
}

std::string U64(uint64_t value) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  g_input = std::string_view(reinterpret_cast<const char*>(data), size);

  ApkSigningBlock package;
  const SigningBlockDamage damage =
      vraxeg::ReadApkSigningBlock(vraxeg::PackageMemory(g_input), &package);
  CheckBlock(damage, package);
  if (damage == SigningBlockDamage::kNone) {
    Check(package.endOfCentralDirectoryOffset + package.endOfCentralDirectory.size() == size,
          "the end record ends the file");
    Check(g_input.substr(package.endOfCentralDirectoryOffset) == package.endOfCentralDirectory,
          "the end record as it stands");
    Check(package.centralDirectoryOffset + package.centralDirectorySize ==
              package.endOfCentralDirectoryOffset,
          "the directory ends at the end record");
    Check(package.blockOffset <= package.centralDirectoryOffset, "the block ends at the directory");
    Check(package.HasScheme() || package.blockOffset == package.centralDirectoryOffset ||
              package.blockOffset + 32 <= package.centralDirectoryOffset,
          "a block without schemes is still a whole block");
    if (package.blockOffset < package.centralDirectoryOffset) {
      ApkSigningBlock again;
      const std::string_view block =
          g_input.substr(package.blockOffset, package.centralDirectoryOffset - package.blockOffset);
      Check(vraxeg::ParseSigningBlockPairs(block, &again) == SigningBlockDamage::kNone,
            "the block found parses alone");
      Check(Fingerprint(again) == Fingerprint(package), "and gives the same signers");
    }
  }

  ApkSigningBlock whole;
  CheckBlock(vraxeg::ParseSigningBlockPairs(g_input, &whole), whole);

  const std::string wrapped = U64(size + 24) + std::string(g_input) + U64(size + 24) +
                              "APK Sig Block 42";
  ApkSigningBlock pairs;
  const SigningBlockDamage pairsDamage = vraxeg::ParseSigningBlockPairs(wrapped, &pairs);
  Check(pairsDamage != SigningBlockDamage::kBlockSize, "size fields and magic that agree pass");
  CheckBlock(pairsDamage, pairs);
  return 0;
}
