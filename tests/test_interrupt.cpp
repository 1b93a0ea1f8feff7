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

// What an uninterrupted call must check: on the plain way exactly the
// checks of its items, or more where items check within; on the indexed way
// (velmark's clusters) at least so many.
struct Expected {
  int plain;
  bool within = false;
  int indexed_at_least = 1;
};

// Counts the checks of an uninterrupted call and compares its outputs with
// the shipped build's (the work in pieces gives the same bits), then
// interrupts the call at each check in turn.
void expect_interruptible(const std::string &module, const std::vector<const mxArray *> &inputs,
                          int nlhs, Expected expected) {
  // GAUSSMEX_INDEX is read at every call: the plain way after the indexed
  // one in a module loaded afresh.
  harness::reload(module, harness::Build::interrupt_hook);
  for (const char *use : {"always", "never"}) {
    SCOPED_TRACE(testing::Message() << module << ", GAUSSMEX_INDEX=" << use);
    setenv("GAUSSMEX_INDEX", use, 1);
    standin_interrupt_at(0);
    const harness::Outcome whole = harness::call(module, inputs, nlhs, harness::Build::interrupt_hook);
    ASSERT_TRUE(whole.ok) << whole.id << ": " << whole.message;
    const harness::Outcome shipped = harness::call(module, inputs, nlhs);
    for (size_t i = 0; i < whole.outputs.size(); ++i)
      EXPECT_SAME_BITS(harness::elements(shipped.outputs[i].get()),
                       harness::elements(whole.outputs[i].get()));
    if (std::string(use) == "always")
      EXPECT_GE(whole.interrupt_checks, expected.indexed_at_least);
    else if (expected.within)
      EXPECT_GT(whole.interrupt_checks, expected.plain) << "no item checked within";
    else
      EXPECT_EQ(whole.interrupt_checks, expected.plain);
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
  const Expected checks{checks_of(repeated(p.N, static_cast<long long>(p.M) * (p.D + 1))), within};
  expect_interruptible("tolmpost", {X.get(), Y.get(), sigma2.get(), w.get()}, 4, checks);
  expect_interruptible("tolmtrim", {X.get(), Y.get(), sigma2.get(), w.get(), epsilon.get()}, 4,
                       checks);
  expect_interruptible("tolmpair", {X.get(), Y.get(), sigma2.get(), w.get()}, 1, checks);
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

// By clusters, the items are the same but for the centres: the members
// filled in (points times coordinates), then each new centre j, of the j
// clusters it tests (times coordinates).
std::vector<long long> velmark_items_by_clusters(int d, int Nx, int K, int pd) {
  const long long pass = static_cast<long long>(Nx) * d;
  std::vector<long long> centres;
  for (int j = 1; j < K; ++j) centres.push_back(static_cast<long long>(j) * d);
  return joined({repeated(2, pass), centres, repeated(1, pass), repeated(1, pd),
                 repeated(K, pd), repeated(Nx, d + pd), repeated(K, pd)});
}

void expect_velmark_interruptible(int d, int Nx, int K, int p, Expected expected) {
  std::mt19937_64 rng(12);
  Array x = harness::matrix(d, Nx, harness::uniform(size_t(d) * Nx, 0.0, 1.0, rng)),
        w = harness::matrix(1, Nx, harness::uniform(Nx, 0.0, 1.0, rng)),
        sigma = harness::scalar(0.5), e = harness::scalar(10), Kin = harness::scalar(K),
        pin = harness::scalar(p);
  expect_interruptible("velmark", {x.get(), w.get(), sigma.get(), e.get(), Kin.get(), pin.get()},
                       2, expected);
}

// 400 centres: by clusters, the new centres' tests add up to more than
// 2^16 steps.
TEST(Interrupt, VelmarkStopsBetweenCentresAndBetweenRunsOfPoints) {
  const int d = 3, Nx = 2000, K = 400, pd = 120;
  expect_velmark_interruptible(d, Nx, K, 8,
                               {checks_of(velmark_items(d, Nx, K, pd)), false,
                                checks_of(velmark_items_by_clusters(d, Nx, K, pd))});
}

// 98304 points of two coordinates: each pass over them (the distances to
// the first centre, two further centres, the means) is 3 * 2^16 steps in
// pieces of exactly 2^16, and checks twice within, once every 2^16 steps.
TEST(Interrupt, VelmarkChecksEvery2To16StepsOfAPass) {
  const int d = 2, Nx = 98304, K = 3, pd = 3;
  expect_velmark_interruptible(d, Nx, K, 2, {checks_of(velmark_items(d, Nx, K, pd)) + (K + 1) * 2});
}

// 30000 points of three coordinates: each centre's pass, by clusters or
// over all points, checks within, in pieces that are no whole number of
// 2^16 steps; and nine points of 20000 coordinates, in pieces of four.
TEST(Interrupt, VelmarkStopsWithinACentreOfManyPoints) {
  expect_velmark_interruptible(3, 30000, 12, 2, {checks_of(velmark_items(3, 30000, 12, 3)), true});
  expect_velmark_interruptible(20000, 9, 9, 1, {checks_of(velmark_items(20000, 9, 9, 1)), true});
}

// An expansion of 80200 terms (order 400 in two coordinates): the
// constants and each point's terms check within.
TEST(Interrupt, VelmarkStopsWithinTheTermsOfAPoint) {
  expect_velmark_interruptible(2, 4, 1, 400, {checks_of(velmark_items(2, 4, 1, 80200)), true});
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
                       {checks_of(velquery_items(d, Ny, K, pd)), within});
}

// Order 127 in one coordinate: a centre of a full block is exactly 2^16
// steps, and its terms check nothing within. Without centres, only the
// blocks check.
TEST(Interrupt, VelqueryStopsBetweenBlocksAndCentres) {
  expect_velquery_interruptible(1, 1100, 12, 127, 0.2, false);
  expect_velquery_interruptible(1, 131072, 0, 127, 0.2, false);
}

// Targets far from every centre: the index gives their blocks no centre to
// test, and the blocks alone check.
TEST(Interrupt, VelqueryBlocksWithoutNearCentresStillCheck) {
  std::mt19937_64 rng(13);
  const int Ny = 600, K = 12, pd = 10;
  Array y = harness::matrix(1, Ny, harness::uniform(Ny, 100.0, 101.0, rng)),
        xc = harness::matrix(1, K, harness::uniform(K, 0.0, 1.0, rng)),
        A_k = harness::matrix(pd, K, harness::uniform(size_t(pd) * K, -1.0, 1.0, rng)),
        s = harness::scalar(0.2), e = harness::scalar(10);
  expect_interruptible("velquery", {y.get(), xc.get(), A_k.get(), s.get(), e.get()}, 1,
                       {checks_of(velquery_items(1, Ny, K, pd))});
}

// Two centres of 20100 terms (order 200 in two coordinates), admitted by
// every target: each centre's expansion checks within; and one centre of a
// single term in 5000 coordinates, whose groups of targets check within.
TEST(Interrupt, VelqueryStopsWithinTheTermsOfACentre) {
  expect_velquery_interruptible(2, 32, 2, 20100, 100.0, true);
  expect_velquery_interruptible(5000, 100, 1, 1, 1e6, true);
}

}  // namespace
