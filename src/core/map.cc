#include "vraxeg/map.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/append_text.h"
#include "core/slots.h"
#include "vraxeg/file_io.h"
#include "vraxeg/global_name.h"

namespace {

using vraxeg::AppendText;

constexpr int kInitialSlots = 100;
constexpr int kGrowthSlots = 10;
constexpr VoUInt8 kTab = 9;

void FreeEntry(MapEntry* entry) {
  if (entry == nullptr) return;
  std::free(entry->key);
  std::free(entry->value);
  std::free(entry);
}

bool HasPair(const Map* self, int index) {
  return index >= 0 && index < self->count && index < self->capacity && self->entries != nullptr &&
         self->entries[index] != nullptr;
}

bool GrowSlots(Map* self) {
  if (self->capacity > INT_MAX - kGrowthSlots) return false;
  const int wanted = self->capacity + kGrowthSlots;
  auto* slots = static_cast<MapEntry**>(
      std::realloc(self->entries, static_cast<size_t>(wanted) * sizeof(MapEntry*)));
  if (slots == nullptr) return false;
  for (int i = self->capacity; i < wanted; ++i) slots[i] = nullptr;
  self->entries = slots;
  self->capacity = wanted;
  return true;
}

void Put(Map* self, const char* key, const char* value) {
  if (self == nullptr || key == nullptr || value == nullptr) return;
  if (self->count < 0 || self->count > self->capacity) return;
  if (self->count == self->capacity && !GrowSlots(self)) return;
  auto* entry = static_cast<MapEntry*>(std::calloc(1, sizeof(MapEntry)));
  if (entry == nullptr) return;
  entry->key = strdup(key);
  entry->value = strdup(value);
  if (entry->key == nullptr || entry->value == nullptr) {
    FreeEntry(entry);
    return;
  }
  self->entries[self->count++] = entry;
}

const char* ValueAt(Map* self, int index) {
  if (self == nullptr || !HasPair(self, index)) return nullptr;
  return self->entries[index]->value;
}

const char* KeyAt(Map* self, int index) {
  if (self == nullptr || !HasPair(self, index)) return nullptr;
  return self->entries[index]->key;
}

const char* Get(Map* self, const char* key) {
  if (self == nullptr || key == nullptr) return nullptr;
  for (int i = 0; i < self->count; ++i) {
    if (HasPair(self, i) && std::strcmp(self->entries[i]->key, key) == 0) {
      return self->entries[i]->value;
    }
  }
  return nullptr;
}

void Clear(Map* self) {
  if (self == nullptr || self->entries == nullptr) return;
  for (int i = 0; i < self->count && i < self->capacity; ++i) {
    FreeEntry(self->entries[i]);
    self->entries[i] = nullptr;
  }
  self->count = 0;
}

MapEntry** EntryArray(Map* self) { return self == nullptr ? nullptr : self->entries; }

void PutAll(Map* self, Map* other) {
  if (self == nullptr || other == nullptr) return;
  // Taken once, so putAll of a Map into itself copies each pair once
  // instead of chasing its own growing count.
  const int pairs = other->count;
  for (int i = 0; i < pairs; ++i) {
    if (HasPair(other, i)) self->put(self, other->entries[i]->key, other->entries[i]->value);
  }
}

// JSON escape of one byte, or null when it is written as it is.
const char* EscapeOf(unsigned char c, char (&scratch)[7]) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (c >= 0x20) return nullptr;
  static constexpr char kHex[] = "0123456789abcdef";
  scratch[0] = '\\';
  scratch[1] = 'u';
  scratch[2] = '0';
  scratch[3] = '0';
  scratch[4] = kHex[c >> 4];
  scratch[5] = kHex[c & 0xF];
  scratch[6] = '\0';
  return scratch;
}

long long EscapedLength(const char* text) {
  long long n = 0;
  char scratch[7];
  for (const char* p = text; *p != '\0'; ++p) {
    const char* escape = EscapeOf(static_cast<unsigned char>(*p), scratch);
    n += escape == nullptr ? 1 : static_cast<long long>(std::strlen(escape));
  }
  return n;
}

