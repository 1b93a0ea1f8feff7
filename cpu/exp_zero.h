// Where the platform's exp returns exactly +0.0. Below about -745.13 glibc's
// exp underflows to +0.0, and between about -745 and -708, where its result
// is subnormal, it is several times slower than elsewhere; a kernel value
// known to be +0.0 needs no call at all. The point is found from the
// runtime's own exp, not assumed, so that another library gives its own.
// It holds in the default floating-point environment only (cpu/float_env.h):
// rounding upward, exp returns the least subnormal where it would return
// +0.0, and under flush-to-zero it returns +0.0 sooner. So it is found, and
// kept, only in a call that runs in that environment.
#ifndef GAUSSMEX_CPU_EXP_ZERO_H
#define GAUSSMEX_CPU_EXP_ZERO_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "once.h"
#include "runtime_math.h"

namespace runtime {

// The largest double t with exp(t) == +0.0, by bisection between -1e4 and
// -1 (exp is monotone), less a margin of 1.0; -infinity, so that every
// exponent goes to exp, when the runtime's exp does not underflow there.
inline double find_exp_zero_point() {
  double zero = -1e4, positive = -1.0;
  const double at_zero = exp(zero);
  if (!(at_zero == 0.0 && !std::signbit(at_zero) && exp(positive) > 0.0)) return -INFINITY;
  for (;;) {
    const double middle = zero + (positive - zero) * 0.5;
    if (!(middle > zero && middle < positive)) break;
    if (exp(middle) == 0.0)
      zero = middle;
    else
      positive = middle;
  }
  return zero - 1.0;
}

namespace {
// The point's bits, once found.
uint64_t exp_zero_point_bits = 0;
}  // namespace

// Every t <= exp_zero_point() has exp(t) == +0.0, in the default
// environment: call it only there.
inline double exp_zero_point() {
  const uint64_t bits = once_per_process(exp_zero_point_bits, [] {
    const double point = find_exp_zero_point();
    uint64_t found_bits;
    std::memcpy(&found_bits, &point, sizeof found_bits);
    return found_bits;
  });
  double point;
  std::memcpy(&point, &bits, sizeof point);
  return point;
}

// The zero point a call may rely on: exp_zero_point() in the default
// floating-point environment; elsewhere NaN, at or below which no exponent
// lies, so that every exp is called.
inline double exp_zero_point_in(bool default_env) {
  return default_env ? exp_zero_point() : NAN;
}

// exp(t), or +0.0 without the call where exp would return it. A NaN t
// still goes to exp.
inline double exp_or_zero(double t, double zero_point) {
  return t <= zero_point ? 0.0 : exp(t);
}

}  // namespace runtime

#endif
