/*
 * Checks the tolmpost module's four outputs against oracle::posterior, bit for bit. The outputs
 * are p_model (M values), p_data (N values), p_weighted (M rows by D columns) and the scalar
 * objective. expect_matches_oracle runs one call with all four outputs, checks the shape of
 * p_weighted and compares every output. The other tests trace a worked example, pass degenerate
 * sigma2 and w through IEEE arithmetic, and show that surplus columns and elements are ignored.
 * They also show that fewer outputs keep the same values and that repeated calls agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "oracle.h"
#include "posterior_data.h"

namespace {

using harness::elements;

struct Outputs {
  std::vector<double> p_model, p_data, p_weighted, objective;
};

// Reads slots 0 to 3, so it needs a call made with nlhs = 4.
Outputs outputs_of(const harness::Outcome &r) {
  return {elements(r.outputs[0].get()), elements(r.outputs[1].get()),
          elements(r.outputs[2].get()), elements(r.outputs[3].get())};
}

// Besides the values, p_weighted must have M rows and D columns.
void expect_matches_oracle(const PointSets &p, double sigma2, double w) {
  SCOPED_TRACE(testing::Message() << "N=" << p.N << " M=" << p.M << " D=" << p.D
                                  << " sigma2=" << sigma2 << " w=" << w);
  const auto r = call_posterior("tolmpost", p, sigma2, w, 4);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(mxGetM(r.outputs[2].get()), size_t(p.M));
  EXPECT_EQ(mxGetN(r.outputs[2].get()), size_t(p.D));
  const Outputs got = outputs_of(r);
  const oracle::Posterior want = oracle::posterior(p.X, p.Y, sigma2, w, p.N, p.M, p.D);
  EXPECT_SAME_BITS(want.p_model, got.p_model);
  EXPECT_SAME_BITS(want.p_data, got.p_data);
  EXPECT_SAME_BITS(want.p_weighted, got.p_weighted);
  EXPECT_SAME_BITS(want.objective, got.objective);
}

const double inf = std::numeric_limits<double>::infinity();

TEST(Tolmpost, WorkedExample) {
  const PointSets p{1, 2, 1, {0.0}, {0.0, 1.0}};
  const auto r = call_posterior("tolmpost", p, 0.5, 0.0, 4);
  ASSERT_TRUE(r.ok) << r.message;
  // s is the one data point's denominator. The kernel exp(-d^2 / (2 sigma2)) is 1 for the model
  // point at 0 and e^-1 for the one at 1, and w = 0 adds no outlier term. p_data is the
  // posteriors' sum, 1. p_weighted is 0 because the data point sits at 0. The objective is -log s
  // plus log(sigma2) times N D / 2.
  const double s = 1.0 + std::exp(-1.0);
  const Outputs got = outputs_of(r);
  EXPECT_SAME_BITS(std::vector<double>({1.0 / s, std::exp(-1.0) / s}), got.p_model);
  EXPECT_SAME_BITS(std::vector<double>({1.0}), got.p_data);
  EXPECT_SAME_BITS(std::vector<double>({0.0, 0.0}), got.p_weighted);
  EXPECT_SAME_BITS(std::vector<double>({-std::log(s) + std::log(0.5) * 1 * 0.5}),
                   got.objective);
}

// The shapes include empty N, M and D, singly and all at once.
TEST(Tolmpost, RandomDataAgreesWithTheLiteralLoop) {
  const int shapes[][3] = {{1, 1, 1}, {7, 5, 2}, {40, 33, 3}, {25, 60, 1},
                           {64, 64, 4}, {13, 17, 7}, {0, 4, 2}, {5, 0, 2},
                           {6, 4, 0},  {0, 0, 0}};
  unsigned seed = 1;
  for (const auto &s : shapes)
    for (double w : {0.0, 0.1, 0.9})
      for (double sigma2 : {0.05, 1.0, 7.5})
        expect_matches_oracle(random_point_sets(seed++, s[0], s[1], s[2]), sigma2, w);
}

// Zero, negative, infinite and NaN sigma2, and w outside [0, 1) or NaN, are not rejected. Each
// must still produce the oracle's bits.
TEST(Tolmpost, DegenerateNumbersRunThroughIeeeArithmetic) {
  const PointSets p = random_point_sets(7, 6, 4, 2);
  for (double sigma2 : {0.0, -1.0, inf, std::nan("")})
    expect_matches_oracle(p, sigma2, 0.2);
  for (double w : {1.0, -0.5, 2.0, std::nan("")}) expect_matches_oracle(p, 1.0, w);

  // M = 0: every denominator is 0, p_data is NaN and the objective +inf.
  const auto empty_model = call_posterior("tolmpost", random_point_sets(3, 4, 0, 2), 1.0, 0.1, 4);
  ASSERT_TRUE(empty_model.ok);
  for (double v : elements(empty_model.outputs[1].get())) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(elements(empty_model.outputs[3].get())[0], inf);

  // w = 1: the outlier term is infinite, p_data NaN, objective -inf.
  const auto all_outliers = call_posterior("tolmpost", p, 1.0, 1.0, 4);
  for (double v : elements(all_outliers.outputs[1].get())) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(elements(all_outliers.outputs[3].get())[0], -inf);
}

// Data point 2 at 1e6 underflows both kernels, and with w = 0 its denominator is 0, so its
// posteriors are 0/0. That makes p_data[1] NaN. The NaN spreads into every p_model sum, and -log 0
// makes the objective +inf.
TEST(Tolmpost, FarPointWithZeroWeightTurnsSumsToNan) {
  PointSets p{2, 2, 1, {0.0, 1e6}, {0.0, 1.0}};
  expect_matches_oracle(p, 1.0, 0.0);
  const auto r = call_posterior("tolmpost", p, 1.0, 0.0, 4);
  EXPECT_TRUE(std::isnan(elements(r.outputs[1].get())[1]));
  for (double v : elements(r.outputs[0].get())) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(elements(r.outputs[3].get())[0], inf);
}

// Only the first D columns of Y are read, with D taken from X. Only the first element of sigma2
// and of w is read, so a 1 by 2 sigma2 and a 3 by 1 w give the result for 0.7 and 0.2.
TEST(Tolmpost, ExtraColumnsOfYAndExtraElementsOfScalarsAreIgnored) {
  const PointSets p = random_point_sets(11, 9, 8, 2);
  auto X = harness::matrix(p.N, p.D, p.X);
  std::vector<double> wide = p.Y;
  wide.resize(wide.size() + p.M, 99.0);  // a third column
  auto Y = harness::matrix(p.M, p.D + 1, wide);
  auto s = harness::matrix(1, 2, {0.7, -5.0});
  auto w = harness::matrix(3, 1, {0.2, 7.0, 8.0});
  const auto r = harness::call("tolmpost", {X.get(), Y.get(), s.get(), w.get()}, 4);
  ASSERT_TRUE(r.ok) << r.message;
  const auto want = oracle::posterior(p.X, p.Y, 0.7, 0.2, p.N, p.M, p.D);
  EXPECT_SAME_BITS(want.p_weighted, elements(r.outputs[2].get()));
  EXPECT_SAME_BITS(want.objective, elements(r.outputs[3].get()));
}

TEST(Tolmpost, FewerOutputsAskedGiveTheSameValuesInTheSlotsThatExist) {
  const PointSets p = random_point_sets(5, 10, 6, 3);
  const Outputs all = outputs_of(call_posterior("tolmpost", p, 0.8, 0.3, 4));
  // Member pointers list the outputs in slot order, so slot i of a shorter call is compared with
  // the matching field of the full call.
  const std::vector<double> Outputs::*order[] = {&Outputs::p_model, &Outputs::p_data,
                                                 &Outputs::p_weighted, &Outputs::objective};
  for (int nlhs = 0; nlhs <= 3; ++nlhs) {
    const auto r = call_posterior("tolmpost", p, 0.8, 0.3, nlhs);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.outputs.size(), size_t(std::max(nlhs, 1)));
    for (size_t i = 0; i < r.outputs.size(); ++i)
      EXPECT_SAME_BITS(all.*order[i], elements(r.outputs[i].get()));
  }
}

// Results must not depend on an earlier call with the same input.
TEST(Tolmpost, RepeatedCallsGiveIdenticalResults) {
  const PointSets p = random_point_sets(9, 30, 20, 3);
  const Outputs first = outputs_of(call_posterior("tolmpost", p, 0.4, 0.05, 4));
  const Outputs second = outputs_of(call_posterior("tolmpost", p, 0.4, 0.05, 4));
  EXPECT_SAME_BITS(first.p_weighted, second.p_weighted);
  EXPECT_SAME_BITS(first.objective, second.objective);
}

}  // namespace
