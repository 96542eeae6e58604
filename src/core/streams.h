// Owning wrappers over the three streams of the runtime.
#ifndef VRAXEG_CORE_STREAMS_H_
#define VRAXEG_CORE_STREAMS_H_

#include <memory>

#include "vraxeg/file_io.h"

namespace vraxeg {

// unique_ptr calls a deleter just for a non-null pointer, so s is not null here. The free routine
// takes the address of a pointer and gets that of the parameter, so whatever it writes there
// changes just this copy.
struct FileReadStreamDeleter {
  void operator()(FileReadStream* s) const { g_freeFileRStream(&s); }
};
struct BufferReadStreamDeleter {
  void operator()(BufferReadStream* s) const { g_freeBufferRStream(&s); }
};
struct FileWriteStreamDeleter {
  void operator()(FileWriteStream* s) const { g_freeFileWStream(&s); }
};
using FileReadStreamPtr = std::unique_ptr<FileReadStream, FileReadStreamDeleter>;
using BufferReadStreamPtr = std::unique_ptr<BufferReadStream, BufferReadStreamDeleter>;
using FileWriteStreamPtr = std::unique_ptr<FileWriteStream, FileWriteStreamDeleter>;

}  // namespace vraxeg

#endif  // VRAXEG_CORE_STREAMS_H_
