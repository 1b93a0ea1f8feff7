// A fixture whose cases run once per path of the modules: each instruction
// set, "sse2" and "avx2" forced (GAUSSMEX_SIMD) and "avx512" the modules'
// own choice, a set the CPU lacks skipped with a message; each with the
// exp the modules choose (the replica of the platform's exp where it is
// the same function) and, "+platform", with the platform's exp forced
// (GAUSSMEX_EXP=platform); and "+index" also forces the modules' index
// wherever it gives the same bits (GAUSSMEX_INDEX=always), however small
// the inputs.
#ifndef GAUSSMEX_TESTS_SIMD_PATHS_H
#define GAUSSMEX_TESTS_SIMD_PATHS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class SimdPaths : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string path = GetParam();
    set_or_unset("GAUSSMEX_INDEX", has(path, "+index") ? "always" : nullptr);
    set_or_unset("GAUSSMEX_EXP", has(path, "+platform") ? "platform" : nullptr);
    __builtin_cpu_init();
    if (path.rfind("sse2", 0) == 0) {
      setenv("GAUSSMEX_SIMD", "sse2", 1);
    } else if (path.rfind("avx2", 0) == 0) {
      if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")))
        GTEST_SKIP() << "this CPU has no AVX2 with FMA";
      setenv("GAUSSMEX_SIMD", "avx2", 1);
    } else {
      if (!__builtin_cpu_supports("avx512f")) GTEST_SKIP() << "this CPU has no AVX-512";
      unsetenv("GAUSSMEX_SIMD");
    }
  }
  void TearDown() override {
    unsetenv("GAUSSMEX_SIMD");
    unsetenv("GAUSSMEX_INDEX");
    unsetenv("GAUSSMEX_EXP");
  }

 private:
  static bool has(const std::string &path, const char *part) {
    return path.find(part) != std::string::npos;
  }
  static void set_or_unset(const char *name, const char *value) {
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
};

// Every path; for test names, "avx2+platform+index" becomes
// "avx2_platform_index".
#define GAUSSMEX_SIMD_PATHS                                                          \
  testing::Values("sse2", "avx2", "avx512", "sse2+platform", "avx2+platform",        \
                  "avx512+platform", "sse2+index", "avx2+index", "avx512+index",     \
                  "sse2+platform+index", "avx2+platform+index",                      \
                  "avx512+platform+index"),                                          \
      [](const testing::TestParamInfo<std::string> &info) {                          \
        std::string name = info.param;                                               \
        for (char &c : name)                                                         \
          if (c == '+') c = '_';                                                     \
        return name;                                                                 \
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
