// The one process-wide ImageSource: which reader the next store load uses.
#ifndef VRAXEG_STORE_IMAGE_SOURCE_H_
#define VRAXEG_STORE_IMAGE_SOURCE_H_

#include "vraxeg/store.h"

namespace vraxeg {

// StoreImageSource returns the process-wide source (never null).
ImageSource* StoreImageSource();

// ConfigureImageSource is __SI_i__.
void ConfigureImageSource(VoReaderInitFn init, VoReaderFinaliseFn finalise, int readerSize,
                          void* user, VoSourceHookFn hook);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_IMAGE_SOURCE_H_
