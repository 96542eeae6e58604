// A tour of the runtime as a co-loaded component sees it: a Map loaded
// from configuration lines and rendered as JSON, the JSON compressed into
// the length-prefixed format and restored, and digests and encodings of it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vraxeg/vraxeg.h"

namespace {

void Print(const char* label, const char* text) { std::printf("%-28s %s\n", label, text); }

void PrintBytes(const char* label, const VoUInt8* bytes, int count) {
  char* hex = _h_x_5_e_(bytes, count);
  Print(label, hex != nullptr ? hex : "(none)");
  std::free(hex);
}

}  // namespace

int main() {
  const char kLines[] = "appKey\t21646297\n"
                        "ttid\t600000@kit_android_1.1.1\n"
                        "greeting\tsay \"hi\"\tand wave\n";
  ByteBuffer* lines = g_newByte();
  lines->append(lines, reinterpret_cast<const VoUInt8*>(kLines),
                static_cast<int>(std::strlen(kLines)));

  Map* map = g_newMap();
  map->loadBuffer(map, lines);
  std::printf("loaded %d pairs; ttid = %s\n", map->count, map->get(map, "ttid"));
  char* json = map->toJson(map);
  Print("as JSON:", json);

  ByteBuffer* plain = g_newByte();
  plain->append(plain, reinterpret_cast<const VoUInt8*>(json), static_cast<int>(std::strlen(json)));
  ByteBuffer* packed = g_newByte();
  _D_E_VIdy_1q_nFo_(plain, packed);
  std::printf("compressed %d bytes into %d (4-byte length + zlib stream)\n", plain->length,
              packed->length);
  ByteBuffer* restored = nullptr;
  const int rc = _D_E_VIdy_1s_nFo_(packed, &restored);
  const bool same = rc == 0 && restored->length == plain->length &&
                    std::memcmp(restored->data, plain->data, static_cast<size_t>(plain->length)) ==
                        0;
  std::printf("restored: %s\n", same ? "identical" : "MISMATCH");

  VoUInt8 md5[16];
  _SaGMh__(plain->data, plain->length, md5);
  PrintBytes("MD5 of the JSON:", md5, 16);
  VoUInt8 sha1[20];
  _SaGMi__(plain, sha1);
  PrintBytes("SHA-1 of the JSON:", sha1, 20);
  char* sha1b64 = _h_x_13_e_(plain);
  Print("SHA-1 as base64:", sha1b64);
  ByteBuffer* b64 = _h_x_2_e_(packed);
  char* b64text = b64 != nullptr ? b64->toCString(b64) : nullptr;
  Print("compressed, base64:", b64text != nullptr ? b64text : "(none)");
  char* url = Urlencode(map->get(map, "greeting"));
  Print("greeting, URL-encoded:", url);

  std::free(url);
  std::free(b64text);
  g_freeByte(b64);
  std::free(sha1b64);
  g_freeByte(restored);
  g_freeByte(packed);
  g_freeByte(plain);
  std::free(json);
  g_freeMap(&map);
  g_freeByte(lines);
  return same ? 0 : 1;
}
