// Buffers in and out of the fuzz targets' calls.
#ifndef VRAXEG_FUZZ_FUZZ_BUFFERS_H_
#define VRAXEG_FUZZ_FUZZ_BUFFERS_H_

#include <cstdlib>
#include <string>

#include "core/owned.h"
#include "vraxeg/byte_buffer.h"

namespace vraxeg::fuzz {

// BufferOf returns a new buffer holding bytes; a failed allocation ends the
// run, since it would hide what the target checks.
inline ByteBufferPtr BufferOf(const std::string& bytes) {
  ByteBufferPtr bb(g_newByteSize(static_cast<int>(bytes.size())));
  if (bb == nullptr) abort();
  bb->append(bb.get(), reinterpret_cast<const VoUInt8*>(bytes.data()),
             static_cast<int>(bytes.size()));
  return bb;
}

// Bytes returns the bytes a buffer holds.
inline std::string Bytes(const ByteBuffer* bb) {
  return std::string(reinterpret_cast<const char*>(bb->data), static_cast<size_t>(bb->length));
}

}  // namespace vraxeg::fuzz

#endif  // VRAXEG_FUZZ_FUZZ_BUFFERS_H_
