/* Everything a co-loaded component compiles against, with the compile-time
 * checks of the exported structs' layout (vraxeg/layout.h). */
#ifndef VRAXEG_VRAXEG_H_
#define VRAXEG_VRAXEG_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/certificate.h"
#include "vraxeg/cipher.h"
#include "vraxeg/compress.h"
#include "vraxeg/device.h"
#include "vraxeg/digest.h"
#include "vraxeg/encoding.h"
#include "vraxeg/error_record.h"
#include "vraxeg/file_io.h"
#include "vraxeg/global_name.h"
#include "vraxeg/init.h"
#include "vraxeg/jni_bridge.h"
#include "vraxeg/layout.h"
#include "vraxeg/logger.h"
#include "vraxeg/map.h"
#include "vraxeg/package_info.h"
#include "vraxeg/protect.h"
#include "vraxeg/public_key.h"
#include "vraxeg/rsa.h"
#include "vraxeg/runtime.h"
#include "vraxeg/signing.h"
#include "vraxeg/store.h"

#endif /* VRAXEG_VRAXEG_H_ */
