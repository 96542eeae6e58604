/*
 * Keeps the choice of reader for the next store load and the memory that reader occupies.
 * Configuring sets the functions, the size and the user pointer; acquiring allocates a block from
 * that size, and releasing frees it and runs the hook.
 */
#include "store/image_source.h"

#include <cstdlib>

#include "store/package_access.h"
#include "store/runtime.h"

namespace vraxeg {

int AcquireImageReader(ImageSource* source) {
  if (source == nullptr) return -1;
  if (source->reader != nullptr) return 0;
  if (source->readerSize <= 0) return -1;
  // Sizes written for 32-bit builds are smaller than our readers; never
  // hand an initialiser less than the largest reader this unit knows.
  size_t size = static_cast<size_t>(source->readerSize);
  if (size < sizeof(PackageEntryReader)) size = sizeof(PackageEntryReader);
  // The block is raw memory; the source's init function has to fill it before use.
  source->reader = static_cast<ImageReader*>(std::malloc(size));
  return source->reader == nullptr ? -1 : 0;
}

void ReleaseImageReader(ImageSource* source) {
  if (source == nullptr) return;
  if (source->reader != nullptr) {
    std::free(source->reader);
    source->reader = nullptr;
    // With the size at 0 the next acquire returns -1 until the source is configured again.
    source->readerSize = 0;
  }
  if (source->hook != nullptr) source->hook(source->user);
}

ImageSource* StoreImageSource() { return &DefaultRuntime().imageSource; }

void ConfigureImageSource(VoReaderInitFn init, VoReaderFinaliseFn finalise, int readerSize,
                          void* user, VoSourceHookFn hook) {
  ConfigureImageSource(DefaultRuntime(), init, finalise, readerSize, user, hook);
}

void ConfigureImageSource(Runtime& runtime, VoReaderInitFn init, VoReaderFinaliseFn finalise,
                          int readerSize, void* user, VoSourceHookFn hook) {
  ImageSource& source = runtime.imageSource;
  // A null init selects the package entry reader and ignores the other arguments, hook included.
  if (init != nullptr) {
    source.init = init;
    source.finalise = finalise;
    source.readerSize = readerSize;
    source.user = user;
    source.hook = hook;
    return;
  }
  source.init = InitPackageEntryReader;
  source.finalise = FinalisePackageEntryReader;
  source.readerSize = VO_PACKAGE_ENTRY_READER_SIZE;
  source.user = nullptr;
  source.hook = nullptr;
}

}  // namespace vraxeg
