/* Export and linkage macros shared by every public header. */
#ifndef VRAXEG_EXPORT_H_
#define VRAXEG_EXPORT_H_

#if defined(__GNUC__)
#define VRAXEG_EXPORT __attribute__((visibility("default")))
#else
#define VRAXEG_EXPORT
#endif

#ifdef __cplusplus
#define VRAXEG_BEGIN_C extern "C" {
#define VRAXEG_END_C }
#else
#define VRAXEG_BEGIN_C
#define VRAXEG_END_C
#endif

#endif /* VRAXEG_EXPORT_H_ */
