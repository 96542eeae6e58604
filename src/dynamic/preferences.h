// Preferences: where the dynamic data store keeps its texts. The Java half
// keeps them for the object that receives the native calls (its own
// SetString / GetString); the store reaches them only through this
// interface, and jni/ supplies the implementation over that object.
#ifndef VRAXEG_DYNAMIC_PREFERENCES_H_
#define VRAXEG_DYNAMIC_PREFERENCES_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"

namespace vraxeg {

// One instance serves one caller's key: JoinKey names the entry of a type,
// SetString and GetString then write or read it. Not thread-safe; the
// storage behind it serialises its own writes.
class Preferences {
 public:
  // What a write or read reached. The store turns each into its own code.
  enum class Outcome {
    kDone,
    kNotHandedOver,  // the text could not be handed to the storage
    kNoStorage,      // the storage could not be reached
    kNoOperation,    // the storage has no such operation
    kNoValue,        // nothing is kept under the key, or the read failed
    kUnreadable,     // something is kept, but its characters are unreadable
  };

  virtual ~Preferences() = default;

  // JoinKey makes the storage key of the caller's key for the type: the
  // key, '%' and typeTag ("volume%I"). SetString and GetString use the last
  // key joined. False when it could not be made; err then holds the cause,
  // or no failure when there was none to tell.
  virtual bool JoinKey(const char* typeTag, ErrorRecord* err) = 0;

  // SetString keeps text under the storage key. kDone once the storage was
  // called: a failure inside it is the storage's own to report.
  virtual Outcome SetString(const char* text) = 0;

  // GetString appends the text kept under the storage key to out.
  virtual Outcome GetString(ByteBuffer* out) = 0;
};

}  // namespace vraxeg

#endif  // VRAXEG_DYNAMIC_PREFERENCES_H_
