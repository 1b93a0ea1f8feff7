// Inputs for the posterior modules: point sets as rows of column-major
// matrices, seeded random data, and the calls with their four inputs.
#ifndef GAUSSMEX_TESTS_POSTERIOR_DATA_H
#define GAUSSMEX_TESTS_POSTERIOR_DATA_H

#include <random>
#include <vector>

#include "harness.h"

struct PointSets {
  int N, M, D;
  std::vector<double> X, Y;
};

// Seeded points in a box, with some model points copied from data points
// (coincident pairs) and some duplicated data points (ties).
inline PointSets random_point_sets(unsigned seed, int N, int M, int D,
                                   double spread = 3.0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coordinate(-spread, spread);
  PointSets p{N, M, D, std::vector<double>(size_t(N) * D),
              std::vector<double>(size_t(M) * D)};
  for (double &v : p.X) v = coordinate(rng);
  for (double &v : p.Y) v = coordinate(rng);
  if (N > 1)
    for (int j = 0; j < D; ++j) p.X[(N - 1) + j * N] = p.X[0 + j * N];
  if (N > 0 && M > 0)
    for (int j = 0; j < D; ++j) p.Y[0 + j * M] = p.X[(N / 2) + j * N];
  return p;
}

// Calls a posterior module with X, Y, sigma2, w and any further inputs.
inline harness::Outcome call_posterior(const char *module, const PointSets &p,
                                       double sigma2, double w, int nlhs,
                                       const std::vector<double> &more = {}) {
  auto X = harness::matrix(p.N, p.D, p.X);
  auto Y = harness::matrix(p.M, p.D, p.Y);
  auto s = harness::scalar(sigma2);
  auto weight = harness::scalar(w);
  std::vector<harness::Array> extra;
  std::vector<const mxArray *> inputs = {X.get(), Y.get(), s.get(), weight.get()};
  for (double v : more) {
    extra.push_back(harness::scalar(v));
    inputs.push_back(extra.back().get());
  }
  return harness::call(module, inputs, nlhs);
}

#endif
