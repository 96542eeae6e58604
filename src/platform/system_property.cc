#include "platform/system_property.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__ANDROID__)
#include <sys/system_properties.h>
#endif

namespace vraxeg::platform {

#if defined(__ANDROID__)

int SystemPropertyGet(const char* name, char* value) {
  if (name == nullptr || value == nullptr) return -1;
  return __system_property_get(name, value);
}

#else

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// MatchLine returns the value part of line when its key is name, else null.
const char* MatchLine(char* line, const char* name, size_t nameLength) {
  while (IsBlank(*line)) ++line;
  if (*line == '#' || *line == '\0') return nullptr;
  char* equals = std::strchr(line, '=');
  if (equals == nullptr) return nullptr;
  char* keyEnd = equals;
  while (keyEnd > line && IsBlank(keyEnd[-1])) --keyEnd;
  if (static_cast<size_t>(keyEnd - line) != nameLength ||
      std::strncmp(line, name, nameLength) != 0) {
    return nullptr;
  }
  return equals + 1;
}

}  // namespace

int SystemPropertyGet(const char* name, char* value) {
  if (name == nullptr || value == nullptr) return -1;
  value[0] = '\0';
  const char* path = std::getenv(kSystemPropertiesVariable);
  if (path == nullptr || path[0] == '\0') return 0;
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return 0;

  const size_t nameLength = std::strlen(name);
  int length = 0;
  char line[1024];
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    const bool whole = std::strchr(line, '\n') != nullptr;
    line[std::strcspn(line, "\r\n")] = '\0';
    const char* found = MatchLine(line, name, nameLength);
    if (found != nullptr) {
      size_t n = std::strlen(found);
      if (n > static_cast<size_t>(kSystemPropertyValueMax - 1)) {
        n = static_cast<size_t>(kSystemPropertyValueMax - 1);
      }
      std::memcpy(value, found, n);
      value[n] = '\0';
      length = static_cast<int>(n);
    }
    // The rest of an over-long line is not a line of its own.
    if (!whole) {
      int c;
      while ((c = std::fgetc(file)) != EOF && c != '\n') {
      }
    }
  }
  std::fclose(file);
  return length;
}

#endif

}  // namespace vraxeg::platform
