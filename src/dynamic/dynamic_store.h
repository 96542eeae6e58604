// The dynamic data store: typed values kept as value texts, encrypted
// under the device texts and handed to the Preferences under storage keys
// "<key>%<type tag>". DynamicPut and DynamicGet move one value text; the
// typed operations below are what the twelve native methods of
// CImplDynamicData run once their frame has checked the arguments and
// initialised.
//
// Every operation writes err (non-null) and returns the method's result:
// the record's code for a put, the value or the type's default for a get.
// Value texts and decrypted values are wiped when released.
//
// Threads: any; the Preferences serialise their own storage.
#ifndef VRAXEG_DYNAMIC_DYNAMIC_STORE_H_
#define VRAXEG_DYNAMIC_DYNAMIC_STORE_H_

#include <cstddef>
#include <cstdint>

#include "core/secret.h"
#include "dynamic/preferences.h"
#include "dynamic/value_text.h"
#include "vraxeg/error_record.h"

namespace vraxeg {

constexpr size_t kDynamicEntryTagLength = 17;

// DynamicPut stores valueText under the preferences' key for typeTag:
// encrypted with EncryptWithDerivedKey (slot 9) under the device texts
// (slot 35), handed to preferences->SetString. Failures in err: tag
// kDynamicPutTag -2 extra 1, 3, 4 (preferences, value text, type tag
// missing), -209 (no storage key; a failure JoinKey reported stands as it
// was), -4 extra 1..4 (buffer), -210 (IMEI or IMSI empty), -213 (no
// encryption routine), -27, -44 (the sealed text not handed over); the
// encryption's failures; tag kDynamicPutCallTag -32 (no storage), -31 (no
// SetString). Once SetString was called the record is reset under
// kDynamicPutCallTag, whatever the storage did.
void DynamicPut(Preferences* preferences, const char* valueText, const char* typeTag,
                ErrorRecord* err);

// DynamicGet returns the value text stored under the preferences' key for
// typeTag, or null with a failure in err: tag kDynamicGetTag -2 extra 1, 3
// (preferences, type tag missing), -209 extra 1, -4 extra 1..4, -210
// extra 1, -33 (stored characters unreadable), -213, -27, -206 (the text
// decrypts to nothing); the decryption's failures; tag kDynamicGetCallTag
// -32, -31, -212 (nothing stored, or the read failed: no such value).
SecretText DynamicGet(Preferences* preferences, const char* typeTag, ErrorRecord* err);

// Puts. PutTextValue stores a value text already made (a String's
// characters, an array's hex); a null text stores nothing and returns the
// code its making left in err. The others make the text first (failures
// -201, -202, -203 under their tags; -4 under kDynamicPutTag for the
// boolean's).
int PutTextValue(Preferences* preferences, DynamicType type, const char* text, ErrorRecord* err);
int PutIntValue(Preferences* preferences, int32_t value, ErrorRecord* err);
int PutFloatValue(Preferences* preferences, float value, ErrorRecord* err);
int PutBooleanValue(Preferences* preferences, uint8_t value, ErrorRecord* err);
int PutLongValue(Preferences* preferences, int64_t value, ErrorRecord* err);

// Gets. GetTextValue returns the value text of the type, or null with
// DynamicGet's failure (VO_NO_VALUE_TEXT under tag should it report
// none). The typed gets convert that text as value_text.h reads it and
// return the type's default without one; the boolean fails with
// VO_BOOLEAN_TEXT_INVALID for a text that starts neither '1' nor '0', the
// byte array with VO_BYTE_ARRAY_TEXT_INVALID (tag kGetByteArrayTag, null)
// for a text that is not pairs of hex digits.
SecretText GetTextValue(Preferences* preferences, DynamicType type, const char* tag,
                        ErrorRecord* err);
int32_t GetIntValue(Preferences* preferences, ErrorRecord* err);
float GetFloatValue(Preferences* preferences, ErrorRecord* err);
int64_t GetLongValue(Preferences* preferences, ErrorRecord* err);
bool GetBooleanValue(Preferences* preferences, ErrorRecord* err);
SecretBuffer GetByteArrayValue(Preferences* preferences, ErrorRecord* err);

}  // namespace vraxeg

#endif  // VRAXEG_DYNAMIC_DYNAMIC_STORE_H_
