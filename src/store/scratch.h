// Scratch: a zeroed work area for decoding items, on the stack up to a
// size fixed at compile time and on the heap beyond, wiped when it goes.
// One object belongs to one thread.
#ifndef VRAXEG_STORE_SCRATCH_H_
#define VRAXEG_STORE_SCRATCH_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/secret.h"

namespace vraxeg {

// Items are short: the 6-bit text's bytes and the output block live on
// the stack up to these sizes, on the heap beyond.
constexpr size_t kStackDecoded = 768;
constexpr size_t kStackBlock = 4 * kStackDecoded;

// Scratch<kInline>(n) holds n zero bytes; get() is null when n exceeds
// kInline and the heap has no room.
template <size_t kInline>
class Scratch {
 public:
  explicit Scratch(size_t n) : size_(n) {
    if (n <= kInline) {
      std::memset(inline_, 0, n);
      data_ = inline_;
    } else {
      data_ = static_cast<uint8_t*>(std::calloc(n, 1));
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (data_ == nullptr) return;
    SecureWipe(data_, size_);
    if (data_ != inline_) std::free(data_);
  }
  uint8_t* get() { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  uint8_t* data_;
  uint8_t inline_[kInline];
};

}  // namespace vraxeg

#endif  // VRAXEG_STORE_SCRATCH_H_
