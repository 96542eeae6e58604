// Owning wrappers over the C objects of the runtime.
#ifndef VRAXEG_CORE_OWNED_H_
#define VRAXEG_CORE_OWNED_H_

#include <cstdlib>
#include <memory>

#include "vraxeg/byte_buffer.h"

namespace vraxeg {

struct ByteBufferDeleter {
  void operator()(ByteBuffer* bb) const { g_freeByte(bb); }
};
using ByteBufferPtr = std::unique_ptr<ByteBuffer, ByteBufferDeleter>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using CText = std::unique_ptr<char, FreeDeleter>;

inline ByteBufferPtr NewByteBuffer() { return ByteBufferPtr(g_newByte()); }
inline ByteBufferPtr NewByteBuffer(int size) { return ByteBufferPtr(g_newByteSize(size)); }

}  // namespace vraxeg

#endif  // VRAXEG_CORE_OWNED_H_
