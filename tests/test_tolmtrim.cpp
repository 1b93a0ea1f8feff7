/*
 * Checks the tolmtrim module, which takes epsilon as a fifth input, against oracle::posterior in
 * its trimmed mode, bit for bit. A pair whose exponent falls below log(epsilon) contributes zero.
 * A zero weight is replaced by a small positive one. With nothing cut, the outputs equal
 * tolmpost's. all_outputs gathers whatever outputs a call returned, expect_matches_oracle compares
 * all four, and the tests pin the exact cut-off boundary and the weight replacement.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "oracle.h"
#include "posterior_data.h"

namespace {

using harness::elements;

// Converts as many outputs as the call returned, so calls with fewer outputs can be compared slot
// by slot.
std::vector<std::vector<double>> all_outputs(const harness::Outcome &r) {
  std::vector<std::vector<double>> out;
  for (const auto &a : r.outputs) out.push_back(elements(a.get()));
  return out;
}

// The oracle runs in trimmed mode with the same epsilon, and all four outputs are compared.
void expect_matches_oracle(const PointSets &p, double sigma2, double w, double epsilon) {
  SCOPED_TRACE(testing::Message() << "N=" << p.N << " M=" << p.M << " D=" << p.D
                                  << " sigma2=" << sigma2 << " w=" << w
                                  << " epsilon=" << epsilon);
  const auto r = call_posterior("tolmtrim", p, sigma2, w, 4, {epsilon});
  ASSERT_TRUE(r.ok) << r.message;
  const auto want =
      oracle::posterior(p.X, p.Y, sigma2, w, p.N, p.M, p.D, true, epsilon);
  const auto got = all_outputs(r);
  EXPECT_SAME_BITS(want.p_model, got[0]);
  EXPECT_SAME_BITS(want.p_data, got[1]);
  EXPECT_SAME_BITS(want.p_weighted, got[2]);
  EXPECT_SAME_BITS(want.objective, got[3]);
}

TEST(Tolmtrim, WorkedExample) {
  const PointSets p{1, 2, 1, {0.0}, {0.0, 1.0}};
  const auto r = call_posterior("tolmtrim", p, 0.5, 0.0, 4, {0.5});
  ASSERT_TRUE(r.ok) << r.message;
  // w = 0 enters as 1e-8, so the outlier term u is nonzero. The model point at 1 has exponent -1,
  // below log 0.5 (about -0.69), so it is cut. That leaves s = 1 + u, p_model {1/s, 0} and p_data
  // 1 - u/s. The π literal must give the module's bits, since bits are compared.
  const double u = (2 * 1e-8 * std::pow(3.14159265358979, 0.5)) / (1 * (1 - 1e-8));
  const double s = 1 + u;
  const auto got = all_outputs(r);
  EXPECT_SAME_BITS(std::vector<double>({1 / s, 0.0}), got[0]);
  EXPECT_SAME_BITS(std::vector<double>({1 - u / s}), got[1]);
  EXPECT_SAME_BITS(std::vector<double>({0.0, 0.0}), got[2]);
  EXPECT_SAME_BITS(std::vector<double>({-std::log(s) + std::log(0.5) * 1 * 0.5}), got[3]);
}

// Both 0.0 and -0.0 are tried as weights. Epsilons of 0, negative or NaN cut nothing. An epsilon
// of 1 keeps only coincident pairs, and 2 cuts every pair, since exponents are never positive.
TEST(Tolmtrim, RandomDataAgreesWithTheLiteralLoop) {
  const int shapes[][3] = {{1, 1, 1}, {30, 20, 2}, {50, 40, 3}, {16, 70, 1},
                           {0, 5, 2}, {6, 0, 3},   {5, 7, 0}};
  unsigned seed = 100;
  for (const auto &s : shapes)
    for (double w : {0.0, -0.0, 0.2})
      for (double epsilon : {0.0, 1e-6, 0.3, 1.0, 2.0, -1.0, std::nan("")})
        expect_matches_oracle(random_point_sets(seed++, s[0], s[1], s[2]), 0.6, w, epsilon);
}

// Clustered data where most pairs are cut.
TEST(Tolmtrim, ClusteredDataWithMostPairsCut) {
  // Different sigma2 values move how many pairs cross the 1e-6 cut-off.
  PointSets p = random_point_sets(42, 80, 60, 3, 50.0);
  for (double sigma2 : {0.5, 4.0}) expect_matches_oracle(p, sigma2, 0.1, 1e-6);
}

// w = 0.15 is nonzero, so the weight replacement does not enter. An epsilon of 0, negative or NaN
// gives a log of -inf or NaN, under which no exponent counts as below it, so the result must be
// tolmpost's bits exactly.
TEST(Tolmtrim, EqualsTolmpostWhenNothingIsCut) {
  for (unsigned seed = 0; seed < 6; ++seed) {
    const PointSets p = random_point_sets(300 + seed, 20 + seed, 15, 1 + seed % 4);
    for (double epsilon : {0.0, -2.0, std::nan("")}) {
      const auto trimmed = all_outputs(call_posterior("tolmtrim", p, 0.9, 0.15, 4, {epsilon}));
      const auto exact = all_outputs(call_posterior("tolmpost", p, 0.9, 0.15, 4));
      for (int i = 0; i < 4; ++i) EXPECT_SAME_BITS(exact[i], trimmed[i]);
    }
  }
}

// A pair whose exponent equals log(epsilon) exactly is kept; one just below
// it is cut.
TEST(Tolmtrim, ExponentEqualToLogEpsilonIsNotCut) {
  double delta = 0.75, lambda = 0.0, epsilon = 0.0;
  // Steps delta by 1/1024 until log(exp(-delta^2)) returns -delta^2 exactly. With sigma2 = 0.5 the
  // exponent is -d^2. The model point at delta then sits exactly on the cut-off, and the one at
  // the next double above lies just below it.
  for (;; delta += 1.0 / 1024) {  // find a distance whose cut-off is exact
    lambda = -(delta * delta);
    epsilon = std::exp(lambda);
    if (std::log(epsilon) == lambda) break;
  }
  const PointSets p{1, 2, 1, {0.0}, {delta, std::nextafter(delta, 2.0)}};
  const auto r = call_posterior("tolmtrim", p, 0.5, 0.1, 4, {epsilon});
  const auto p_model = elements(r.outputs[0].get());
  EXPECT_GT(p_model[0], 0.0);
  EXPECT_EQ(p_model[1], 0.0);
  expect_matches_oracle(p, 0.5, 0.1, epsilon);
}

// epsilon = 1 puts the cut-off at exponent 0, so only distance 0 survives. Model point 1 coincides
// with data point 1 and keeps a posterior. Model point 2, at 1, coincides with no data point and
// gets 0.
TEST(Tolmtrim, CutOffOneKeepsOnlyCoincidentPairs) {
  const PointSets p{2, 2, 1, {0.0, 3.0}, {0.0, 1.0}};
  const auto r = call_posterior("tolmtrim", p, 1.0, 0.1, 4, {1.0});
  EXPECT_EQ(elements(r.outputs[0].get())[1], 0.0);
  EXPECT_GT(elements(r.outputs[0].get())[0], 0.0);
  expect_matches_oracle(p, 1.0, 0.1, 1.0);
}

// A w of 0 or -0.0 is replaced by a positive value. The far data point's zero kernels then leave s
// = u, so its p_data is 1 - u/u = 0 and the objective stays finite.
TEST(Tolmtrim, ZeroWeightIsReplacedSoAFarPointStaysFinite) {
  const PointSets p{2, 2, 1, {0.0, 1e6}, {0.0, 1.0}};
  for (double w : {0.0, -0.0}) {
    const auto r = call_posterior("tolmtrim", p, 1.0, w, 4, {1e-6});
    const auto p_data = elements(r.outputs[1].get());
    EXPECT_EQ(p_data[1], 0.0);  // s = u: all of it is outlier
    EXPECT_TRUE(std::isfinite(elements(r.outputs[3].get())[0]));
  }
  // A NaN weight is not replaced, and it turns p_data NaN.
  const auto nan_weight = call_posterior("tolmtrim", p, 1.0, std::nan(""), 4, {1e-6});
  EXPECT_TRUE(std::isnan(elements(nan_weight.outputs[1].get())[0]));
}

// Each nlhs from 0 to 3 must give max(nlhs, 1) slots, each equal to the same slot of the
// four-output call.
TEST(Tolmtrim, FewerOutputsAskedGiveTheSameValuesInTheSlotsThatExist) {
  const PointSets p = random_point_sets(8, 12, 9, 2);
  const auto all = all_outputs(call_posterior("tolmtrim", p, 0.8, 0.3, 4, {1e-3}));
  for (int nlhs = 0; nlhs <= 3; ++nlhs) {
    const auto some = all_outputs(call_posterior("tolmtrim", p, 0.8, 0.3, nlhs, {1e-3}));
    ASSERT_EQ(some.size(), size_t(std::max(nlhs, 1)));
    for (size_t i = 0; i < some.size(); ++i) EXPECT_SAME_BITS(all[i], some[i]);
  }
}

}  // namespace
