/*
 * Turns work from payload into finished token in place, by way of a plain body, its compressed
 * form and a sealed output. The order of the append calls fixes the layout of the body, so they
 * can't be rearranged freely. Each failure leaves through err with a false return.
 */
#include "device/security_token.h"

#include "core/error_record.h"
#include "core/owned.h"
#include "core/secret.h"
#include "core/slots.h"
#include "vraxeg/compress.h"
#include "vraxeg/device.h"

namespace vraxeg {
namespace {

constexpr int kOutputSlack = 24;

}  // namespace

bool BuildToken(ByteBuffer* work, ByteBuffer* keyText, const ProtocolRecord& record,
                MediaReader* media, QueryReader* queries, ErrorRecord* err) {
  // The plain body holds device facts and the payload: it is wiped.
  SecretBuffer plain(g_newByte());
  if (!plain) return Fail(err, kSecurityTokenTag, VO_NO_MEMORY, 1, 0);
  VoResourceUsage usage{};
  _D_E_VIdy_1a_nFo_(&usage);
  _D_E_VIdy_1b_nFo_(&usage, plain.get());
  VoReservedRecord reserved;
  _D_E_VIdy_1d_nFo_(_D_E_VIdy_1c_nFo_(&reserved), plain.get());
  MediaRecord figures{};
  media->ReadMedia(&figures);
  _D_E_VIdy_1l_nFo_(&figures, plain.get());
  plain->appendBuffer(plain.get(), work);
  _D_E_VIdy_1e_nFo_(plain.get(), 0);

  // The payload is already in plain, so work can be emptied here to take the compressed body.
  work->clear(work);
  _D_E_VIdy_1q_nFo_(plain.get(), work);

  // A negative size leaves output null and so ends in the same VO_NO_MEMORY as a failed
  // allocation.
  const int sealed = _E_S_Xdy_130_C_(work->length, record.suite);
  ByteBufferPtr output(sealed >= 0 ? g_newByteSize(sealed + kOutputSlack) : nullptr);
  if (!output) return Fail(err, kSecurityTokenTag, VO_NO_MEMORY, 0, 0);
  StoreQuery* query = queries->Query();
  auto seal = Slot<VO_SLOT_SEAL_BODY>();
  if (seal != nullptr) seal(work, keyText, record.suite, output.get(), query, err);
  if (Failed(err)) return false;

  // Sealing has read work by now; clearing it any earlier would lose the compressed body.
  work->clear(work);
  work->append(work, reinterpret_cast<const VoUInt8*>(record.versionPrefix), kVersionPrefixLength);
  work->appendBuffer(work, output.get());
  return true;
}

}  // namespace vraxeg
