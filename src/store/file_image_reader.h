// FileImageReader: the ImageReader kind that reads a plain file copy of
// the image (by default <data directory>/seb/qz_11.jpg).
#ifndef VRAXEG_STORE_FILE_IMAGE_READER_H_
#define VRAXEG_STORE_FILE_IMAGE_READER_H_

#include "vraxeg/store.h"

namespace vraxeg {

struct Runtime;

// InitFileImageReader is _D_E_VIdy_1m_nFo_, FinaliseFileImageReader is
// _D_E_VIdy_1n_nFo_ (see vraxeg/store.h). Without a path the overload
// looks in runtime's data directory (AppendRuntimeDataDir).
void InitFileImageReader(ImageReader* reader, void* user);
void InitFileImageReader(Runtime& runtime, ImageReader* reader, void* user);
void FinaliseFileImageReader(ImageReader* reader);
const ReaderOps* FileImageReaderOps();

}  // namespace vraxeg

#endif  // VRAXEG_STORE_FILE_IMAGE_READER_H_
