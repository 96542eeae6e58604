// Exported names of the digests and encodings; each forwards to the
// descriptive routine.
#include "crypto/encoding.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "vraxeg/digest.h"
#include "vraxeg/encoding.h"

extern "C" {

void _SaGMh__(const void* bytes, int length, VoUInt8* out) {
  vraxeg::Md5Digest(bytes, length, out);
}
void _SaGMi__(ByteBuffer* buffer, VoUInt8* out) { vraxeg::Sha1Digest(buffer, out); }
Sha1Context* _SaGMj__(Sha1Context* context) { return vraxeg::Sha1Reset(context); }
int _SaGMk__(Sha1Context* context) { return vraxeg::Sha1Result(context); }
void _SaGMl__(Sha1Context* context, const VoUInt8* bytes, unsigned int length) {
  vraxeg::Sha1Input(context, bytes, length);
}
char* _h_x_13_e_(ByteBuffer* buffer) { return vraxeg::Sha1Base64(buffer); }

// Gives upper-case digits, and null for an empty input as well as for null bytes.
char* _h_x_5_e_(const VoUInt8* bytes, int length) { return vraxeg::HexEncode(bytes, length); }
char* _h_x_4_e_(const char* text) { return vraxeg::HexEncodeText(text); }
// The second name of HexEncodeText.
char* _h_x_7_e_(const char* text) { return vraxeg::HexEncodeText(text); }
// Adds the digits after whatever destination already holds; source and destination may be the same
// buffer.
void _h_x_6_e_(ByteBuffer* source, ByteBuffer* destination) {
  vraxeg::HexAppend(source, destination);
}
// Differs from _h_x_5_e_ in more than letter case: an empty buffer gives an empty string here, not
// null.
char* _h_x_0_e_(ByteBuffer* buffer) { return vraxeg::HexEncodeLower(buffer); }
ByteBuffer* _h_x_9_e_(ByteBuffer* hexText) { return vraxeg::HexDecode(hexText); }
ByteBuffer* _h_x_8_e_(const char* hexText) { return vraxeg::HexDecodeText(hexText); }
ByteBuffer* _h_x_2_e_(ByteBuffer* buffer) { return vraxeg::Base64Encode(buffer); }
// Null covers malformed text as well as a null or too short input, so callers cannot tell these
// apart.
ByteBuffer* _h_x_3_e_(ByteBuffer* base64Text) { return vraxeg::Base64Decode(base64Text); }
ByteBuffer* _h_x_1_e_(const char* a, const char* b) { return vraxeg::XorInterleave(a, b); }
char* Urlencode(const char* text) { return vraxeg::Urlencode(text); }
// An enable of 0 gives null, not a copy of the text. Otherwise a space becomes %20, where
// Urlencode writes a plus sign.
char* UrlencodeEnc(const char* text, int enable) { return vraxeg::UrlencodeEnc(text, enable); }

}  // extern "C"
