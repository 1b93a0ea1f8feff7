// Every path of velmark and velquery against the literal oracle, bit for
// bit: each case runs once per instruction set, with the replica of the
// platform's exp and with the platform's own, with the index forced or not
// (simd_paths.h), on shapes that fill whole vectors, leave tails of every
// length, or are empty, and on data with NaN, infinities, signed zeros,
// ties, empty clusters and cut-offs of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "float_env.h"
#include "gauss_oracle.h"
#include "harness.h"
#include "simd_paths.h"

namespace {

using harness::Array;
using harness::Outcome;

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

class GaussPaths : public SimdPaths {};

int pick(int lo, int hi, std::mt19937_64 &rng) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// velmark with every input given; its model, compared with the oracle's.
void expect_model(const std::vector<double> &xs, const std::vector<double> &ws,
                                 double sigma, int d, int Nx, int K, int p) {
  SCOPED_TRACE(testing::Message() << "velmark d=" << d << " Nx=" << Nx << " K=" << K
                                  << " p=" << p << " sigma=" << sigma);
  Array x = harness::matrix(d, Nx, xs), w = harness::matrix(Nx, 1, ws),
        s = harness::scalar(sigma), e = harness::scalar(10), Kin = harness::scalar(K),
        pin = harness::scalar(p);
  const Outcome out = harness::call("velmark", {x.get(), w.get(), s.get(), e.get(), Kin.get(),
                                                pin.get()}, 2);
  ASSERT_TRUE(out.ok) << out.id << ": " << out.message;
  const gauss_oracle::Model want = gauss_oracle::velmark(xs, ws, sigma, d, Nx, K, p);
  EXPECT_SAME_BITS(want.xc, harness::elements(out.outputs[0].get()));
  EXPECT_SAME_BITS(want.A_k, harness::elements(out.outputs[1].get()));
}

// velquery of a model given by its parts, compared with the oracle's.
void expect_query(const std::vector<double> &ys, const std::vector<double> &xc,
                  const std::vector<double> &A_k, double sigma, double cut, int d, int Ny,
                  int K, int p) {
  const int pd = K > 0 ? static_cast<int>(A_k.size()) / K : gauss_oracle::enumerate(d, p).count;
  SCOPED_TRACE(testing::Message() << "velquery d=" << d << " Ny=" << Ny << " K=" << K
                                  << " p=" << p << " e=" << cut << " sigma=" << sigma);
  Array y = harness::matrix(d, Ny, ys), centres = harness::matrix(d, K, xc),
        A = harness::matrix(pd, K, A_k), s = harness::scalar(sigma), e = harness::scalar(cut);
  const Outcome out =
      harness::call("velquery", {y.get(), centres.get(), A.get(), s.get(), e.get()}, 1);
  ASSERT_TRUE(out.ok) << out.id << ": " << out.message;
  gauss_oracle::Model m;
  m.xc = xc;
  m.A_k = A_k;
  EXPECT_SAME_BITS(gauss_oracle::velquery(ys, m, sigma, cut, d, Ny, K, p),
                   harness::elements(out.outputs[0].get()));
}

// ---- velmark -------------------------------------------------------------------

// Point counts around the vector widths: whole vectors and every tail.
const int point_counts[] = {2, 3, 4, 5, 7, 8, 9, 16, 17, 33, 64, 101};

TEST_P(GaussPaths, ModelsInEveryShape) {
  std::mt19937_64 rng(5001);
  for (int d : {1, 2, 3, 5})
    for (int Nx : point_counts)
      for (int K : {1, 2, (Nx + 1) / 2, Nx})
        for (int p : {1, 2, 3, 6}) {
          const std::vector<double> xs = harness::uniform(size_t(d) * Nx, -2, 2, rng);
          const std::vector<double> ws = harness::uniform(Nx, -1, 2, rng);
          expect_model(xs, ws, 0.8, d, Nx, K, p);
        }
}

TEST_P(GaussPaths, ModelsOfRepeatedPointsHaveEmptyClusters) {
  // Few distinct points and more clusters than them: the largest remaining
  // distance becomes 0.0, and the new clusters get no point (NaN centres).
  std::mt19937_64 rng(5002);
  for (int d : {1, 2, 3})
    for (int Nx : {2, 5, 9, 17, 40}) {
      const int distinct = pick(1, 3, rng);
      const std::vector<double> seeds = harness::uniform(size_t(d) * distinct, -1, 1, rng);
      std::vector<double> xs(size_t(d) * Nx);
      for (int i = 0; i < Nx; ++i)
        for (int j = 0; j < d; ++j) xs[i * d + j] = seeds[(i % distinct) * d + j];
      for (int K : {1, distinct, Nx})
        expect_model(xs, std::vector<double>(Nx, 1.0), 1.0, d, Nx, std::min(K, Nx), 4);
    }
}

TEST_P(GaussPaths, FarthestPointTiesGoToTheLowestIndex) {
  // Integer grids: many points share the largest distance, in every lane.
  for (int d : {1, 2, 3})
    for (int Nx : {9, 16, 27, 30}) {
      std::vector<double> xs(size_t(d) * Nx);
      for (int i = 0; i < Nx; ++i)
        for (int j = 0; j < d; ++j) xs[i * d + j] = (i / (j + 1)) % 3;
      for (int K : {2, 5, Nx}) expect_model(xs, std::vector<double>(Nx, 0.5), 1.5, d, Nx, K, 3);
    }
}

TEST_P(GaussPaths, ModelsOfNanInfinitiesAndSignedZeros) {
  std::mt19937_64 rng(5003);
  for (int d : {1, 2, 3})
    for (int Nx : {5, 12, 23}) {
      for (int where : {0, 1, 2, 4, Nx - 1}) {
        for (double special : {nan, inf, -inf, -0.0}) {
          std::vector<double> xs = harness::uniform(size_t(d) * Nx, -1, 1, rng);
          xs[where * d + (where % d)] = special;
          xs[((where + 3) % Nx) * d] = -0.0;
          std::vector<double> ws = harness::uniform(Nx, -1, 1, rng);
          ws[(where + 1) % Nx] = 0.0;
          ws[(where + 2) % Nx] = -0.0;
          for (int K : {1, 3, Nx}) expect_model(xs, ws, 0.7, d, Nx, K, 3);
        }
      }
    }
}

TEST_P(GaussPaths, ModelsWithSpecialWeightsAndBandwidths) {
  std::mt19937_64 rng(5004);
  const int d = 2, Nx = 19;
  const std::vector<double> xs = harness::uniform(size_t(d) * Nx, -3, 3, rng);
  for (double sigma : {1e-3, 0.5, -1.0, 1e3, inf, nan}) {
    std::vector<double> ws = harness::uniform(Nx, -2, 2, rng);
    expect_model(xs, ws, sigma, d, Nx, 4, 5);
    ws[3] = nan;
    ws[8] = inf;
    ws[13] = -inf;
    expect_model(xs, ws, sigma, d, Nx, 4, 5);
  }
}

TEST_P(GaussPaths, AModelOfTheBenchmarkKind) {
  // Many points in the unit cube, K = floor(sqrt(Nx)): long passes with
  // few points moving late in the clustering.
  std::mt19937_64 rng(5005);
  for (auto [d, p] : {std::pair<int, int>{3, 8}, {2, 10}}) {
    const int Nx = 2000, K = 44;
    const std::vector<double> xs = harness::uniform(size_t(d) * Nx, 0, 1, rng);
    const std::vector<double> ws = harness::uniform(Nx, 0.5, 1.5, rng);
    expect_model(xs, ws, 0.5, d, Nx, K, p);
  }
}

// ---- velquery ------------------------------------------------------------------

// Target counts around the numbers of targets evaluated together: a vector
// and a group of vectors; and around a block of some hundreds of targets.
const int target_counts[] = {0, 1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100};
const int block_counts[] = {255, 256, 257, 511, 512, 513, 1024, 1031, 1800};

TEST_P(GaussPaths, QueriesInEveryShape) {
  std::mt19937_64 rng(6001);
  for (int d : {1, 2, 3, 4})
    for (int p : {1, 2, 3, 5, 8})
      for (int K : {1, 2, 3, 5, 15, 16, 17, 33}) {
        const int Nx = K + pick(0, 20, rng);
        const double sigma = std::uniform_real_distribution<double>(0.3, 1.5)(rng);
        const std::vector<double> xs = harness::uniform(size_t(d) * Nx, -2, 2, rng);
        const std::vector<double> ws = harness::uniform(Nx, -1, 1, rng);
        const gauss_oracle::Model m = gauss_oracle::velmark(xs, ws, sigma, d, Nx, K, p);
        const int Ny = target_counts[pick(0, 14, rng)];
        const std::vector<double> ys = harness::uniform(size_t(d) * Ny, -3, 3, rng);
        for (double cut : {0.0, 0.3, 2.0, 10.0, inf, nan, -1.0})
          expect_query(ys, m.xc, m.A_k, sigma, cut, d, Ny, K, p);
      }
}

TEST_P(GaussPaths, QueriesOfEveryTargetCount) {
  std::mt19937_64 rng(6002);
  const int d = 2, p = 4, Nx = 60, K = 21;
  const std::vector<double> xs = harness::uniform(size_t(d) * Nx, 0, 1, rng);
  const gauss_oracle::Model m =
      gauss_oracle::velmark(xs, std::vector<double>(Nx, 1.0), 0.4, d, Nx, K, p);
  std::vector<int> counts(std::begin(target_counts), std::end(target_counts));
  counts.insert(counts.end(), std::begin(block_counts), std::end(block_counts));
  for (int Ny : counts) {
    const std::vector<double> ys = harness::uniform(size_t(d) * Ny, 0, 1, rng);
    for (double cut : {0.2, 1.0, 100.0}) expect_query(ys, m.xc, m.A_k, 0.4, cut, d, Ny, K, p);
  }
}

TEST_P(GaussPaths, TargetsThatMoveTogetherAndApart) {
  // Identical targets admit the same centres and expand them together;
  // mixed with targets elsewhere they part and meet again, with targets
  // left over at the end.
  std::mt19937_64 rng(6003);
  const int d = 3, p = 5, Nx = 80, K = 19;
  const std::vector<double> xs = harness::uniform(size_t(d) * Nx, 0, 1, rng);
  const gauss_oracle::Model m =
      gauss_oracle::velmark(xs, harness::uniform(Nx, 0, 1, rng), 0.3, d, Nx, K, p);
  for (int Ny : {8, 16, 37, 50}) {
    std::vector<double> ys = harness::uniform(size_t(d) * Ny, 0, 1, rng);
    std::vector<double> same = ys;
    for (int i = 0; i < Ny; ++i)
      for (int j = 0; j < d; ++j) same[i * d + j] = ys[j];
    std::vector<double> mixed = ys;
    for (int i = 0; i < Ny; i += 2)
      for (int j = 0; j < d; ++j) mixed[i * d + j] = ys[j];
    for (double cut : {0.5, 3.0, 1e9}) {
      expect_query(same, m.xc, m.A_k, 0.3, cut, d, Ny, K, p);
      expect_query(mixed, m.xc, m.A_k, 0.3, cut, d, Ny, K, p);
    }
  }
}

TEST_P(GaussPaths, QueriesWithoutCentresOrTargets) {
  std::mt19937_64 rng(6004);
  for (int d : {1, 3}) {
    const int pd = gauss_oracle::enumerate(d, 4).count;
    for (int Ny : {0, 1, 9, 20}) {
      const std::vector<double> ys = harness::uniform(size_t(d) * Ny, -1, 1, rng);
      expect_query(ys, {}, {}, 1.0, 10.0, d, Ny, 0, 4);
      const std::vector<double> A_k = harness::uniform(size_t(pd) * 3, -1, 1, rng);
      expect_query(ys, harness::uniform(size_t(d) * 3, -1, 1, rng), A_k, 1.0, 10.0, d, Ny, 3, 4);
    }
  }
}

TEST_P(GaussPaths, QueriesOfNanInfinitiesAndSignedZeros) {
  // Each case at order 4 and at order 1, whose one term is exp(-sum)
  // itself: a NaN sum must give NaN there too.
  std::mt19937_64 rng(6005);
  const int d = 2, K = 18, Ny = 27;
  for (int round = 0; round < 12; ++round) {
    const int p = round < 6 ? 4 : 1, pd = gauss_oracle::enumerate(d, p).count;
    std::vector<double> xc = harness::uniform(size_t(d) * K, -1, 1, rng);
    std::vector<double> A_k = harness::uniform(size_t(pd) * K, -2, 2, rng);
    std::vector<double> ys = harness::uniform(size_t(d) * Ny, -1.5, 1.5, rng);
    const int c = pick(0, K - 1, rng), i = pick(0, Ny - 1, rng);
    switch (round % 6) {
      case 0:  // an empty cluster's centre
        xc[c * d] = nan;
        xc[c * d + 1] = nan;
        break;
      case 1:  // NaN and infinite targets
        ys[i * d] = nan;
        ys[((i + 5) % Ny) * d + 1] = inf;
        ys[((i + 9) % Ny) * d] = -inf;
        break;
      case 2:  // special coefficients
        A_k[c * pd + std::min(2, pd - 1)] = inf;
        A_k[((c + 1) % K) * pd] = nan;
        A_k[((c + 2) % K) * pd + pd - 1] = -inf;
        break;
      case 3:  // signed zeros in coefficients and coordinates
        for (int t = 0; t < pd * K; t += 3) A_k[t] = -0.0;
        xc[c * d] = -0.0;
        ys[i * d] = 0.0;
        break;
      case 4:  // far targets: overflowing monomials times a zero exponential
        for (int t = 0; t < Ny * d; t += 4) ys[t] = 1e200;
        break;
      case 5:  // centres that coincide with targets
        for (int j = 0; j < d; ++j) ys[i * d + j] = xc[c * d + j];
        for (int j = 0; j < d; ++j) ys[((i + 1) % Ny) * d + j] = xc[c * d + j];
        break;
    }
    for (double cut : {0.0, 0.5, 10.0, inf, nan})
      for (double sigma : {0.25, 1.0}) expect_query(ys, xc, A_k, sigma, cut, d, Ny, K, p);
  }
}

TEST_P(GaussPaths, QueriesOfTheBenchmarkKind) {
  // A model of points in the unit cube at every centre count of a full
  // group and its tails, with a cut-off that admits every centre and one
  // that skips most.
  std::mt19937_64 rng(6006);
  for (auto [d, p] : {std::pair<int, int>{3, 8}, {2, 10}}) {
    const int Nx = 1500, K = 38, Ny = 203;
    const std::vector<double> xs = harness::uniform(size_t(d) * Nx, 0, 1, rng);
    const gauss_oracle::Model m =
        gauss_oracle::velmark(xs, harness::uniform(Nx, 0.5, 1.5, rng), 0.5, d, Nx, K, p);
    const std::vector<double> ys = harness::uniform(size_t(d) * Ny, 0, 1, rng);
    for (double cut : {10.0, 0.3}) expect_query(ys, m.xc, m.A_k, 0.5, cut, d, Ny, K, p);
  }
}

TEST_P(GaussPaths, ModelsFromVelmarkEvaluatedByVelquery) {
  // The two modules end to end on one path, against the oracle end to end.
  std::mt19937_64 rng(6007);
  for (int d : {1, 2, 3}) {
    const int Nx = 70, K = 8, p = 6, Ny = 45;
    const std::vector<double> xs = harness::uniform(size_t(d) * Nx, -1, 1, rng);
    const std::vector<double> ws = harness::uniform(Nx, -1, 1, rng);
    expect_model(xs, ws, 0.6, d, Nx, K, p);
    const gauss_oracle::Model m = gauss_oracle::velmark(xs, ws, 0.6, d, Nx, K, p);
    expect_query(harness::uniform(size_t(d) * Ny, -1.5, 1.5, rng), m.xc, m.A_k, 0.6, 4.0, d, Ny, K, p);
  }
}

// ---- where whole clusters and centres are skipped -------------------------------

// Seeded points in [0, 1] at sizes where the clusters and the index skip
// work: uniform (kind 0), in a few tight clumps (1), on a lattice of step
// 1/8 with many duplicates and equal distances (2), or uniform with a few
// special coordinates (3: NaN, infinities, values near the largest that the
// clusters take their own way, subnormals, signed zeros; 4: NaN alone).
std::vector<double> scattered_points(std::mt19937_64 &rng, int d, int count, int kind) {
  std::vector<double> xs = harness::uniform(size_t(d) * count, 0, 1, rng);
  const std::vector<double> clumps = harness::uniform(size_t(d) * 5, 0, 1, rng);
  const double specials[] = {nan, inf, -inf, 1e140, -1e200, 4.9e-324, -0.0};
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < d; ++j) {
      double &v = xs[size_t(i) * d + j];
      if (kind == 1) v = clumps[(i % 5) * d + j] + v * 1e-3;
      if (kind == 2) v = std::floor(v * 9) / 8;
      if (kind == 3 && pick(0, 999, rng) < 3) v = specials[pick(0, 6, rng)];
      if (kind == 4 && pick(0, 999, rng) < 3) v = nan;
    }
  return xs;
}

