/*
 * Builds a line-based report around some data and seals it: AES under a key hashed from two texts,
 * an RSA public transform over the ciphertext, then base64. SafeExtendEnvelope runs the two halves
 * in that order. The digest, cipher and encoding steps are fetched from their slots at each call,
 * so a missing one either leaves a value out of the report or ends the work with null.
 */
#include "store/safe_extend.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/append_text.h"
#include "core/owned.h"
#include "core/secret.h"
#include "core/slots.h"
#include "store/derived_key.h"
#include "store/store_profile.h"
#include "vraxeg/cipher.h"
#include "vraxeg/global_name.h"
#include "vraxeg/rsa.h"
#include "vraxeg/runtime.h"
#include "vraxeg/store.h"

namespace vraxeg {
namespace {

constexpr char kLineFeed = '\n';

// A store lookup with a query and a record of its own: a failure is an
// absent value, and the caller's record stays as it was.
ByteBufferPtr Lookup(VoGlobalSlot slot, const char* name) {
  auto lookup = SlotAs<VoStoreLookupFn>(slot);
  if (lookup == nullptr) return nullptr;
  char nameCopy[sizeof(VO_SAFE_EXTEND_RECORD_NAME)] = {};
  StoreQuery query = {};
  // The entry point behind the slot sets the real kind, so one helper can serve several lookups.
  query.kind = VO_STORE_QUERY_KIND_UNSET;
  if (name != nullptr) {
    std::strncpy(nameCopy, name, sizeof(nameCopy) - 1);
    query.extData = nameCopy;
  }
  ErrorRecord err = {};
  ByteBufferPtr value(lookup(&query, &err));
  // A buffer that came back along with an error is released by its holder here, not passed on.
  if (err.code != 0) return nullptr;
  return value;
}

}  // namespace

const char* SafeExtendReceiverKey() { return profile::kSafeExtendReceiverKey; }

ByteBuffer* BuildSafeExtendReport(ByteBuffer* data) {
  if (data == nullptr) return nullptr;
  auto hexLower = Slot<VO_SLOT_HEX_ENCODE_LOWER>();
  CText hex(hexLower != nullptr ? hexLower(data) : nullptr);
  if (hex == nullptr) return nullptr;
  SecretBuffer report(g_newByte());
  if (report == nullptr) return nullptr;
  ByteBuffer* r = report.get();

  AppendText(r, hex.get());
  r->appendByte(r, kLineFeed);

  // A missing application key still leaves its empty line, so the lines after it keep their
  // places. The time below differs: without it, its line feed is left out too.
  if (ByteBufferPtr appKey = Lookup(VO_SLOT_GET_APP_KEY, nullptr)) r->appendBuffer(r, appKey.get());
  r->appendByte(r, kLineFeed);

  auto now = Slot<VO_SLOT_CURRENT_TIME_SECONDS>();
  auto intToText = Slot<VO_SLOT_INT_TO_TEXT>();
  if (now != nullptr && intToText != nullptr) {
    CText seconds(intToText(static_cast<int32_t>(now())));
    if (seconds != nullptr) {
      AppendText(r, seconds.get());
      r->appendByte(r, kLineFeed);
    }
  }

  if (ByteBufferPtr mmpid = Lookup(VO_SLOT_GET_MMPID, nullptr)) r->appendBuffer(r, mmpid.get());
  r->appendByte(r, kLineFeed);

  ByteBufferPtr extra = Lookup(VO_SLOT_GET_EXTRA_DATA, VO_SAFE_EXTEND_RECORD_NAME);
  if (extra != nullptr && extra->length > 0) {
    // Each field gets a line of its own: a record "a=1&b=2" becomes two lines.
    extra->replaceByte(extra.get(), '&', kLineFeed);
    r->appendBuffer(r, extra.get());
    r->appendByte(r, kLineFeed);
  }

  // This has to be the last append: a length of 32 becomes 33 here, and text added later could
  // bring it back to a multiple of 16.
  if (r->length % 16 == 0) r->appendByte(r, kLineFeed);
  return report.release();
}

char* SafeExtendKeyText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return nullptr;
  SecretBuffer material(g_newByte());
  if (material == nullptr) return nullptr;
  AppendText(material.get(), a);
  // The separator keeps different pairs apart: "ab" with "c" would otherwise hash the same as "a"
  // with "bc".
  material->appendByte(material.get(), kLineFeed);
  AppendText(material.get(), b);
  auto sha1Base64 = Slot<VO_SLOT_SHA1_BASE64>();
  char* key = sha1Base64 != nullptr ? sha1Base64(material.get()) : nullptr;
  // The encrypt slot takes the key as a bare pointer without a length, so a text shorter than
  // kDerivedKeyBytes must count as a failure, or the cipher could read past its end.
  if (key != nullptr && strnlen(key, kDerivedKeyBytes) < static_cast<size_t>(kDerivedKeyBytes)) {
    FreeKeyText(key);
    key = nullptr;
  }
  return key;
}

char* SealSafeExtendReport(ByteBuffer* report, const char* a, const char* b, const char* keyText) {
  if (report == nullptr || report->length <= 0 || keyText == nullptr) return nullptr;
  SecretText key(SafeExtendKeyText(a, b));
  if (key == nullptr) return nullptr;

  auto encrypt = Slot<VO_SLOT_AES_ENCRYPT_BUFFER>();
  ByteBufferPtr ciphertext(g_newByte());
  if (encrypt == nullptr || ciphertext == nullptr) return nullptr;
  encrypt(reinterpret_cast<const VoUInt8*>(key.get()), report, ciphertext.get());
  // No status is taken from the encrypt call; an empty output is what marks its failure. The RSA
  // step below is judged the same way.
  if (ciphertext->length <= 0) return nullptr;

  auto transform = Slot<VO_SLOT_RSA_PUBLIC_TRANSFORM>();
  ByteBufferPtr sealed(g_newByte());
  if (transform == nullptr || sealed == nullptr) return nullptr;
  transform(ciphertext.get(), keyText, sealed.get());
  if (sealed->length <= 0) return nullptr;

  auto encode = Slot<VO_SLOT_BASE64_ENCODE>();
  ByteBufferPtr text(encode != nullptr ? encode(sealed.get()) : nullptr);
  if (text == nullptr || text->length <= 0) return nullptr;
  return text->toCString(text.get());
}

char* SafeExtendEnvelope(const void* marker, ByteBuffer* data, const char* a, const char* b,
                         ErrorRecord* /*err*/) {
  // marker is only tested for null, its content is not read. err stays untouched, so the null
  // result is the caller's one sign of failure.
  if (marker == nullptr || data == nullptr || a == nullptr || b == nullptr) return nullptr;
  SecretBuffer report(BuildSafeExtendReport(data));
  if (report == nullptr) return nullptr;
  return SealSafeExtendReport(report.get(), a, b, SafeExtendReceiverKey());
}

}  // namespace vraxeg

extern "C" {

char* __SI_c__(const void* marker, ByteBuffer* data, const char* a, const char* b,
               ErrorRecord* err) {
  return vraxeg::SafeExtendEnvelope(marker, data, a, b, err);
}

}  // extern "C"
