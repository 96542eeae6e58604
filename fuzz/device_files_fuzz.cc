// The device facts read from files and records. Byte 0 is the destination
// size (1 to 64) and selects which of the two address files exist; the
// rest is the address file's content, and also the bytes of a usage
// record, a media record and the device-information texts.
// Invariants: the address reader takes the first size - 1 bytes of the
// file it opens and ends them with a 0 byte, and touches nothing when it
// reads nothing or opens nothing; it says 0 for the first file only. The
// records come out as their fields big-endian, and the device-information
// section holds its fields, zero-terminated, after its own length.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/owned.h"
#include "device/device_properties.h"
#include "fuzz_buffers.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

constexpr char kMissing[] = "/nonexistent/class/net/wlan0/address";

// The address file: a memory file rewritten for each input.
const std::string& AddressFile() {
  static const std::string path = [] {
    const int fd = memfd_create("address", 0);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void WriteAddressFile(const std::string& content) {
  const int fd = open(AddressFile().c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    std::abort();
  }
  close(fd);
}

void CheckAddressFile(int size, int which, const std::string& content) {
  WriteAddressFile(content);
  const char* primary = which == 1 ? kMissing : AddressFile().c_str();
  const char* fallback = which == 0 ? kMissing : AddressFile().c_str();
  if (which == 3) primary = fallback = kMissing;
  char destination[80];
  std::memset(destination, 0x5A, sizeof(destination));
  const int result = vraxeg::ReadMacAddressFileFrom(destination, size, primary, fallback);
  const bool opened = which != 3;
  Check(result == (which == 0 || which == 2 ? 0 : 1), "0 exactly for the first file");
  const size_t n = opened ? std::min(content.size(), static_cast<size_t>(size - 1)) : 0;
  std::string want(sizeof(destination), static_cast<char>(0x5A));
  if (n > 0) {
    want.replace(0, n, content, 0, n);
    want[n] = '\0';
  }
  Check(std::string(destination, sizeof(destination)) == want,
        "the first size - 1 bytes and a 0 byte, nothing else");
}

uint32_t BigEndian32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 |
         static_cast<uint8_t>(bytes[at + 3]);
}

template <typename T>
T Fill(const std::string& bytes) {
  T record;
  std::memset(&record, 0, sizeof(record));
  std::memcpy(&record, bytes.data(), std::min(sizeof(record), bytes.size()));
  return record;
}

void CheckRecords(const std::string& rest) {
  const VoResourceUsage usage = Fill<VoResourceUsage>(rest);
  vraxeg::ByteBufferPtr out(g_newByte());
  vraxeg::AppendUsageRecord(&usage, out.get());
  const std::string bytes = vraxeg::fuzz::Bytes(out.get());
  Check(bytes.size() == vraxeg::kUsageRecordBytes, "72 bytes of usage");
  long words[18];
  static_assert(sizeof(words) == sizeof(usage));
  std::memcpy(words, &usage, sizeof(words));
  for (size_t i = 0; i < 18; ++i) {
    Check(BigEndian32(bytes, 4 * i) == static_cast<uint32_t>(words[i]), "usage words in order");
  }

  const MediaRecord media = Fill<MediaRecord>(rest);
  out->clear(out.get());
  vraxeg::AppendMediaRecord(&media, out.get());
  const std::string mediaBytes = vraxeg::fuzz::Bytes(out.get());
  Check(mediaBytes.size() == vraxeg::kMediaRecordBytes &&
            BigEndian32(mediaBytes, 0) == static_cast<uint32_t>(media.availableInternalMemory) &&
            BigEndian32(mediaBytes, 4) == static_cast<uint32_t>(media.totalInternalMemory) &&
            std::memcmp(mediaBytes.data() + 8, &media.alarmVolume, 12) == 0,
        "the media record's integers big-endian, then its bytes");
}

// Fields cut from the input at its 0 bytes (Java texts hold none).
class InputFields final : public vraxeg::DeviceInfoReader {
 public:
  InputFields(const std::string& rest, bool ready) : ready_(ready) {
    size_t start = 0;
    for (size_t i = 0; i < vraxeg::kDeviceInfoFields; ++i) {
      const size_t end = std::min(rest.find('\0', start), rest.size());
      fields_.push_back(start < rest.size() ? rest.substr(start, end - start) : "");
      start = end + 1;
    }
  }
  bool Ready() override { return ready_; }
  void AppendField(size_t field, ByteBuffer* out) override {
    out->append(out, reinterpret_cast<const VoUInt8*>(fields_[field].data()),
                static_cast<int>(fields_[field].size()));
  }
  const std::vector<std::string>& fields() const { return fields_; }

 private:
  bool ready_;
  std::vector<std::string> fields_;
};

void CheckDeviceInfoSection(const std::string& rest, bool ready) {
  InputFields reader(rest, ready);
  vraxeg::ByteBufferPtr out(g_newByte());
  out->appendByte(out.get(), 'Z');
  vraxeg::AppendDeviceInfoSection(&reader, out.get());
  std::string want;
  for (const std::string& field : reader.fields()) want += (ready ? field : "") + '\0';
  const size_t length = (want.size() + 2) & 0xFFFF;
  want = std::string("Z") + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) +
         want;
  Check(vraxeg::fuzz::Bytes(out.get()) == want, "the section holds its fields after its length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 128 * 1024) return 0;
  const int destinationSize = 1 + (data[0] & 63);
  const int which = data[0] >> 6;  // 0 first file, 1 second, 2 both, 3 none
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckAddressFile(destinationSize, which, rest);
  CheckRecords(rest);
  CheckDeviceInfoSection(rest, (data[0] & 1) != 0);
  return 0;
}
