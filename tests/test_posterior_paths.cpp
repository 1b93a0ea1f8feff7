// Every path of the posterior modules against the literal loop, bit for
// bit: each case runs once per instruction set, with the replica of the
// platform's exp and with the platform's own, with the index forced or not
// (simd_paths.h), on shapes that fill whole vectors, leave tails of every
// length, or are empty, and on data with NaN, infinities and cut-offs of
// every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "float_env.h"
#include "oracle.h"
#include "posterior_data.h"
#include "simd_paths.h"

namespace {

using harness::elements;

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

class PosteriorPaths : public SimdPaths {};

void expect_posterior(const char *module, const PointSets &p, double sigma2, double w,
                      bool trim = false, double epsilon = 0.0) {
  SCOPED_TRACE(testing::Message() << module << " N=" << p.N << " M=" << p.M << " D=" << p.D
                                  << " sigma2=" << sigma2 << " w=" << w
                                  << " epsilon=" << epsilon);
  const auto r = trim ? call_posterior(module, p, sigma2, w, 4, {epsilon})
                      : call_posterior(module, p, sigma2, w, 4);
  ASSERT_TRUE(r.ok) << r.message;
  const oracle::Posterior want =
      oracle::posterior(p.X, p.Y, sigma2, w, p.N, p.M, p.D, trim, epsilon);
  EXPECT_SAME_BITS(want.p_model, elements(r.outputs[0].get()));
  EXPECT_SAME_BITS(want.p_data, elements(r.outputs[1].get()));
  EXPECT_SAME_BITS(want.p_weighted, elements(r.outputs[2].get()));
  EXPECT_SAME_BITS(want.objective, elements(r.outputs[3].get()));
}

void expect_pair(const PointSets &p, double sigma2, double w) {
  SCOPED_TRACE(testing::Message() << "tolmpair N=" << p.N << " M=" << p.M << " D=" << p.D
                                  << " sigma2=" << sigma2 << " w=" << w);
  const auto r = call_posterior("tolmpair", p, sigma2, w, 1);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_SAME_BITS(oracle::pair(p.X, p.Y, sigma2, w, p.N, p.M, p.D),
                   elements(r.outputs[0].get()));
}

void expect_all_modules(const PointSets &p, double sigma2, double w, double epsilon) {
  expect_posterior("tolmpost", p, sigma2, w);
  expect_posterior("tolmtrim", p, sigma2, w, true, epsilon);
  expect_pair(p, sigma2, w);
}

// Model counts around the vector widths: whole vectors and every tail.
const int model_counts[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 64, 257};

TEST_P(PosteriorPaths, RandomDataInEveryShape) {
  unsigned seed = 100;
  for (int M : model_counts)
    for (int D : {1, 2, 3, 5})
      expect_all_modules(random_point_sets(seed++, 23, M, D), 0.7, 0.2, 1e-3);
}

TEST_P(PosteriorPaths, EmptyShapes) {
  const int shapes[][3] = {{0, 5, 2}, {5, 0, 2}, {6, 9, 0}, {0, 0, 0}, {0, 0, 3}, {7, 0, 0}};
  unsigned seed = 200;
  for (const auto &s : shapes)
    for (double w : {0.0, 0.3})
      expect_all_modules(random_point_sets(seed++, s[0], s[1], s[2]), 1.0, w, 1e-4);
}

TEST_P(PosteriorPaths, NanAndInfinitiesInThePoints) {
  PointSets p = random_point_sets(300, 17, 13, 3);
  p.X[2] = nan;
  p.X[5 + 17] = inf;
  p.X[9 + 2 * 17] = -inf;
  p.Y[1] = nan;
  p.Y[4 + 13] = inf;
  p.Y[6 + 2 * 13] = -inf;
  p.Y[7] = p.X[7];  // a coincident coordinate next to the special ones
  for (double w : {0.0, 0.1})
    for (double epsilon : {0.0, 1e-6, 0.5}) expect_all_modules(p, 0.9, w, epsilon);
}

TEST_P(PosteriorPaths, DegenerateScalars) {
  const PointSets p = random_point_sets(400, 11, 10, 2);
  for (double sigma2 : {0.0, -0.0, -1.0, 1e-300, 1e300, inf, nan})
    expect_all_modules(p, sigma2, 0.25, 1e-3);
  for (double w : {0.0, -0.0, 1.0, -0.5, 2.0, nan}) expect_all_modules(p, 0.6, w, 1e-3);
}

TEST_P(PosteriorPaths, UnderflowingKernelValues) {
  // A tiny variance: most kernel values are exactly zero without being cut.
  const PointSets p = random_point_sets(500, 19, 21, 2);
  for (double w : {0.0, 0.1}) expect_all_modules(p, 1e-4, w, 0.0);
}

TEST_P(PosteriorPaths, CutOffsOfEveryKind) {
  const PointSets p = random_point_sets(600, 29, 37, 2, 2.0);
  for (double epsilon : {0.0, -1.0, nan, 1e-300, 1e-9, 1e-3, 0.3, 1.0, 1.5, inf})
    expect_posterior("tolmtrim", p, 0.4, 0.1, true, epsilon);
}

TEST_P(PosteriorPaths, AnExponentEqualToTheLogOfTheCutOffIsKept) {
  // Several model points share the exponent log(epsilon) exactly, in lanes
  // of a vector and in the tail.
  double delta = 1.25, epsilon = 0.0;
  for (;; delta = std::nextafter(delta, 2.0)) {
    epsilon = std::exp(delta * delta / -1.0);
    if (std::log(epsilon) == delta * delta / -1.0) break;
  }
  std::vector<double> Y(11);
  for (int m = 0; m < 11; ++m) Y[m] = m % 2 ? delta : std::nextafter(delta, 2.0);
  const PointSets p{3, 11, 1, {0.0, 0.0, 0.1}, Y};
  expect_posterior("tolmtrim", p, 0.5, 0.1, true, epsilon);
}

TEST_P(PosteriorPaths, ClusteredDataWithFewAndManyPairsCut) {
  // Data points near one cluster keep a handful of model points, points
  // between clusters keep many: both ways of accumulating in one call.
  std::mt19937_64 rng(700);
  std::uniform_real_distribution<double> jitter(-0.05, 0.05);
  const int N = 40, M = 203, D = 2;
  PointSets p{N, M, D, std::vector<double>(N * D), std::vector<double>(M * D)};
  for (int m = 0; m < M; ++m)
    for (int j = 0; j < D; ++j) p.Y[m + j * M] = (m % 9) * 3.0 + jitter(rng);
  for (int n = 0; n < N; ++n)
    for (int j = 0; j < D; ++j)
      p.X[n + j * N] = n % 2 ? (n % 9) * 3.0 + jitter(rng) : 12.0 + 40.0 * jitter(rng);
  for (double epsilon : {1e-6, 1e-2})
    for (double sigma2 : {0.05, 10.0}) expect_posterior("tolmtrim", p, sigma2, 0.1, true, epsilon);
}

TEST_P(PosteriorPaths, TiesAndNanPosteriorsInTheSearchForTheBest) {
  // Duplicated data points tie; a NaN coordinate at the first data point
  // makes NaN posteriors there.
  PointSets p = random_point_sets(800, 12, 19, 2);
  for (int j = 0; j < 2; ++j) p.X[3 + j * 12] = p.X[1 + j * 12];
  expect_pair(p, 0.5, 0.1);
  p.X[0] = nan;
  expect_pair(p, 0.5, 0.1);
  expect_pair(p, 1e-6, 0.0);
}

TEST_P(PosteriorPaths, PosteriorsWithinUlpsOfTheBest) {
  // Data points that are one point nudged by a few ulps per coordinate,
  // under kernels wide enough that their posteriors for a model point differ
  // in the last bit or two only: whether one beats the best so far turns on
  // its rounding.
  std::mt19937_64 rng(1200);
  std::uniform_int_distribution<int> nudge(-3, 3);
  for (int trial = 0; trial < 6; ++trial) {
    const int N = 48, M = 9 * trial + 8, D = 1 + trial % 3;
    PointSets p = random_point_sets(1200 + trial, N, M, D, 1.0);
    for (int n = 1; n < N; ++n)
      for (int j = 0; j < D; ++j) {
        double v = p.X[j * N];
        for (int steps = nudge(rng); steps != 0; steps -= steps > 0 ? 1 : -1)
          v = std::nextafter(v, steps > 0 ? inf : -inf);
        p.X[n + j * N] = v;
      }
    expect_pair(p, (double[]){0.5, 10.0, 100.0}[trial % 3], 0.1);
  }
}

// ---- the model points near each data point ------------------------------------

// Special values for a few coordinates: each takes a data point or a model
// point off the indexed way, or onto its edges.
const double special_values[] = {nan, inf, -inf, 1e200, -1e200, 4.9e-324, -1e-310};

// Seeded point sets at sizes where the index is used: uniform in [-1, 1],
// a third of the points on a lattice of step 1/8 (duplicates, ties, exact
// distances), a few data points far from every model point, and special
// values sprinkled in (NaN among the model points only when asked).
PointSets sprinkled_point_sets(std::mt19937_64 &rng, int N, int M, int D, bool nan_in_model) {
  PointSets p{N, M, D, harness::uniform(size_t(N) * D, -1.0, 1.0, rng),
              harness::uniform(size_t(M) * D, -1.0, 1.0, rng)};
  std::uniform_int_distribution<int> lattice(-8, 8), pick(0, 999);
  auto shape = [&](std::vector<double> &points, int count, bool model) {
    for (int i = 0; i < count; ++i) {
      const int kind = pick(rng);
      for (int j = 0; j < D; ++j) {
        double &v = points[i + size_t(j) * count];
        if (kind < 333) v = lattice(rng) / 8.0;
        if (!model && kind >= 990 && j == 0) v += 5.0;  // far from every model point
        if (pick(rng) < 4) v = special_values[pick(rng) % (nan_in_model || !model ? 7 : 6) + (model && !nan_in_model)];
      }
    }
  };
  shape(p.X, N, false);
  shape(p.Y, M, true);
  return p;
}

TEST_P(PosteriorPaths, NearPairsOverSeededShapes) {
  std::mt19937_64 rng(900);
  const int shapes[][2] = {{300, 300}, {700, 40}, {40, 700}, {1, 500}, {500, 1}, {250, 350}};
  const double variances[] = {1e-5, 1e-4, 1e-3, 1e-2};
  const double cut_offs[] = {0.0, 1e-6, 1e-2, 0.9};
  for (int trial = 0; trial < 24; ++trial) {
    const int D = (int[]){1, 2, 3, 5}[trial % 4];
    const auto &shape = shapes[trial % 6];
    const PointSets p = sprinkled_point_sets(rng, shape[0], shape[1], D, trial % 8 == 7);
    // A tiny w makes the denominator of a far data point tiny, so that
    // its coordinates over it overflow.
    const double sigma2 = variances[trial / 4 % 4], w = (double[]){0.0, 0.1, 1e-300}[trial % 3];
    expect_all_modules(p, sigma2, w, cut_offs[trial / 2 % 4]);
  }
}

TEST_P(PosteriorPaths, FarPairsOverSeededShapes) {
  // Variances at which a few in a hundred pairs of points in [-1, 1]^D are
  // near, most far but not zero: the modules leave far kernel values out
  // where they cannot count. Data points far from every model point keep
  // their denominators tiny; lattice points give equal distances and
  // coordinates of zero, so that some weighted sums stay small.
  std::mt19937_64 rng(1300);
  const double variances[] = {8e-5, 9e-4, 2.5e-3, 6.4e-3};  // for D = 1, 2, 3, 5
  const int shapes[][2] = {{300, 300}, {90, 520}, {240, 257}};
  for (int trial = 0; trial < 12; ++trial) {
    const int D = (int[]){1, 2, 3, 5}[trial % 4];
    const auto &shape = shapes[trial % 3];
    const PointSets p = sprinkled_point_sets(rng, shape[0], shape[1], D, false);
    const double w = (double[]){0.0, 0.1, 1e-300}[trial / 4];
    expect_all_modules(p, variances[trial % 4], w, 0.0);
  }
}

TEST_P(PosteriorPaths, ExponentsOnTheCutOffAtScale) {
  // Lattice points of step 1/4 with sigma2 = 0.5 (k = -1): the exponent of a
  // pair is minus its squared distance, exactly, and a cut-off whose log is
  // one of those distances puts many pairs exactly on the boundary.
  double boundary = 0.0, epsilon = 0.0;
  for (int steps = 1; boundary == 0.0 && steps < 64; ++steps) {
    const double d2 = steps / 16.0;
    for (double e = std::exp(-d2), tries = 0; tries < 8; ++tries, e = std::nextafter(e, 1.0))
      if (std::log(e) == -d2) boundary = d2, epsilon = e;
  }
  ASSERT_GT(boundary, 0.0) << "no cut-off with an exact log on the lattice";
  std::mt19937_64 rng(950);
  std::uniform_int_distribution<int> lattice(-16, 16);
  for (int D : {2, 3}) {
    PointSets p{400, 300, D, std::vector<double>(400 * D), std::vector<double>(300 * D)};
    for (double &v : p.X) v = lattice(rng) / 4.0;
    for (double &v : p.Y) v = lattice(rng) / 4.0;
    expect_posterior("tolmtrim", p, 0.5, 0.1, true, epsilon);
  }
}

// In another floating-point environment a pair whose value is +0.0 can
// still count (rounding downward, +0.0 plus -0.0 is -0.0; rounding upward,
// exp gives a subnormal instead of +0.0), and without gradual underflow a
// squared distance beyond the index's reach can come out as zero. On data
// where most pairs would be skipped, with negative coordinates and far
// points, with most model points infinitely far, and with offsets whose
// squares underflow against a cut-off of 1, every module gives the plain
// loop's bits computed in the same environment; each call reads its
// environment afresh, the first in the default one.
TEST_P(PosteriorPaths, OtherFloatingPointEnvironments) {
  PointSets p = random_point_sets(700, 37, 41, 2);
  p.X[3] = 40.0;  // a data point far from every model point
  p.Y[5 + 41] = -40.0;  // and a model point far from every data point
  PointSets far = p;
  for (int m = 0; m < far.M; ++m)
    if (m % 5 != 0) far.Y[m] = inf;
  std::vector<double> Y;
  for (int scale : {-540, -520, -495})
    for (int j = 0; j < 20; ++j) Y.push_back(std::ldexp(j, scale));
  const PointSets tiny{2, 60, 1, {0.0, std::ldexp(3, -541)}, Y};
  const auto every_case = [&] {
    for (double w : {0.0, 0.1}) expect_all_modules(p, 0.004, w, 1e-300);
    expect_all_modules(p, 0.2, 0.1, 1e-3);
    expect_all_modules(far, 0.2, 0.1, 1e-3);
    for (double sigma2 : {1.0, 0x1p50}) expect_posterior("tolmtrim", tiny, sigma2, 0.1, true, 1.0);
  };
  for (const char *module : {"tolmpost", "tolmtrim", "tolmpair"}) harness::reload(module);
  every_case();
  in_other_float_envs(every_case);
}

// ---- at the edges of what may be skipped -------------------------------------

// The least double t with exp(t) > 0, found from exp itself.
double least_positive_exponent() {
  double zero = -800.0, positive = -700.0;
  while (std::nextafter(zero, 0.0) != positive) {
    const double middle = zero + (positive - zero) / 2;
    (std::exp(middle) > 0.0 ? positive : zero) = middle;
  }
  return positive;
}

// The b for which a model point (a, b) has exponent t exactly against a
// data point at the origin, (a^2 + b^2) / k as the loop forms it: searched
// ulp by ulp on both sides of the root.
double coordinate_for_exponent(double t, double k, double a) {
  double up = std::sqrt(t * k - a * a), down = up;
  for (int step = 0; step < 1000; ++step, up = std::nextafter(up, inf),
           down = std::nextafter(down, 0.0))
    for (double b : {up, down})
      if ((0.0 + a * a + b * b) / k == t) return b;
  ADD_FAILURE() << "no model point with exponent " << t;
  return nan;
}

// Model points whose exponents against the origin step ulp by ulp across
// the least t with exp(t) > 0, and on to where exp is normal again; data
// points at the origin, near it and far from it.
PointSets around_exp_zero(double k) {
  const double least = least_positive_exponent();
  std::vector<double> exponents = {least + 0.5, least + 1.0, least + 1.5, least + 37.0};
  double below = least, above = least;
  for (int i = 0; i < 7; ++i, below = std::nextafter(below, -inf), above = std::nextafter(above, 0.0))
    exponents.insert(exponents.end(), {below, above});
  const int M = int(exponents.size());
  PointSets p{3, M, 2, {0.0, 0.0, 0.0, 0.0, 1e-3, 100.0}, std::vector<double>(M, 26.0)};
  for (double t : exponents) p.Y.push_back(coordinate_for_exponent(t, k, 26.0));
  return p;
}

TEST_P(PosteriorPaths, KernelValuesWhereExpBecomesZero) {
  // The least subnormal kernel value, 2^-1074, counts: with w = 0 it is
  // all of a denominator. Only exponents where exp gives +0.0 may be
  // skipped.
  const PointSets p = around_exp_zero(-1.0);
  const PointSets q = around_exp_zero((0.499 + 0.001) * -2.0);
  for (double w : {0.0, 1e-300, 0.1}) {
    expect_posterior("tolmpost", p, 0.5, w);
    for (double epsilon : {0.0, 1e-320}) expect_posterior("tolmtrim", p, 0.5, w, true, epsilon);
    expect_pair(q, 0.499, w);
  }
}

// Under flush-to-zero exp gives +0.0 from about -708 down: a module whose
// first call runs there must not keep that for where exp gives +0.0 in the
// default environment, where kernel values go down to 2^-1074.
TEST_P(PosteriorPaths, WhereExpBecomesZeroIsFoundInTheDefaultEnvironment) {
  const PointSets p = around_exp_zero(-1.0);
  harness::reload("tolmpost");
  in_float_env(flush_to_zero, [&] { expect_posterior("tolmpost", p, 0.5, 1e-300); });
  expect_posterior("tolmpost", p, 0.5, 1e-300);
}

TEST_P(PosteriorPaths, CutOffsSteppedUlpByUlpAcrossDenseExponents) {
  // Model points ulp by ulp around a pair whose kernel value is about 0.66,
  // every squared distance there taken, and cut-offs stepped ulp by ulp
  // across that value: a pair whose exponent is not below log(epsilon) is
  // kept, however its squared distance rounds on the way.
  PointSets p{2, 400, 2, {0.0, 0.0, 0.0, 1e-9}, std::vector<double>(400, 0.3)};
  for (double below = 0.4, above = 0.4; p.Y.size() < 800;)
    p.Y.insert(p.Y.end(), {below = std::nextafter(below, 0.0), above = std::nextafter(above, 1.0)});
  for (double sigma2 : {0.3, 0.7}) {
    double epsilon = std::exp(0.25 / (-2.0 * sigma2));
    for (int i = 0; i < 20; ++i) epsilon = std::nextafter(epsilon, 0.0);
    for (int i = 0; i < 40; ++i, epsilon = std::nextafter(epsilon, 1.0))
      expect_posterior("tolmtrim", p, sigma2, 0.1, true, epsilon);
  }
}

TEST_P(PosteriorPaths, CutOffOneKeepsPairsWhoseExponentUnderflows) {
  // With epsilon = 1 only exponents of -0.0 stay: offsets of j * 2^-540,
  // whose squares are 0, the least subnormals or more, divided by k until
  // the quotient rounds to -0.0 or not.
  std::vector<double> Y;
  for (int j = 0; j < 40; ++j) Y.push_back(std::ldexp(j, -540));
  const PointSets p{2, 40, 1, {0.0, std::ldexp(3, -541)}, Y};
  for (double sigma2 : {1.0, 4.0, 1e3})
    for (double w : {0.0, 0.2}) expect_posterior("tolmtrim", p, sigma2, w, true, 1.0);
}

TEST_P(PosteriorPaths, NegativeOutlierTermsAgainstFarDataPoints) {
  // w > 1 or w < 0 makes the outlier term negative: a denominator may be
  // negative, and then a far data point's posterior, 0 / s = -0.0, beats a
  // negative best one. Data points near the model points, the first among
  // them, and far from them.
  PointSets p = random_point_sets(1000, 40, 30, 2);
  for (int n = 1; n < p.N; n += 3) p.X[n] += 50.0;
  for (double w : {2.0, 1.5, -0.5})
    for (double sigma2 : {0.05, 1.0}) expect_pair(p, sigma2, w);
}

TEST_P(PosteriorPaths, ListsBegunAfterVectorsWhereEveryPairCounts) {
  // The first model points near the data points, the rest so far that
  // their kernel values are +0.0: a data point's list begins with whole
  // vectors of pairs that all count, and ends within a vector or on its
  // edge.
  for (int near : {1, 7, 8, 16, 17, 24, 31, 33}) {
    PointSets p{3, 140, 1, {0.0, 0.05, -0.02}, {}};
    for (int m = 0; m < p.M; ++m) p.Y.push_back(m < near ? 0.01 * m : 1000.0 + m);
    expect_all_modules(p, 1.0, 0.1, 1e-3);
  }
}

TEST_P(PosteriorPaths, TinySharesAgainstSumsOfEverySize) {
  // Data points 36 to 39 from the model points, where kernel values are
  // subnormal or small enough that their shares may be, one in twenty
  // near them: as the data points go by, a model point's sums and best
  // posterior grow from subnormal to large, and a later tiny share may or
  // may not change them. Offsets make x / s large or small; outlier terms
  // make denominators tiny, ordinary or negative.
  std::mt19937_64 rng(1100);
  std::uniform_real_distribution<double> spread(-0.5, 0.5), far(36.0, 39.0);
  for (double offset : {0.0, 1e6, -3e-4, 1e150}) {
    for (int D : {1, 2}) {
      PointSets p{60, 37, D, std::vector<double>(60 * D), {}};
      for (int n = 0; n < p.N; ++n) {
        p.X[n] = offset + (rng() % 20 == 0 ? 0.0 : far(rng)) + spread(rng);
        if (D == 2) p.X[n + p.N] = spread(rng);
      }
      for (int i = 0; i < p.M * D; ++i) p.Y.push_back((i < p.M ? offset : 0.0) + spread(rng));
      for (double w : {0.0, 1e-300, 1e-30, 0.1, 2.0}) expect_all_modules(p, 1.0, w, 1e-320);
    }
  }
}

TEST_P(PosteriorPaths, TinySharesThatStillChangeSmallSums) {
  // Two model points, the first data point near the second and 21.45 from
  // the first (kernel value about 1e-200), the next ones 27 and 27.1 from
  // the first (subnormal kernel values) and far from the second. Their
  // shares still change the first model point's sums: where the
  // denominator is tiny (w = 1e-300: the share P / s is about 1e-17), where
  // x / s is large (w = 1e-30: the share x / s * P is above the first's
  // x / s * P, about 3e-291), and where negative denominators (w = 2) make
  // the posteriors tiny negative numbers, each beating the one before.
  // Each model point once (the scalar passes take them) and four times
  // (the vector passes do).
  for (int copies : {1, 4}) {
    PointSets near_origin{3, 2 * copies, 1, {48.45, 0.0, -0.1}, {}};
    PointSets far_out{2, 2 * copies, 1, {1e-90, 48.45}, {}};
    for (int i = 0; i < copies; ++i) {
      near_origin.Y.insert(near_origin.Y.end(), {27.0, 48.45});
      far_out.Y.insert(far_out.Y.end(), {21.45, 0.0});
    }
    for (double w : {1e-300, 2.0}) expect_all_modules(near_origin, 0.5, w, 1e-320);
    expect_all_modules(far_out, 0.5, 1e-30, 1e-320);
  }
}

TEST_P(PosteriorPaths, FarSharesAgainstSumsThatCancel) {
  // sigma2 = 1 on a line: a pair is far from a distance of 10 on and
  // nothing from 38.6. 30 model points lie from 12 to 37, the last one at
  // the origin. The data points at 0.5 and -0.5 add shares to the last
  // one's weighted sum that cancel exactly, with a data point near many
  // model points between them; those at 20 then add far shares that are
  // all that sum holds. Whichever way each data point takes, a share
  // skipped against a sum as it was, not as it is, shows.
  PointSets p{40, 31, 1, {0.5, 25.0, -0.5}, {}};
  for (int m = 0; m < p.M - 1; ++m) p.Y.push_back(12.0 + m * 25.0 / 29.0);
  p.Y.push_back(0.0);
  while (static_cast<int>(p.X.size()) < p.N) p.X.push_back(20.0);
  for (double w : {0.0, 0.1}) expect_posterior("tolmpost", p, 1.0, w);
}

TEST_P(PosteriorPaths, FarSharesAgainstSumsThatCancelAmongManyLargeOnes) {
  // As above with sigma2 = 1, in the plane: 136 model points on a lattice
  // of spacing 10, none within 15 of the origin nor with a coordinate of 0,
  // each with a data point on it first, so that their sums are large (and
  // the lattice too small for the index to pay); model points 1 and 100 at
  // the origin, model point 0 at (22, 5). The data points at (0.5, 0.25)
  // and (-0.5, -0.25) then cancel the weighted sums of both model points at
  // the origin to exactly zero, while model point 100 lies among large
  // sums; those at (20, 5) add far shares to them, all those sums hold.
  PointSets p{0, 0, 2, {}, {}};
  std::vector<double> y0 = {22.0, 0.0}, y1 = {5.0, 0.0};
  for (int i = -6; i <= 5; ++i)
    for (int j = -6; j <= 5; ++j) {
      const double a = 10.0 * i + 3.0, b = 10.0 * j + 7.0;
      if (a * a + b * b < 225.0) continue;
      if (y0.size() == 100) y0.push_back(0.0), y1.push_back(0.0);
      y0.push_back(a), y1.push_back(b);
    }
  p.M = static_cast<int>(y0.size());
  p.Y = y0;
  p.Y.insert(p.Y.end(), y1.begin(), y1.end());
  // The data points on the lattice from the farthest from the origin in,
  // so that the last ones, with most pairs far, leave far pairs out.
  std::vector<int> on;
  for (int m = 0; m < p.M; ++m)
    if (y0[m] != 0.0) on.push_back(m);
  const auto farther = [&](int a, int b) {
    return y0[a] * y0[a] + y1[a] * y1[a] > y0[b] * y0[b] + y1[b] * y1[b];
  };
  std::stable_sort(on.begin(), on.end(), farther);
  std::vector<double> x0, x1;
  for (int m : on) x0.push_back(y0[m]), x1.push_back(y1[m]);
  for (double x : {0.5, -0.5, 20.0, 20.0}) x0.push_back(x), x1.push_back(x == 20.0 ? 5.0 : x / 2);
  p.N = static_cast<int>(x0.size());
  p.X = x0;
  p.X.insert(p.X.end(), x1.begin(), x1.end());
  for (double w : {0.0, 0.1}) expect_posterior("tolmpost", p, 1.0, w);
}

TEST_P(PosteriorPaths, FarSharesAgainstASumThatCancelsAfterItsBlockWasFoundLarge) {
  // sigma2 = 1 on a line: model points 0 to 3 near 25, 4 to 63 near 36.5,
  // model point 64, alone in the second block of 64, at the origin. The
  // data point at 0.5 gives it large sums; the one at 25.05, whose leading
  // pairs end in the first block, finds the second block's sums all large
  // and passes over it; the one at -0.5 cancels its weighted sum to exactly
  // zero. The one at 25.15 must then add its far share, all that sum holds:
  // the second block, taken whole by -0.5, is no longer known to be large.
  PointSets p{4, 65, 1, {0.5, 25.05, -0.5, 25.15}, {25.0, 25.1, 25.2, 25.3}};
  for (int m = 4; m < 64; ++m) p.Y.push_back(36.0 + m / 60.0);
  p.Y.push_back(0.0);
  for (double w : {0.0, 0.1}) expect_posterior("tolmpost", p, 1.0, w);
}

INSTANTIATE_TEST_SUITE_P(Simd, PosteriorPaths, GAUSSMEX_SIMD_PATHS);

}  // namespace