TEST_P(GaussPaths, ModelsOfManyPointsAndClusters) {
  std::mt19937_64 rng(7001);
  for (int trial = 0; trial < 15; ++trial) {
    const int d = (int[]){1, 2, 3, 5}[trial % 4], kind = trial / 3;
    const int Nx = pick(600, 2500, rng), K = pick(20, 250, rng);
    const std::vector<double> xs = scattered_points(rng, d, Nx, kind);
    expect_model(xs, harness::uniform(Nx, -1, 1, rng), 0.1, d, Nx, K, 3);
  }
}

// Four points of d coordinates about 2^scale in size: a member m, the
// point with index 1 at the origin (the first centre, m's), a point c and
// one beyond c that takes c into a cluster of its own, so that c is the
// third centre. m lies halfway to c, nudged by up to 2^(scale + nudge),
// drawn until rounding decides the triangle: c's computed squared distance
// from the origin is at least four times m's, yet m's to c is strictly less
// than m's to the origin.
std::vector<double> member_on_the_edge(std::mt19937_64 &rng, int d, int scale, int nudge) {
  for (;;) {
    std::vector<double> x(4 * size_t(d), 0.0);
    for (int j = 0; j < d; ++j) {
      const std::vector<double> r = harness::uniform(2, -1, 1, rng);
      const double c = std::ldexp(r[0], scale);
      x[j] = c / 2 + std::ldexp(r[1], scale + nudge);
      x[2 * d + j] = c;
      x[3 * d + j] = 1.75 * c;
    }
    const double R2 = gauss_oracle::ddist(x, 0, 1, d), D2 = gauss_oracle::ddist(x, 2, 1, d);
    if (gauss_oracle::ddist(x, 0, 2, d) < R2 && D2 >= 4 * R2) return x;
  }
}

