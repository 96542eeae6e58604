// Appending C texts to a ByteBuffer.
#ifndef VRAXEG_CORE_APPEND_TEXT_H_
#define VRAXEG_CORE_APPEND_TEXT_H_

#include <cstring>

#include "vraxeg/byte_buffer.h"

namespace vraxeg {

// AppendText appends text's characters, without its terminating 0 byte, to
// out. Nothing for a null out or text; as with every append, nothing when
// the buffer cannot grow.
inline void AppendText(ByteBuffer* out, const char* text) {
  if (out == nullptr || text == nullptr) return;
  out->append(out, reinterpret_cast<const VoUInt8*>(text), static_cast<int>(std::strlen(text)));
}

}  // namespace vraxeg

#endif  // VRAXEG_CORE_APPEND_TEXT_H_
