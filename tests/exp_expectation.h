// Which family of the platform's exp this process runs, as the test run
// expects it: GAUSSMEX_TEST_EXP_FAMILY (fused, unfused or neither) where a
// ctest entry changes the process's exp (GLIBC_TUNABLES, LD_PRELOAD), and
// otherwise the C library's own choice: its fused build where the CPU has
// FMA and AVX2, or FMA4, its unfused build elsewhere.
#ifndef GAUSSMEX_TESTS_EXP_EXPECTATION_H
#define GAUSSMEX_TESTS_EXP_EXPECTATION_H

#include <cstdlib>
#include <cstring>

#include "../cpu/exp_check.h"
#include "../cpu/exp_replica.h"

inline runtime::ExpFamily expected_exp_family() {
  using runtime::ExpFamily;
  if (const char *given = std::getenv("GAUSSMEX_TEST_EXP_FAMILY"))
    return std::strcmp(given, "fused") == 0     ? ExpFamily::fused
           : std::strcmp(given, "unfused") == 0 ? ExpFamily::unfused
                                                : ExpFamily::neither;
  __builtin_cpu_init();
  const bool fma = __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
  return fma || __builtin_cpu_supports("fma4") ? ExpFamily::fused : ExpFamily::unfused;
}

// Whether this CPU runs the fused family's replica in lanes of that width.
inline bool runs_fused_replica(int lanes) {
  __builtin_cpu_init();
  if (lanes == 4) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return lanes == 8 && __builtin_cpu_supports("avx512f");
}

// The exp a call in lanes of that width (1: one value at a time) should take
// in this process, in the default floating-point environment and unless
// forced.
inline runtime::ExpUse expected_use(int lanes) {
  using runtime::ExpFamily;
  using runtime::ExpUse;
#if defined(__x86_64__)
  switch (expected_exp_family()) {
    case ExpFamily::fused:
      return runs_fused_replica(lanes) ? ExpUse::fused_replica : ExpUse::platform;
    case ExpFamily::unfused:
      return lanes == 2 ? ExpUse::unfused_replica : ExpUse::platform;
    default:
      return ExpUse::platform;
  }
#else
  (void)lanes;
  return ExpUse::platform;
#endif
}

#endif
