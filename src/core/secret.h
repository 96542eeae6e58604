// Secret-bearing memory: keys, secrets, device texts and decrypted values
// are wiped before their storage goes back to the allocator. A buffer or
// text that held one is owned by SecretBuffer or SecretText; what lives on
// the stack or in a std::vector is wiped with SecureWipe before it goes.
//
// A plain memset before free() is no wipe: the optimiser drops it as a
// dead store. Never write a deleter of your own for such memory.
#ifndef VRAXEG_CORE_SECRET_H_
#define VRAXEG_CORE_SECRET_H_

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vraxeg/byte_buffer.h"

namespace vraxeg {

// SecureWipe zeroes n bytes at p in a way the optimiser cannot drop as a
// dead store, even right before the memory is freed. p must be valid for
// n bytes (non-null).
inline void SecureWipe(void* p, size_t n) {
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// SecretBufferDeleter zeroes the buffer's whole block (capacity bytes: a
// cleared or shortened buffer still holds old bytes past its length), then
// releases it with g_freeByte. Null, and a buffer without a block, are
// accepted.
struct SecretBufferDeleter {
  void operator()(ByteBuffer* bb) const {
    if (bb != nullptr && bb->data != nullptr && bb->capacity > 0) {
      SecureWipe(bb->data, static_cast<size_t>(bb->capacity));
    }
    g_freeByte(bb);
  }
};
// WARNING: a buffer that grows moves its bytes to a new block; the old
// block is released by realloc() unwiped. Size a secret buffer for what it
// will hold.
using SecretBuffer = std::unique_ptr<ByteBuffer, SecretBufferDeleter>;

// NewSecretBuffer: g_newByte / g_newByteSize under a wiping owner; null
// when the buffer could not be made.
inline SecretBuffer NewSecretBuffer() { return SecretBuffer(g_newByte()); }
inline SecretBuffer NewSecretBuffer(int size) { return SecretBuffer(g_newByteSize(size)); }

// SecretTextDeleter zeroes a malloc'd text up to its terminating 0 byte and
// frees it. Null is accepted.
struct SecretTextDeleter {
  void operator()(char* text) const {
    if (text != nullptr) SecureWipe(text, std::strlen(text));
    std::free(text);
  }
};
using SecretText = std::unique_ptr<char, SecretTextDeleter>;

}  // namespace vraxeg

#endif  // VRAXEG_CORE_SECRET_H_
