// Reading a ProtocalEntry into its native form (device/security_body.h).
#ifndef VRAXEG_JNI_PROTOCOL_ENTRY_H_
#define VRAXEG_JNI_PROTOCOL_ENTRY_H_

#include <jni.h>

#include "device/security_body.h"

namespace vraxeg {

// ReadProtocolEntry reads "ep" into suite (kNoSuite without the field) and
// the first three characters of "v" into versionPrefix, left-padded with
// '0' when "v" is shorter. The field identifiers cached at initialisation
// are used when ready, else they are looked up on the object's class.
// Returns -1 when "v" is null (or for a null argument), 0 otherwise; without
// a "v" field the prefix is left as it was. No exception is left pending.
int ReadProtocolEntry(ProtocolRecord* record, JNIEnv* env, jobject entry);

}  // namespace vraxeg

#endif  // VRAXEG_JNI_PROTOCOL_ENTRY_H_
