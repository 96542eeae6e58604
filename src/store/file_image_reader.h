// FileImageReader: the ImageReader kind that reads a plain file copy of
// the image (by default <data directory>/seb/qz_11.jpg).
#ifndef VRAXEG_STORE_FILE_IMAGE_READER_H_
#define VRAXEG_STORE_FILE_IMAGE_READER_H_

#include "vraxeg/store.h"

namespace vraxeg {

// InitFileImageReader is _D_E_VIdy_1m_nFo_, FinaliseFileImageReader is
// _D_E_VIdy_1n_nFo_ (see vraxeg/store.h).
void InitFileImageReader(ImageReader* reader, void* user);
void FinaliseFileImageReader(ImageReader* reader);
const ReaderOps* FileImageReaderOps();

}  // namespace vraxeg

#endif  // VRAXEG_STORE_FILE_IMAGE_READER_H_
