/* ErrorRecord: the status of every operation that can fail. */
#ifndef VRAXEG_ERROR_RECORD_H_
#define VRAXEG_ERROR_RECORD_H_

#include <stdint.h>

#include "vraxeg/export.h"

VRAXEG_BEGIN_C

#define VO_ERROR_TAG_SIZE 48
#define VO_ERROR_TEXT_SIZE 512

/* Caller-allocated, passed down through every call. code 0 is success; any
 * other value is a failure whose tag names the failing routine. A record
 * that comes back with code 0 holds the entry tag ("T-" and the start of a
 * routine name) of the last stage entered. */
typedef struct ErrorRecord {
  char tag[VO_ERROR_TAG_SIZE]; /* NUL-terminated, at most 47 characters */
  int32_t code;
  int32_t extra;
  int32_t preserve;
} ErrorRecord;

/* Text form of a failed record, at most 511 characters:
 * "functionName:<tag>:errorCode:<code>:extraData:<extra>:preserve:<preserve>" */
#define VO_ERROR_TEXT_FORMAT "functionName:%s:errorCode:%d:extraData:%d:preserve:%d"

VRAXEG_END_C

#endif /* VRAXEG_ERROR_RECORD_H_ */
