// The token of getSecBodyDataNative: the plain body (device facts around
// the app's payload), compressed, sealed and prefixed with the version.
// What the token reads from the app comes through MediaReader
// (device/device_properties.h) and QueryReader; jni/ supplies both.
#ifndef VRAXEG_DEVICE_SECURITY_TOKEN_H_
#define VRAXEG_DEVICE_SECURITY_TOKEN_H_

#include "device/device_properties.h"
#include "device/security_body.h"
#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/store_query.h"

namespace vraxeg {

// QueryReader hands over the call's query. The token asks for it once,
// right before sealing; the query stays the reader's.
class QueryReader {
 public:
  virtual StoreQuery* Query() = 0;

 protected:
  ~QueryReader() = default;
};

// BuildToken turns work (the payload on entry) into the token: the usage
// and reserved records, the media record from media, the payload, the
// property section, compressed (_D_E_VIdy_1q_nFo_), sealed with keyText
// through GlobalName slot 74 and prefixed with record's three version
// characters. True with the token in work; false with err holding the
// failure (-4 with extra 1 when the plain body's buffer cannot be made,
// -4 when the sealed output's cannot, or what the seal reported). work and
// keyText stay the caller's. All arguments must be non-null.
bool BuildToken(ByteBuffer* work, ByteBuffer* keyText, const ProtocolRecord& record,
                MediaReader* media, QueryReader* queries, ErrorRecord* err);

}  // namespace vraxeg

#endif  // VRAXEG_DEVICE_SECURITY_TOKEN_H_
