// The Java utility classes behind the device facts: the method records
// (_g_d_0_ata_, _g_d_1_ata_), their resolution, and the readers that
// device/ takes (device/device_properties.h). The exported forms and their
// contracts are in vraxeg/device.h.
#ifndef VRAXEG_JNI_DEVICE_INFO_METHODS_H_
#define VRAXEG_JNI_DEVICE_INFO_METHODS_H_

#include <jni.h>

#include "device/device_properties.h"
#include "vraxeg/device.h"

namespace vraxeg {

int ResolveMediaInfo(MediaInfoMethods* methods, JNIEnv* env);
int ResolveDeviceInfo(DeviceInfoMethods* methods, JNIEnv* env);
void ReadMediaInfo(MediaInfoMethods* methods, JNIEnv* env, jobject context, MediaRecord* record);

// JavaMediaReader reads MediaInfoUtil through methods with the calling
// thread's env and the app's context; as ReadMediaInfo, nothing when one
// of them is null.
class JavaMediaReader final : public MediaReader {
 public:
  JavaMediaReader(MediaInfoMethods* methods, JNIEnv* env, jobject context)
      : methods_(methods), env_(env), context_(context) {}
  void ReadMedia(MediaRecord* record) override;

 private:
  MediaInfoMethods* methods_;
  JNIEnv* env_;
  jobject context_;
};

// JavaDeviceInfoReader reads DeviceInfoUtil through methods (all three
// non-null). A method that throws (cleared) or answers null gives an empty
// text; local references are deleted as each text is read.
class JavaDeviceInfoReader final : public DeviceInfoReader {
 public:
  JavaDeviceInfoReader(DeviceInfoMethods* methods, JNIEnv* env, jobject context)
      : methods_(methods), env_(env), context_(context) {}
  bool Ready() override;
  void AppendField(size_t field, ByteBuffer* out) override;

 private:
  DeviceInfoMethods* methods_;
  JNIEnv* env_;
  jobject context_;
};

}  // namespace vraxeg

#endif  // VRAXEG_JNI_DEVICE_INFO_METHODS_H_
