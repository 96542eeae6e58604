// MemoryImageReader: an ImageReader over image bytes held in memory, for
// the packing tool's checks, the tests and the fuzz targets. Not one of the
// reader kinds a device uses.
#ifndef VRAXEG_STORE_MEMORY_IMAGE_READER_H_
#define VRAXEG_STORE_MEMORY_IMAGE_READER_H_

#include <cstddef>
#include <cstdint>

#include "vraxeg/store.h"

namespace vraxeg {

struct Runtime;

inline constexpr uint32_t kMemoryReaderKind = 0xDA12000Fu;

// MemoryImage: what the reader reads; the caller keeps it alive for the
// load and may look at the counters afterwards.
struct MemoryImage {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  int opens = 0;   // open calls
  int reads = 0;   // read calls
  int closes = 0;  // close calls that closed
};

struct MemoryImageReader {
  ImageReader header;
  MemoryImage* image;
  size_t position;
};

inline constexpr int kMemoryImageReaderSize = static_cast<int>(sizeof(MemoryImageReader));

// InitMemoryImageReader: user is the MemoryImage*. Hand it to __SI_i__
// with kMemoryImageReaderSize and a null finaliser. open fails with -2
// (tag "MemoryOpenERR") without an image; read reports -58 as the other
// readers do.
void InitMemoryImageReader(ImageReader* reader, void* user);

// ArmMemoryImage arms the ImageSource, the default runtime's or runtime's,
// for one load of image.
void ArmMemoryImage(MemoryImage* image);
void ArmMemoryImage(Runtime& runtime, MemoryImage* image);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_MEMORY_IMAGE_READER_H_
