/* The process-wide package information, written once at initialisation. */
#ifndef VRAXEG_PACKAGE_INFO_H_
#define VRAXEG_PACKAGE_INFO_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/export.h"

VRAXEG_BEGIN_C

/* StorePackageInfo records the package file path, the data directory
 * ("/data/data/<package>"), the device identifiers and the hardware
 * address (may be null) once; later calls change nothing. Texts over 255
 * characters are cut to 255; identifiers over 31 bytes to 15. */
VRAXEG_EXPORT void __JIj__(const char* codePath, const char* dataDir, ByteBuffer* imei,
                           ByteBuffer* imsi, const char* mac);
/* HavePackageInfoInit: 1 once stored, else 0. */
VRAXEG_EXPORT int HavePackageInfoInit(void);
/* The append routines add nothing until the information is stored. */
VRAXEG_EXPORT void __JIg__(ByteBuffer* out); /* code path */
VRAXEG_EXPORT void __JIh__(ByteBuffer* out); /* data directory */
VRAXEG_EXPORT void __JIi__(ByteBuffer* imeiOut, ByteBuffer* imsiOut);
VRAXEG_EXPORT void __JIk__(ByteBuffer* out); /* hardware address */

VRAXEG_END_C

#endif /* VRAXEG_PACKAGE_INFO_H_ */
