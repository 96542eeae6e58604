#include "platform/system_property.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

// MatchLine: true, with the value part of line in *value, when its key is
// name. A line comes with its length, so a 0 byte in it is one of its bytes
// and cannot end the line early.
bool MatchLine(std::string_view line, std::string_view name, std::string_view* value) {
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  if (start == line.size() || line[start] == '#') return false;
  const size_t equals = line.find('=', start);
  if (equals == std::string_view::npos) return false;
  size_t keyEnd = equals;
  while (keyEnd > start && IsBlank(line[keyEnd - 1])) --keyEnd;
  if (line.substr(start, keyEnd - start) != name) return false;
  *value = line.substr(equals + 1);
  return true;
}

}  // namespace

int SystemPropertyGet(const char* name, char* value) {
  if (name == nullptr || value == nullptr) return -1;
  value[0] = '\0';
  const char* path = std::getenv(kSystemPropertiesVariable);
  if (path == nullptr || path[0] == '\0') return 0;
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return 0;

  int length = 0;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t read;
  while ((read = getline(&line, &capacity, file)) >= 0) {
    std::string_view text(line, static_cast<size_t>(read));
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    std::string_view found;
    if (MatchLine(text, name, &found)) {
      // The value is a text: a 0 byte ends it.
      const size_t n = std::min(
          {found.find('\0'), found.size(), static_cast<size_t>(kSystemPropertyValueMax - 1)});
      std::memcpy(value, found.data(), n);
      value[n] = '\0';
      length = static_cast<int>(n);
    }
  }
  std::free(line);
  std::fclose(file);
  return length;
}

#endif

}  // namespace vraxeg::platform
