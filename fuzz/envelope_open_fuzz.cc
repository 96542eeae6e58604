// The receiver's opener over arbitrary input, with the development key.
// The first byte picks what the rest is:
//   0: an envelope text. Each failure matches its cause (not base64, not
//      whole blocks), and an envelope that opens seals back to itself.
//   1: a report (a line feed added, and one more on a multiple of 16):
//      sealed and opened, it comes back exactly.
//   2: a ciphertext (cut to whole AES blocks) put through the RSA layer:
//      it opens only into a report that seals back to the same envelope.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/owned.h"
#include "fuzz_buffers.h"
#include "store/envelope_opener.h"
#include "store/safe_extend.h"
#include "vraxeg/encoding.h"
#include "vraxeg/rsa.h"

namespace {

using vraxeg::ByteBufferPtr;
using vraxeg::EnvelopeOpenStatus;
using vraxeg::fuzz::BufferOf;
using vraxeg::fuzz::Bytes;

void Require(bool ok) {
  if (!ok) abort();
}

const vraxeg::RsaPrivateKey& ReceiverKey() {
  static const vraxeg::RsaPrivateKey* key = [] {
    std::string path(__FILE__);
    path = path.substr(0, path.rfind('/')) +
           "/../tests/data/safe_extend/development_receiver_key.pem";
    std::ifstream in(path, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto* read = new vraxeg::RsaPrivateKey;
    Require(vraxeg::ReadRsaPrivateKeyPem(pem, read) == vraxeg::KeyReadStatus::kOk);
    return read;
  }();
  return *key;
}

std::string Seal(const std::string& report) {
  vraxeg::CText text(vraxeg::SealSafeExtendReport(BufferOf(report).get(), "A", "B",
                                                  vraxeg::SafeExtendReceiverKey()));
  Require(text != nullptr);
  return text.get();
}

// An envelope that opens is exactly what sealing its report gives.
void RequireSealsBack(const std::string& envelope, const std::string& report) {
  ByteBufferPtr given(_h_x_3_e_(BufferOf(envelope).get()));
  ByteBufferPtr again(_h_x_3_e_(BufferOf(Seal(report)).get()));
  Require(given != nullptr && again != nullptr && Bytes(given.get()) == Bytes(again.get()));
}

// Every 128-byte block costs a private-key exponentiation; a few blocks
// reach every path of the opener, so longer inputs only slow the run.
constexpr size_t kMaxInput = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string report;
  switch (data[0] % 3) {
    case 0: {
      const EnvelopeOpenStatus status =
          vraxeg::OpenSafeExtendEnvelope(rest, ReceiverKey(), "A", "B", &report);
      ByteBufferPtr decoded(_h_x_3_e_(BufferOf(rest).get()));
      Require((status == EnvelopeOpenStatus::kNotBase64) == (decoded == nullptr));
      if (decoded != nullptr) {
        const bool whole = decoded->length > 0 && decoded->length % 128 == 0;
        Require((status == EnvelopeOpenStatus::kBadLength) == !whole);
      }
      if (status == EnvelopeOpenStatus::kOpened) RequireSealsBack(rest, report);
      break;
    }
    case 1: {
      std::string wanted = rest + "\n";
      if (wanted.size() % 16 == 0) wanted += '\n';
      const std::string envelope = Seal(wanted);
      Require(vraxeg::OpenSafeExtendEnvelope(envelope, ReceiverKey(), "A", "B", &report) ==
              EnvelopeOpenStatus::kOpened);
      Require(report == wanted);
      break;
    }
    default: {
      const std::string ciphertext = rest.substr(0, rest.size() / 16 * 16);
      if (ciphertext.empty()) return 0;
      ByteBufferPtr blocks(g_newByte());
      _SaGMd__(BufferOf(ciphertext).get(), vraxeg::SafeExtendReceiverKey(), blocks.get());
      Require(blocks->length == static_cast<int>((ciphertext.size() + 126) / 127 * 128));
      ByteBufferPtr text(_h_x_2_e_(blocks.get()));
      const std::string envelope = Bytes(text.get());
      const EnvelopeOpenStatus status =
          vraxeg::OpenSafeExtendEnvelope(envelope, ReceiverKey(), "A", "B", &report);
      Require(status == EnvelopeOpenStatus::kOpened || status == EnvelopeOpenStatus::kNoReport);
      if (status == EnvelopeOpenStatus::kOpened) RequireSealsBack(envelope, report);
      break;
    }
  }
  return 0;
}
