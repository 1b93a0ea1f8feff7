// An interrupt found at any of a call's checks ends the call in the error
// gaussmex:<module>:interrupted with all its scratch released and no
// output held. The test-only build of the modules (mexa64-hook) asks the
// stand-in host at each check, and the host makes the n-th one find an
// interrupt pending. Each module is interrupted on its plain and its
// indexed way, with inputs large enough for checks in mid-call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "calloc_failure.h"
#include "harness.h"
#include "posterior_data.h"

namespace {

using harness::Array;

// Counts the checks of an uninterrupted call (at least `checks`), then
// interrupts the call at each of them in turn.
void expect_interruptible(const std::string &module, const std::vector<const mxArray *> &inputs,
                          int nlhs, int checks) {
  for (const char *use : {"never", "always"}) {
    SCOPED_TRACE(testing::Message() << module << ", GAUSSMEX_INDEX=" << use);
    setenv("GAUSSMEX_INDEX", use, 1);
    standin_interrupt_at(0);
    const harness::Outcome whole = harness::call(module, inputs, nlhs, harness::Build::interrupt_hook);
    ASSERT_TRUE(whole.ok) << whole.id << ": " << whole.message;
    ASSERT_GE(whole.interrupt_checks, checks);
    for (int nth = 1; nth <= whole.interrupt_checks; ++nth) {
      SCOPED_TRACE(testing::Message() << "interrupted at check " << nth);
      standin_interrupt_at(nth);
      calloc_failure::arm(0);
      const harness::Outcome r = harness::call(module, inputs, nlhs, harness::Build::interrupt_hook);
      EXPECT_EQ(calloc_failure::disarm(), 0) << "a calloc block was not released";
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.id, "gaussmex:" + module + ":interrupted");
      EXPECT_EQ(r.interrupt_checks, nth) << "the call went on past the interrupt";
      EXPECT_EQ(r.blocks_on_error, 0) << "an mxMalloc block was not released";
      EXPECT_EQ(r.arrays_on_error, 0) << "an output was not destroyed";
    }
  }
  standin_interrupt_at(0);
  unsetenv("GAUSSMEX_INDEX");
}

TEST(Interrupt, PosteriorModulesStopBetweenBlocksOfDataPoints) {
  const PointSets p = random_point_sets(12, 3000, 100, 2);
  Array X = harness::matrix(p.N, p.D, p.X), Y = harness::matrix(p.M, p.D, p.Y),
        sigma2 = harness::scalar(0.05), w = harness::scalar(0.1), epsilon = harness::scalar(1e-9);
  expect_interruptible("tolmpost", {X.get(), Y.get(), sigma2.get(), w.get()}, 4, 4);
  expect_interruptible("tolmtrim", {X.get(), Y.get(), sigma2.get(), w.get(), epsilon.get()}, 4, 4);
  expect_interruptible("tolmpair", {X.get(), Y.get(), sigma2.get(), w.get()}, 1, 4);
}

// Checks at each new centre, then between runs of points of the
// coefficients (120 terms each).
TEST(Interrupt, VelmarkStopsBetweenCentresAndBetweenRunsOfPoints) {
  std::mt19937_64 rng(12);
  const int d = 3, Nx = 2000;
  Array x = harness::matrix(d, Nx, harness::uniform(size_t{d} * Nx, 0.0, 1.0, rng)),
        w = harness::matrix(1, Nx, harness::uniform(Nx, 0.0, 1.0, rng)),
        sigma = harness::scalar(0.5), e = harness::scalar(10), K = harness::scalar(20),
        p = harness::scalar(8);
  expect_interruptible("velmark", {x.get(), w.get(), sigma.get(), e.get(), K.get(), p.get()}, 2,
                       19 + 3);
}

// Checks at each block of targets: with the index, blocks of nearby finite
// targets, then the others (here one infinite target).
TEST(Interrupt, VelqueryStopsBetweenBlocksOfTargets) {
  std::mt19937_64 rng(12);
  const int d = 2, Ny = 1500, K = 30, pd = 10;
  std::vector<double> targets = harness::uniform(size_t{d} * Ny, 0.0, 1.0, rng);
  targets[7] = INFINITY;
  Array y = harness::matrix(d, Ny, targets),
        xc = harness::matrix(d, K, harness::uniform(size_t{d} * K, 0.0, 1.0, rng)),
        A_k = harness::matrix(pd, K, harness::uniform(size_t{pd} * K, -1.0, 1.0, rng)),
        sigma = harness::scalar(0.2), e = harness::scalar(10);
  expect_interruptible("velquery", {y.get(), xc.get(), A_k.get(), sigma.get(), e.get()}, 1, 3);
}

}  // namespace
