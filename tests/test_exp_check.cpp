// Which exp a call takes: the replica only where this process's exp is one
// of the platform's two families and this CPU runs that family's replica in
// the call's lanes (the fused family in 4 lanes with AVX2 and FMA and in 8
// with AVX-512, the unfused one in 2), in the default floating-point
// environment and unless GAUSSMEX_EXP=platform; the platform's exp
// otherwise, and always in a 32-bit build. The ctest entries exp.* run these
// cases again in the platform's unfused builds (GLIBC_TUNABLES), under an
// exp that differs in the last bit of some results (LD_PRELOAD), and bound
// to exp@GLIBC_2.2.5 as the MATLAB-ABI modules are (exp_check_old_version).
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdlib>
#include <string>

#include "../cpu/exp_check.h"
#include "exp_expectation.h"

namespace {

using runtime::ExpFamily;
using runtime::ExpReason;
using runtime::ExpUse;

const int widths[] = {1, 2, 4, 8};

class ExpCheck : public testing::Test {
 protected:
  void SetUp() override { unsetenv("GAUSSMEX_EXP"); }
  void TearDown() override { unsetenv("GAUSSMEX_EXP"); }

  static void expect_expected_choices() {
    for (int lanes : widths) {
      const runtime::ExpChoice choice = runtime::exp_for_call(lanes);
      EXPECT_EQ(choice.use, expected_use(lanes)) << lanes << " lanes";
      char line[200];
      runtime::describe_exp(choice, line, sizeof line);
      EXPECT_EQ(std::string(line).rfind("exp: the replica", 0) == 0, choice.use != ExpUse::platform)
          << line;
    }
  }
};

TEST_F(ExpCheck, ReplicaExactlyWhereItIsTheSameFunction) {
  expect_expected_choices();
#if defined(__x86_64__)
  EXPECT_EQ(runtime::linked_exp().family, expected_exp_family());
#endif
}

TEST_F(ExpCheck, GaussmexExpPlatformForcesThePlatformsExp) {
  setenv("GAUSSMEX_EXP", "platform", 1);
  for (int lanes : widths) {
    const runtime::ExpChoice choice = runtime::exp_for_call(lanes);
    EXPECT_EQ(choice.use, ExpUse::platform) << lanes << " lanes";
    EXPECT_EQ(choice.why, ExpReason::forced) << lanes << " lanes";
  }
  setenv("GAUSSMEX_EXP", "replica", 1);
  expect_expected_choices();
  unsetenv("GAUSSMEX_EXP");
  expect_expected_choices();
}

// Each rounding direction, flush-to-zero and denormals-are-zero, set before
// a call as a host may: the platform's exp. Run first in its process (as
// ctest runs each case), this also shows that nothing found in such an
// environment is kept for the calls after it.
TEST_F(ExpCheck, ThePlatformsExpOutsideTheDefaultFloatingPointEnvironment) {
  struct Environment {
    const char *name;
    int rounding;
    unsigned mxcsr_bits;
  };
  const Environment environments[] = {{"upward", FE_UPWARD, 0},
                                      {"downward", FE_DOWNWARD, 0},
                                      {"toward zero", FE_TOWARDZERO, 0},
                                      {"flush-to-zero", FE_TONEAREST, 0x8000},
                                      {"denormals-are-zero", FE_TONEAREST, 0x0040}};
  for (const Environment &e : environments) {
    const unsigned mxcsr = _mm_getcsr();
    std::fesetround(e.rounding);
    _mm_setcsr(_mm_getcsr() | e.mxcsr_bits);
    runtime::ExpChoice choices[4];
    for (int i = 0; i < 4; ++i) choices[i] = runtime::exp_for_call(widths[i]);
    std::fesetround(FE_TONEAREST);
    _mm_setcsr(mxcsr);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(choices[i].use, ExpUse::platform) << e.name << ", " << widths[i] << " lanes";
#if defined(__x86_64__)
      EXPECT_EQ(choices[i].why, ExpReason::float_env) << e.name << ", " << widths[i] << " lanes";
#endif
    }
  }
  expect_expected_choices();
}

}  // namespace
