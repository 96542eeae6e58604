#include "store/lifting_transform.h"

#include <vector>

namespace vraxeg {
namespace {

// One lifting pass over n even-position values s and n odd-position
// values d, all modulo 256.
void Lift(uint8_t* s, uint8_t* d, size_t n) {
  if (n > 1) {
    for (size_t i = 0; i + 1 < n; ++i) d[i] = static_cast<uint8_t>(d[i] - ((s[i] + s[i + 1]) >> 1));
    d[n - 1] = static_cast<uint8_t>(d[n - 1] - ((s[n - 2] + s[n - 1]) >> 1));
    s[0] = static_cast<uint8_t>(s[0] + ((d[0] + d[1]) >> 2));
    for (size_t i = 1; i < n; ++i) s[i] = static_cast<uint8_t>(s[i] + ((d[i - 1] + d[i]) >> 2));
  }
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<uint8_t>(s[i] * 2);
    d[i] = static_cast<uint8_t>(d[i] >> 1);
  }
}

// LiftLine lifts count values found stride bytes apart and stores the
// even-position results first. With an odd count the last value has no
// partner and stays where it is.
void LiftLine(uint8_t* first, size_t count, size_t stride) {
  const size_t n = count / 2;
  if (n == 0) return;
  uint8_t small[128];
  std::vector<uint8_t> large;
  uint8_t* s = small;
  if (n > sizeof(small) / 2) {
    large.resize(2 * n);
    s = large.data();
  }
  uint8_t* d = s + n;
  for (size_t i = 0; i < n; ++i) {
    s[i] = first[2 * i * stride];
    d[i] = first[(2 * i + 1) * stride];
  }
  Lift(s, d, n);
  for (size_t i = 0; i < n; ++i) {
    first[i * stride] = s[i];
    first[(n + i) * stride] = d[i];
  }
}

void LiftLevel(uint8_t* bytes, size_t width, size_t height) {
  for (size_t r = 0; r < height; ++r) LiftLine(bytes + 16 * r, width, 1);
  for (size_t k = 0; k < width; ++k) LiftLine(bytes + k, height, 16);
}

}  // namespace

void LiftingMix(uint8_t* bytes, size_t rows) {
  if (bytes == nullptr) return;
  LiftLevel(bytes, 16, rows);
  LiftLevel(bytes, 8, rows / 2);
}

}  // namespace vraxeg
