// The floating-point environments other than the default that a host may
// leave set when it calls a module: each direction of rounding, and
// flush-to-zero and denormals-are-zero with rounding to nearest. A case run
// in one of them calls the module and computes its oracle there, then
// restores the environment.
#ifndef GAUSSMEX_TESTS_FLOAT_ENV_H
#define GAUSSMEX_TESTS_FLOAT_ENV_H

#include <gtest/gtest.h>

#include <cfenv>

#include <immintrin.h>

struct FloatEnv {
  const char *name;
  int rounding;
  unsigned mxcsr_bits;  // flush-to-zero 0x8000, denormals-are-zero 0x0040
};

const FloatEnv other_float_envs[] = {{"rounding downward", FE_DOWNWARD, 0},
                                     {"rounding upward", FE_UPWARD, 0},
                                     {"rounding toward zero", FE_TOWARDZERO, 0},
                                     {"flush-to-zero", FE_TONEAREST, 0x8000},
                                     {"denormals-are-zero", FE_TONEAREST, 0x0040}};

// Runs body in each of those environments in turn.
template <class Body>
void in_other_float_envs(Body body) {
  for (const FloatEnv &env : other_float_envs) {
    SCOPED_TRACE(env.name);
    std::fenv_t saved;
    std::fegetenv(&saved);
    const unsigned mxcsr = _mm_getcsr();
    std::fesetround(env.rounding);
    _mm_setcsr(_mm_getcsr() | env.mxcsr_bits);
    body();
    _mm_setcsr(mxcsr);
    std::fesetenv(&saved);
  }
}

#endif
