// Stand-ins for the GlobalName slots that derived-key encryption and the
// SafeExtend envelope read from the store, installed for one test and
// restored after it.
#ifndef VRAXEG_TESTS_STORE_PROTECT_TEST_SUPPORT_H_
#define VRAXEG_TESTS_STORE_PROTECT_TEST_SUPPORT_H_

#include <string>
#include <string_view>

#include "core/error_record.h"
#include "support/test_support.h"
#include "vraxeg/global_name.h"
#include "vraxeg/store.h"

namespace vraxeg::test {

// The package public key the stand-in of slot 22 hands out: the start of a
// SubjectPublicKey, then 32 bytes 0x40..0x5F.
inline std::string TestPublicKey() {
  std::string key("\x00\x30\x81\x89\x02\x81\x81", 7);
  for (int i = 0x40; i < 0x60; ++i) key += static_cast<char>(i);
  return key;
}

inline ByteBuffer* NewBufferWith(std::string_view bytes) {
  ByteBuffer* bb = g_newByte();
  if (bb != nullptr) {
    bb->append(bb, reinterpret_cast<const VoUInt8*>(bytes.data()), static_cast<int>(bytes.size()));
  }
  return bb;
}

inline ByteBuffer* FixedPublicKey(ErrorRecord* err) {
  ResetErrorRecord(err, "__SI_b__", 6);
  return NewBufferWith(TestPublicKey());
}

}  // namespace vraxeg::test

#endif  // VRAXEG_TESTS_STORE_PROTECT_TEST_SUPPORT_H_
