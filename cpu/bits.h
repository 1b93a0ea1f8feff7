// The bits of a double, and the double of some bits.
#ifndef GAUSSMEX_CPU_BITS_H
#define GAUSSMEX_CPU_BITS_H

#include <cstdint>
#include <cstring>

namespace runtime {

inline uint64_t bits_of(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

inline double double_of(uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

}  // namespace runtime

#endif
