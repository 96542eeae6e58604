// Small helpers shared by the native test suites.
#ifndef VRAXEG_TESTS_SUPPORT_TEST_SUPPORT_H_
#define VRAXEG_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "core/owned.h"
#include "vraxeg/byte_buffer.h"
#include "vraxeg/global_name.h"

namespace vraxeg::test {

// Bytes returns the bytes a buffer holds.
inline std::string Bytes(const ByteBuffer* bb) {
  return std::string(reinterpret_cast<const char*>(bb->data), static_cast<size_t>(bb->length));
}

// BufferOf returns a new buffer holding bytes, built through its members.
inline ByteBufferPtr BufferOf(std::string_view bytes) {
  ByteBufferPtr bb = NewByteBuffer();
  bb->append(bb.get(), reinterpret_cast<const VoUInt8*>(bytes.data()),
             static_cast<int>(bytes.size()));
  return bb;
}

// TakeText frees a text result and returns it, or "<null>".
inline std::string TakeText(char* text) {
  CText owned(text);
  return owned == nullptr ? std::string("<null>") : std::string(owned.get());
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// TempDir makes a unique directory under /tmp and removes it with all it
// holds when it goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/vraxeg-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// SlotSwap puts replacement into one GlobalName slot for its lifetime, so a
// test can redirect the library's own calls through that slot.
class SlotSwap {
 public:
  SlotSwap(VoGlobalSlot slot, VoSlot replacement) : slot_(slot), saved_(GlobalName[slot]) {
    GlobalName[slot] = replacement;
  }
  // Any routine pointer, typed as its slot's routine or not.
  template <typename Fn>
  requires std::is_function_v<std::remove_pointer_t<Fn>> SlotSwap(VoGlobalSlot slot, Fn replacement)
      : SlotSwap(slot, reinterpret_cast<VoSlot>(replacement)) {}
  ~SlotSwap() { GlobalName[slot_] = saved_; }
  SlotSwap(const SlotSwap&) = delete;
  SlotSwap& operator=(const SlotSwap&) = delete;

 private:
  VoGlobalSlot slot_;
  VoSlot saved_;
};

}  // namespace vraxeg::test

#endif  // VRAXEG_TESTS_SUPPORT_TEST_SUPPORT_H_
