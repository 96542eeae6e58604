// The Java-backed sources of the first initialisation: the image as an
// asset and the public key through the PackageManager (layouts and codes
// in vraxeg/init.h). Both use the JNI environment of the initialising
// thread only.
#ifndef VRAXEG_JNI_JAVA_SOURCES_H_
#define VRAXEG_JNI_JAVA_SOURCES_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/init.h"
#include "vraxeg/store.h"

namespace vraxeg {

// InitAssetImageReader fills reader (VO_ASSET_IMAGE_READER_SIZE bytes)
// from an AssetReaderUser; nothing when either is null.
void InitAssetImageReader(ImageReader* reader, void* user);
// FinaliseAssetImageReader frees the name when set (it never is).
void FinaliseAssetImageReader(ImageReader* reader);
const ReaderOps* AssetImageReaderOps();

// ReflectionKeyProvider appends the public-key bytes of the package's
// first signing certificate, as the PackageManager reports it, to out.
// context is a JavaKeyContext. A failed Java step sets its bit in the
// status word and appends nothing, leaving err at code 0.
void ReflectionKeyProvider(ByteBuffer* out, ErrorRecord* err, void* context);

}  // namespace vraxeg

#endif  // VRAXEG_JNI_JAVA_SOURCES_H_
