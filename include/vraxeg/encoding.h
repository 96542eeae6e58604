/* Hex, base64, URL encodings and XorInterleave. A "text" result is a
 * malloc'd NUL-terminated block the caller frees with free(); a ByteBuffer
 * result is released with g_freeByte. Null is the only failure signal. No
 * state; any thread. */
#ifndef VRAXEG_ENCODING_H_
#define VRAXEG_ENCODING_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/export.h"

VRAXEG_BEGIN_C

/* HexEncode: 2 * length upper-case digits; null for null or length 0. */
VRAXEG_EXPORT char* _h_x_5_e_(const VoUInt8* bytes, int length);
/* HexEncodeText (two names): HexEncode of the text; null for "". */
VRAXEG_EXPORT char* _h_x_4_e_(const char* text);
VRAXEG_EXPORT char* _h_x_7_e_(const char* text);
/* HexAppend appends the upper-case digits of source to destination. */
VRAXEG_EXPORT void _h_x_6_e_(ByteBuffer* source, ByteBuffer* destination);
/* HexEncodeLower: lower-case digits; "" for an empty buffer. */
VRAXEG_EXPORT char* _h_x_0_e_(ByteBuffer* buffer);
/* HexDecode / HexDecodeText: one byte per valid pair of digits (either
 * case); an odd last character is ignored; null for no input. */
VRAXEG_EXPORT ByteBuffer* _h_x_9_e_(ByteBuffer* hexText);
VRAXEG_EXPORT ByteBuffer* _h_x_8_e_(const char* hexText);
/* Base64Encode: standard alphabet with padding, no line breaks. */
VRAXEG_EXPORT ByteBuffer* _h_x_2_e_(ByteBuffer* buffer);
/* Base64Decode skips CR, LF, TAB and space; null for fewer than four
 * characters or any character outside the alphabet. */
VRAXEG_EXPORT ByteBuffer* _h_x_3_e_(ByteBuffer* base64Text);
/* XorInterleave: a0, a0^b0, a1, a1^b1, ... then the longer text's rest
 * behind a TAB. */
VRAXEG_EXPORT ByteBuffer* _h_x_1_e_(const char* a, const char* b);
/* Urlencode keeps A-Z a-z 0-9 . - * _, turns a space into '+' and every
 * other byte into %XX. */
VRAXEG_EXPORT char* Urlencode(const char* text);
/* UrlencodeEnc: the same with a space as %20; null when enable is 0. */
VRAXEG_EXPORT char* UrlencodeEnc(const char* text, int enable);

VRAXEG_END_C

#endif /* VRAXEG_ENCODING_H_ */
