/* Lock routines, clock readings and number text. */
#ifndef VRAXEG_RUNTIME_H_
#define VRAXEG_RUNTIME_H_

#include <pthread.h>
#include <stdint.h>

#include "vraxeg/export.h"

VRAXEG_BEGIN_C

/* Lock_Mutex_Spec_Fixed tries the mutex, then waits for it; 0 or the
 * error number of the waiting lock. Every module's mutex is recursive. */
VRAXEG_EXPORT int Lock_Mutex_Spec_Fixed(pthread_mutex_t* mutex);
/* unLock_Mutex_Spec releases it; the platform's result. */
VRAXEG_EXPORT int unLock_Mutex_Spec(pthread_mutex_t* mutex);

/* currentTimeSeconds: time(). */
VRAXEG_EXPORT long _t_o_X_0_s_(void);
/* wallClockSeconds: the seconds of gettimeofday(). */
VRAXEG_EXPORT long _t_o_X_1_s_(void);
/* intToText: decimal text in a malloc'd 40-byte block (free()), or null. */
VRAXEG_EXPORT char* _t_o_X_2_s_(int32_t value);
/* int64ToText: the same for the 64-bit value of the two 32-bit halves. */
VRAXEG_EXPORT char* _t_o_X_3_s_(uint32_t low, int32_t high);
/* floatToText: "%f" of the value rounded to single precision, in a
 * malloc'd 50-byte block, or null. */
VRAXEG_EXPORT char* _t_o_X_4_s_(double value);

VRAXEG_END_C

#endif /* VRAXEG_RUNTIME_H_ */
