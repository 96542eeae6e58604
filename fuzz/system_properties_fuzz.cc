// The host property file: the input is the file (a memory file that
// VRAXEG_SYSTEM_PROPERTIES names). Every property the library reads, and
// the keys the input itself names, read as the file format says, judged
// by a reading written here from the format alone: lines end at a line
// feed, one trailing carriage return is dropped; blank lines and lines
// whose first non-blank is '#' are skipped; the key is what stands before
// the first '=', blanks around it dropped; the value is the rest of the
// line, up to a 0 byte and at most 91 bytes; the last line wins. The
// property section then holds those values in its fields, zero-terminated,
// after its own length.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/owned.h"
#include "device/device_properties.h"
#include "fuzz_buffers.h"
#include "platform/system_property.h"

namespace {

namespace platform = vraxeg::platform;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

constexpr const char* kSectionProperties[] = {
    "ro.product.board",
    "ro.product.brand",
    "ro.product.device",
    "ro.build.display.id",
    "ro.build.version.incremental",
    "ro.product.manufacturer",
    "ro.product.model",
    "ro.product.name",
    "ro.build.version.release",
    "ro.build.version.sdk",
    "ro.build.tags",
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> Lines(std::string_view file) {
  std::vector<std::string_view> lines;
  while (!file.empty()) {
    const size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    file.remove_prefix(end + 1);
  }
  return lines;
}

std::string Expected(std::string_view file, std::string_view name) {
  std::string value;
  for (std::string_view line : Lines(file)) {
    const std::string_view lead = Trim(line);
    if (lead.empty() || lead.front() == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || Trim(line.substr(0, equals)) != name) continue;
    std::string_view found = line.substr(equals + 1);
    found = found.substr(0, found.find('\0'));
    value.assign(found.substr(0, platform::kSystemPropertyValueMax - 1));
  }
  return value;
}

std::string Get(const char* name) {
  char value[platform::kSystemPropertyValueMax];
  std::memset(value, 'x', sizeof(value));
  const int n = platform::SystemPropertyGet(name, value);
  Check(n >= 0 && n < platform::kSystemPropertyValueMax && value[n] == '\0' &&
            std::strlen(value) == static_cast<size_t>(n),
        "a value is a text of its length");
  return std::string(value, static_cast<size_t>(n));
}

int PropertyFile() {
  static const int fd = [] {
    const int made = memfd_create("build.prop", 0);
    if (made < 0) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(made);
    setenv(platform::kSystemPropertiesVariable, path.c_str(), 1);
    return made;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const int fd = PropertyFile();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  const std::string_view file(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> names(std::begin(kSectionProperties), std::end(kSectionProperties));
  // The keys of the input's first lines, as the format reads them.
  for (std::string_view line : Lines(file)) {
    if (names.size() >= std::size(kSectionProperties) + 4) break;
    const size_t equals = line.find('=');
    const std::string_view key = Trim(line.substr(0, equals));
    if (equals != std::string_view::npos && !key.empty() &&
        key.find('\0') == std::string_view::npos) {
      names.emplace_back(key);
    }
  }
  for (const std::string& name : names) {
    Check(Get(name.c_str()) == Expected(file, name), "a property reads as the file says");
  }

  vraxeg::ByteBufferPtr section(g_newByte());
  section->appendByte(section.get(), 'Z');
  vraxeg::AppendPropertySection(section.get());
  const std::string bytes = vraxeg::fuzz::Bytes(section.get());
  std::string want = "Z";
  for (size_t i = 0; i < std::size(kSectionProperties); ++i) {
    if (i == 5) want += std::string(4, '\0');  // no identifiers or address recorded
    want += Expected(file, kSectionProperties[i]) + '\0';
  }
  const size_t length = want.size() - 1 + 2;
  want.insert(1, {static_cast<char>((length >> 8) & 0xFF), static_cast<char>(length & 0xFF)});
  Check(bytes == want, "the section holds the values after its length");
  return 0;
}
