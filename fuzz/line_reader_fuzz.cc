// Feeds arbitrary bytes to the buffer line reader and to Map::loadBuffer.
// Invariants: the lines read back, with the byte that ended each, rebuild
// the input exactly; and the Map holds exactly the pairs of an independent
// parse of the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vraxeg/file_io.h"
#include "vraxeg/map.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

std::string CText(const std::string& s) { return s.substr(0, s.find('\0')); }

// Lines end at LF, or at 0xFF (the buffer stream's end marker), or at the
// end of the data; loading stops at the first empty line.
Pairs ReferencePairs(const std::string& in) {
  Pairs pairs;
  size_t start = 0;
  while (start < in.size()) {
    const size_t end = in.find_first_of(std::string("\n\xFF", 2), start);
    const std::string line = in.substr(start, end == std::string::npos ? end : end - start);
    if (line.empty()) break;
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) {
      pairs.emplace_back(CText(line.substr(0, tab)), CText(line.substr(tab + 1)));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  ByteBuffer* source = g_newByteSize(static_cast<int>(size));
  if (source == nullptr) return 0;
  source->append(source, data, static_cast<int>(size));

  BufferReadStream* stream = g_newBufferRStream(source);
  ByteBuffer* line = g_newByte();
  Check(stream != nullptr && line != nullptr, "allocation");
  std::string rebuilt;
  while (stream->position < stream->buffer->length) {
    const int before = stream->position;
    line->clear(line);
    const int n = stream->readLine(stream, line);
    Check(n == line->length, "readLine count equals the bytes appended");
    Check(n >= 0, "readLine never fails on a buffer");
    rebuilt.append(reinterpret_cast<const char*>(line->data), static_cast<size_t>(n));
    const int consumed = stream->position - before;
    if (consumed == n + 1) {
      // One terminator was consumed: it must be LF or 0xFF and no earlier byte.
      const VoUInt8 end = stream->buffer->data[stream->position - 1];
      Check(end == '\n' || end == 0xFF, "line ends at LF or 0xFF");
      Check(std::memchr(line->data, '\n', static_cast<size_t>(n)) == nullptr &&
                std::memchr(line->data, 0xFF, static_cast<size_t>(n)) == nullptr,
            "no terminator inside a line");
      rebuilt.push_back(static_cast<char>(end));
    } else {
      Check(consumed == n && stream->position == stream->buffer->length,
            "only the last line lacks a terminator");
    }
  }
  line->clear(line);
  Check(stream->readLine(stream, line) == 0 && line->length == 0, "0 at the very end");
  Check(rebuilt == input, "lines rebuild the input");
  g_freeByte(line);
  g_freeBufferRStream(&stream);

  Map* map = g_newMap();
  Check(map != nullptr, "allocation");
  map->loadBuffer(map, source);
  Pairs loaded;
  for (int i = 0; i < map->count; ++i)
    loaded.emplace_back(map->keyAt(map, i), map->valueAt(map, i));
  Check(loaded == ReferencePairs(input), "loaded pairs equal the reference parse");
  Check(source->length == static_cast<int>(size) && std::memcmp(source->data, data, size) == 0,
        "loadBuffer leaves its bytes alone");
  g_freeMap(&map);
  g_freeByte(source);
  return 0;
}
