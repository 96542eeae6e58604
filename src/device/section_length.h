// The 2-byte length that opens the property and device-information
// sections.
#ifndef VRAXEG_DEVICE_SECTION_LENGTH_H_
#define VRAXEG_DEVICE_SECTION_LENGTH_H_

#include "vraxeg/byte_buffer.h"

namespace vraxeg {

// SectionLength writes the section's 2-byte length over its placeholder
// when it goes out of scope. The placeholder sits at the buffer's full
// length: a buffer past 64 KiB still gets the length at the section's
// start.
class SectionLength {
 public:
  explicit SectionLength(ByteBuffer* out) : out_(out), start_(out->length) {
    out_->appendByte(out_, 0);
    out_->appendByte(out_, 0);
  }
  SectionLength(const SectionLength&) = delete;
  SectionLength& operator=(const SectionLength&) = delete;
  ~SectionLength() {
    const int length = (out_->length - start_) & 0xFFFF;
    out_->setByte(out_, start_, length >> 8);
    out_->setByte(out_, start_ + 1, length & 0xFF);
  }

 private:
  ByteBuffer* out_;
  int start_;
};

}  // namespace vraxeg

#endif  // VRAXEG_DEVICE_SECTION_LENGTH_H_
