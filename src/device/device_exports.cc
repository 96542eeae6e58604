// The device subsystem's exported names, each forwarding to the routine the
// code calls. The Java-backed ones (the method records and what reads
// them) are jni/'s: jni/device_info_methods.cc.
#include "device/device_properties.h"
#include "device/security_body.h"
#include "vraxeg/device.h"

extern "C" {

// Like the other exports here, this adds C linkage and no logic: argument checks and return codes
// come from the vraxeg routine it calls.
int _D_E_VIdy_1f_nFo_(const char* name, char* value) {
  return vraxeg::GetSystemProperty(name, value);
}

int _D_E_VIdy_1g_nFo_(void) { return vraxeg::EmulatorProperty(); }

// The second argument is accepted and dropped, so its value cannot change the section.
void _D_E_VIdy_1e_nFo_(ByteBuffer* out, int /*ignored*/) { vraxeg::AppendPropertySection(out); }

// Returns 0 when the wlan0 file was opened, 1 when it was not, whether or not eth0 then opened,
// and -1 for bad arguments.
int _D_E_VIdy_1o_nFo_(char* destination, int size) {
  return vraxeg::ReadMacAddressFile(destination, size);
}

int _D_E_VIdy_1p_nFo_(char* destination, int size, const char* interfaceName) {
  return vraxeg::ReadMacAddressByIoctl(destination, size, interfaceName);
}

int _D_E_VIdy_1a_nFo_(VoResourceUsage* record) { return vraxeg::ReadResourceUsage(record); }

void _D_E_VIdy_1b_nFo_(const VoResourceUsage* record, ByteBuffer* out) {
  vraxeg::AppendUsageRecord(record, out);
}

// Hands back the pointer it was given, so null in means null out.
VoReservedRecord* _D_E_VIdy_1c_nFo_(VoReservedRecord* record) {
  return vraxeg::ClearReservedRecord(record);
}

void _D_E_VIdy_1d_nFo_(const VoReservedRecord* record, ByteBuffer* out) {
  vraxeg::AppendReservedRecord(record, out);
}

void _D_E_VIdy_1l_nFo_(const MediaRecord* record, ByteBuffer* out) {
  vraxeg::AppendMediaRecord(record, out);
}

// Returns 0 when both halves of suite name a cipher, otherwise -1.
int _E_S_Xdy_125_C_(int32_t suite) { return vraxeg::CheckSuite(suite); }

// Gives the binary size before Base64, so the final text is longer.
int _E_S_Xdy_130_C_(int32_t length, int32_t suite) { return vraxeg::SealedSize(length, suite); }

void GetSecBodyKey(ByteBuffer* key, ByteBuffer* keyText, int32_t suite, StoreQuery* query,
                   ErrorRecord* err) {
  vraxeg::AppendSecBodyKey(key, keyText, suite, query, err);
}

}  // extern "C"
