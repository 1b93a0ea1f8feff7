// A fixture whose cases run once per instruction-set path of the modules:
// "sse2" forces the baseline (GAUSSMEX_SIMD=sse2), "avx2" lets the modules
// choose it, and is skipped, with a message, on a CPU without AVX2. A
// "+index" path also forces the modules' index wherever it gives the same
// bits (GAUSSMEX_INDEX=always), however small the inputs.
#ifndef GAUSSMEX_TESTS_SIMD_PATHS_H
#define GAUSSMEX_TESTS_SIMD_PATHS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class SimdPaths : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam().find("+index") != std::string::npos)
      setenv("GAUSSMEX_INDEX", "always", 1);
    else
      unsetenv("GAUSSMEX_INDEX");
    if (GetParam().rfind("sse2", 0) == 0) {
      setenv("GAUSSMEX_SIMD", "sse2", 1);
    } else {
      __builtin_cpu_init();
      if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this CPU has no AVX2";
      unsetenv("GAUSSMEX_SIMD");
    }
  }
  void TearDown() override {
    unsetenv("GAUSSMEX_SIMD");
    unsetenv("GAUSSMEX_INDEX");
  }
};

// Every path, with and without the index forced; for test names.
#define GAUSSMEX_SIMD_PATHS                                                      \
  testing::Values("sse2", "avx2", "sse2+index", "avx2+index"),                   \
      [](const testing::TestParamInfo<std::string> &info) {                      \
        std::string name = info.param;                                           \
        const size_t plus = name.find('+');                                      \
        return plus == std::string::npos ? name : name.replace(plus, 1, "_");    \
      }

// Runs body once with the modules' own choice between the indexed and the
// plain way, and once with the index forced wherever it gives the same bits
// (GAUSSMEX_INDEX=always), so that small inputs meet the indexed paths too.
template <class Body>
void for_each_index_use(Body body) {
  for (const char *use : {"automatic", "always"}) {
    SCOPED_TRACE(use);
    if (std::string(use) == "always")
      setenv("GAUSSMEX_INDEX", use, 1);
    else
      unsetenv("GAUSSMEX_INDEX");
    body();
  }
  unsetenv("GAUSSMEX_INDEX");
}

#endif
