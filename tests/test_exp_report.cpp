// What each module says when asked (GAUSSMEX_REPORT=1): one line per call
// naming the module, its instruction set and its exp, which is the replica
// of the platform's exp exactly where this process's exp is one of the
// platform's builds and the call's lanes run that build's replica, unless
// GAUSSMEX_EXP=platform forces the platform's, as does a floating-point
// environment other than the default. Nothing is printed unless asked. The
// ctest entries exp.* run these cases again in the platform's unfused
// builds and under an exp one bit off in some results.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <immintrin.h>

#include "exp_expectation.h"
#include "harness.h"

namespace {

using harness::Array;

const char *const modules[] = {"tolmpost", "tolmtrim", "tolmpair", "velmark", "velquery"};

// A small valid call of module; what it printed.
std::string printed_by(const std::string &module) {
  const Array X = harness::matrix(5, 2, {0, 1, 2, 3, 4, 0, 1, 0, 1, 0}),
              Y = harness::matrix(3, 2, {0, 2, 4, 1, 0, 1}), sigma2 = harness::scalar(0.5),
              w = harness::scalar(0.1), epsilon = harness::scalar(1e-6);
  const Array x = harness::matrix(2, 6, {0, 0, 1, 0, 0, 1, 1, 1, 2, 2, 3, 1});
  harness::Outcome out;
  if (module == "velmark" || module == "velquery") {
    out = harness::call("velmark", {x.get()}, 2);
    if (module == "velquery") {
      EXPECT_TRUE(out.ok) << out.message;
      const harness::Outcome model = std::move(out);
      out = harness::call("velquery", {x.get(), model.outputs[0].get(), model.outputs[1].get()}, 1);
    }
  } else if (module == "tolmtrim") {
    out = harness::call(module, {X.get(), Y.get(), sigma2.get(), w.get(), epsilon.get()}, 4);
  } else {
    out = harness::call(module, {X.get(), Y.get(), sigma2.get(), w.get()}, 1);
  }
  EXPECT_TRUE(out.ok) << module << ": " << out.message;
  return out.printed;
}

struct Line {
  std::string set;
  int lanes;  // of the exp, 1 for one value at a time
  bool replica;
};

Line parse(const std::string &module, const std::string &line) {
  EXPECT_EQ(line.rfind(module + ": ", 0), 0u) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
  const size_t set_start = module.size() + 2, exp = line.find("; exp: ");
  if (exp == std::string::npos) {
    ADD_FAILURE() << line;
    return {};
  }
  const int lanes = line.find("8 lanes") != std::string::npos   ? 8
                    : line.find("4 lanes") != std::string::npos ? 4
                    : line.find("2 lanes") != std::string::npos ? 2
                                                                : 1;
  return {line.substr(set_start, exp - set_start), lanes,
          line.compare(exp, 23, "; exp: the replica of t") == 0};
}

bool says(const std::string &printed, const char *words) {
  return printed.find(words) != std::string::npos;
}

// The replica this process's exp calls for, as the line names it.
const char *family_name() {
  return expected_exp_family() == runtime::ExpFamily::fused ? "the platform's fused build"
                                                             : "the platform's unfused build";
}

int lanes_of(const std::string &set) { return set == "AVX-512" ? 8 : set == "AVX2" ? 4 : 2; }

bool cpu_runs(const std::string &set) {
  __builtin_cpu_init();
  if (set == "SSE2") return true;
  if (set == "AVX2") return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return set == "AVX-512" && __builtin_cpu_supports("avx512f");
}

class ExpReport : public testing::Test {
 protected:
  void SetUp() override { setenv("GAUSSMEX_REPORT", "1", 1); }
  void TearDown() override {
    unsetenv("GAUSSMEX_REPORT");
    unsetenv("GAUSSMEX_SIMD");
    unsetenv("GAUSSMEX_EXP");
  }
};

TEST_F(ExpReport, EveryModuleSaysWhichExpItTakes) {
  for (const char *simd : {"sse2", "avx2", ""})
    for (const char *exp : {"", "platform"})
      for (const std::string module : modules) {
        SCOPED_TRACE(testing::Message() << module << " GAUSSMEX_SIMD=" << simd
                                        << " GAUSSMEX_EXP=" << exp);
        *simd ? setenv("GAUSSMEX_SIMD", simd, 1) : unsetenv("GAUSSMEX_SIMD");
        *exp ? setenv("GAUSSMEX_EXP", exp, 1) : unsetenv("GAUSSMEX_EXP");
        const std::string printed = printed_by(module);
        const Line line = parse(module, printed);
        EXPECT_TRUE(cpu_runs(line.set)) << printed;
        if (std::string(simd) == "sse2") {
          EXPECT_EQ(line.set, "SSE2");
        } else if (std::string(simd) == "avx2") {
          EXPECT_EQ(line.set, cpu_runs("AVX2") ? "AVX2" : "SSE2");
        }
        if (line.lanes != 1) {
          EXPECT_EQ(line.lanes, lanes_of(line.set)) << printed;
        }
        const bool replica = !*exp && expected_use(line.lanes) != runtime::ExpUse::platform;
        EXPECT_EQ(line.replica, replica) << printed;
        if (replica) {
          EXPECT_TRUE(says(printed, family_name())) << printed;
        }
        if (*exp) {
          EXPECT_TRUE(says(printed, "forced by GAUSSMEX_EXP=platform")) << printed;
        }
        // velmark takes exp one value at a time, in kernels of AVX2 at most.
        if (module == "velmark") {
          EXPECT_EQ(line.lanes, 1) << printed;
          EXPECT_NE(line.set, "AVX-512") << printed;
        }
      }
}

TEST_F(ExpReport, ThePlatformsExpOutsideTheDefaultFloatingPointEnvironment) {
  for (unsigned mxcsr_bits : {0x0000u, 0x8000u, 0x0040u})
    for (const std::string module : modules) {
      SCOPED_TRACE(testing::Message() << module << " MXCSR bits " << mxcsr_bits);
      const unsigned mxcsr = _mm_getcsr();
      if (mxcsr_bits == 0) std::fesetround(FE_UPWARD);
      _mm_setcsr(_mm_getcsr() | mxcsr_bits);
      const std::string printed = printed_by(module);
      std::fesetround(FE_TONEAREST);
      _mm_setcsr(mxcsr);
      EXPECT_FALSE(parse(module, printed).replica) << printed;
      // A 32-bit build has no replica at all, and says so first.
      EXPECT_TRUE(says(printed, sizeof(void *) == 8 ? "floating-point environment" : "32-bit build"))
          << printed;
    }
}

TEST_F(ExpReport, NothingIsPrintedUnlessAsked) {
  for (const char *asked : {"", "0", "yes"})
    for (const std::string module : modules) {
      *asked ? setenv("GAUSSMEX_REPORT", asked, 1) : unsetenv("GAUSSMEX_REPORT");
      EXPECT_EQ(printed_by(module), "") << module << " GAUSSMEX_REPORT=" << asked;
    }
}

}  // namespace