TEST_P(GaussPaths, AMemberNearerToANewCentreMovesWhereRoundingDecides) {
  // Nudged by ulps, and at a scale where the squares are subnormal and
  // rounding takes whole units of 2^-1074.
  std::mt19937_64 rng(7003);
  for (auto [scale, nudge] : {std::pair<int, int>{0, -52}, {-530, -14}})
    for (int trial = 0; trial < 20; ++trial) {
      const int d = 2 + trial % 2;
      expect_model(member_on_the_edge(rng, d, scale, nudge), {1, 1, 1, 1}, 1.0, d, 4, 3, 2);
    }
}

TEST_P(GaussPaths, ModelsWithAClumpWhoseDistancesOverflow) {
  // Points near 1e300 lie an infinite squared distance from each other and
  // from the rest: every such point is a centre's farthest.
  std::mt19937_64 rng(7004);
  for (int d : {1, 2}) {
    std::vector<double> xs = harness::uniform(size_t(d) * 60, -1, 1, rng);
    for (int i = 20; i < 60; i += 3) xs[size_t(i) * d] = 1e300 * (1 + xs[size_t(i) * d]);
    expect_model(xs, harness::uniform(60, 0, 1, rng), 0.5, d, 60, 12, 3);
  }
}

TEST_P(GaussPaths, QueriesOfManyTargetsAndCentres) {
  // Centres where velmark puts them and where they fall, targets around
  // them, bandwidths and cut-offs that admit a few centres per target; on
  // the lattice with sigma = 1 a cut-off of 5/16 is met exactly.
  std::mt19937_64 rng(7002);
  for (int trial = 0; trial < 12; ++trial) {
    const int d = (int[]){1, 2, 3, 5}[trial % 4], kind = trial / 3 % 4, p = 4;
    const int K = pick(50, 400, rng), Ny = pick(500, 1500, rng);
    const int pd = gauss_oracle::enumerate(d, p).count;
    std::vector<double> xc = scattered_points(rng, d, K, kind);
    if (trial % 2 == 0) {
      const int Nx = K + pick(0, 300, rng);
      const gauss_oracle::Model m = gauss_oracle::velmark(scattered_points(rng, d, Nx, kind),
                                                          harness::uniform(Nx, 0, 1, rng), 0.1, d,
                                                          Nx, K, p);
      xc = m.xc;
    }
    const std::vector<double> ys = scattered_points(rng, d, Ny, kind);
    const std::vector<double> A_k = harness::uniform(size_t(pd) * K, -1, 1, rng);
    const double sigma = kind == 2 ? 1.0 : 0.05 * pick(1, 4, rng);
    for (double cut : {0.0, 1.0, 9.0, 5.0 / 16}) expect_query(ys, xc, A_k, sigma, cut, d, Ny, K, p);
  }
}

