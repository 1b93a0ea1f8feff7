// An interrupt found at any of a call's checks ends the call in the error
// gaussmex:<module>:interrupted with all its scratch released and no
// output held. The test-only build of the modules (mexa64-hook) asks the
// stand-in host at each check, and the host makes the n-th one find an
// interrupt pending. Each module is interrupted on its plain and its
// indexed way, with inputs large enough for checks in mid-call, and with
// single items (a data point, a centre, a point's terms) larger than the
// work between two checks, which then check within.
//
// The loops of a call check at their first item, then at the first item
// after the work since the last check reaches 2^16 steps; on the plain way
// the items, and so the number of checks, follow from the sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "calloc_failure.h"
#include "harness.h"
#include "posterior_data.h"

namespace {

using harness::Array;

// The checks of loops that hand over these items, each of so many steps.
int checks_of(const std::vector<long long> &items) {
  const long long steps_between = 1 << 16;
  int checks = 0;
  long long since = steps_between;
  for (long long steps : items) {
    if (since >= steps_between) {
      ++checks;
      since = 0;
    }
    since += steps;
  }
  return checks;
}

std::vector<long long> repeated(long long count, long long steps) {
  return std::vector<long long>(static_cast<size_t>(count), steps);
}

std::vector<long long> joined(std::initializer_list<std::vector<long long>> parts) {
  std::vector<long long> all;
  for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Counts the checks of an uninterrupted call, which on the plain way are
// those of its items (item_checks), or more where items check within, then
// interrupts the call at each of them in turn.
void expect_interruptible(const std::string &module, const std::vector<const mxArray *> &inputs,
                          int nlhs, int item_checks, bool within) {
  for (const char *use : {"never", "always"}) {
    SCOPED_TRACE(testing::Message() << module << ", GAUSSMEX_INDEX=" << use);
    setenv("GAUSSMEX_INDEX", use, 1);
    standin_interrupt_at(0);
    const harness::Outcome whole = harness::call(module, inputs, nlhs, harness::Build::interrupt_hook);
    ASSERT_TRUE(whole.ok) << whole.id << ": " << whole.message;
    if (std::string(use) == "never") {
      if (within)
        EXPECT_GT(whole.interrupt_checks, item_checks) << "no item checked within";
      else
        EXPECT_EQ(whole.interrupt_checks, item_checks);
    }
    ASSERT_GE(whole.interrupt_checks, 1);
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

// Each data point is an item of its pairs times (coordinates + 1).
void expect_posterior_interruptible(const PointSets &p, bool within) {
  Array X = harness::matrix(p.N, p.D, p.X), Y = harness::matrix(p.M, p.D, p.Y),
        sigma2 = harness::scalar(0.05), w = harness::scalar(0.1), epsilon = harness::scalar(1e-9);
  const int checks = checks_of(repeated(p.N, static_cast<long long>(p.M) * (p.D + 1)));
  expect_interruptible("tolmpost", {X.get(), Y.get(), sigma2.get(), w.get()}, 4, checks, within);
  expect_interruptible("tolmtrim", {X.get(), Y.get(), sigma2.get(), w.get(), epsilon.get()}, 4,
                       checks, within);
  expect_interruptible("tolmpair", {X.get(), Y.get(), sigma2.get(), w.get()}, 1, checks, within);
}

TEST(Interrupt, PosteriorModulesStopBetweenRunsOfDataPoints) {
  expect_posterior_interruptible(random_point_sets(12, 3000, 100, 2), false);
}

// A data point against 70000 model points checks within its pass.
TEST(Interrupt, PosteriorModulesStopWithinADataPointOfManyPairs) {
  expect_posterior_interruptible(random_point_sets(13, 3, 70000, 2), true);
}

// The plain way's items: the distances to the first centre, each further
// centre, the means (points times coordinates each), the constants, each
// cluster's coefficients cleared, each point (coordinates plus terms), each
// cluster's coefficients scaled (terms).
std::vector<long long> velmark_items(int d, int Nx, int K, int pd) {
  const long long pass = static_cast<long long>(Nx) * d;
  return joined({repeated(K + 1, pass), repeated(1, pd), repeated(K, pd),
                 repeated(Nx, d + pd), repeated(K, pd)});
}

void expect_velmark_interruptible(int d, int Nx, int K, int p, int pd, bool within) {
  std::mt19937_64 rng(12);
  Array x = harness::matrix(d, Nx, harness::uniform(size_t(d) * Nx, 0.0, 1.0, rng)),
        w = harness::matrix(1, Nx, harness::uniform(Nx, 0.0, 1.0, rng)),
        sigma = harness::scalar(0.5), e = harness::scalar(10), Kin = harness::scalar(K),
        pin = harness::scalar(p);
  expect_interruptible("velmark", {x.get(), w.get(), sigma.get(), e.get(), Kin.get(), pin.get()},
                       2, checks_of(velmark_items(d, Nx, K, pd)), within);
}

TEST(Interrupt, VelmarkStopsBetweenCentresAndBetweenRunsOfPoints) {
  expect_velmark_interruptible(3, 2000, 20, 8, 120, false);
}

// 70000 points in one coordinate: each centre's pass, by clusters or over
// all points, checks within.
TEST(Interrupt, VelmarkStopsWithinACentreOfManyPoints) {
  expect_velmark_interruptible(1, 70000, 12, 2, 2, true);
}

// An expansion of 80200 terms (order 400 in two coordinates): the
// constants and each point's terms check within.
TEST(Interrupt, VelmarkStopsWithinTheTermsOfAPoint) {
  expect_velmark_interruptible(2, 4, 1, 400, 80200, true);
}

// The plain way's items: each block of up to 512 targets (targets times
// coordinates, counted as a whole block), and each centre within it (the
// block's targets times coordinates plus terms).
std::vector<long long> velquery_items(int d, int Ny, int K, int pd) {
  std::vector<long long> items;
  for (int first = 0; first < Ny; first += 512) {
    const int count = Ny - first < 512 ? Ny - first : 512;
    items.push_back(512LL * d);
    for (int c = 0; c < K; ++c) items.push_back(static_cast<long long>(count) * (d + pd));
  }
  return items;
}

void expect_velquery_interruptible(int d, int Ny, int K, int pd, double sigma, bool within) {
  std::mt19937_64 rng(12);
  std::vector<double> targets = harness::uniform(size_t(d) * Ny, 0.0, 1.0, rng);
  targets[7] = INFINITY;  // one target the index leaves to every centre
  Array y = harness::matrix(d, Ny, targets),
        xc = harness::matrix(d, K, harness::uniform(size_t(d) * K, 0.0, 1.0, rng)),
        A_k = harness::matrix(pd, K, harness::uniform(size_t(pd) * K, -1.0, 1.0, rng)),
        s = harness::scalar(sigma), e = harness::scalar(10);
  expect_interruptible("velquery", {y.get(), xc.get(), A_k.get(), s.get(), e.get()}, 1,
                       checks_of(velquery_items(d, Ny, K, pd)), within);
}

TEST(Interrupt, VelqueryStopsBetweenBlocksAndCentres) {
  expect_velquery_interruptible(2, 1500, 30, 10, 0.2, false);
}

// Two centres of 20100 terms (order 200 in two coordinates), admitted by
// every target: each centre's expansion checks within.
TEST(Interrupt, VelqueryStopsWithinTheTermsOfACentre) {
  expect_velquery_interruptible(2, 32, 2, 20100, 100.0, true);
}

}  // namespace
