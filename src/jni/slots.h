// Calls between the library's own operations go through GlobalName, so a
// component that replaces a slot redirects them too.
#ifndef VRAXEG_JNI_SLOTS_H_
#define VRAXEG_JNI_SLOTS_H_

#include "vraxeg/global_name.h"

namespace vraxeg {

// Slot returns the routine in slot index as Fn; null when the slot is empty.
template <typename Fn>
inline Fn Slot(VoGlobalSlot index) {
  return reinterpret_cast<Fn>(GlobalName[index]);
}

}  // namespace vraxeg

#endif  // VRAXEG_JNI_SLOTS_H_