// In another floating-point environment the shortcuts could change a bit:
// rounding downward, a coefficient times a skipped +0.0 is a zero that can
// turn a total's sign; rounding upward, exp gives a subnormal instead of
// +0.0; without gradual underflow the clustering's margins no longer hold,
// and a centre beyond the index's reach can come out at distance zero.
// Models of clusters enough to be pruned, of points spread wide and of
// points spaced by subnormal squared distances, queries that admit centres
// whose exponential underflows (e large) with coefficients of both signs,
// and centres whose offsets from the targets square to subnormals against
// e = 0, give the plain loop's bits computed in the same environment; each
// call reads its environment afresh, the first in the default one.
TEST_P(GaussPaths, OtherFloatingPointEnvironments) {
  std::mt19937_64 rng(7007);
  const int d = 2, Nx = 120, K = 12, p = 4, Ny = 40;
  std::vector<double> wide = harness::uniform(size_t(d) * Nx, -30, 30, rng);
  std::vector<double> tiny = harness::uniform(size_t(d) * Nx, -1e-160, 1e-160, rng);
  // Squares of coordinates on either side of the least normal number.
  std::vector<double> edge = harness::uniform(3 * 400, -0x1p-510, 0x1p-510, rng);
  const std::vector<double> ws = harness::uniform(Nx, -1, 1, rng);
  const std::vector<double> ys = harness::uniform(size_t(d) * Ny, -40, 40, rng);
  const gauss_oracle::Model m = gauss_oracle::velmark(wide, ws, 1.0, d, Nx, K, p);
  std::vector<double> near_centres;
  for (int j = 0; j < 20; ++j) near_centres.push_back(std::ldexp(j, -520));
  const std::vector<double> near_A_k = harness::uniform(size_t(p) * 20, -1, 1, rng);
  const auto every_case = [&] {
    expect_model(wide, ws, 1.0, d, Nx, K, p);
    expect_model(tiny, ws, 1e-160, d, Nx, K, p);
    expect_model(edge, std::vector<double>(400, 1.0), 1.0, 3, 400, 30, p);
    for (double cut : {10.0, 2000.0}) expect_query(ys, m.xc, m.A_k, 1.0, cut, d, Ny, K, p);
    expect_query({0.0, std::ldexp(1, -521)}, near_centres, near_A_k, 1.0, 0.0, 1, 2, 20, p);
  };
  for (const char *module : {"velmark", "velquery"}) harness::reload(module);
  every_case();
  in_other_float_envs(every_case);
}

INSTANTIATE_TEST_SUITE_P(Simd, GaussPaths, GAUSSMEX_SIMD_PATHS);

}  // namespace
