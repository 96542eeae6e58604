// The security-body opener over arbitrary input. The first byte picks the
// mode, the second the suite (one of the 72 valid ones, or an invalid one):
//   even: the rest is a token. An error leaves the result untouched; a body
//         that opens must encode back to a plain body that parses to the
//         same fields.
//   odd:  the rest is a plain body, sealed for real (compression and both
//         layers through sealBody). The token must then get through both
//         layers and the inflation, and the opener must report an error
//         exactly when the plain body does not parse; a body that opens
//         encodes back to exactly the bytes that went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/compress.h"
#include "core/owned.h"
#include "core/slots.h"
#include "device/body_opener.h"
#include "device/security_body.h"
#include "vraxeg/device.h"

namespace {

const char kKeyText[] = "fuzz-key-text";
const char kPublicKey[] = "fuzz public key bytes 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFG";
const char kAppKey[] = "fuzz-app-key";
const char kPrefix[] = "1.1";

ByteBuffer* PublicKey(ErrorRecord*) {
  ByteBuffer* key = g_newByte();
  key->append(key, reinterpret_cast<const VoUInt8*>(kPublicKey), sizeof(kPublicKey) - 1);
  return key;
}

ByteBuffer* AppKey(StoreQuery*, ErrorRecord*) {
  ByteBuffer* key = g_newByte();
  key->append(key, reinterpret_cast<const VoUInt8*>(kAppKey), sizeof(kAppKey) - 1);
  return key;
}

vraxeg::BodyKeyMaterial Material() {
  vraxeg::BodyKeyMaterial material;
  material.keyText = kKeyText;
  material.publicKey.assign(kPublicKey, kPublicKey + sizeof(kPublicKey) - 1);
  material.secret.assign(kAppKey, kAppKey + sizeof(kAppKey) - 1);
  return material;
}

int32_t SuiteOf(uint8_t b) {
  if (b >= 72) return static_cast<int32_t>(b) << 9;  // low half empty or out of the table
  return (1 << (b % 12)) | ((1 << (b / 12)) << 16);
}

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

void OpenToken(const uint8_t* data, size_t size, int32_t suite) {
  vraxeg::OpenedBody opened;
  opened.versionPrefix = "sentinel";
  const vraxeg::BodyOpenStatus status =
      vraxeg::OpenBodyWithMaterial(data, size, Material(), suite, nullptr, &opened);
  if (status != vraxeg::BodyOpenStatus::kOk) {
    Check(opened.versionPrefix == "sentinel", "a failed open changed the result");
    Check(vraxeg::BodyOpenStatusText(status)[0] != '\0', "an error without a text");
    return;
  }
  const std::vector<uint8_t> plain = vraxeg::EncodePlainBody(opened);
  vraxeg::OpenedBody again;
  Check(vraxeg::ParsePlainBody(plain.data(), plain.size(), &again) == vraxeg::BodyOpenStatus::kOk,
        "an opened body does not encode to a parsable plain body");
  Check(vraxeg::EncodePlainBody(again) == plain, "plain body round trip");
}

void SealAndOpen(const uint8_t* data, size_t size, int32_t suite) {
  if (vraxeg::CheckSuite(suite) != 0) return;
  vraxeg::ByteBufferPtr plain = vraxeg::NewByteBuffer(static_cast<int>(size));
  plain->append(plain.get(), data, static_cast<int>(size));
  vraxeg::ByteBufferPtr compressed = vraxeg::NewByteBuffer();
  vraxeg::CompressWithLength(plain.get(), compressed.get());
  vraxeg::ByteBufferPtr keyText = vraxeg::NewByteBuffer();
  keyText->append(keyText.get(), reinterpret_cast<const VoUInt8*>(kKeyText), sizeof(kKeyText) - 1);
  vraxeg::ByteBufferPtr output =
      vraxeg::NewByteBuffer(vraxeg::SealedSize(compressed->length, suite) + 24);
  StoreQuery query{0, 0, 0, nullptr, VO_STORE_QUERY_KIND_UNSET, nullptr, nullptr};
  ErrorRecord err{};
  vraxeg::Slot<VO_SLOT_SEAL_BODY>()(compressed.get(), keyText.get(), suite, output.get(), &query,
                                    &err);
  Check(err.code == 0, "sealing failed");
  if (output->length == 0) return;  // a weak key for the second layer: nothing sealed

  std::string token = kPrefix;
  token.append(reinterpret_cast<const char*>(output->data), static_cast<size_t>(output->length));
  vraxeg::OpenedBody opened;
  const vraxeg::BodyOpenStatus status =
      vraxeg::OpenBodyWithMaterial(reinterpret_cast<const uint8_t*>(token.data()), token.size(),
                                   Material(), suite, kPrefix, &opened);
  vraxeg::OpenedBody parsed;
  const vraxeg::BodyOpenStatus direct = vraxeg::ParsePlainBody(data, size, &parsed);
  Check(status == direct, "the opener disagrees with the plain-body parse");
  if (status == vraxeg::BodyOpenStatus::kOk) {
    const std::vector<uint8_t> back = vraxeg::EncodePlainBody(opened);
    Check(back.size() == size && std::memcmp(back.data(), data, size) == 0,
          "an opened body does not encode to what went in");
    Check(opened.versionPrefix == kPrefix, "prefix");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    GlobalName[VO_SLOT_GET_PUBLIC_KEY] = reinterpret_cast<VoSlot>(&PublicKey);
    GlobalName[VO_SLOT_GET_APP_KEY] = reinterpret_cast<VoSlot>(&AppKey);
    return true;
  }();
  (void)installed;
  if (size < 2 || size > (1u << 16)) return 0;
  const int32_t suite = SuiteOf(data[1]);
  if ((data[0] & 1) == 0) {
    OpenToken(data + 2, size - 2, suite);
  } else {
    SealAndOpen(data + 2, size - 2, suite);
  }
  return 0;
}
