// DecryptWithSecret over arbitrary text. Invariants: the library delivers
// exactly what the server side computes for the same text (the result, or
// nothing), and a delivered plaintext encrypts and decrypts back to itself.
// The first byte picks the application key; the rest is the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error_record.h"
#include "core/owned.h"
#include "core/slots.h"
#include "store/image_writer.h"
#include "store/memory_image_reader.h"
#include "store/secret_cipher.h"
#include "store/server_verify.h"
#include "vraxeg/global_name.h"
#include "vraxeg/public_key.h"

namespace {

using vraxeg::server::Answer;
using vraxeg::server::AnswerKind;

const std::string& PackageKey() {
  static const std::string key = [] {
    // The explicit length 7 is needed because the first byte is NUL; a plain C-string constructor
    // would stop there and give an empty string.
    std::string k("\x00\x30\x81\x89\x02\x81\x81", 7);
    for (int i = 0x40; i < 0x60; ++i) k += static_cast<char>(i);
    return k;
  }();
  return key;
}

// Clears err and hands out a new buffer on each call, so no two calls share one.
ByteBuffer* StandInPublicKey(ErrorRecord* err) {
  vraxeg::ResetErrorRecord(err, "__SI_b__", 6);
  ByteBuffer* bb = g_newByte();
  bb->append(bb, reinterpret_cast<const VoUInt8*>(PackageKey().data()),
             static_cast<int>(PackageKey().size()));
  return bb;
}

// Filled once by the initializer; after that every input reads it as the server side's state.
vraxeg::server::ServerConfig& Config() {
  static vraxeg::server::ServerConfig config;
  return config;
}

// Calls one crypt slot and folds its outcome into an Answer that can be compared with the
// server's: an error code wins over any result, and a missing or empty result becomes Null.
Answer Library(VoGlobalSlot slot, const std::string& data, const vraxeg::server::CallContext& c) {
  StoreQuery query{};
  query.index = c.index;
  query.kind = VO_STORE_QUERY_KIND_UNSET;
  // This copy lives until the function returns, so the pointer put in the query stays valid during
  // the slot call. Without extData the query's pointer stays null.
  std::string ext = c.extData.value_or("");
  if (c.extData.has_value()) query.extData = ext.data();
  ErrorRecord err{};
  vraxeg::ByteBufferPtr in(g_newByte());
  in->append(in.get(), reinterpret_cast<const VoUInt8*>(data.data()),
             static_cast<int>(data.size()));
  ByteBuffer* holder = nullptr;
  vraxeg::SlotAs<VoSecretCryptFn>(slot)(in.get(), &holder, &query, &err);
  // Ownership is taken before the error check, so a buffer set by a failing call is released too.
  vraxeg::ByteBufferPtr result(holder);
  if (err.code != 0) return Answer::Exception(err.tag, err.code, err.extra);
  if (result == nullptr || result->length == 0) return Answer::Null();
  return Answer::Value(std::string(reinterpret_cast<const char*>(result->data),
                                   static_cast<size_t>(result->length)));
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GlobalName[VO_SLOT_GET_PUBLIC_KEY] = reinterpret_cast<VoSlot>(&StandInPublicKey);
  vraxeg::ImageContent content;
  content.records = {{"QZ0", "app-key-zero"}, {"QZ1", "app-key-one"}};
  content.secrets = {"secret-zero", "secret-one"};
  for (size_t i = 0; i < content.secrets.size(); ++i) {
    Config().appKeys.push_back({content.records[i].value, content.secrets[i]});
  }
  Config().publicKey = PackageKey();
  vraxeg::ImageWriteOptions options;
  options.seed = 3;
  // Static because memory keeps only a pointer to these bytes, which are still needed after this
  // function returns.
  static std::string image;
  image = vraxeg::WriteImage(content, PackageKey(), options).image;
  static vraxeg::MemoryImage memory;
  memory.bytes = reinterpret_cast<const uint8_t*>(image.data());
  memory.length = image.size();
  vraxeg::ArmMemoryImage(&memory);
  // Load now, and stop at once if the store does not serve the secrets.
  const Answer probe = Library(VO_SLOT_ENCRYPT_WITH_SECRET, "probe", {});
  Check(probe == vraxeg::server::PutN(Config(), "probe", {}), "the store serves the secrets");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  vraxeg::server::CallContext c;
  // Byte 0 also carries the extData flag: 0x80 gives index 2 with extData, 0x81 gives index 0 with
  // it.
  c.index = bytes[0] % 3;  // index 2 has no secret
  if (bytes[0] & 0x80) c.extData = "app-key-one";
  const std::string text(reinterpret_cast<const char*>(bytes + 1), size - 1);

  const Answer library = Library(VO_SLOT_DECRYPT_WITH_SECRET, text, c);
  const Answer server = vraxeg::server::GetN(Config(), text, c);
  Check(vraxeg::server::AnswersMatch(server, library), "library and server decrypt alike");
  // A value is never empty here, since Library turns empty results into Null.
  if (library.kind == AnswerKind::kValue) {
    const Answer sealed = Library(VO_SLOT_ENCRYPT_WITH_SECRET, library.value, c);
    Check(sealed.kind == AnswerKind::kValue, "a plaintext encrypts");
    Check(Library(VO_SLOT_DECRYPT_WITH_SECRET, sealed.value, c) == library,
          "a plaintext encrypts and decrypts back to itself");
  }
  return 0;
}
