// A test-only exp, preloaded with LD_PRELOAD: the platform's, but with the
// last bit of about one finite non-zero result in 16 flipped, chosen by a
// hash of the argument. A function this close to the platform's must not
// pass the self-check. It takes the place of both versions of exp, the
// default (exp@@GLIBC_2.29) and the one the MATLAB-ABI modules bind
// (exp@GLIBC_2.2.5).
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

double platform_exp(double x) {
  static double (*const exp)(double) =
      reinterpret_cast<double (*)(double)>(dlvsym(RTLD_NEXT, "exp", "GLIBC_2.29"));
  return exp(x);
}

double last_bit_flipped(double x) {
  double y = platform_exp(x);
  uint64_t argument;
  std::memcpy(&argument, &x, sizeof argument);
  if ((argument * 0x9e3779b97f4a7c15u) >> 60 == 0 && std::isfinite(y) && y != 0) {
    uint64_t result;
    std::memcpy(&result, &y, sizeof result);
    result ^= 1;
    std::memcpy(&y, &result, sizeof y);
  }
  return y;
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) double exp_default_version(double x) {
  return last_bit_flipped(x);
}
__attribute__((visibility("default"))) double exp_old_version(double x) {
  return last_bit_flipped(x);
}
}

__asm__(".symver exp_default_version,exp@@GLIBC_2.29");
__asm__(".symver exp_old_version,exp@GLIBC_2.2.5");
