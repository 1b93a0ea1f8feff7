// The floating-point environments other than the default that a host may
// leave set when it calls a module: each direction of rounding, set for
// both units as fesetround does, or for one unit alone (code of its own may
// write the SSE control register or the x87 control word directly), and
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
  int rounding;            // of both units, by fesetround
  unsigned mxcsr_bits;     // SSE alone: rounding down 0x2000, up 0x4000;
                           // flush-to-zero 0x8000, denormals-are-zero 0x0040
  unsigned short x87_bits; // x87 alone: rounding up 0x0800
};

const FloatEnv flush_to_zero{"flush-to-zero", FE_TONEAREST, 0x8000, 0};

const FloatEnv other_float_envs[] = {{"rounding downward", FE_DOWNWARD, 0, 0},
                                     {"rounding upward", FE_UPWARD, 0, 0},
                                     {"rounding toward zero", FE_TOWARDZERO, 0, 0},
                                     flush_to_zero,
                                     {"denormals-are-zero", FE_TONEAREST, 0x0040, 0},
                                     {"SSE rounding downward", FE_TONEAREST, 0x2000, 0},
                                     {"SSE rounding upward", FE_TONEAREST, 0x4000, 0},
                                     {"x87 rounding upward", FE_TONEAREST, 0, 0x0800}};

// Runs body in the environment env, then restores the one before.
template <class Body>
void in_float_env(const FloatEnv &env, Body body) {
  SCOPED_TRACE(env.name);
  std::fenv_t saved;
  std::fegetenv(&saved);
  const unsigned mxcsr = _mm_getcsr();
  std::fesetround(env.rounding);
  _mm_setcsr(_mm_getcsr() | env.mxcsr_bits);
  unsigned short x87;
  __asm__ volatile("fnstcw %0" : "=m"(x87));
  x87 = static_cast<unsigned short>(x87 | env.x87_bits);
  __asm__ volatile("fldcw %0" : : "m"(x87));
  body();
  _mm_setcsr(mxcsr);
  std::fesetenv(&saved);
}

// Runs body in each of the other environments in turn.
template <class Body>
void in_other_float_envs(Body body) {
  for (const FloatEnv &env : other_float_envs) in_float_env(env, body);
}

#endif
