#include "store/image_source.h"

#include <cstdlib>

#include "store/package_access.h"

namespace vraxeg {

namespace {

int AcquireReader(ImageSource* source) {
  if (source == nullptr) return -1;
  if (source->reader != nullptr) return 0;
  if (source->readerSize <= 0) return -1;
  // Sizes written for 32-bit builds are smaller than our readers; never
  // hand an initialiser less than the largest reader this unit knows.
  size_t size = static_cast<size_t>(source->readerSize);
  if (size < sizeof(PackageEntryReader)) size = sizeof(PackageEntryReader);
  source->reader = static_cast<ImageReader*>(std::malloc(size));
  return source->reader == nullptr ? -1 : 0;
}

void ReleaseReader(ImageSource* source) {
  if (source == nullptr) return;
  if (source->reader != nullptr) {
    std::free(source->reader);
    source->reader = nullptr;
    source->readerSize = 0;
  }
  if (source->hook != nullptr) source->hook(source->user);
}

ImageSource g_imageSource = {
    nullptr,
    nullptr,
    VO_PACKAGE_ENTRY_READER_SIZE,
    nullptr,
    InitPackageEntryReader,
    FinalisePackageEntryReader,
    nullptr,
    AcquireReader,
    ReleaseReader,
};

}  // namespace

ImageSource* StoreImageSource() { return &g_imageSource; }

void ConfigureImageSource(VoReaderInitFn init, VoReaderFinaliseFn finalise, int readerSize,
                          void* user, VoSourceHookFn hook) {
  if (init != nullptr) {
    g_imageSource.init = init;
    g_imageSource.finalise = finalise;
    g_imageSource.readerSize = readerSize;
    g_imageSource.user = user;
    g_imageSource.hook = hook;
    return;
  }
  g_imageSource.init = InitPackageEntryReader;
  g_imageSource.finalise = FinalisePackageEntryReader;
  g_imageSource.readerSize = VO_PACKAGE_ENTRY_READER_SIZE;
  g_imageSource.user = nullptr;
  g_imageSource.hook = nullptr;
}

}  // namespace vraxeg
