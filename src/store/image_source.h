// The ImageSource: which reader the next store load uses. The process's
// one belongs to the default runtime (store/runtime.h).
#ifndef VRAXEG_STORE_IMAGE_SOURCE_H_
#define VRAXEG_STORE_IMAGE_SOURCE_H_

#include "vraxeg/store.h"

namespace vraxeg {

struct Runtime;

// StoreImageSource returns the process-wide source (never null).
ImageSource* StoreImageSource();

// ConfigureImageSource is __SI_i__; the overload arms runtime's source.
void ConfigureImageSource(VoReaderInitFn init, VoReaderFinaliseFn finalise, int readerSize,
                          void* user, VoSourceHookFn hook);
void ConfigureImageSource(Runtime& runtime, VoReaderInitFn init, VoReaderFinaliseFn finalise,
                          int readerSize, void* user, VoSourceHookFn hook);

// The acquire and release members of every source.
int AcquireImageReader(ImageSource* source);
void ReleaseImageReader(ImageSource* source);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_IMAGE_SOURCE_H_