void AppendEscaped(ByteBuffer* out, const char* text) {
  char scratch[7];
  for (const char* p = text; *p != '\0'; ++p) {
    const char* escape = EscapeOf(static_cast<unsigned char>(*p), scratch);
    if (escape == nullptr) {
      out->appendByte(out, static_cast<unsigned char>(*p));
    } else {
      AppendText(out, escape);
    }
  }
}

char* ToJson(Map* self) {
  if (self == nullptr) return nullptr;
  ByteBuffer* out = g_newByteSize(2);
  if (out == nullptr) return nullptr;
  // Reserve the whole text up front so that no append can fail halfway.
  long long needed = 2;
  for (int i = 0; i < self->count; ++i) {
    if (!HasPair(self, i)) continue;
    needed += 6 + EscapedLength(self->entries[i]->key) + EscapedLength(self->entries[i]->value);
  }
  if (needed > INT_MAX - 200 || out->grow(out, static_cast<int>(needed)) != 0) {
    g_freeByte(out);
    return nullptr;
  }
  if (self->count <= 0) {
    AppendText(out, "{}");
  } else {
    AppendText(out, "{");
    bool first = true;
    for (int i = 0; i < self->count; ++i) {
      if (!HasPair(self, i)) continue;
      if (!first) AppendText(out, ",");
      first = false;
      AppendText(out, "\"");
      AppendEscaped(out, self->entries[i]->key);
      AppendText(out, "\":\"");
      AppendEscaped(out, self->entries[i]->value);
      AppendText(out, "\"");
    }
    AppendText(out, "}");
  }
  char* text = out->toCString(out);
  g_freeByte(out);
  return text;
}

// Adds one pair per "key TAB value" line until the reader returns 0 or
// less, which is the first empty line or the end of the data.
template <typename Stream>
void LoadLines(Map* self, Stream* stream) {
  ByteBuffer* line = g_newByte();
  if (line == nullptr) return;
  while (stream->readLine(stream, line) > 0) {
    const int tab = line->indexOf(line, 0, kTab);
    if (tab >= 0) {
      const int length = line->length;
      line->setByte(line, tab, 0);
      line->appendByte(line, 0);
      if (line->length != length + 1) break;  // no room for the terminator
      const char* text = reinterpret_cast<const char*>(line->data);
      self->put(self, text, text + tab + 1);
    }
    line->clear(line);
  }
  g_freeByte(line);
}

void LoadFile(Map* self, const char* path, int mode) {
  if (self == nullptr || path == nullptr) return;
  FileReadStream* stream = g_newFileRStreamMode(path, mode);
  if (stream == nullptr) return;
  LoadLines(self, stream);
  g_freeFileRStream(&stream);
}

void LoadBuffer(Map* self, ByteBuffer* bytes) {
  if (self == nullptr || bytes == nullptr) return;
  const auto newStream = vraxeg::Slot<VO_SLOT_NEW_BUFFER_RSTREAM>();
  const auto freeStream = vraxeg::Slot<VO_SLOT_FREE_BUFFER_RSTREAM>();
  if (newStream == nullptr || freeStream == nullptr) return;
  BufferReadStream* stream = newStream(bytes);
  if (stream == nullptr) return;
  LoadLines(self, stream);
  freeStream(&stream);
}

}  // namespace

extern "C" {

Map* g_newMap(void) {
  auto* map = static_cast<Map*>(std::calloc(1, sizeof(Map)));
  if (map == nullptr) return nullptr;
  map->entries = static_cast<MapEntry**>(std::calloc(kInitialSlots, sizeof(MapEntry*)));
  if (map->entries == nullptr) {
    std::free(map);
    return nullptr;
  }
  map->capacity = kInitialSlots;
  map->count = 0;
  map->put = Put;
  map->valueAt = ValueAt;
  map->keyAt = KeyAt;
  map->get = Get;
  map->clear = Clear;
  map->entryArray = EntryArray;
  map->putAll = PutAll;
  map->toJson = ToJson;
  map->loadFile = LoadFile;
  map->loadBuffer = LoadBuffer;
  return map;
}

void g_freeMap(Map** map) {
  if (map == nullptr || *map == nullptr) return;
  Clear(*map);
  std::free((*map)->entries);
  std::free(*map);
  *map = nullptr;
}

}  // extern "C"
