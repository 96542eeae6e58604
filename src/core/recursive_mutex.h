// The one kind of lock the library uses: a static, process-wide recursive
// mutex per module, taken through Lock_Mutex_Spec_Fixed.
#ifndef VRAXEG_CORE_RECURSIVE_MUTEX_H_
#define VRAXEG_CORE_RECURSIVE_MUTEX_H_

#include <pthread.h>

#include "vraxeg/runtime.h"

namespace vraxeg {

#define VRAXEG_RECURSIVE_MUTEX_INITIALIZER PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP

// ModuleLock holds a module mutex for one scope.
class ModuleLock {
 public:
  explicit ModuleLock(pthread_mutex_t* mutex) : mutex_(mutex) { Lock_Mutex_Spec_Fixed(mutex_); }
  ~ModuleLock() { unLock_Mutex_Spec(mutex_); }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

}  // namespace vraxeg

#endif  // VRAXEG_CORE_RECURSIVE_MUTEX_H_
