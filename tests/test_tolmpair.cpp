/*
 * Checks the tolmpair module against oracle::pair bit for bit. For each of the M model points, the
 * module returns the 1-based index of the data point with the highest posterior for it, as a
 * double. match_of calls the module through call_posterior and returns the first output's
 * elements. expect_matches_oracle compares those elements with the oracle's and puts the shape and
 * parameters in the trace. The remaining tests cover ties, NaN and underflowing posteriors, empty
 * sets and the number of outputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "oracle.h"
#include "posterior_data.h"

namespace {

using harness::elements;

// An nlhs of 0 still yields one output, so the size check expects max(nlhs, 1). A failed call is
// recorded and returns an empty vector.
std::vector<double> match_of(const PointSets &p, double sigma2, double w, int nlhs = 1) {
  const auto r = call_posterior("tolmpair", p, sigma2, w, nlhs);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.outputs.size(), size_t(std::max(nlhs, 1)));
  return r.ok ? elements(r.outputs[0].get()) : std::vector<double>();
}

void expect_matches_oracle(const PointSets &p, double sigma2, double w) {
  SCOPED_TRACE(testing::Message() << "N=" << p.N << " M=" << p.M << " D=" << p.D
                                  << " sigma2=" << sigma2 << " w=" << w);
  EXPECT_SAME_BITS(oracle::pair(p.X, p.Y, sigma2, w, p.N, p.M, p.D), match_of(p, sigma2, w));
}

// With sigma2 = 0.5 and w = 0, each model point coincides with one data point. So model point 1
// gets index 1 and model point 2 gets index 2.
TEST(Tolmpair, WorkedExample) {
  const PointSets p{2, 2, 1, {0.0, 1.0}, {0.0, 1.0}};
  EXPECT_SAME_BITS(std::vector<double>({1, 2}), match_of(p, 0.5, 0.0));
}

TEST(Tolmpair, RandomDataAgreesWithTheLiteralLoop) {
  const int shapes[][3] = {{1, 4, 2}, {9, 6, 2}, {50, 40, 3}, {33, 70, 1},
                           {20, 20, 5}, {0, 5, 2}, {5, 0, 2}, {7, 3, 0}};
  unsigned seed = 500;
  for (const auto &s : shapes)
    for (double w : {0.0, 0.3, 1.0})
      for (double sigma2 : {0.0, 0.2, 3.0})
        expect_matches_oracle(random_point_sets(seed++, s[0], s[1], s[2]), sigma2, w);
}

TEST(Tolmpair, TiesGoToTheLowerIndex) {
  // Data points 1 and 3 coincide; both are nearest to the model point.
  const PointSets p{3, 1, 1, {0.5, 4.0, 0.5}, {0.4}};
  EXPECT_SAME_BITS(std::vector<double>({1}), match_of(p, 1.0, 0.1));
}

// With no data points every index is 0. With no model points the output is empty. A single data
// point, or w = 1, gives index 1 everywhere.
TEST(Tolmpair, SpecialShapes) {
  EXPECT_SAME_BITS(std::vector<double>({0, 0, 0}),
                   match_of(random_point_sets(1, 0, 3, 2), 1.0, 0.1));  // N = 0
  EXPECT_TRUE(match_of(random_point_sets(2, 4, 0, 2), 1.0, 0.1).empty());  // M = 0
  EXPECT_SAME_BITS(std::vector<double>({1, 1, 1, 1}),
                   match_of(random_point_sets(3, 1, 4, 2), 1.0, 0.1));  // N = 1
  EXPECT_SAME_BITS(std::vector<double>({1, 1, 1}),
                   match_of(random_point_sets(4, 5, 3, 2), 1.0, 1.0));  // w = 1
}

// A NaN posterior never displaces the current best. With the first data point NaN, both model
// points keep index 1, and a NaN at the second data point is never chosen.
TEST(Tolmpair, NanPosteriorAtTheFirstDataPointKeepsIndexOne) {
  const double nan = std::nan("");
  const PointSets first_nan{3, 2, 1, {nan, 0.0, 1.0}, {0.0, 1.0}};
  EXPECT_SAME_BITS(std::vector<double>({1, 1}), match_of(first_nan, 1.0, 0.1));
  const PointSets later_nan{3, 2, 1, {5.0, nan, 1.0}, {0.0, 1.0}};
  expect_matches_oracle(later_nan, 1.0, 0.1);
  EXPECT_NE(match_of(later_nan, 1.0, 0.1)[0], 2.0);
}

// Data point 2 lies 1e6 from both model points, so its kernels underflow to zero. Model point 2 is
// then 1e6 or more from every data point, all its posteriors must be zero, and the tie goes to
// index 1.
TEST(Tolmpair, UnderflowingKernelsGiveZeroPosteriorsNotNan) {
  const PointSets p{2, 2, 1, {0.0, 1e6}, {0.0, -1e6}};
  EXPECT_SAME_BITS(std::vector<double>({1, 1}), match_of(p, 1.0, 0.0));
}

// Ranking by posterior, not by distance: data point 1 sits between two model
// points and its large denominator lets the farther, lonely point 2 win.
// With the first model point moved far away, data point 1 is no longer
// crowded and, being nearer, wins.
TEST(Tolmpair, ACrowdedPointCanLoseToAFartherOne) {
  // With sigma2 = 0.1 and w = 0 the kernel is exp(-5 d^2). Data point 1 is 0.3 from both model
  // points, so its posterior for model point 2 is 0.5. Data point 2 is 0.35 and 0.95 away, giving
  // about 0.542 / 0.553, near 0.98, so index 2 wins.
  const PointSets crowded{2, 2, 1, {0.0, -0.65}, {0.3, -0.3}};
  const PointSets lonely{2, 2, 1, {0.0, -0.65}, {100.0, -0.3}};
  for (double w : {0.0, 0.1}) expect_matches_oracle(crowded, 0.1, w);
  expect_matches_oracle(lonely, 0.1, 0.1);
  EXPECT_EQ(2.0, match_of(crowded, 0.1, 0.0)[1]);
  EXPECT_EQ(2.0, match_of(crowded, 0.1, 0.1)[1]);
  EXPECT_EQ(1.0, match_of(lonely, 0.1, 0.1)[1]);
}

// Asking for no output still fills one slot, with the same bits as asking for it.
TEST(Tolmpair, NoOutputAskedStillFillsTheOneSlot) {
  const PointSets p = random_point_sets(6, 8, 5, 2);
  EXPECT_SAME_BITS(match_of(p, 0.5, 0.2, 1), match_of(p, 0.5, 0.2, 0));
}

}  // namespace
