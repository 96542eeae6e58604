// Hex, base64 and URL encodings and XorInterleave. Text results are
// malloc'd and NUL-terminated (the caller frees them with free());
// ByteBuffer results are new buffers the caller releases with g_freeByte.
// Null is the only failure signal. No state; any thread.
#ifndef VRAXEG_CRYPTO_ENCODING_H_
#define VRAXEG_CRYPTO_ENCODING_H_

#include <cstddef>
#include <cstdint>

#include "vraxeg/byte_buffer.h"

namespace vraxeg {

// HexEncode returns the 2 * length upper-case digits of the bytes, or null
// for null bytes, a length <= 0 or a failed allocation.
char* HexEncode(const VoUInt8* bytes, int length);

// HexUpperInto writes the 2 * n upper-case digits of the bytes to out
// (no terminator): HexEncode's digits without the allocation.
void HexUpperInto(const VoUInt8* bytes, size_t n, char* out);

// HexEncodeText is HexEncode of the text's strlen bytes: null for a null or
// empty text.
char* HexEncodeText(const char* text);

// HexAppend appends the upper-case digits of source's bytes to destination
// with one call of destination's append. Nothing for a null argument or an
// empty source. Source is not changed (it may be destination itself).
void HexAppend(ByteBuffer* source, ByteBuffer* destination);

// HexEncodeLower returns the lower-case digits of the buffer's bytes; the
// empty text for an empty buffer, null for a null buffer or a failed
// allocation.
char* HexEncodeLower(ByteBuffer* buffer);

// HexDecode decodes the buffer's bytes taken as hex characters; HexDecodeText
// decodes a text. The result has capacity count / 2 + 1 and one byte per
// valid pair: pair k, when both characters are hex digits of either case,
// gives byte k. A pair that is not two hex digits adds nothing to length and
// leaves 0 at its position. An odd last character is ignored (one character
// gives an empty buffer). Null for a null argument, no characters, or a
// failed allocation.
ByteBuffer* HexDecode(ByteBuffer* hexText);
ByteBuffer* HexDecodeText(const char* hexText);

// Base64Encode returns the standard base64 text (with '=' padding, no line
// breaks) of the buffer's bytes in a buffer of capacity
// ((length + 2) * 4) / 3. An empty buffer gives an empty buffer; null for a
// null buffer or a failed allocation.
ByteBuffer* Base64Encode(ByteBuffer* buffer);

// Base64EncodeInto writes Base64Encode's text of n bytes to out, which holds
// Base64TextLength(n) characters (no terminator), and returns that length.
constexpr size_t Base64TextLength(size_t n) { return (n + 2) / 3 * 4; }
size_t Base64EncodeInto(const VoUInt8* in, size_t n, char* out);

// Base64Decode decodes base64 text, skipping CR, LF, TAB and space anywhere.
// The result has capacity (length / 4) * 3 and is never written beyond it.
// An incomplete last group without padding is dropped. Null for a null
// buffer, fewer than four characters, a character outside the alphabet
// (an '=' inside the data included), or padding that does not fit the data
// (one '=' needs three pending characters, two '=' need two; more than two,
// or padding with nothing before it, is refused).
ByteBuffer* Base64Decode(ByteBuffer* base64Text);

// Base64DecodeInto is Base64Decode over length characters into out, which
// holds (length / 4) * 3 bytes: the count written, or -1 where
// Base64Decode gives null.
long Base64DecodeInto(const uint8_t* in, size_t length, VoUInt8* out);

// XorInterleave returns a0, a0^b0, a1, a1^b1, ... for the common length;
// then, for a longer b, TAB and b's rest; for a longer a, a's next byte,
// TAB and a's rest. Null for a null text or a failed allocation.
ByteBuffer* XorInterleave(const char* a, const char* b);

// Urlencode keeps A-Z a-z 0-9 and ".-*_", turns a space into '+' and every
// other byte into '%' and two upper-case hex digits. Null for a null text or
// a failed allocation.
char* Urlencode(const char* text);

// UrlencodeEnc is Urlencode with a space as "%20"; null when enable is 0,
// the text is null or an allocation fails.
char* UrlencodeEnc(const char* text, int enable);

}  // namespace vraxeg

#endif  // VRAXEG_CRYPTO_ENCODING_H_
